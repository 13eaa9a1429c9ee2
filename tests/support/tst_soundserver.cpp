// The sound-server harness the other tests and the benchmarks stand on: each kind of server
// starts in a folder of its own with zsink as its default sink, a tone played into it arrives at
// the recorder, two servers at once do not hear each other, and a killed server comes back at
// the same socket.
#include "monitorrecorder.h"
#include "soundserver.h"
#include "waitfor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>
#include <optional>

namespace {

constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 0.5;
constexpr double kToneSeconds = 1.5;
constexpr int kPieceFrames = SoundServer::kRate / 20; // 50 ms
// The tone counts as heard when this many pieces hold it at nearly its full amplitude.
constexpr int kPiecesHeard = 10;
// How long playing the tone, or a server's end reaching the recorder, may take before the test
// gives up on it: far more than either takes.
constexpr int kPatienceMs = 20000;

double amplitudeAt(const std::vector<float> &stereo, size_t firstFrame, size_t frames, double hz)
{
    const double w = 2 * std::numbers::pi * hz / SoundServer::kRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t n = firstFrame; n < firstFrame + frames; ++n) {
        const double s0 = stereo[n * 2] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(frames);
}

int piecesWithTone(const std::vector<float> &stereo)
{
    int found = 0;
    for (size_t first = 0; (first + kPieceFrames) * 2 <= stereo.size(); first += kPieceFrames)
        found += amplitudeAt(stereo, first, kPieceFrames, kToneHz) > kToneAmplitude * 0.8;
    return found;
}

float loudest(const std::vector<float> &samples)
{
    float top = 0;
    for (float s : samples)
        top = std::max(top, std::fabs(s));
    return top;
}

// What waitFor waits for until the recorder holds at least frames frames, or has stopped.
auto framesRecorded(const MonitorRecorder &recorder, qint64 frames)
{
    return [&recorder, frames] { return !recorder.isRecording() || recorder.frames() >= frames; };
}

// The sentence when playTone gives nothing (20 s: kPatienceMs).
const char *const kToneNotPlayed = "pacat failed, or its tone did not play to its end and reach the monitor within 20 s";

} // namespace

class TestSoundServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tone; // raw float32le stereo at 48 kHz

    // Plays the tone into server (blocking until played) and returns what recorder got meanwhile;
    // nothing if it could not play it, or the player or the recorder took over kPatienceMs.
    std::optional<std::vector<float>> playTone(const SoundServer &server, const MonitorRecorder &recorder);

private slots:
    void initTestCase();
    void toneReachesOnlyItsOwnServer_data();
    void toneReachesOnlyItsOwnServer();
    void killedServerComesBackAtTheSameSocket_data();
    void killedServerComesBackAtTheSameSocket();
};

void TestSoundServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tone = m_dir.filePath("tone440.raw");
    QFile file(m_tone);
    QVERIFY(file.open(QIODevice::WriteOnly));
    std::vector<float> samples;
    for (int n = 0; n < int(kToneSeconds * SoundServer::kRate); ++n) {
        const float s = float(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * n / SoundServer::kRate));
        samples.push_back(s);
        samples.push_back(s);
    }
    file.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(float)));
}

std::optional<std::vector<float>> TestSoundServer::playTone(const SoundServer &server, const MonitorRecorder &recorder)
{
    const qint64 from = recorder.frames();
    QProcess player;
    player.setProcessEnvironment(server.environment());
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start("pacat", {"--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", m_tone});
    if (!player.waitForFinished(kPatienceMs) || player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0)
        return std::nullopt;
    // pacat ends once the server has played the tone; the monitor gets the tail a little later.
    if (!testsupport::waitFor(framesRecorded(recorder, recorder.frames() + SoundServer::kRate / 2), kPatienceMs))
        return std::nullopt;
    return recorder.samples(from);
}

void TestSoundServer::toneReachesOnlyItsOwnServer_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::addColumn<bool>("pacer");
    QTest::newRow("pulseaudio") << SoundServer::Kind::PulseAudio << false;
    QTest::newRow("pulseaudio, paced at 5 ms") << SoundServer::Kind::PulseAudio << true;
    QTest::newRow("pipewire") << SoundServer::Kind::PipeWire << false;
}

void TestSoundServer::toneReachesOnlyItsOwnServer()
{
    QFETCH(SoundServer::Kind, kind);
    QFETCH(bool, pacer);
    if (!SoundServer::available(kind))
        QFAIL("the sound server is not installed (scripts/install-deps.sh --test installs it)");

    SoundServer quiet(kind), playing(kind);
    QVERIFY2(quiet.start(), "the first server did not start");
    QVERIFY2(playing.start(), "the second server did not start");
    QVERIFY(quiet.address() != playing.address());
    if (pacer)
        QVERIFY(playing.startPacer(5));

    MonitorRecorder quietRecorder, playingRecorder;
    QVERIFY(quietRecorder.start(quiet));
    QVERIFY(playingRecorder.start(playing));
    const qint64 quietFrom = quietRecorder.frames();

    const auto heard = playTone(playing, playingRecorder);
    QVERIFY2(heard, kToneNotPlayed);
    QCOMPARE_GE(piecesWithTone(*heard), kPiecesHeard);
    WAIT_FOR(framesRecorded(quietRecorder, quietFrom + qint64(heard->size() / 2)), kPatienceMs,
             "the quiet server's monitor to record as long as the tone played");
    QCOMPARE(loudest(quietRecorder.samples(quietFrom)), 0.0f);
}

void TestSoundServer::killedServerComesBackAtTheSameSocket_data()
{
    QTest::addColumn<SoundServer::Kind>("kind");
    QTest::newRow("pulseaudio") << SoundServer::Kind::PulseAudio;
    QTest::newRow("pipewire") << SoundServer::Kind::PipeWire;
}

void TestSoundServer::killedServerComesBackAtTheSameSocket()
{
    QFETCH(SoundServer::Kind, kind);
    if (!SoundServer::available(kind))
        QFAIL("the sound server is not installed (scripts/install-deps.sh --test installs it)");

    SoundServer server(kind);
    QVERIFY(server.start());
    QVERIFY(server.startPacer(5));
    MonitorRecorder recorder;
    QVERIFY(recorder.start(server));
    const auto before = playTone(server, recorder);
    QVERIFY2(before, kToneNotPlayed);
    QCOMPARE_GE(piecesWithTone(*before), kPiecesHeard);

    server.kill();
    QVERIFY(!server.isRunning());
    int code = 0;
    server.pactl({"info"}, &code);
    QVERIFY2(code != 0, "a client still reaches the killed server");
    WAIT_FOR([&] { return !recorder.isRecording(); }, kPatienceMs, "the recorder to see its server gone");

    QVERIFY(server.restart());
    QVERIFY2(server.pactl({"list", "sink-inputs"}).contains("zirvel-pacer"), "the pacer did not come back");
    QVERIFY(recorder.start(server));
    const auto after = playTone(server, recorder);
    QVERIFY2(after, kToneNotPlayed);
    QCOMPARE_GE(piecesWithTone(*after), kPiecesHeard);
}

QTEST_GUILESS_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
