/*
 * Runs a real program on an X display of its own and works it from outside, through xdotool, xcb
 * requests and a Python reader. startXServer() comes first, because the display name it stores
 * goes into the environment of the later tools and of the program. startAccessibilityBus() is
 * optional, but has to come before start() for the program to be given the bus address. start()
 * stores the window's id and its place on the screen, on which the clicks, the close request and
 * the pixel reads then rely.
 */
#include "desktopprogram.h"

#include "waitfor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <fcntl.h>

namespace {

// What the test's own servers (X, buses) are given to end cleanly before they are killed.
constexpr int kEndMs = 5000;
// Pause between two window searches; each search starts an xdotool process of its own.
constexpr int kPollMs = 50;

// The test's servers die with the thread that started them, also when the test is killed.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// SIGTERM first, then SIGKILL once kEndMs has passed. A process that was never started counts as
// not running, so the destructor can call this for buses the test did not ask for.
void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kEndMs)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

// Sets close-on-exec on what is open above descriptor 2: it stays usable here and closes in a
// child at exec. Descriptors opened after this call are not covered.
void DesktopProgram::handOnOnlyStandardStreams()
{
    // The System filter is needed because links to sockets and pipes lead to no file in the file
    // system and would otherwise be left out. The listing also holds the descriptor used to read
    // the folder itself; that one is closed by now, and fcntl merely fails on it.
    for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const int n = fd.toInt();
        if (n > 2)
            ::fcntl(n, F_SETFD, ::fcntl(n, F_GETFD) | FD_CLOEXEC);
    }
}

DesktopProgram::DesktopProgram()
    : m_dir(QDir::tempPath() + "/zirvel-desktop-XXXXXX")
{
}

// Clients go before what they are connected to: the program first, then the accessibility bus,
// then the session bus it uses, and the X server last.
DesktopProgram::~DesktopProgram()
{
    kill();
    end(m_accessibilityBus);
    end(m_bus);
    end(m_xserver);
}

bool DesktopProgram::startXServer()
{
    m_xserver.setChildProcessModifier(dieWithParent);
    // With -displayfd 1 the server picks a free display number and writes it to its standard
    // output. -noreset keeps it from resetting whenever its last client leaves, which happens here
    // after a tool has run with no program up.
    m_xserver.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!m_xserver.waitForStarted())
        return false;
    QByteArray number;
    // The number may arrive in pieces, so only the newline tells that it is complete: "9" could be
    // the start of "99". The text "99\n" becomes display ":99".
    while (!number.contains('\n') && m_xserver.waitForReadyRead(kAppearMs))
        number += m_xserver.readAllStandardOutput();
    if (!number.contains('\n'))
        return false;
    m_display = ':' + QString::fromLatin1(number.trimmed());
    return true;
}

bool DesktopProgram::startAccessibilityBus()
{
    const QString socket = m_dir.filePath("bus");
    m_bus.setChildProcessModifier(dieWithParent);
    m_bus.setStandardOutputFile(QProcess::nullDevice());
    m_bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    // The wait ends when the socket appears or when the daemon exits; the last state check tells
    // the two apart, so an early exit fails at once instead of after kAppearMs.
    if (!m_bus.waitForStarted()
        || !testsupport::waitFor([&] { return QFile::exists(socket) || m_bus.state() != QProcess::Running; },
                                 kAppearMs)
        || m_bus.state() != QProcess::Running)
        return false;
    // From here on toolEnvironment() and start() hand out this address. The launcher and dbus-send
    // below depend on it; without it they would get the session bus inherited from the test's own
    // environment.
    m_busAddress = "unix:path=" + socket;

    // The accessibility bus, up before the program starts so that the program joins it.
    QProcessEnvironment env = toolEnvironment();
    m_accessibilityBus.setProcessEnvironment(env);
    m_accessibilityBus.setChildProcessModifier(dieWithParent);
    m_accessibilityBus.setStandardOutputFile(QProcess::nullDevice());
    m_accessibilityBus.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    if (!m_accessibilityBus.waitForStarted())
        return false;
    // A running launcher may not answer yet, so dbus-send asks it for the bus address until the
    // call succeeds. If the launcher exits, the wait ends early and the state check after it gives
    // false.
    return testsupport::waitFor(
        [&] {
            int code = -1;
            runTool("dbus-send", {"--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
                                  "org.a11y.Bus.GetAddress"},
                    &code);
            return code == 0 || m_accessibilityBus.state() != QProcess::Running;
        },
        kAppearMs) && m_accessibilityBus.state() == QProcess::Running;
}

QProcessEnvironment DesktopProgram::toolEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    if (!m_busAddress.isEmpty())
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
    return env;
}

