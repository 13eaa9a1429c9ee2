// The program's output through a real sound server, PulseAudio (held at 5 ms blocks by another
// client, as a game or a call would) and PipeWire, each started by the test with a null sink
// whose monitor the test records. A sound that plays must go on sample for sample while another
// column starts and stops beside it; the server may die and come back, and open columns go on
// by themselves.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "fixtures.h"
#include "monitorrecorder.h"
#include "soundmeasure.h"
#include "soundserver.h"
#include "tmediaplayer.h"
#include "voice.h"
#include "waitfor.h"
#include "wavfile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace soundmeasure;
using testsupport::fixture;
using testsupport::gaveUpWaiting;

// The test starts sound servers and their tools while its own threads run; each child runs a
// new program at once. ThreadSanitizer would stop the test at such a fork.
extern "C" __attribute__((used)) const char *__tsan_default_options()
{
    return "die_after_fork=0";
}

namespace {

// Built with a sanitizer, the process runs several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

constexpr int kRate = SoundServer::kRate;
// How long a sound, a refusal or a recovery may take to show before the test gives up on it:
// far more than any of them takes, on a busy two-core machine and in a sanitizer build.
constexpr int kPatienceMs = kSlowBuild ? 60000 : 20000;
constexpr double kToneHz = 440;
constexpr double kToneLevel = 0.5;
// The second column plays a steady level: its first and last sample stand out exactly, so the
// recording can be explained sample for sample.
constexpr double kStepLevel = 0.25;
// Loud enough that a cut anywhere in its cycle is a large step, against the tone's own bend at
// that level. Where one replaces another, the sound taken away plays on a few milliseconds under
// the new one before its fade: at half scale the two stay within full scale together, so what is
// measured is the edges, not the limiter.
constexpr double kLoudLevel = 0.5;

std::vector<float> left(const std::vector<float> &stereo)
{
    return channel(stereo, 0);
}

void play(TMediaPlayer &player, const QString &file)
{
    player.setFileName(file);
    player.Open();
    player.Play();
}

// As the window presses: the player's old sound fades now, the file opens on another thread and
// sounds once it is open.
void press(TMediaPlayer &player, const QString &file)
{
    player.setFileName(file);
    player.OpenAndPlay();
}

// Presses file again and again (each open closed at once) until a press is refused, as it is
// once the output has seen that nothing plays; the refusal's text, or none if the presses went
// on playing for kPatienceMs.
std::optional<QString> pressUntilRefused(TMediaPlayer &player, const QString &file)
{
    player.setFileName(file);
    std::optional<QString> refusal;
    const auto refused = [&] {
        try {
            player.Open();
            player.Close();
            return false;
        } catch (const EMCIDeviceError &error) {
            refusal = QString::fromUtf8(error.what());
            return true;
        }
    };
    (void)testsupport::waitFor(refused, kPatienceMs);
    return refusal;
}

// Presses file until it opens and plays (while the output comes back, presses are refused);
// whether it did within kPatienceMs.
[[nodiscard]] bool pressUntilPlaying(TMediaPlayer &player, const QString &file)
{
    player.setFileName(file);
    const auto playing = [&] {
        try {
            player.Open();
            player.Play();
            return true;
        } catch (const EMCIDeviceError &) {
            return false;
        }
    };
    return testsupport::waitFor(playing, kPatienceMs);
}

// A socket that takes connections and never answers, as a hung or half-dead server's does.
class SilentSocket
{
public:
    explicit SilentSocket(const QString &path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
        m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_fd, 128) == 0;
    }
    ~SilentSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentSocket(const SilentSocket &) = delete;
    SilentSocket &operator=(const SilentSocket &) = delete;
    bool isListening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

const QString kNoOutput = QStringLiteral("No audio output device could be opened: ");

// The ramp's first sample and its rise per sample.
constexpr double kRampLow = 0.1;
constexpr double kRampStep = 1e-6;
// PipeWire's graph cycle at its default quantum, and while the program's output is awake.
constexpr int kPipeWireCycleFrames = 1024;
constexpr int kPipeWireAwakeCycleFrames = 128;
// How soon the output rests in the tests that wait for it (ZIRVEL_REST_AFTER_MS).
constexpr const char *kShortRestMs = "1500";

// What the server says of the program's stream (its block in pactl list sink-inputs), or nothing
// when it has none.
QString programStream(const SoundServer &server)
{
    for (const QString &block : server.pactl({"list", "sink-inputs"}).split("Sink Input #")) {
        if (block.contains("application.name = \"Zirvel\""))
            return block;
    }
    return {};
}

// Whether the server says the sink named name plays.
bool sinkRunning(const SoundServer &server, const QString &name)
{
    for (const QString &line : server.pactl({"list", "short", "sinks"}).split('\n')) {
        if (line.section('\t', 1, 1) == name)
            return line.section('\t', 4, 4).trimmed() == "RUNNING";
    }
    return false;
}

bool streamCorked(const SoundServer &server, bool corked)
{
    return programStream(server).contains(corked ? "Corked: yes" : "Corked: no");
}

// An output made while this lives rests after kShortRestMs of quiet.
class ShortRest
{
public:
    ShortRest() { qputenv("ZIRVEL_REST_AFTER_MS", kShortRestMs); }
    ~ShortRest() { qunsetenv("ZIRVEL_REST_AFTER_MS"); }
    ShortRest(const ShortRest &) = delete;
    ShortRest &operator=(const ShortRest &) = delete;
};

// What the play-and-listen tests stand on: a sound server of their kind (held at 5 ms blocks by a
// pacer on PulseAudio, as a game or a call would) that this process plays into, and a recorder of
// its sink.
class Stage
{
public:
    // Starts the server, and the recorder unless told not to yet; false, with error() saying why.
    [[nodiscard]] bool start(SoundServer::Kind kind, bool recording = true)
    {
        if (!SoundServer::available(kind))
            return failed("the sound server is not installed (scripts/install-deps.sh --test installs it)");
        server = std::make_unique<SoundServer>(kind);
        if (!server->start() || (kind == SoundServer::Kind::PulseAudio && !server->startPacer(5)))
            return failed("the sound server did not start");
        server->useInThisProcess();
        if (recording && !record())
            return failed("the recorder of the sink's monitor did not start");
        return true;
    }
    // Starts the recorder, or starts it over once the server or its sink is back.
    [[nodiscard]] bool record() { return recorder.start(*server); }

