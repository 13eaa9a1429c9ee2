// The whole program the way people use it: its own X server (Xvfb), its own PulseAudio server
// with a null sink (tests/support's SoundServer), and the real zirvel as its own process in a folder of tones of distinct
// frequencies. Presses are real X events (xdotool) at the window's pixel positions; what sounds
// is recorded from the null sink's monitor and told apart by frequency.
#include "monitorrecorder.h"
#include "soundmeasure.h"
#include "soundserver.h"
#include "waitfor.h"
#include "wavfile.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <optional>

namespace {

constexpr int kRecordRate = SoundServer::kRate;
constexpr double kToneAmplitude = 0.2;
constexpr double kToneSeconds = 40;
// A tone sounds when its level reaches half its amplitude, and is silent below a tenth.
constexpr double kSounding = kToneAmplitude * 0.5;
constexpr double kSilent = kToneAmplitude * 0.1;
// The sound is judged on fresh recordings this long, taken one after another until it is as
// expected (ctest's timeout ends a wait that never gets there); every so many of them, what was
// heard is logged, so that a test that times out tells why.
constexpr int kListenMs = 400;
constexpr int kReportEvery = 10;
// A change that must not disturb the other columns is followed for this many recordings.
constexpr int kUndisturbedListens = 5;
constexpr int kSliceMs = 50;
constexpr int kRecorderLatencyMs = 20;
// Generous limits for things that must happen: a window to appear, a process to end.
constexpr int kAppearMs = 30000;

// The window's layout in client-area pixels.
constexpr int kColumnLeft[4] = {8, 168, 328, 488};
constexpr int kListWidth = 153;
constexpr int kListTop = 56;
constexpr int kListFrame = 2;
constexpr int kItemHeight = 16;
constexpr int kStopTop = 8;
constexpr int kStopWidth = 49;
constexpr int kStopHeight = 23;

const QString kMainTitle = QStringLiteral("KLIK OP ZIRVELEN");
const QString kErrorBoxTitle = QStringLiteral("^zirvel$");

// The tones of the folder; every one is distinct and none is a harmonic of another.
const std::map<QString, double> kTones = {
    {"tone330.wav", 330},  {"tone470.wav", 470},  {"tone610.wav", 610},
    {"tone770.wav", 770},  {"tone930.wav", 930},  {"tone1090.wav", 1090},
    {"victim.wav", 1250},  {"gone.wav", 1410},
};
// Files that cannot be opened: random bytes and a text file.
const QStringList kDamaged = {"damaged.wav", "notasound.mp3"};

struct Geometry
{
    int x = 0, y = 0;
};

QString runTool(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(kAppearMs)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Sends the window manager's "close" request (WM_DELETE_WINDOW), as a close box does.
bool sendDeleteWindow(const QString &display, uint32_t window)
{
    xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    const bool ok = xcb_flush(c) > 0;
    xcb_disconnect(c);
    return ok;
}

// The inodes of the network (IP) sockets of this machine's network namespace.
QSet<QString> inetSocketInodes()
{
    QSet<QString> inodes;
    for (const char *table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
        QFile f(QStringLiteral("/proc/net/") + table);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9)
                inodes.insert(QString::fromLatin1(fields[9]));
        }
    }
    return inodes;
}

QString linkTarget(const QString &link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.toLocal8Bit().constData(), buffer, sizeof buffer);
    return n > 0 ? QString::fromLocal8Bit(buffer, n) : QString();
}

// What the process holds that it should not: a network socket, or a file opened for writing.
// Devices, shared memory and pipes are the X and sound connections' business.
QStringList forbiddenDescriptors(qint64 pid)
{
    QStringList found;
    const QSet<QString> inet = inetSocketInodes();
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    static const QRegularExpression socketInode(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    for (const QString &fd : fds) {
        const QString target = linkTarget(fdDir + '/' + fd);
        const QRegularExpressionMatch m = socketInode.match(target);
        if (m.hasMatch()) {
            if (inet.contains(m.captured(1)))
                found << fd + ": network socket";
            continue;
        }
        if (!target.startsWith('/') || target.startsWith("/dev/") || target.startsWith("/proc/")
            || target.startsWith("/memfd:"))
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("flags:")) {
                const int flags = line.mid(6).trimmed().toInt(nullptr, 8);
                if ((flags & O_ACCMODE) != O_RDONLY)
                    found << fd + ": " + target + " opened for writing";
            }
        }
    }
    return found;
}

