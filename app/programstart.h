#pragma once

#include <functional>

class TForm1;

// The program's run from start to end, one function for main() and for the start-up benchmark,
// so that what the benchmark times is the program's own start:
//   - the platform chosen before the application object exists (PlatformChoice),
//   - the program's names on the desktop (AppIdentity) and the messages in the user's language
//     (Translations) once it exists,
//   - Ctrl+C, kill and logout ending the event loop (and an error box's loop) as closing the
//     window does (TerminationSignals),
//   - the sound engine, the window Form1 shown, and the event loop.
// After the loop the window goes first (its players close their sounds on the engine), then
// the engine; a termination signal that ended the loop then ends the process as it would have.
class ProgramStart
{
public:
    // beforeShow, if given, gets the window just before it shows (the benchmark watches its
    // lists paint from there). Returns the event loop's exit status.
    static int run(int &argc, char **argv, const std::function<void(TForm1 &)> &beforeShow = {});
};