    // Whether the latest 50 ms recorded carry the tone.
    bool toneHeard() const
    {
        const std::vector<float> latest = recorder.latest(kRate / 20);
        if (latest.size() < std::size_t(kRate / 20) * SoundServer::kChannels)
            return false;
        return amplitudeAt(left(latest), kToneHz, kRate) > 0.8 * kToneLevel;
    }
    // What WAIT_FOR waits for until frames more frames are recorded from now (of the sink's own
    // clock), or the recording stopped.
    auto moreAudio(qint64 frames) const
    {
        return [this, until = recorder.frames() + frames] { return recorder.hasRecorded(until); };
    }

    const char *error() const { return m_error.constData(); }

    std::unique_ptr<SoundServer> server;
    MonitorRecorder recorder;

private:
    bool failed(const QByteArray &why)
    {
        m_error = why;
        return false;
    }

    QByteArray m_error;
};

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tone, m_step, m_loud, m_ramp;

    static void addServers();

private slots:
    void initTestCase();
    void toneArrivesAsOneStreamUnderTheProgramsName_data() { addServers(); }
    void toneArrivesAsOneStreamUnderTheProgramsName();
    void startAndStopLeaveThePlayingToneUnbroken_data() { addServers(); }
    void startAndStopLeaveThePlayingToneUnbroken();
    void serverDiesAndComesBack_data() { addServers(); }
    void serverDiesAndComesBack();
    void noSinkAtStartThenOne_data() { addServers(); }
    void noSinkAtStartThenOne();
    void sinkGoesAwayAndComesBack_data() { addServers(); }
    void sinkGoesAwayAndComesBack();
    void serverHangs_data();
    void serverHangs();
    void socketThatNeverAnswers();
    void edgesLeaveNoStep_data();
    void edgesLeaveNoStep();
    void restsWhileIdleAndAPressStillPlaysWhole_data();
    void restsWhileIdleAndAPressStillPlaysWhole();
    void aMovedStreamStaysAfterARest_data() { addServers(); }
    void aMovedStreamStaysAfterARest();
};

void TestServer::addServers()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::newRow("pulseaudio") << SoundServer::Kind::PulseAudio;
    QTest::newRow("pipewire") << SoundServer::Kind::PipeWire;
}