// Every file under the folders, with its size and modification time.
QStringList snapshot(const QStringList &folders)
{
    QStringList entries;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo fi = it.nextFileInfo();
            entries << QStringLiteral("%1 %2 %3")
                           .arg(fi.filePath())
                           .arg(fi.isDir() ? -1 : fi.size())
                           .arg(fi.lastModified().toMSecsSinceEpoch());
        }
    }
    entries.sort();
    return entries;
}

} // namespace

class E2eSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pressPlaysThatFile();
    void fourColumnsSoundTogether();
    void stopSilencesOnlyItsColumn_data();
    void stopSilencesOnlyItsColumn();
    void fileMovedToAnotherColumnSoundsOnce();
    void damagedFileShowsErrorWhileOthersPlay_data();
    void damagedFileShowsErrorWhileOthersPlay();
    void fileGoneAfterListReadShowsError_data();
    void fileGoneAfterListReadShowsError();
    void fileChangedWhilePlayingDisturbsNoOther_data();
    void fileChangedWhilePlayingDisturbsNoOther();
    void soundServerKilledAndRestarted();
    void writesNothingAndReachesNoNetwork();
    void closingTheWindowSilencesAllAndExitsCleanly();
    void signalEndsTheProgramWhileItPlays_data();
    void signalEndsTheProgramWhileItPlays();

private:
    // servers
    bool startServer();

    // the program
    bool startApp();
    QProcessEnvironment toolEnv() const;
    std::optional<uint32_t> findWindow(const QString &namePattern) const;
    std::optional<uint32_t> waitForWindow(const QString &namePattern) const;
    bool waitForNoWindow(const QString &namePattern) const;
    void click(int clientX, int clientY);
    void press(int column, const QString &name);
    void stop(int column);
    bool dismissErrorBox(uint32_t box);

    // the sound
    struct Level
    {
        double typical = 0; // the median of the slices
        double loudest = 0;
    };
    std::map<double, Level> listen();
    static QString mismatch(const std::map<double, Level> &levels, const QList<double> &frequencies);
    QString soundsExactly(const QList<double> &frequencies);
    double levelOf(double frequency);
    void writeFolderFiles();

    QTemporaryDir m_root;
    QString m_folder, m_home, m_runtime;
    QString m_display;
    QProcess m_xserver, m_app;
    SoundServer m_server{SoundServer::Kind::PulseAudio};
    MonitorRecorder m_recorder;
    QStringList m_listed; // the names as the lists show them
    Geometry m_window;
    uint32_t m_windowId = 0;
};

