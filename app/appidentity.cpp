#include "appidentity.h"

#include <QApplication>
#include <QIcon>

QString AppIdentity::id()
{
    return QStringLiteral(ZIRVEL_APP_ID);
}

void AppIdentity::apply()
{
    // The Wayland app id comes from the desktop file's name.
    QGuiApplication::setDesktopFileName(id());
    // On X11, Qt makes the window class from the application's name (the instance stays the
    // program file's name). Nothing else of ours shows that name: the error box's caption
    // comes from the program file, and the window's title is set in full.
    QCoreApplication::setApplicationName(id());
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/zirvel-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}