void TestServer::initTestCase()
{
    // The program's own output, not SDL's.
    qunsetenv("SDL_AUDIODRIVER");
    QVERIFY(m_dir.isValid());
    std::vector<float> tone(std::size_t(kRate) * 20), step(std::size_t(kRate) * 10, float(kStepLevel));
    for (std::size_t n = 0; n < tone.size(); ++n)
        tone[n] = float(kToneLevel * std::sin(2 * std::numbers::pi * kToneHz * double(n) / kRate));
    // A loud tone whose own start rises over 20 ms, so that only what the program does at an
    // edge can step.
    std::vector<float> loud(std::size_t(kRate) * 10);
    const std::size_t rise = kRate / 50;
    for (std::size_t n = 0; n < loud.size(); ++n) {
        const double ramp = n < rise ? 0.5 * (1 - std::cos(std::numbers::pi * double(n) / double(rise))) : 1.0;
        loud[n] = float(kLoudLevel * ramp * std::sin(2 * std::numbers::pi * kToneHz * double(n) / kRate));
    }
    // Mono float WAVs at the output's rate, so that what reaches the sink is the file itself.
    m_loud = m_dir.filePath("loud440.wav");
    QVERIFY(wavfile::writeFloat(m_loud, loud, 1, kRate));
    m_tone = m_dir.filePath("tone440.wav");
    m_step = m_dir.filePath("step.wav");
    QVERIFY(wavfile::writeFloat(m_tone, tone, 1, kRate));
    QVERIFY(wavfile::writeFloat(m_step, step, 1, kRate));
    // A rising ramp: each sample tells how far into the sound it is, so a start cut short shows.
    std::vector<float> ramp(std::size_t(kRate) / 2);
    for (std::size_t n = 0; n < ramp.size(); ++n)
        ramp[n] = float(kRampLow + kRampStep * double(n));
    m_ramp = m_dir.filePath("ramp.wav");
    QVERIFY(wavfile::writeFloat(m_ramp, ramp, 1, kRate));
}

void TestServer::toneArrivesAsOneStreamUnderTheProgramsName()
{
    QFETCH(SoundServer::Kind, kind);
    Stage stage;
    QVERIFY2(stage.start(kind), stage.error());

    AudioEngine engine;
    TMediaPlayer first(engine), second(engine);
    play(first, m_tone);
    play(second, fixture("tone1000.wav"));
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone at the sink's monitor");

    const QString streams = stage.server->pactl({"list", "sink-inputs"});
    QCOMPARE(streams.count("application.name = \"Zirvel\""), 1);
    QVERIFY2(streams.contains("application.icon_name = \"zirvel\""), qPrintable(streams));
}

namespace {

// What is wrong with a recording of the tone with two steps over it (see
// startAndStopLeaveThePlayingToneUnbroken), or nothing when it is exactly that.
std::optional<QString> toneWithTwoStepsBroken(const std::vector<float> &x)
{
    std::size_t first = 0, last = x.size();
    while (first < x.size() && std::fabs(x[first]) < 0.05f)
        ++first;
    while (last > first && std::fabs(x[last - 1]) < 0.05f)
        --last;
    if (last - first <= std::size_t(kRate))
        return QString("the tone did not arrive");
    last -= std::size_t(Voice::kFadeFrames); // where the tone's own STOP fades it out

    // The tone as it sounded alone, before the first step.
    const SineFit sine = fitSines(x, {kToneHz}, kRate, first + 16, kRate / 5);
    if (std::fabs(sine.amplitude() - kToneLevel) > 0.01)
        return QString("the tone began at %1 of full scale").arg(sine.amplitude());
    // What is left once the tone is taken away: the steps, exactly, and nothing else. A gap, a
    // skipped or a repeated piece of the tone would leave half a volt here for good.
    std::vector<double> rest(x.size(), 0.0);
    for (std::size_t n = first; n < last; ++n)
        rest[n] = x[n] - sine.at(n);
    int steps = 0;
    for (std::size_t n = first; n < last;) {
        if (rest[n] < kStepLevel / 2) {
            if (std::fabs(rest[n]) >= 0.01)
                return QString("the tone broke at %1 s (off by %2)").arg(double(n) / kRate).arg(rest[n]);
            ++n;
            continue;
        }
        const std::size_t start = n;
        for (; n < last && std::fabs(rest[n] - kStepLevel) < 0.01; ++n) {
        }
        // STOP fades the step out: never above its level, falling, down to nothing within the
        // fade. Anything else here is the tone breaking.
        const std::size_t fadeEnd = std::min(last, n + Voice::kFadeFrames + 1);
        for (; n < fadeEnd && rest[n] > 0.01; ++n)
            if (rest[n] >= kStepLevel + 0.01 || rest[n] > rest[n - 1] + 0.01)
                return QString("the tone broke under a step at %1 s").arg(double(n) / kRate);
        ++steps;
        // STOP silenced the step while the tone went on.
        if (n - start < std::size_t(kRate / 10) || n - start >= std::size_t(kRate / 2))
            return QString("a step of %1 s").arg(double(n - start) / kRate);
    }
    if (steps != 2)
        return QString("%1 steps where two were played").arg(steps);
    return std::nullopt;
}

} // namespace