void E2eSound::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The program starts with only standard input, output and error, as from a desktop: what the
    // test runner left open here is not handed on to it (nor mistaken for its own files).
    for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const int n = fd.toInt();
        if (n > 2)
            ::fcntl(n, F_SETFD, ::fcntl(n, F_GETFD) | FD_CLOEXEC);
    }
    for (const char *tool : {"Xvfb", "xdotool"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    QVERIFY2(SoundServer::available(SoundServer::Kind::PulseAudio), "PulseAudio (scripts/install-deps.sh --test)");

    m_folder = m_root.filePath("sounds");
    // The server and the program share a home, as on a desktop: the server's cookie is there
    // already when the program's sound library looks for it, so the library writes none.
    m_home = m_server.environment().value("HOME");
    m_runtime = m_root.filePath("runtime");
    for (const QString &dir : {m_folder, m_runtime})
        QVERIFY(QDir().mkpath(dir));
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFolderFiles();

    QStringList names = QDir(m_folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    m_listed = names;

    // An X server on a display number it picks itself and tells on its standard output.
    m_xserver.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    QVERIFY(m_xserver.waitForStarted());
    QByteArray number;
    while (!number.contains('\n') && m_xserver.waitForReadyRead(kAppearMs))
        number += m_xserver.readAllStandardOutput();
    QVERIFY2(number.contains('\n'), "Xvfb did not report its display");
    m_display = ':' + QString::fromLatin1(number.trimmed());

    QVERIFY(startServer());
}

void E2eSound::writeFolderFiles()
{
    for (const auto &[name, frequency] : kTones)
        QVERIFY(wavfile::writeTone(QDir(m_folder).filePath(name), frequency, kToneSeconds, kToneAmplitude));
    const QString fixtures = QStringLiteral(ZIRVEL_FIXTURES_DIR);
    for (const auto &[from, to] : {std::pair{"random.wma", "damaged.wav"}, {"text.mp3", "notasound.mp3"}}) {
        QFile::remove(QDir(m_folder).filePath(to));
        QVERIFY2(QFile::copy(QDir(fixtures).filePath(from), QDir(m_folder).filePath(to)), from);
    }
}

// The sound server, and the recorder of its sink's monitor.
bool E2eSound::startServer()
{
    return m_server.start() && m_recorder.start(m_server, kRecorderLatencyMs);
}

QProcessEnvironment E2eSound::toolEnv() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    return env;
}

bool E2eSound::startApp()
{
    // The program's own output through the sound server (its PULSE_SERVER), not SDL's.
    QProcessEnvironment env = m_server.environment();
    env.remove("QT_QPA_PLATFORM"); // the real X server, not the offscreen one of the unit tests
    env.remove("SDL_AUDIODRIVER");
    env.insert("DISPLAY", m_display);
    env.insert("XDG_RUNTIME_DIR", m_runtime);
    m_app.setProcessEnvironment(env);
    m_app.setWorkingDirectory(m_folder);
    m_app.setProcessChannelMode(QProcess::ForwardedChannels);
    m_app.start(QStringLiteral(ZIRVEL_APP), {});
    if (!m_app.waitForStarted())
        return false;
    const std::optional<uint32_t> id = waitForWindow(kMainTitle);
    if (!id)
        return false;
    m_windowId = *id;
    const QString shell = runTool("xdotool", {"getwindowgeometry", "--shell", QString::number(*id)}, toolEnv());
    static const QRegularExpression xy(QStringLiteral("X=(-?\\d+)\\s+Y=(-?\\d+)"));
    const QRegularExpressionMatch m = xy.match(shell);
    if (!m.hasMatch())
        return false;
    m_window = {m.captured(1).toInt(), m.captured(2).toInt()};
    return true;
}

std::optional<uint32_t> E2eSound::findWindow(const QString &namePattern) const
{
    int code = -1;
    const QString out = runTool("xdotool", {"search", "--onlyvisible", "--name", namePattern}, toolEnv(), &code);
    if (code != 0 || out.isEmpty())
        return std::nullopt;
    return out.split('\n').first().toUInt();
}

std::optional<uint32_t> E2eSound::waitForWindow(const QString &namePattern) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kAppearMs) {
        if (const auto id = findWindow(namePattern))
            return id;
        if (m_app.state() == QProcess::NotRunning)
            return std::nullopt;
        QTest::qWait(100);
    }
    return std::nullopt;
}

bool E2eSound::waitForNoWindow(const QString &namePattern) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kAppearMs) {
        if (!findWindow(namePattern))
            return true;
        QTest::qWait(100);
    }
    return false;
}

void E2eSound::click(int clientX, int clientY)
{
    runTool("xdotool", {"mousemove", "--sync", QString::number(m_window.x + clientX),
                        QString::number(m_window.y + clientY), "click", "1"},
            toolEnv());
}

void E2eSound::press(int column, const QString &name)
{
    const int index = int(m_listed.indexOf(name));
    QVERIFY2(index >= 0, qPrintable(name));
    click(kColumnLeft[column - 1] + kListWidth / 2,
          kListTop + kListFrame + kItemHeight * index + kItemHeight / 2);
}

void E2eSound::stop(int column)
{
    click(kColumnLeft[column - 1] + kStopWidth / 2, kStopTop + kStopHeight / 2);
}

