// The sound-server harness the other tests and the benchmarks stand on: each kind of server
// starts in a folder of its own with zsink as its default sink, a tone played into it arrives at
// the recorder, two servers at once do not hear each other, and a killed server comes back at
// the same socket.
#include "monitorrecorder.h"
#include "soundserver.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <numbers>

namespace {

constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 0.5;
constexpr double kToneSeconds = 1.5;
constexpr int kPieceFrames = SoundServer::kRate / 20; // 50 ms
// The tone counts as heard when this many pieces hold it at nearly its full amplitude.
constexpr int kPiecesHeard = 10;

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

// Waits until the recorder holds at least frames frames.
void waitForFrames(const MonitorRecorder &recorder, qint64 frames)
{
    while (recorder.isRecording() && recorder.frames() < frames)
        QThread::msleep(20);
}

} // namespace

class TestSoundServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tone; // raw float32le stereo at 48 kHz

    // Plays the tone into server (blocking until played) and returns what recorder got meanwhile.
    std::vector<float> playTone(const SoundServer &server, const MonitorRecorder &recorder);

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

std::vector<float> TestSoundServer::playTone(const SoundServer &server, const MonitorRecorder &recorder)
{
    const qint64 from = recorder.frames();
    QProcess player;
    player.setProcessEnvironment(server.environment());
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start("pacat", {"--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", m_tone});
    player.waitForFinished(-1);
    if (player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0)
        return {};
    // pacat ends once the server has played the tone; the monitor gets the tail a little later.
    waitForFrames(recorder, recorder.frames() + SoundServer::kRate / 2);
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

    const std::vector<float> heard = playTone(playing, playingRecorder);
    QCOMPARE_GE(piecesWithTone(heard), kPiecesHeard);
    waitForFrames(quietRecorder, quietFrom + qint64(heard.size() / 2));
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
    QCOMPARE_GE(piecesWithTone(playTone(server, recorder)), kPiecesHeard);

    server.kill();
    QVERIFY(!server.isRunning());
    int code = 0;
    server.pactl({"info"}, &code);
    QVERIFY2(code != 0, "a client still reaches the killed server");
    while (recorder.isRecording())
        QThread::msleep(20);

    QVERIFY(server.restart());
    QVERIFY2(server.pactl({"list", "sink-inputs"}).contains("zirvel-pacer"), "the pacer did not come back");
    QVERIFY(recorder.start(server));
    QCOMPARE_GE(piecesWithTone(playTone(server, recorder)), kPiecesHeard);
}

QTEST_GUILESS_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
