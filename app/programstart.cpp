#include "programstart.h"

#include "Vavirozazezuvo.h"
#include "appidentity.h"
#include "audioengine.h"
#include "platformchoice.h"
#include "tapplication.h"
#include "terminationsignals.h"
#include "translations.h"

// No application title is set: the error box's caption comes from the program file's name.
int ProgramStart::run(int &argc, char **argv, const std::function<void(TForm1 &)> &beforeShow)
{
    int status = 0;
    {
        PlatformChoice::apply();
        TApplication application(argc, argv);
        PlatformChoice::release();
        AppIdentity::apply();
        // The messages in the user's language; the window's own texts are fixed.
        Translations::install();
        // Ctrl+C, kill and logout end the event loop (and an error box's loop) like closing the
        // window does; the cleanup below runs as after any close.
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::signalled, &application,
                         [](int signal) { QCoreApplication::exit(128 + signal); });
        AudioEngine engine;
        Form1 = new TForm1(engine);
        if (beforeShow)
            beforeShow(*Form1);
        Form1->show();
        status = application.exec();
        // The window goes first: its players close their sounds on the engine.
        delete Form1;
        Form1 = nullptr;
    }
    // Every sound is closed and the output with it: now end as the signal would have.
    if (const int signal = TerminationSignals::received())
        TerminationSignals::reraise(signal);
    return status;
}
