#include "utility.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

QString CurrentFile1;
QString CurrentFile2;
QString CurrentFile3;
QString CurrentFile4;

int ScaleByScreenHeight(double factor)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->geometry().height() : 0;
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    return static_cast<int>(std::nearbyint(height * factor));
}