// A tool that outlasts kAppearMs is killed, and its exit code is then reported as -1, as for one
// ended by a signal; what it had printed by then is still returned.
QString DesktopProgram::runTool(const QString &program, const QStringList &arguments, int *exitCode) const
{
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start(program, arguments);
    if (!p.waitForFinished(kAppearMs)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool DesktopProgram::start(const QString &program, const QString &folder, QProcessEnvironment environment)
{
    environment.remove("QT_QPA_PLATFORM"); // the real X server, not the offscreen one of the unit tests
    environment.insert("DISPLAY", m_display);
    if (!m_busAddress.isEmpty()) {
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        // Makes Qt offer its accessibility tree although no screen reader has announced itself on
        // the bus.
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    m_program.setProcessEnvironment(environment);
    m_program.setWorkingDirectory(folder);
    // The program's output goes straight to the test's own streams, so nothing can be read from
    // process().
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(program, {});
    if (!m_program.waitForStarted())
        return false;
    const std::optional<uint32_t> id = waitForWindow(kMainTitle);
    if (!id)
        return false;
    m_windowId = *id;
    // xdotool prints lines such as X=100 and Y=50, and \s+ spans the line break between them. With
    // these, click(10, 20) goes to 110, 70 on the screen. The position is read only here, so
    // clicks miss a window that moves later.
    const QString shell = runTool("xdotool", {"getwindowgeometry", "--shell", QString::number(*id)});
    static const QRegularExpression xy(QStringLiteral("X=(-?\\d+)\\s+Y=(-?\\d+)"));
    const QRegularExpressionMatch m = xy.match(shell);
    if (!m.hasMatch())
        return false;
    m_windowX = m.captured(1).toInt();
    m_windowY = m.captured(2).toInt();
    return true;
}

void DesktopProgram::kill()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished();
    }
}

// The pattern is a regular expression matched against the titles of visible windows. xdotool exits
// with an error when none matches and otherwise prints one id a line, of which the first is taken.
std::optional<uint32_t> DesktopProgram::findWindow(const QString &namePattern) const
{
    int code = -1;
    const QString out = runTool("xdotool", {"search", "--onlyvisible", "--name", namePattern}, &code);
    if (code != 0 || out.isEmpty())
        return std::nullopt;
    return out.split('\n').first().toUInt();
}

std::optional<uint32_t> DesktopProgram::waitForWindow(const QString &namePattern, int ms) const
{
    std::optional<uint32_t> found;
    (void)testsupport::waitWithPause(
        [&] {
            // The search comes before the check on the program, and its result is kept outside the
            // lambda; that is why the wait's own result can be dropped.
            found = findWindow(namePattern);
            return found || m_program.state() == QProcess::NotRunning;
        },
        ms, [] { QTest::qWait(kPollMs); });
    return found;
}

// A single search without a match is enough, so a window that has yet to appear counts as gone.
// Wait for it to show before waiting for it to go.
bool DesktopProgram::waitForNoWindow(const QString &namePattern, int ms) const
{
    return testsupport::waitWithPause([&] { return !findWindow(namePattern); }, ms, [] { QTest::qWait(kPollMs); });
}

void DesktopProgram::click(int clientX, int clientY)
{
    // xdotool works in screen coordinates, hence the window's position is added. --sync holds the
    // click back until the pointer has moved; otherwise it could land at the old place.
    runTool("xdotool", {"mousemove", "--sync", QString::number(m_windowX + clientX),
                        QString::number(m_windowY + clientY), "click", "1"});
}

// Aims at the middle of the entry: column 2, index 3 gives x = 168 + 76 = 244 and y = 56 + 2 + 48
// + 8 = 114. Nothing scrolls the list, so index 11 is the last whose middle still falls within
// kListHeight.
void DesktopProgram::pressEntry(int column, int index)
{
    click(kColumnLeft[column - 1] + kListWidth / 2, kListTop + kListFrame + kItemHeight * index + kItemHeight / 2);
}

void DesktopProgram::stop(int column)
{
    // The middle of the column's button; for column 3 that is 328 + 24 = 352, 8 + 11 = 19.
    click(kColumnLeft[column - 1] + kStopWidth / 2, kStopTop + kStopHeight / 2);
}

void DesktopProgram::info()
{
    click(kInfoButton);
}

bool DesktopProgram::dismissErrorBox(uint32_t box)
{
    // The box takes the keyboard focus, and its OK button the box's: Return presses it.
    runTool("xdotool", {"windowfocus", QString::number(box)});
    // The key goes to whichever window has the focus, so the focus has to be set first.
    runTool("xdotool", {"key", "Return"});
    return waitForNoWindow(kErrorBoxTitle);
}

namespace {

// Creates the atom if the server does not know it yet (the 0 argument). Without a reply the result
// is XCB_ATOM_NONE; the reply belongs to the caller and is freed here.
xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

} // namespace

bool DesktopProgram::sendDeleteWindow()
{
    xcb_connection_t *c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns an object even when it fails, and that too has to be given back with
    // xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = m_windowId;
    event.type = internAtom(c, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    xcb_send_event(c, 0, m_windowId, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // Requests are buffered, so they must be flushed before disconnecting. True means the request
    // was sent, not that the program has closed.
    const bool ok = xcb_flush(c) > 0;
    xcb_disconnect(c);
    return ok;
}

QByteArray DesktopProgram::pixels(const QRect &area) const
{
    xcb_connection_t *c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    QByteArray bytes;
    if (!xcb_connection_has_error(c)) {
        // The drawable is the window itself, so area needs no screen offset. If the server refuses
        // the request, for example because the window is not mapped, the reply is null and the
        // result stays empty.
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_windowId, int16_t(area.x()), int16_t(area.y()),
                          uint16_t(area.width()), uint16_t(area.height()), ~0u),
            nullptr);
        if (image) {
            // The image data lies inside the reply, so it is copied before the reply is freed.
            bytes = QByteArray(reinterpret_cast<const char *>(xcb_get_image_data(image)), xcb_get_image_data_length(image));
            free(image);
        }
    }
    xcb_disconnect(c);
    return bytes;
}

// Starts the reader directly, since runTool() stops at kAppearMs, which is already the default ms
// and would leave no time for starting up. The script gets the limit in seconds: 1500 ms is passed
// as 1.5.
QString DesktopProgram::errorBoxText(int ms) const
{
    QProcess reader;
    reader.setProcessEnvironment(toolEnvironment());
    reader.start("/usr/bin/python3", {QStringLiteral(ZIRVEL_SUPPORT_DIR "/alerttext.py"),
                                      QString::number(m_program.processId()), QString::number(ms / 1000.0)});
    // The reader gives up by itself after ms; a little more for its own start.
    if (!reader.waitForFinished(ms + kAppearMs)) {
        reader.kill();
        reader.waitForFinished();
    }
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}
