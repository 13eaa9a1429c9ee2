#include "Vavirozazezuvo.h"

#include "audioengine.h"
#include "tapplication.h"

// No application title is set: the error box's caption comes from the program file's name.
int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    AudioEngine engine;
    Form1 = new TForm1(engine);
    Form1->show();
    const int status = application.exec();
    // The window goes first: its players close their sounds on the engine.
    delete Form1;
    Form1 = nullptr;
    return status;
}
