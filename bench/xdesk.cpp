/*
 * Runs an Xvfb process and drives it over one Xlib connection. start() launches the server, reads
 * the display number it chose and connects; the window and pointer calls use that connection
 * directly, so start() has to return true first. Calls that send input or messages end with XSync,
 * so the server has processed them on return, though the program receiving them may not have
 * reacted yet.
 */
#include "xdesk.h"

#include "monitorrecorder.h"

#include <csignal>
#include <cstring>
#include <sys/prctl.h>

// Xlib's macros (None, Bool, Status...) clash with Qt's names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int kPatienceMs = 30000;

// The window's title: _NET_WM_NAME (UTF-8) where set, else WM_NAME, as raw bytes.
QByteArray titleOf(Display *display, Window window)
{
    for (const char *property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        const Atom atom = XInternAtom(display, property, False);
        // The length 1024 counts 32-bit units, so at most 4096 bytes of a title are read.
        if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success && data) {
            // The count is in bytes only for format 8; other formats are taken as no title.
            // QByteArray copies the data, so it can be freed next.
            const QByteArray title(reinterpret_cast<const char *>(data), format == 8 ? int(count) : 0);
            XFree(data);
            if (!title.isEmpty())
                return title;
        }
    }
    return {};
}

// Depth first, testing a window before its children, and stopping at the first match. XQueryTree
// lists siblings from the bottom of the stack up, so the lowest match among them wins.
std::optional<Window> search(Display *display, Window window, const QByteArray &title)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
        && titleOf(display, window).contains(title))
        return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = search(display, children[i], title);
    if (children)
        XFree(children);
    return found;
}

} // namespace

// The connection is closed while the server still runs. Xvfb then gets kPatienceMs to end by
// itself before it is killed, and the last wait collects the killed process.
XDesk::~XDesk()
{
    if (m_connection)
        XCloseDisplay(m_connection);
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(kPatienceMs))
            m_xvfb.kill();
        m_xvfb.waitForFinished();
    }
}

bool XDesk::start(int width, int height)
{
    // Runs in the child before Xvfb is executed, so the server dies even if this process ends
    // without the destructor. Linux ties the signal to the thread that started the child, so that
    // thread must outlive the desk's use.
    m_xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -displayfd 1 the server picks a free display and writes its number to standard output,
    // which is why only the error channel is forwarded. -noreset keeps it from resetting when its
    // last client leaves.
    m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(width).arg(height),
                          "-nolisten", "tcp", "-noreset"});
    if (!m_xvfb.waitForStarted(kPatienceMs))
        return false;
    // The number may arrive in pieces, so only the newline shows it is complete: "99\n" becomes
    // ":99". The time limit applies to each wait, not to the whole loop.
    QByteArray number;
    while (!number.contains('\n') && m_xvfb.waitForReadyRead(kPatienceMs))
        number += m_xvfb.readAllStandardOutput();
    if (!number.contains('\n'))
        return false;
    m_display = ':' + QString::fromLatin1(number.trimmed());
    m_connection = XOpenDisplay(m_display.toLocal8Bit().constData());
    int event = 0, error = 0, major = 0, minor = 0;
    return m_connection && XTestQueryExtension(m_connection, &event, &error, &major, &minor);
}

std::optional<unsigned long> XDesk::findWindow(const QString &title) const
{
    return search(m_connection, DefaultRootWindow(m_connection), title.toUtf8());
}

std::optional<std::pair<int, int>> XDesk::origin(unsigned long window) const
{
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(m_connection, window, DefaultRootWindow(m_connection), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::pair{x, y};
}

void XDesk::moveTo(int x, int y) const
{
    // The last argument is a delay in milliseconds, not a timestamp; CurrentTime is 0, so the
    // motion happens at once.
    XTestFakeMotionEvent(m_connection, DefaultScreen(m_connection), x, y, CurrentTime);
    XSync(m_connection, False);
}

qint64 XDesk::click() const
{
    // Taken before the events are queued, so the time spent sending them and waiting in XSync
    // counts as after the click.
    const qint64 now = MonitorRecorder::nowNs();
    XTestFakeButtonEvent(m_connection, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_connection, 1, False, CurrentTime);
    XFlush(m_connection);
    XSync(m_connection, False);
    return now;
}

bool XDesk::closeWindow(unsigned long window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window, so no window manager is needed. True means only that the
    // message was sent; the program decides whether to close.
    const bool sent = XSendEvent(m_connection, window, False, NoEventMask, &event) != 0;
    XSync(m_connection, False);
    return sent;
}