bool E2eSound::dismissErrorBox(uint32_t box)
{
    // The box takes the keyboard focus, and its OK button the box's: Return presses it.
    runTool("xdotool", {"windowfocus", QString::number(box)}, toolEnv());
    runTool("xdotool", {"key", "Return"}, toolEnv());
    return waitForNoWindow(kErrorBoxTitle);
}

// What sounds in the next kListenMs recorded from now on.
std::map<double, E2eSound::Level> E2eSound::listen()
{
    // What was recorded before now is the past.
    const qint64 from = m_recorder.frames();
    const qint64 until = from + qint64(kRecordRate) * kListenMs / 1000;
    (void)testsupport::waitFor([&] { return m_recorder.hasRecorded(until); }, kAppearMs);
    // Both channels as one, as the sink's monitor would give them in mono.
    const std::vector<float> stereo = m_recorder.samples(from, until);
    std::vector<float> samples(stereo.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;

    // Measured in short slices, and judged by the median slice: a dropout in the output shifts
    // a tone's phase, which cancels part of it in a long slice, and its click spreads over
    // every frequency of its own slice.
    const size_t slice = size_t(kRecordRate) * kSliceMs / 1000;
    std::map<double, Level> levels;
    for (const auto &[name, frequency] : kTones) {
        std::vector<double> perSlice;
        for (size_t start = 0; start + slice <= samples.size(); start += slice)
            perSlice.push_back(soundmeasure::amplitudeAt(std::span(samples).subspan(start, slice), frequency, kRecordRate,
                                                          soundmeasure::Window::Hann));
        std::sort(perSlice.begin(), perSlice.end());
        if (perSlice.empty())
            perSlice.push_back(0);
        levels[frequency] = {perSlice[perSlice.size() / 2], perSlice.back()};
    }
    return levels;
}

// Empty when exactly the given tones sound and no other; otherwise what was heard.
QString E2eSound::mismatch(const std::map<double, Level> &levels, const QList<double> &frequencies)
{
    QString wrong;
    for (const auto &[frequency, level] : levels) {
        const bool wanted = frequencies.contains(frequency);
        if (wanted ? level.typical < kSounding : level.typical > kSilent)
            wrong += QStringLiteral(" %1 Hz at %2, at most %3 (%4);")
                         .arg(frequency)
                         .arg(level.typical, 0, 'f', 3)
                         .arg(level.loudest, 0, 'f', 3)
                         .arg(wanted ? "wanted" : "unwanted");
    }
    return wrong;
}

// Listens until exactly the given tones sound and no other, and returns an empty text; or
// what was heard last, should the recorder or the program end meanwhile.
QString E2eSound::soundsExactly(const QList<double> &frequencies)
{
    // Listens until the sound is as expected, for kAppearMs at most: what was heard last is the
    // failure's text.
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 1;; ++attempt) {
        const QString wrong = mismatch(listen(), frequencies);
        if (wrong.isEmpty() || !m_recorder.isRecording())
            return wrong;
        if (waited.elapsed() >= kAppearMs)
            return QString("%1 (still so after %2 s of listening)").arg(wrong).arg(kAppearMs / 1000);
        if (attempt % kReportEvery == 0)
            qInfo("still waiting for the expected sound; heard:%s", qPrintable(wrong));
    }
}

double E2eSound::levelOf(double frequency)
{
    return listen().at(frequency).typical;
}

void E2eSound::init()
{
    writeFolderFiles(); // undoes what a test did to the folder
    if (!m_server.isRunning())
        QVERIFY(startServer());
    QVERIFY2(startApp(), "the window did not appear");
}

void E2eSound::cleanup()
{
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished();
    }
}

void E2eSound::cleanupTestCase()
{
    m_recorder.stop();
    m_server.kill();
    m_xserver.terminate();
    if (!m_xserver.waitForFinished())
        m_xserver.kill();
}

void E2eSound::pressPlaysThatFile()
{
    QCOMPARE(soundsExactly({}), QString());
    press(1, "tone470.wav");
    QCOMPARE(soundsExactly({470}), QString());
    press(1, "tone770.wav"); // replaces the column's sound
    QCOMPARE(soundsExactly({770}), QString());
}

