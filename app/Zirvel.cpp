#include "programstart.h"

int main(int argc, char *argv[])
{
    return ProgramStart::run(argc, argv);
}