void TestServer::startAndStopLeaveThePlayingToneUnbroken()
{
    QFETCH(SoundServer::Kind, kind);
    Stage stage;
    QVERIFY2(stage.start(kind, false), stage.error());

    AudioEngine engine;
    TMediaPlayer tone(engine), step(engine);
    // A take in which the server ran out of our audio says nothing about the edges: a gap there
    // is the machine's load (the mixing thread not run in time), and the server reports it. Such
    // a take is played again; a gap in a take without one fails the test.
    constexpr int kTakes = 4;
    int take = 0;
    for (; take < kTakes; ++take) {
        QVERIFY2(stage.record(), "the recorder of the sink's monitor did not start");
        const int underflowsBefore = engine.underflows();
        play(tone, m_tone);
        WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone at the sink's monitor");
        WAIT_FOR(stage.moreAudio(kRate / 4), kPatienceMs, "more audio at the sink's monitor");
        // The second column starts and stops twice while the tone plays, once in each half of a
        // graph cycle or block, as presses fall.
        for (int round = 0; round < 2; ++round) {
            play(step, m_step);
            WAIT_FOR(stage.moreAudio(kRate / 4 + round * kRate / 100), kPatienceMs, "more audio at the sink's monitor");
            step.Close();
            WAIT_FOR(stage.moreAudio(kRate / 4), kPatienceMs, "more audio at the sink's monitor");
        }
        tone.Close();
        WAIT_FOR(stage.moreAudio(kRate / 10), kPatienceMs, "more audio at the sink's monitor");
        if (engine.underflows() == underflowsBefore)
            break;
        qInfo("take %d: the server ran out of audio %d times; playing it again", take + 1,
              engine.underflows() - underflowsBefore);
    }
    QVERIFY2(take < kTakes, "the server ran out of audio in every take: the machine is too busy to hear the edges");
    // In a sanitizer build PipeWire's graph then drops out now and then on a two-core machine
    // (seen with no underflow reported): the run still looks for races and memory errors, and
    // the ordinary build checks the recording sample for sample.
    if (kSlowBuild && kind == SoundServer::Kind::PipeWire)
        QSKIP("a sanitizer build is too slow for PipeWire's graph to hold a sample-exact recording");

    const std::optional<QString> broken = toneWithTwoStepsBroken(left(stage.recorder.samples()));
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
}

void TestServer::serverDiesAndComesBack()
{
    QFETCH(SoundServer::Kind, kind);
    Stage stage;
    QVERIFY2(stage.start(kind), stage.error());

    AudioEngine engine;
    TMediaPlayer playing(engine);
    play(playing, m_tone);
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone at the sink's monitor");

    stage.server->kill();
    // While the server is gone a press says so; the loss may take a moment to be seen.
    TMediaPlayer pressed(engine);
    const auto refusal = pressUntilRefused(pressed, fixture("tone1000.wav"));
    QVERIFY2(refusal, gaveUpWaiting(kPatienceMs, "a press to be refused while the server is gone").constData());
    QVERIFY2(refusal->startsWith(kNoOutput), qPrintable(*refusal));
    QVERIFY(!pressed.isOpen());
    QVERIFY(playing.isOpen());

    // Once it is back, the open column sounds again with no press.
    QVERIFY2(stage.server->restart(), "the sound server did not start again");
    QVERIFY(stage.record());
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone again once the server is back");
    play(pressed, fixture("tone1000.wav"));
    QVERIFY(pressed.isPlaying());
}