void E2eSound::fourColumnsSoundTogether()
{
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly({330, 470, 610, 770}), QString());
}

void E2eSound::stopSilencesOnlyItsColumn_data()
{
    QTest::addColumn<int>("column");
    for (int c = 1; c <= 4; ++c)
        QTest::addRow("column %d", c) << c;
}

void E2eSound::stopSilencesOnlyItsColumn()
{
    QFETCH(int, column);
    const QList<double> playing = {330, 470, 610, 770};
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly(playing), QString());
    stop(column);
    QList<double> rest = playing;
    rest.removeAt(column - 1);
    QCOMPARE(soundsExactly(rest), QString());
    stop(column); // a closed column: nothing happens
    QCOMPARE(soundsExactly(rest), QString());
}

void E2eSound::fileMovedToAnotherColumnSoundsOnce()
{
    press(3, "tone930.wav");
    QCOMPARE(soundsExactly({930}), QString());
    const double single = levelOf(930);
    press(1, "tone930.wav");
    QCOMPARE(soundsExactly({930}), QString());
    const double moved = levelOf(930);
    QVERIFY2(moved > single * 0.7 && moved < single * 1.4,
             qPrintable(QStringLiteral("one play %1, after the move %2").arg(single).arg(moved)));
    // Column 3 was closed by the press: stopping column 1 leaves silence.
    stop(1);
    QCOMPARE(soundsExactly({}), QString());
}

void E2eSound::damagedFileShowsErrorWhileOthersPlay_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kDamaged)
        QTest::newRow(qPrintable(name)) << name;
}

void E2eSound::damagedFileShowsErrorWhileOthersPlay()
{
    QFETCH(QString, name);
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly({330, 470, 610, 770}), QString());
    press(4, name);
    const std::optional<uint32_t> box = waitForWindow(kErrorBoxTitle);
    QVERIFY2(box, "no error box");
    QCOMPARE(soundsExactly({330, 470, 610}), QString());
    QVERIFY2(dismissErrorBox(*box), "the error box stayed");
    QCOMPARE(soundsExactly({330, 470, 610}), QString());
    // The program goes on: column 4 plays the next press.
    press(4, "tone930.wav");
    QCOMPARE(soundsExactly({330, 470, 610, 930}), QString());
}

void E2eSound::fileGoneAfterListReadShowsError_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::newRow("removed") << QString();
    QTest::newRow("replaced by a folder") << QStringLiteral("folder");
}

void E2eSound::fileGoneAfterListReadShowsError()
{
    QFETCH(QString, replacement);
    const QString gone = QDir(m_folder).filePath("gone.wav");
    QVERIFY(QFile::remove(gone));
    if (replacement == "folder")
        QVERIFY(QDir().mkdir(gone));
    press(2, "tone470.wav");
    QCOMPARE(soundsExactly({470}), QString());
    press(1, "gone.wav");
    const std::optional<uint32_t> box = waitForWindow(kErrorBoxTitle);
    QVERIFY2(box, "no error box");
    QVERIFY(dismissErrorBox(*box));
    QCOMPARE(soundsExactly({470}), QString());
    if (replacement == "folder")
        QVERIFY(QDir().rmdir(gone));
}

void E2eSound::fileChangedWhilePlayingDisturbsNoOther_data()
{
    QTest::addColumn<bool>("truncate");
    QTest::newRow("removed") << false;
    QTest::newRow("truncated") << true;
}

