#pragma once

// The real program the way people use it: on an X server of the test's own (Xvfb), started in a
// folder as its own process, its windows found by their titles, clicked through the X server
// (xdotool) at the window's pixel positions, closed as a close box closes it. Optionally on an
// accessibility bus of the test's own, so that the error box's text is read as a screen reader
// reads it (tests/support/alerttext.py, AT-SPI).
//
// Every wait is bounded and polls a state; none needs the caller's event loop beyond QTest::qWait.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>

class DesktopProgram
{
public:
    // Generous limits for things that must happen: a window to appear, a tool to answer.
    static constexpr int kAppearMs = 30000;

    // The window's layout in client-area pixels.
    static constexpr int kColumnLeft[4] = {8, 168, 328, 488};
    static constexpr int kListWidth = 153;
    static constexpr int kListHeight = 193;
    static constexpr int kListTop = 56;
    static constexpr int kListFrame = 2;
    static constexpr int kItemHeight = 16;
    static constexpr int kStopTop = 8;
    static constexpr int kStopWidth = 49;
    static constexpr int kStopHeight = 23;
    static constexpr QRect kInfoButton{576, 8, 65, 25};
    // Where INFO's help text shows, in column 4's place.
    static constexpr QRect kHelpArea{488, 56, 153, 193};

    // The windows' titles, as xdotool's patterns.
    static constexpr const char kMainTitle[] = "KLIK OP ZIRVELEN";
    static constexpr const char kErrorBoxTitle[] = "^zirvel$";

    // The program starts with only standard input, output and error, as from a desktop: what the
    // test runner left open in this process is not handed on to it (nor mistaken for its own
    // files). Called once, before anything is started.
    static void handOnOnlyStandardStreams();

    DesktopProgram();
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram &) = delete;
    DesktopProgram &operator=(const DesktopProgram &) = delete;

    // An X server on a display number it picks itself.
    bool startXServer();
    // A session bus and its accessibility bus, for the programs started afterwards; they end
    // with this object.
    bool startAccessibilityBus();
    QString display() const { return m_display; }
    // The environment of the tools run against the X server.
    QProcessEnvironment toolEnvironment() const;
    // Runs a tool (xdotool ...) against the X server, for kAppearMs at most; its standard output.
    QString runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const;

    // Starts program in folder with environment (DISPLAY, the accessibility bus and the X platform
    // are added) and waits for its main window. Whether the window showed.
    bool start(const QString &program, const QString &folder, QProcessEnvironment environment);
    QProcess &process() { return m_program; }
    uint32_t windowId() const { return m_windowId; }
    // Ends the program if it still runs (SIGKILL) and waits for it.
    void kill();

    std::optional<uint32_t> findWindow(const QString &namePattern) const;
    // Until a window of that name shows, for ms at most; nothing should the program end meanwhile.
    std::optional<uint32_t> waitForWindow(const QString &namePattern, int ms = kAppearMs) const;
    bool waitForNoWindow(const QString &namePattern, int ms = kAppearMs) const;

    void click(int clientX, int clientY);
    void click(const QRect &control) { click(control.center().x(), control.center().y()); }
    // The entry of the given index (from 0) in the list of column (1 to 4).
    void pressEntry(int column, int index);
    void stop(int column);
    void info();
    // Presses the error box's OK and waits until the box is gone.
    bool dismissErrorBox(uint32_t box);
    // Sends the window manager's "close" request (WM_DELETE_WINDOW), as a close box does.
    bool sendDeleteWindow();

    // The pixels of an area of the main window (client-area coordinates), as the X server shows
    // them; empty when the server does not give them.
    QByteArray pixels(const QRect &area) const;

    // The text of the program's error box as a screen reader reads it (needs
    // startAccessibilityBus), waiting for the box for ms at most; empty if none is read.
    QString errorBoxText(int ms = kAppearMs) const;

private:
    QTemporaryDir m_dir;
    QString m_display;
    QString m_busAddress;
    QProcess m_xserver, m_bus, m_accessibilityBus, m_program;
    int m_windowX = 0, m_windowY = 0;
    uint32_t m_windowId = 0;
};