// PulseAudio refuses a stream while it has no sink; PipeWire takes it and links it to the
// first sink that appears. Either way the program goes on, and sounds once there is a sink.
void TestServer::noSinkAtStartThenOne()
{
    QFETCH(SoundServer::Kind, kind);
    Stage stage;
    QVERIFY2(stage.start(kind, false), stage.error());
    QVERIFY(stage.server->removeSink());

    AudioEngine engine;
    TMediaPlayer player(engine);
    if (kind == SoundServer::Kind::PulseAudio) {
        const auto refusal = pressUntilRefused(player, m_tone);
        QVERIFY2(refusal, gaveUpWaiting(kPatienceMs, "a press to be refused with no sink").constData());
        QCOMPARE(*refusal, kNoOutput + "the sound server has no output device");
    } else {
        QVERIFY2(pressUntilPlaying(player, m_tone), gaveUpWaiting(kPatienceMs, "a press to play with no sink").constData());
    }

    QVERIFY(stage.server->addSink());
    QVERIFY(stage.record());
    QVERIFY2(pressUntilPlaying(player, m_tone), gaveUpWaiting(kPatienceMs, "a press to play once there is a sink").constData());
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone once there is a sink");
}

void TestServer::sinkGoesAwayAndComesBack()
{
    QFETCH(SoundServer::Kind, kind);
    Stage stage;
    QVERIFY2(stage.start(kind), stage.error());
    AudioEngine engine;
    TMediaPlayer playing(engine), pressed(engine);
    play(playing, m_tone);
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone at the sink's monitor");

    // The only sink goes while a column plays: the program goes on (and PulseAudio's says so
    // at a press).
    QVERIFY(stage.server->removeSink());
    if (kind == SoundServer::Kind::PulseAudio) {
        const auto refusal = pressUntilRefused(pressed, fixture("tone1000.wav"));
        QVERIFY2(refusal, gaveUpWaiting(kPatienceMs, "a press to be refused once the sink is gone").constData());
        QCOMPARE(*refusal, kNoOutput + "the sound server has no output device");
    }
    QVERIFY(playing.isOpen());

    // The sink is back: the open column sounds again with no press.
    QVERIFY(stage.server->addSink());
    QVERIFY(stage.record());
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone again once the sink is back");
}

void TestServer::serverHangs_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::addColumn<bool>("beforeFirstPress");
    for (const auto &[serverName, kind] : {std::pair{"pulseaudio", SoundServer::Kind::PulseAudio},
                                           std::pair{"pipewire", SoundServer::Kind::PipeWire}}) {
        QTest::addRow("%s, before the program first reaches it", serverName) << kind << true;
        QTest::addRow("%s, while a column plays", serverName) << kind << false;
    }
}

// A hung server never holds a press up: the press plays once the server wakes, or says at once
// that the server does not answer; once it answers again, presses play.
void TestServer::serverHangs()
{
    QFETCH(SoundServer::Kind, kind);
    QFETCH(bool, beforeFirstPress);
    Stage stage;
    QVERIFY2(stage.start(kind), stage.error());

    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<TMediaPlayer> playing;
    if (beforeFirstPress) {
        stage.server->freeze();
        engine = std::make_unique<AudioEngine>();
    } else {
        engine = std::make_unique<AudioEngine>();
        playing = std::make_unique<TMediaPlayer>(*engine);
        play(*playing, fixture("tone1000.wav"));
        WAIT_FOR(stage.moreAudio(kRate / 10), kPatienceMs, "more audio at the sink's monitor");
        stage.server->freeze();
    }
    TMediaPlayer pressed(*engine);
    pressed.setFileName(m_tone);
    try {
        pressed.Open();
        pressed.Play();
    } catch (const EMCIDeviceError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), kNoOutput + "the sound server does not answer");
    }
    // STOP and closing never wait either.
    if (playing)
        playing->Close();

    stage.server->thaw();
    QVERIFY2(pressUntilPlaying(pressed, m_tone), gaveUpWaiting(kPatienceMs, "a press to play once the server answers").constData());
    WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone once the server answers again");
}

void TestServer::socketThatNeverAnswers()
{
    // The server that answers at the same place in the end (its own settings made before the
    // output's thread runs).
    Stage stage;
    QVERIFY2(stage.start(SoundServer::Kind::PulseAudio, false), stage.error());
    const QString socket = m_dir.filePath("silent-server");
    SilentSocket silent(socket);
    QVERIFY(silent.isListening());
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());

    // Never SDL's guess at a device behind the same server: the press says what happened.
    AudioEngine engine;
    TMediaPlayer player(engine);
    // A press while the connection is on its way waits for it; the server answering nothing, the
    // press says so and never sounds, whatever later tries bring.
    QSignalSpy failed(&player, &TMediaPlayer::OpenFailed);
    player.setFileName(m_tone);
    player.OpenAndPlay();
    QVERIFY2(failed.wait(kPatienceMs), gaveUpWaiting(kPatienceMs, "the press made while connecting to be given up").constData());
    QCOMPARE(failed.first().first().toString(), kNoOutput + "the sound server does not answer");
    QVERIFY(!player.isOpen());
    for (const char *press : {"a first press to be refused", "a later press to be refused as well"}) {
        const auto refusal = pressUntilRefused(player, m_tone);
        QVERIFY2(refusal, gaveUpWaiting(kPatienceMs, press).constData());
        QCOMPARE(*refusal, kNoOutput + "the sound server does not answer");
    }
    // A connection never answered is given up and made anew: once a server answers at that
    // place, presses play.
    QVERIFY(QFile::remove(socket));
    QVERIFY(QFile::link(stage.server->address().mid(int(qstrlen("unix:"))), socket));
    QVERIFY2(pressUntilPlaying(player, m_tone), gaveUpWaiting(kPatienceMs, "a press to play once a server answers there").constData());
    qunsetenv("PULSE_SERVER");
}