void E2eSound::fileChangedWhilePlayingDisturbsNoOther()
{
    QFETCH(bool, truncate);
    press(1, "tone330.wav");
    press(2, "victim.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly({330, 1250, 610, 770}), QString());
    const QString victim = QDir(m_folder).filePath("victim.wav");
    if (truncate)
        QVERIFY(QFile::resize(victim, 4096));
    else
        QVERIFY(QFile::remove(victim));
    // Column 2 may fall silent or play what it had read; the others play on undisturbed.
    for (int i = 0; i < kUndisturbedListens; ++i) {
        const std::map<double, Level> levels = listen();
        for (double f : {330.0, 610.0, 770.0})
            QVERIFY2(levels.at(f).typical > kSounding, qPrintable(QString::number(f)));
    }
    QVERIFY(m_app.state() == QProcess::Running);
    press(2, "tone930.wav");
    QCOMPARE(soundsExactly({330, 930, 610, 770}), QString());
}

void E2eSound::soundServerKilledAndRestarted()
{
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly({330, 470, 610, 770}), QString());

    m_server.kill();
    // STOP still answers, and a press shows that there is no sound output.
    stop(1);
    press(1, "tone930.wav");
    const std::optional<uint32_t> box = waitForWindow(kErrorBoxTitle);
    QVERIFY2(m_app.state() == QProcess::Running, "the program ended with the sound server");
    QVERIFY2(box, "no error box while the sound server is gone");
    QVERIFY(dismissErrorBox(*box));

    QVERIFY(startServer());
    // The program finds the server again by itself (columns 2 to 4 still want to play); a press
    // made before its stream is back would rightly say that there is no output yet.
    const auto streamBack = [&] {
        return m_server.pactl({"list", "sink-inputs"}).contains("application.name = \"Zirvel\"");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(streamBack(), "the program's stream did not come back to the server", kAppearMs);
    press(1, "tone1090.wav");
    QVERIFY2(!findWindow(kErrorBoxTitle), "an error box after the sound server came back");
    // Columns 2 to 4 were never closed; whether they go on is not asked here.
    QVERIFY2(levelOf(1090) > kSounding, "column 1 is silent after the sound server came back");
}

void E2eSound::writesNothingAndReachesNoNetwork()
{
    const QStringList before = snapshot({m_folder, m_home, m_runtime});
    const qint64 pid = m_app.processId();
    QCOMPARE(forbiddenDescriptors(pid).join("; "), QString());
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "damaged.wav");
    const std::optional<uint32_t> box = waitForWindow(kErrorBoxTitle);
    QVERIFY(box);
    QCOMPARE(forbiddenDescriptors(pid).join("; "), QString());
    QVERIFY(dismissErrorBox(*box));
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly({330, 470, 610, 770}), QString());
    QCOMPARE(forbiddenDescriptors(pid).join("; "), QString());
    QVERIFY(sendDeleteWindow(m_display, m_windowId));
    QVERIFY(m_app.waitForFinished(kAppearMs));
    const QStringList after = snapshot({m_folder, m_home, m_runtime});
    QStringList changed;
    for (const QString &entry : after)
        if (!before.contains(entry))
            changed << entry;
    for (const QString &entry : before)
        if (!after.contains(entry))
            changed << "gone: " + entry;
    QCOMPARE(changed.join("; "), QString());
}

void E2eSound::closingTheWindowSilencesAllAndExitsCleanly()
{
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(soundsExactly({330, 470, 610, 770}), QString());
    QVERIFY(sendDeleteWindow(m_display, m_windowId));
    QVERIFY2(m_app.waitForFinished(kAppearMs), "the program did not end");
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
    QCOMPARE(soundsExactly({}), QString());
}

void E2eSound::signalEndsTheProgramWhileItPlays_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGTERM (kill, shutdown)") << SIGTERM;
    QTest::newRow("SIGHUP (terminal closed, logout)") << SIGHUP;
}

// Once a sound has started the sound library is up (and may have signal handlers of its own);
// the signal still ends the program: silence, no window, and the status of death by that
// signal, as the shell expects (128 + N in $?).
void E2eSound::signalEndsTheProgramWhileItPlays()
{
    QFETCH(int, signal);
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    QCOMPARE(soundsExactly({330, 470}), QString());
    QCOMPARE(::kill(pid_t(m_app.processId()), signal), 0);
    QVERIFY2(m_app.waitForFinished(-1), "the program did not end");
    QCOMPARE(m_app.exitStatus(), QProcess::CrashExit);
    QCOMPARE(m_app.exitCode(), signal);
    QCOMPARE(soundsExactly({}), QString());
    QVERIFY(waitForNoWindow(kMainTitle));
}

QTEST_GUILESS_MAIN(E2eSound)
#include "tst_e2e_sound.moc"
