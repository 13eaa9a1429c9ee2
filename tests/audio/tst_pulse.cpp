// End to end through a real sound server: a PulseAudio server of the test's own, with a null
// sink whose monitor the test records. The tone must arrive there under the program's name;
// the program must survive the server's death and use the server again once it is back.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "soundcheck.h"
#include "tmediaplayer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <csignal>
#include <sys/prctl.h>

using namespace soundcheck;

// The test starts pulseaudio, pactl and parec while its own threads run; each child runs a new
// program at once. ThreadSanitizer would stop the test at such a fork.
extern "C" __attribute__((used)) const char *__tsan_default_options()
{
    return "die_after_fork=0";
}

namespace {

constexpr int kRate = 48000;
constexpr auto kSink = "zirvel_test_sink";

// A PulseAudio server in a folder of its own: a null sink and a native socket, nothing else.
// It runs as whoever runs the test, root included.
class PulseServer
{
public:
    explicit PulseServer(const QString &folder) : m_folder(folder) {}
    ~PulseServer() { kill(); }

    QString socket() const { return m_folder + "/native"; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_folder);
        env.insert("XDG_RUNTIME_DIR", m_folder);
        env.insert("XDG_CONFIG_HOME", m_folder + "/config");
        env.insert("PULSE_RUNTIME_PATH", m_folder);
        env.insert("PULSE_STATE_PATH", m_folder);
        env.insert("PULSE_SERVER", "unix:" + socket());
        return env;
    }

