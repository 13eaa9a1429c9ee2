// The whole program on sound servers that are slow but alive: a null sink alone with the
// program's stream (a streamer's "virtual cable": the sink runs large blocks and asks the stream
// for nothing for seconds), a server just restarted, and a server whose main thread stops for a
// moment at the press, as it does while a suspended device wakes. Every press there plays, with
// no error box; only a server that answers nothing for seconds gets the box, and then nothing of
// that press sounds later.
//
// The program runs as people run it (tests/support's EndToEnd: its own X server, clicks through
// it, the error box read as a screen reader reads it), on a server made afresh for each case;
// what sounds is recorded from the null sink's monitor, with a latency large enough that the
// recorder does not pace the sink, and told apart by frequency.
#include "endtoend.h"
#include "waitfor.h"

#include <QProcess>
#include <QtTest>

#include <optional>

namespace {

constexpr double kToneAmplitude = 0.2;
constexpr double kToneSeconds = 20;
// The recorder asks for large blocks: a small latency would make the null sink run small blocks
// too, and the sink would no longer be alone with the program's stream.
constexpr int kRecorderLatencyMs = 500;
constexpr int kAppearMs = DesktopProgram::kAppearMs;
// A press whose server has not answered for a second says so; the bound is for a loaded machine
// and a sanitizer build.
constexpr int kNoAnswerBoxMs = 10000;
// How long a sound that must not come is listened for.
constexpr int kQuietMs = 2000;
// How soon the program's stream rests once nothing plays (ZIRVEL_REST_AFTER_MS).
constexpr const char *kShortRestMs = "1000";

const EndToEnd::Tones kTones = {{"tone330.wav", 330}, {"tone470.wav", 470}, {"tone610.wav", 610}};
// A frequency that no file has, as far from the tones as they are from each other.
constexpr double kProbe = 750;

} // namespace

class E2eSlowServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void firstPressPlaysWithNoBox_data();
    void firstPressPlaysWithNoBox();
    void serverStoppedAtThePressAfterARest_data();
    void serverStoppedAtThePressAfterARest();

private:
    // Starts a server of kind with its null sink alone (nothing paces it), and the recorder.
    bool startServer(SoundServer::Kind kind) { return m_e2e.startServer(kind, kRecorderLatencyMs); }
    bool startApp(bool shortRest);
    bool programStreamListed(const char *state = "") const { return m_e2e.streamIsAtServer(state); }
    void press(int column, const QString &name) { m_e2e.press(column, name); }
    // Fails the test if an error box shows, saying what it says.
    void noErrorBox();
    void neverSounds(double frequency, const char *what);

    EndToEnd m_e2e{kTones, kToneAmplitude, kProbe};
    DesktopProgram &m_desktop = m_e2e.desktop();
    const ToneListener &m_listener = m_e2e.listener();
    const QString m_folder = m_e2e.path("sounds");
};

void E2eSlowServer::initTestCase()
{
    QCOMPARE(m_e2e.start(/*readErrorBoxes=*/true), QString());
    QVERIFY(m_e2e.writeTones(m_folder, kToneSeconds));
}

void E2eSlowServer::cleanup()
{
    m_e2e.endProgram();
    m_e2e.endServer();
}

bool E2eSlowServer::startApp(bool shortRest)
{
    QProcessEnvironment extra;
    if (shortRest)
        extra.insert("ZIRVEL_REST_AFTER_MS", kShortRestMs);
    return m_e2e.startProgram(m_folder, extra);
}

void E2eSlowServer::noErrorBox()
{
    if (m_desktop.findWindow(DesktopProgram::kErrorBoxTitle))
        QFAIL(qPrintable("an error box showed: " + m_desktop.errorBoxText()));
}

void E2eSlowServer::neverSounds(double frequency, const char *what)
{
    for (int listened = 0; listened < kQuietMs; listened += ToneListener::kListenMs) {
        const double level = m_listener.levelOf(frequency);
        QVERIFY2(level < m_listener.silent(), qPrintable(QStringLiteral("%1 sounded late (%2 Hz at %3)")
                                                             .arg(what)
                                                             .arg(frequency)
                                                             .arg(level)));
    }
}