// Keeps every core busy while it lives (when asked to).
class BusyCores
{
public:
    explicit BusyCores(bool busy)
    {
        if (!busy)
            return;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

enum class Edge { Stop, Replace, AnotherColumn, CloseOutput };
Q_DECLARE_METATYPE(Edge)

// What tells the output a press may come before it does.
enum class Warning { None, PressMayCome, PointerOver };
Q_DECLARE_METATYPE(Warning)

void TestServer::edgesLeaveNoStep_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<Edge>("edge");
    const std::pair<const char *, Edge> edges[] = {{"STOP", Edge::Stop},
                                                   {"another press in the column", Edge::Replace},
                                                   {"the same file in another column", Edge::AnotherColumn},
                                                   {"the program ends", Edge::CloseOutput}};
    for (const auto &[serverName, kind] : {std::pair{"pulseaudio", SoundServer::Kind::PulseAudio},
                                           std::pair{"pipewire", SoundServer::Kind::PipeWire}}) {
        for (const bool loaded : {false, true}) {
            for (const auto &[edgeName, edge] : edges) {
                QTest::addRow("%s, %s, %s", serverName, loaded ? "both cores busy" : "quiet", edgeName) << kind << loaded << edge;
            }
        }
    }
}

// A loud sound taken away early fades out: the recording's sharpest bend stays within a few
// times the steady tone's own, where a cut would be a hundred times it. (The fade alone bends
// it by at most 1.25 times.) On both servers, quiet and with every core busy while the edge is
// mixed and written: a rewrite that reaches the server late must still leave the fade whole.
void TestServer::edgesLeaveNoStep()
{
    QFETCH(SoundServer::Kind, kind);
    QFETCH(bool, loaded);
    QFETCH(Edge, edge);
    // In a sanitizer build on a two-core machine, PipeWire's 2.7 ms cycles with both cores busy
    // now and then come round before the slowed mix is done, and the graph plays a gap of its own
    // (seen before the edge was even made); the ordinary build checks these rows.
    if (kSlowBuild && loaded && kind == SoundServer::Kind::PipeWire)
        QSKIP("a sanitizer build is too slow for PipeWire's small cycles with both cores busy");
    // A step before the edge was made is none of the edge's doing: the server's graph played a
    // gap of its own (PipeWire's now and then leaves out a cycle, quiet machine or not; see
    // restsWhileIdleAndAPressStillPlaysWhole). Such a take is made again.
    constexpr int kTakes = 3;
    for (int take = 1;; ++take) {
        Stage stage;
        QVERIFY2(stage.start(kind), stage.error());
        // Where the recording stood when the edge was made and when the output closed.
        qint64 edgeAt = 0, closedAt = 0;
        {
            AudioEngine engine;
            TMediaPlayer column(engine), other(engine);
            play(column, m_loud);
            WAIT_FOR([&] { return stage.toneHeard(); }, kPatienceMs, "the tone at the sink's monitor");
            WAIT_FOR(stage.moreAudio(kRate / 10), kPatienceMs, "more audio at the sink's monitor");
            // Busy work on every core while the edge is mixed and written, as a game or an encoder
            // beside the board would do.
            const BusyCores busy(loaded);
            edgeAt = stage.recorder.frames();
            switch (edge) {
            case Edge::Stop:
                column.Close();
                break;
            case Edge::Replace:
                press(column, m_loud);
                break;
            case Edge::AnotherColumn:
                column.Close(); // as the window does when the file is pressed in another column
                press(other, m_loud);
                break;
            case Edge::CloseOutput:
                break; // the players and the engine go at the end of this block
            }
            WAIT_FOR([&] { return !column.isOpening() && !other.isOpening(); }, kPatienceMs, "the pressed file to open");
            QVERIFY(edge == Edge::Stop || edge == Edge::CloseOutput || column.isPlaying() || other.isPlaying());
            WAIT_FOR(stage.moreAudio(kRate / 10), kPatienceMs, "more audio at the sink's monitor");
            closedAt = stage.recorder.frames();
        }
        WAIT_FOR(stage.moreAudio(kRate / 10), kPatienceMs, "more audio at the sink's monitor");

        const std::vector<float> x = left(stage.recorder.samples());
        const double steady = kLoudLevel * std::pow(2 * std::numbers::pi * kToneHz / kRate, 2);
        // From a little before the edge on: a gap while the first sound starts on a busy machine
        // (the queue is still short then) is not what this test is about.
        const Bend sharpest = sharpestBend(x, 1, std::size_t(std::max<qint64>(0, edgeAt - kRate / 20)));
        if (sharpest.size >= 5 * steady && qint64(sharpest.frame) < edgeAt && take < kTakes) {
            qInfo("take %d: a step of %.1f times the tone's own bend %.1f ms before the edge was made; playing it again",
                  take, sharpest.size / steady, double(edgeAt - qint64(sharpest.frame)) * 1000 / kRate);
            continue;
        }
        QVERIFY2(sharpest.size < 5 * steady,
                 qPrintable(QString("a step of %1 times the tone's own bend at %2 s (the edge came at about %3 s, "
                                    "the output closed at about %4 s)")
                                .arg(sharpest.size / steady).arg(double(sharpest.frame) / kRate).arg(double(edgeAt) / kRate)
                                .arg(double(closedAt) / kRate)));
        break;
    }
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"

void TestServer::restsWhileIdleAndAPressStillPlaysWhole_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::addColumn<Warning>("warning");
    for (const auto &[serverName, kind] : {std::pair{"pulseaudio", SoundServer::Kind::PulseAudio},
                                           std::pair{"pipewire", SoundServer::Kind::PipeWire}}) {
        QTest::addRow("%s, the press foretold", serverName) << kind << Warning::PressMayCome;
        QTest::addRow("%s, the pointer on the window", serverName) << kind << Warning::PointerOver;
        QTest::addRow("%s, a press with no warning", serverName) << kind << Warning::None;
    }
}

// With nothing playing the output lets the server rest (its stream corked), once after the first
// sound and again after the next; a press then plays from its very first sample, and the queue
// it wakes plays on with no gap: the ramp arrives whole and unbroken.
void TestServer::restsWhileIdleAndAPressStillPlaysWhole()
{
    QFETCH(SoundServer::Kind, kind);
    QFETCH(Warning, warning);
    Stage stage;
    QVERIFY2(stage.start(kind), stage.error());
    const ShortRest shortRest;
    AudioEngine engine;
    TMediaPlayer player(engine);
    for (int round = 0; round < 2; ++round) {
        WAIT_FOR([&] { return streamCorked(*stage.server, true); }, kPatienceMs, "the stream to be corked");
        if (warning == Warning::PressMayCome)
            engine.pressMayCome();
        if (warning == Warning::PointerOver)
            engine.pointerOver(true);
        if (warning != Warning::None)
            WAIT_FOR([&] { return streamCorked(*stage.server, false); }, kPatienceMs, "the stream to wake");
        const qint64 from = stage.recorder.frames();
        play(player, m_ramp);
        WAIT_FOR(stage.moreAudio(kRate), kPatienceMs, "more audio at the sink's monitor");
        const std::vector<float> x = left(stage.recorder.samples(from));
        const auto first = std::find_if(x.begin(), x.end(), [](float s) { return std::fabs(s) > kRampLow / 2; });
        QVERIFY2(first != x.end(), "the ramp was not heard");
        // A start is written a millisecond past the read position the server reported; a write
        // that lands later than that on a busy machine loses the difference, rested or not.
        // PipeWire's server reports its read position up to a graph cycle late: there a start
        // may lose up to a cycle of its beginning (see edgesLeaveNoStep_data).
        const double lostFrames = (*first - kRampLow) / kRampStep;
        const double mayLose = kind == SoundServer::Kind::PipeWire ? kPipeWireCycleFrames : kRate / 1000;
        QVERIFY2(lostFrames > -2 && lostFrames < mayLose + 2,
                 qPrintable(QString("the ramp started at %1: %2 ms of its start were lost")
                                .arg(*first).arg(lostFrames * 1000 / kRate)));
        // Every sample of the ramp from there arrives once and in order. PulseAudio plays it
        // unbroken. PipeWire's graph on a busy two-core machine now and then plays a stretch of
        // silence with no underflow reported, whoever plays (see the other tests' notes): there
        // a gap may delay the rest of the ramp. It also now and then leaves out one whole cycle
        // of what the stream gave it (seen at quanta of 128 and 256, with the stream asked for
        // every cycle in turn): there the ramp may skip whole cycles, but nothing of it may be
        // repeated or come out of order, and nothing else may be missing.
        const std::size_t expected = std::size_t(kRate / 2) - std::size_t(std::lround(lostFrames));
        std::vector<float> heard;
        std::size_t silent = 0, skipped = 0;
        for (auto at = first; at != x.end() && heard.size() + skipped < expected; ++at) {
            if (std::fabs(*at) <= kRampLow / 2) {
                ++silent;
                continue;
            }
            if (!heard.empty()) {
                const long step = std::lround((*at - heard.back()) / kRampStep);
                if (kind == SoundServer::Kind::PipeWire && step > 1 && (step - 1) % kPipeWireAwakeCycleFrames == 0)
                    skipped += std::size_t(step - 1);
                else
                    QVERIFY2(std::fabs(*at - heard.back() - kRampStep) < 1e-5,
                             qPrintable(QString("the ramp broke %1 ms in (%2 after %3)")
                                            .arg(double(heard.size()) * 1000 / kRate).arg(*at).arg(heard.back())));
            }
            heard.push_back(*at);
        }
        if (skipped > 0)
            qInfo("round %d: the graph left out %zu frames of the ramp", round + 1, skipped);
        QCOMPARE(heard.size() + skipped, expected);
        if (kind == SoundServer::Kind::PulseAudio)
            QVERIFY2(silent == 0, qPrintable(QString("%1 silent frames in the ramp (%2 underflows)").arg(silent).arg(engine.underflows())));
        player.Close();
        // The pointer leaving lets the output rest again.
        if (warning == Warning::PointerOver)
            engine.pointerOver(false);
    }
}

// The system's sound settings moved the program's stream to another device: a rest and a press
// later it is still there.
void TestServer::aMovedStreamStaysAfterARest()
{
    QFETCH(SoundServer::Kind, kind);
    // In a ThreadSanitizer build on a two-core machine, PipeWire once left the stream where it was
    // for a minute after the move was accepted; the ordinary build checks it.
    if (kSlowBuild && kind == SoundServer::Kind::PipeWire)
        QSKIP("a sanitizer build is too slow for PipeWire to carry out the move");
    Stage stage;
    QVERIFY2(stage.start(kind, false), stage.error());
    int code = -1;
    stage.server->pactl({"load-module", "module-null-sink", "sink_name=zother"}, &code);
    QCOMPARE(code, 0);
    const ShortRest shortRest;
    AudioEngine engine;
    TMediaPlayer player(engine);
    play(player, m_tone);
    WAIT_FOR([&] { return !programStream(*stage.server).isEmpty(); }, kPatienceMs, "the program's stream");
    // Moved as a person moves it: once it plays. PipeWire's session manager can lose a move made
    // while it is still linking a new stream (seen with both outputs: the move accepted, the
    // stream left where it was), which no client can help.
    WAIT_FOR([&] { return sinkRunning(*stage.server, SoundServer::kSink); }, kPatienceMs, "the sink to play the program's stream");
    const QString index = programStream(*stage.server).section('\n', 0, 0).trimmed();
    stage.server->pactl({"move-sink-input", index, "zother"}, &code);
    QCOMPARE(code, 0);
    QString other;
    for (const QString &line : stage.server->pactl({"list", "short", "sinks"}).split('\n'))
        if (line.section('\t', 1, 1) == "zother")
            other = line.section('\t', 0, 0);
    const QString onOther = "Sink: " + other + "\n";
    WAIT_FOR([&] { return programStream(*stage.server).contains(onOther); }, kPatienceMs, "the stream on the other sink");

    player.Close();
    WAIT_FOR([&] { return streamCorked(*stage.server, true); }, kPatienceMs, "the stream to be corked");
    play(player, m_tone);
    WAIT_FOR([&] { return streamCorked(*stage.server, false); }, kPatienceMs, "the stream to wake");
    QVERIFY2(programStream(*stage.server).contains(onOther), qPrintable(programStream(*stage.server)));
}