    bool start()
    {
        QFile::remove(socket());
        QFile script(m_folder + "/server.pa");
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write(QStringLiteral("load-module module-null-sink sink_name=%1 format=float32le rate=%2 channels=2\n"
                                    "load-module module-native-protocol-unix auth-anonymous=1 socket=%3\n"
                                    "set-default-sink %1\n")
                         .arg(kSink).arg(kRate).arg(socket()).toUtf8());
        script.close();

        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment());
        // The server goes with the test, also when the test is killed.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start("pulseaudio", {"-n", "-F", script.fileName(), "--daemonize=no", "--system=false",
                                        "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                        "--realtime=no", "--high-priority=no", "--log-target=stderr",
                                        "--log-level=error"});
        if (!m_process->waitForStarted(5000))
            return false;
        for (int tries = 0; tries < 100; ++tries) {
            if (m_process->state() != QProcess::Running)
                return false;
            if (pactl({"info"}).contains("Server Name"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    void kill()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_process.reset();
        }
    }

    QString pactl(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start("pactl", arguments);
        process.waitForFinished(5000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Starts recording what the sink plays: float stereo at kRate on the process's stdout.
    std::unique_ptr<QProcess> record() const
    {
        auto recorder = std::make_unique<QProcess>();
        recorder->setProcessEnvironment(environment());
        recorder->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        recorder->start("parec", {"--device=" + QString(kSink) + ".monitor", "--format=float32le",
                                  "--rate=" + QString::number(kRate), "--channels=2", "--raw",
                                  "--latency-msec=20"});
        recorder->waitForStarted(5000);
        return recorder;
    }

private:
    QString m_folder;
    std::unique_ptr<QProcess> m_process;
};

std::vector<float> stopRecording(QProcess &recorder)
{
    QThread::msleep(300); // let the tail reach the monitor
    recorder.terminate();
    recorder.waitForFinished(5000);
    const QByteArray bytes = recorder.readAllStandardOutput();
    const auto *samples = reinterpret_cast<const float *>(bytes.constData());
    return std::vector<float>(samples, samples + bytes.size() / sizeof(float));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

class TestPulse : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PulseServer> m_server;

    // Plays the one-second tone on player and checks that it arrives at the sink's monitor.
    void checkToneArrives(TMediaPlayer &player);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void toneArrivesUnderTheProgramsName();
    void serverDiesAndComesBack();
};

void TestPulse::initTestCase()
{
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty())
        QFAIL("pulseaudio is not installed (scripts/install-deps.sh --test installs it)");
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<PulseServer>(m_dir.path());
    QVERIFY2(m_server->start(), "the test's PulseAudio server did not start");

    // This process talks to that server only.
    const QProcessEnvironment env = m_server->environment();
    for (const QString name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_SERVER"})
        qputenv(name.toUtf8().constData(), env.value(name).toUtf8());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
}

void TestPulse::cleanupTestCase()
{
    m_server.reset();
}

void TestPulse::checkToneArrives(TMediaPlayer &player)
{
    auto recorder = m_server->record();
    QVERIFY(recorder->state() == QProcess::Running);
    QThread::msleep(200);

    player.setFileName(fixture("tone440_s16.wav"));
    player.Open();
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(player.isAtEnd(), 10000);
    const std::vector<float> out = stopRecording(*recorder);

    std::size_t start = 0;
    while (start < out.size() && std::fabs(out[start]) < 0.1f)
        ++start;
    QVERIFY2(start < out.size(), "nothing arrived at the sink");
    // On a busy machine the server fills in silence or skips a little when a block comes late,
    // with a buffer this small. So the sound is judged in 50 ms pieces, by the typical one, and
    // by the strength of 440 Hz in it, which a skip barely changes (a wrong rate, 404 or 479 Hz,
    // would leave almost nothing there).
    const int from = int(start / 2) + kRate / 10;
    constexpr int kPiece = kRate / 20;
    constexpr int kPieces = 10;
    QCOMPARE_GE(out.size() / 2, std::size_t(from + kPiece * kPieces));
    for (int side = 0; side < 2; ++side) {
        const std::vector<float> sound = channel(out, side, from);
        std::vector<double> tones, levels;
        for (int piece = 0; piece < kPieces; ++piece) {
            const std::vector<float> part(sound.begin() + piece * kPiece, sound.begin() + (piece + 1) * kPiece);
            tones.push_back(amplitudeAt(part, 440, kRate));
            levels.push_back(rms(part));
        }
        QCOMPARE_GE(median(tones), 0.4);
        QCOMPARE_LE(std::fabs(median(levels) - 0.354), 0.02);
    }
}

void TestPulse::toneArrivesUnderTheProgramsName()
{
    AudioEngine engine;
    TMediaPlayer player(engine);
    checkToneArrives(player);

    // The stream stays open, under the program's name, for the system's sound settings.
    const QString streams = m_server->pactl({"list", "sink-inputs"});
    QVERIFY2(streams.contains("application.name = \"Zirvel\""), qPrintable(streams));
}

// The sound server is killed while a sound plays: the program goes on, Close returns, the next
// Open says there is no output device, and once a server is back the next Open uses it.
void TestPulse::serverDiesAndComesBack()
{
    AudioEngine engine;
    TMediaPlayer playing(engine);
    playing.setFileName(fixture("tone440_10s.wav"));
    playing.Open();
    playing.Play();
    QThread::msleep(300);

    m_server->kill();
    TMediaPlayer next(engine);
    next.setFileName(fixture("tone440_s16.wav"));
    bool noticed = false;
    for (int tries = 0; tries < 100 && !noticed; ++tries) {
        try {
            next.Open(); // the loss may not have been seen yet
            next.Close();
            QThread::msleep(50);
        } catch (const EMCIDeviceError &error) {
            const QString what = QString::fromUtf8(error.what());
            QVERIFY2(what.startsWith("No audio output device could be opened: "), qPrintable(what));
            noticed = true;
        }
    }
    QVERIFY2(noticed, "Open went on using a device whose server is gone");
    QVERIFY(!next.isOpen());
    playing.Close();
    QVERIFY(!playing.isOpen());

    QVERIFY2(m_server->start(), "the test's PulseAudio server did not start again");
    checkToneArrives(next);
}

QTEST_GUILESS_MAIN(TestPulse)
#include "tst_pulse.moc"