void E2eSlowServer::firstPressPlaysWithNoBox_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::addColumn<bool>("afterRestart");
    QTest::addColumn<bool>("paced");
    QTest::newRow("pulseaudio, right after start") << SoundServer::Kind::PulseAudio << false << false;
    QTest::newRow("pulseaudio, right after the server came back") << SoundServer::Kind::PulseAudio << true << false;
    // Another client holds the sink at 5 ms blocks, as a game or a call does.
    QTest::newRow("pulseaudio paced, right after start") << SoundServer::Kind::PulseAudio << false << true;
    QTest::newRow("pipewire, right after start") << SoundServer::Kind::PipeWire << false << false;
    QTest::newRow("pipewire, right after the server came back") << SoundServer::Kind::PipeWire << true << false;
}

// The first presses as soon as the window shows, or as soon as the program's stream is back on a
// restarted server: the null sink alone asks the new stream for nothing for a while, which is no
// sign of a dead server.
void E2eSlowServer::firstPressPlaysWithNoBox()
{
    QFETCH(SoundServer::Kind, kind);
    QFETCH(bool, afterRestart);
    QFETCH(bool, paced);
    QVERIFY2(startServer(kind), "the sound server or its recorder did not start (scripts/install-deps.sh --test)");
    if (paced)
        QVERIFY2(m_e2e.server().startPacer(5), "the client pacing the sink did not start");
    QVERIFY2(startApp(false), "the window did not appear");
    if (afterRestart) {
        WAIT_FOR([&] { return programStreamListed(); }, kAppearMs, "the program's stream at the server");
        m_e2e.server().kill();
        QVERIFY2(m_e2e.server().restart(), "the sound server did not start again");
        QVERIFY(m_e2e.recorder().start(m_e2e.server(), kRecorderLatencyMs));
        WAIT_FOR([&] { return programStreamListed(); }, kAppearMs, "the program's stream back at the server");
    }
    // Two presses at once, and a third once they are heard, while the sink may still be asking
    // for nothing.
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    QCOMPARE(m_listener.soundsExactly({330, 470}), QString());
    press(3, "tone610.wav");
    QCOMPARE(m_listener.soundsExactly({330, 470, 610}), QString());
    noErrorBox();
}

void E2eSlowServer::serverStoppedAtThePressAfterARest_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::addColumn<int>("stoppedMs");
    QTest::addColumn<bool>("plays");
    // As the server's main thread stops while a suspended device wakes: the press plays, late.
    QTest::newRow("pulseaudio, 0.6 s") << SoundServer::Kind::PulseAudio << 600 << true;
    QTest::newRow("pipewire, 0.6 s") << SoundServer::Kind::PipeWire << 600 << true;
    // A server that answers nothing for this long counts as hung: the box, and nothing late.
    QTest::newRow("pulseaudio, 2 s") << SoundServer::Kind::PulseAudio << 2000 << false;
}

// A press after the program's stream rested, while the server's processes are stopped (SIGSTOP)
// for a while.
void E2eSlowServer::serverStoppedAtThePressAfterARest()
{
    QFETCH(SoundServer::Kind, kind);
    QFETCH(int, stoppedMs);
    QFETCH(bool, plays);
    QVERIFY2(startServer(kind), "the sound server or its recorder did not start (scripts/install-deps.sh --test)");
    QVERIFY2(startApp(true), "the window did not appear");
    press(1, "tone330.wav");
    QCOMPARE(m_listener.soundsExactly({330}), QString());
    m_desktop.stop(1);
    QCOMPARE(m_listener.soundsExactly({}), QString());
    // The output stays awake while the pointer lies on the window: it leaves, as it does while
    // the board is not in use, and comes back with the press.
    m_desktop.runTool("xdotool", {"mousemove", "--sync", "1279", "1023"});
    WAIT_FOR([&] { return programStreamListed("Corked: yes"); }, kAppearMs, "the program's stream to rest");

    m_e2e.server().freeze();
    press(2, "tone470.wav");
    // The fault itself lasts this long; nothing is judged by time.
    QTest::qWait(stoppedMs);
    m_e2e.server().thaw();

    if (plays) {
        QCOMPARE(m_listener.soundsExactly({470}), QString());
        noErrorBox();
        return;
    }
    const std::optional<uint32_t> box = m_desktop.waitForWindow(DesktopProgram::kErrorBoxTitle, kNoAnswerBoxMs);
    QVERIFY2(box, "no error box for a press while the server answered nothing for seconds");
    const QString text = m_desktop.errorBoxText();
    QVERIFY2(text.contains("sound server does not answer"), qPrintable("the box says: " + text));
    QVERIFY(m_desktop.dismissErrorBox(*box));
    neverSounds(470, "the press made while the server was stopped");
}

QTEST_GUILESS_MAIN(E2eSlowServer)
#include "tst_e2e_slowserver.moc"
