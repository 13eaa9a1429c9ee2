#pragma once

// A private X server (Xvfb) and a connection to it that sends clicks through XTest from this
// process: no helper program per click, so a click costs microseconds and its time is known.

#include <QProcess>
#include <QString>

#include <optional>

struct _XDisplay;

class XDesk
{
public:
    XDesk() = default;
    ~XDesk();
    XDesk(const XDesk &) = delete;
    XDesk &operator=(const XDesk &) = delete;

    // Starts Xvfb on a display number it picks itself, and connects.
    bool start(int width, int height);
    QString display() const { return m_display; }

    // The first viewable window whose title holds title.
    std::optional<unsigned long> findWindow(const QString &title) const;
    // The window's client origin on the screen.
    std::optional<std::pair<int, int>> origin(unsigned long window) const;
    // Moves the pointer there and waits until the server has done it.
    void moveTo(int x, int y) const;
    // Presses and releases the left button where the pointer is. Returns the CLOCK_MONOTONIC time
    // (ns) just before the press left for the server.
    qint64 click() const;
    // Asks the window to close, as its close box does (WM_DELETE_WINDOW).
    bool closeWindow(unsigned long window) const;

private:
    QProcess m_xvfb;
    QString m_display;
    _XDisplay *m_connection = nullptr;
};
