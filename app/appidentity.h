#pragma once

#include <QString>

// Who the program is to the desktop, one name for everything that matches a window to its
// launcher: the desktop entry is <id>.desktop, the Wayland app id is <id>, and the X11 window
// class (WM_CLASS, the entry's StartupWMClass) is <id> too. The id is a build setting
// (ZIRVEL_APP_ID). The window carries the program's icon, drawn from the installed one.
class AppIdentity
{
public:
    static QString id();
    // Call once the application object exists and before the window is made: Qt reads the
    // names when it creates the window.
    static void apply();
};
