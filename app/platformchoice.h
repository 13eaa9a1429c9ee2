#pragma once

#include <QByteArray>

// Chooses the desktop the window goes to, before the application object opens it.
//
// X11 first: where an X server is reachable (a plain X session, or XWayland in a Wayland
// session) the window goes there, because only X11 lets a program place its window, and the
// window's place is part of how it looks. Native Wayland where no X server answers but a
// Wayland compositor is named. Otherwise Qt's own default. A QT_QPA_PLATFORM the user set
// always wins.
//
// When no platform can be opened Qt gives up with a fatal message and a core dump; from
// apply() until release() that ends the program instead with one sentence on stderr and
// exit status 1. Qt's other messages of that time are held back and passed on at release().
class PlatformChoice
{
public:
    // Sets QT_QPA_PLATFORM when the user has not; call before the application object exists.
    static void apply();
    // Call once the application object exists (its platform is open).
    static void release();

    // The platform apply() picks for this environment: "xcb", "wayland", or empty for Qt's
    // default (also when the user's own choice stands).
    static QByteArray platformForThisSession();

private:
    static bool xServerReachable();
};
