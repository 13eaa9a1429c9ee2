// The whole program when what it waits on stops answering: its folder on a storage that holds
// the program's calls for as long as the test wants (tests/support/stallfs.py, a FUSE mirror of a
// folder of tones), and its sound server hung (SIGSTOP) or gone and back. The program runs as
// people run it (tests/support's EndToEnd: its own X server, clicks through it, the error box read
// as a screen reader reads it); what sounds is recorded from the server's null sink and told apart
// by frequency.
//
// A share far away (stallfs.py answering every call 40 ms late, once with every read reaching it
// and once reading through the kernel's page cache, as sshfs does) plays every format: no press
// there takes long enough for the box that says a file does not answer.
//
// That the window answers is seen on the screen: INFO puts its help text in column 4's place,
// which a window waiting on the storage or the server never paints.
#include "endtoend.h"
#include "stalledstorage.h"
#include "waitfor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>

#include <map>
#include <optional>

namespace {

constexpr double kToneAmplitude = 0.2;
constexpr double kToneSeconds = 20;
constexpr int kAppearMs = DesktopProgram::kAppearMs;
// The window waits on nothing, so it answers a click at once; the bound is for a loaded machine
// and a sanitizer build. A window that waits on the storage or the server does not answer before
// the test lets them go, which it does only after this.
constexpr int kAnswersMs = 5000;
// A press whose file or server has not answered within a second says so; the bound is for a
// loaded machine and a sanitizer build.
constexpr int kNoAnswerBoxMs = 10000;
// A sound taken away at a press fades over 5 ms; the rest is the click's way (xdotool, the X
// server, the window) on a loaded machine: on a quiet one the sound is gone about 40 ms after the
// click was asked for. A press that waits for its file lets the old sound play on through what is
// queued at the server (half a second) and then for as long as the file takes.
constexpr int kFadeDeadlineMs = 250;
// How long a sound that must not come is listened for.
constexpr int kQuietMs = 2000;
// Closing the window ends the program within a second; the bound is for a loaded machine and a
// sanitizer build (which looks for leaks at the end). The stalled storage holds the program's
// call all this time.
constexpr int kEndsMs = 10000;

const EndToEnd::Tones kTones = {
    {"tone330.wav", 330}, {"tone470.wav", 470}, {"tone610.wav", 610},
    {"tone770.wav", 770}, {"tone930.wav", 930}, {"stalled1090.wav", 1090},
};

// A frequency that no file has, as far from the tones as they are from each other.
constexpr double kProbe = 1250;

// A share this far away (each call, there and back) is a slow one: a network across a city, or
// a busy server.
constexpr int kShareDelayMs = 40;
// The share's files, one per format the board lists, each a tone of its own.
struct ShareFile
{
    const char *name;
    double frequency;
    const char *codec;
};
constexpr ShareFile kShareFiles[] = {
    {"far470.wav", 470, "pcm_s16le"},
    {"far610.mp3", 610, "libmp3lame"},
    {"far770.wma", 770, "wmav2"},
};

qint64 framesOf(int ms)
{
    return qint64(SoundServer::kRate) * ms / 1000;
}

} // namespace

class E2eStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void stopOnStalledFileLeavesTheWindowAnswering();
    void pressOnStalledFileSaysSoAndNeverSounds();
    void closingWhileStalledEndsTheProgram();
    void pressWhileTheServerHangsSaysSoAndNeverSounds();
    void columnsStoppedDuringAnOutageStaySilentWhenTheServerReturns();
    void everyFormatPlaysFromAShareFarAway_data();
    void everyFormatPlaysFromAShareFarAway();

private:
    void press(int column, const QString &name) { m_e2e.press(column, name); }
    // Clicks INFO and waits until its help text shows; whether it did within kAnswersMs.
    bool infoShows();
    // Fails the test if frequency sounds in the next kQuietMs. A start let out late plays on:
    // it is judged by the typical level (a click when the output resumes is no sound).
    void neverSounds(double frequency, const char *what);

    EndToEnd m_e2e{kTones, kToneAmplitude, kProbe};
    DesktopProgram &m_desktop = m_e2e.desktop();
    QProcess &m_app = m_e2e.program();
    const MonitorRecorder &m_recorder = m_e2e.recorder();
    const ToneListener &m_listener = m_e2e.listener();
    const QString m_source = m_e2e.path("sounds"), m_mount = m_e2e.path("mount"), m_shareSource = m_e2e.path("share");
    StalledStorage m_storage;
};

void E2eStorage::initTestCase()
{
    QVERIFY2(QFile::exists("/dev/fuse"), "no /dev/fuse: the stalling storage is a FUSE file system");
    QVERIFY2(!QStandardPaths::findExecutable("fusermount").isEmpty()
                 || !QStandardPaths::findExecutable("fusermount3").isEmpty(),
             "fusermount (scripts/install-deps.sh --test)");
    QCOMPARE(m_e2e.start(/*readErrorBoxes=*/true), QString());
    QVERIFY2(m_e2e.startServer(), "the sound server or its recorder did not start (scripts/install-deps.sh --test)");

    QVERIFY(QDir().mkpath(m_mount));
    QVERIFY(m_e2e.writeTones(m_source, kToneSeconds));
    QVERIFY(QDir().mkpath(m_shareSource));
    for (const ShareFile &file : kShareFiles) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(file.frequency).arg(kToneSeconds),
                                "-af", QStringLiteral("volume=%1") /* the source is at 1/8 */.arg(kToneAmplitude * 8), "-ac", "2", "-c:a", file.codec,
                                QDir(m_shareSource).filePath(file.name)});
        QVERIFY2(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0, file.name);
    }

    QVERIFY2(m_storage.mount(m_source, m_mount, m_e2e.path("stall-pattern")),
             "the stalling storage did not mount (see its messages above)");
    QCOMPARE(QDir(m_mount).entryList(QDir::Files), QDir(m_source).entryList(QDir::Files));
}

void E2eStorage::init()
{
    if (!m_e2e.server().isRunning())
        QVERIFY(m_e2e.startServer());
    QVERIFY2(m_e2e.startProgram(m_mount), "the window did not appear");
}

void E2eStorage::cleanup()
{
    // What a failed test left held goes on, so that the program can be ended.
    m_e2e.server().thaw();
    QVERIFY2(m_storage.resume(), "the stalling storage ended");
    m_e2e.endProgram();
}

void E2eStorage::cleanupTestCase()
{
    m_e2e.endProgram();
    m_storage.unmount();
    m_e2e.stop();
}

bool E2eStorage::infoShows()
{
    const QByteArray list = m_desktop.pixels(DesktopProgram::kHelpArea);
    if (list.isEmpty())
        return false;
    m_desktop.info();
    return testsupport::waitFor([&] { return m_desktop.pixels(DesktopProgram::kHelpArea) != list; }, kAnswersMs);
}

void E2eStorage::neverSounds(double frequency, const char *what)
{
    for (int listened = 0; listened < kQuietMs; listened += ToneListener::kListenMs) {
        const double level = m_listener.levelOf(frequency);
        QVERIFY2(level < m_listener.silent(), qPrintable(QStringLiteral("%1 sounded late (%2 Hz at %3)")
                                                             .arg(what)
                                                             .arg(frequency)
                                                             .arg(level)));
    }
}

// Where each thread of the process waits, for a failure's message ("request_wait_answer": in a
// call to the file system).
static QString threadsOf(qint64 pid)
{
    QStringList threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        auto read = [&](const char *name) {
            QFile file(tasks + '/' + task + '/' + name);
            return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed() : QString();
        };
        threads << read("comm") + " waits in " + read("wchan");
    }
    return threads.join(", ");
}

// STOP on a column whose file's storage stopped answering: the window goes on answering, and
// the column is silent.
void E2eStorage::stopOnStalledFileLeavesTheWindowAnswering()
{
    press(1, "tone330.wav");
    QCOMPARE(m_listener.soundsExactly({330}), QString());
    QVERIFY(m_storage.stall("*"));
    QVERIFY2(m_storage.waitUntilHeld("tone330.wav"), "the program never read its playing file again");
    m_desktop.stop(1);
    QVERIFY2(infoShows(), "the window did not show INFO's help text after STOP with the storage stalled");
    QCOMPARE(m_listener.soundsExactly({}), QString());
}

// A press on a file whose storage does not answer: the column's sound leaves at the press, the
// error box says that the file does not answer, the window goes on answering, and the file never
// sounds, even once the storage answers.
void E2eStorage::pressOnStalledFileSaysSoAndNeverSounds()
{
    press(1, "tone330.wav");
    QCOMPARE(m_listener.soundsExactly({330}), QString());
    QVERIFY(m_storage.stall("stalled1090.wav"));

    const qint64 pressed = m_recorder.frames();
    press(1, "stalled1090.wav");
    const qint64 fadeDeadline = pressed + framesOf(kFadeDeadlineMs);
    QVERIFY(m_listener.waitForFrames(fadeDeadline + framesOf(ToneListener::kListenMs)));
    const qint64 gone = m_listener.silentFrom(330, pressed, fadeDeadline + framesOf(ToneListener::kListenMs));
    QVERIFY2(gone <= fadeDeadline, qPrintable(QStringLiteral("330 Hz still sounded %1 ms after the press")
                                                  .arg((gone - pressed) * 1000 / SoundServer::kRate)));

    const std::optional<uint32_t> box = m_desktop.waitForWindow(DesktopProgram::kErrorBoxTitle, kNoAnswerBoxMs);
    QVERIFY2(box, "no error box for the file whose storage does not answer");
    const QString text = m_desktop.errorBoxText();
    QVERIFY2(text.contains("does not answer") && text.contains("stalled1090.wav"), qPrintable("the box says: " + text));
    QVERIFY(m_desktop.dismissErrorBox(*box));
    QVERIFY2(infoShows(), "the window did not show INFO's help text with the storage stalled");

    QVERIFY(m_storage.resume());
    neverSounds(1090, "the file that did not answer");
}

// Closing the window while a playing file's storage holds the program's read ends the program,
// cleanly.
void E2eStorage::closingWhileStalledEndsTheProgram()
{
    press(1, "tone330.wav");
    QCOMPARE(m_listener.soundsExactly({330}), QString());
    QVERIFY(m_storage.stall("*"));
    QVERIFY2(m_storage.waitUntilHeld("tone330.wav"), "the program never read its playing file again");
    QVERIFY(m_desktop.sendDeleteWindow());
    if (!m_app.waitForFinished(kEndsMs))
        QFAIL(qPrintable("the program still ran 10 s after its window was closed with the storage stalled; its threads: "
                         + threadsOf(m_app.processId())));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
}

// A press while the sound server hangs (its processes stopped) says that the server does not
// answer; once the server goes on, what was pressed meanwhile never sounds.
void E2eStorage::pressWhileTheServerHangsSaysSoAndNeverSounds()
{
    press(1, "tone330.wav");
    QCOMPARE(m_listener.soundsExactly({330}), QString());
    m_e2e.server().freeze();
    press(2, "tone470.wav");
    const std::optional<uint32_t> box = m_desktop.waitForWindow(DesktopProgram::kErrorBoxTitle, kNoAnswerBoxMs);
    QVERIFY2(box, "no error box while the sound server hangs");
    const QString text = m_desktop.errorBoxText();
    QVERIFY2(text.contains("sound server does not answer"), qPrintable("the box says: " + text));
    QVERIFY(m_desktop.dismissErrorBox(*box));

    m_e2e.server().thaw();
    neverSounds(470, "the press made while the server hung");
}

// Columns stopped while the server was gone do not come back with it, not even for the few
// milliseconds of a fade.
void E2eStorage::columnsStoppedDuringAnOutageStaySilentWhenTheServerReturns()
{
    press(1, "tone330.wav");
    press(2, "tone470.wav");
    press(3, "tone610.wav");
    press(4, "tone770.wav");
    QCOMPARE(m_listener.soundsExactly({330, 470, 610, 770}), QString());
    m_e2e.server().kill();
    m_desktop.stop(1);
    m_desktop.stop(2);
    QVERIFY(m_e2e.startServer()); // the recording starts over, before the program finds the server
    WAIT_FOR([&] { return m_e2e.streamIsAtServer(); }, kAppearMs, "the program's stream to come back to the server");
    const qint64 back = m_recorder.frames();
    QVERIFY(m_listener.waitForFrames(back + framesOf(kQuietMs)));
    for (double stopped : {330.0, 470.0}) {
        const double blip = m_listener.loudestBurst(stopped, 0, back + framesOf(kQuietMs));
        QVERIFY2(blip < m_listener.silent(),
                 qPrintable(QStringLiteral("%1 Hz, stopped while the server was gone, sounded at %2 when it came back")
                                .arg(stopped)
                                .arg(blip)));
    }
}

void E2eStorage::everyFormatPlaysFromAShareFarAway_data()
{
    QTest::addColumn<bool>("readAhead");
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("frequency");
    for (const bool readAhead : {false, true}) {
        for (const ShareFile &file : kShareFiles) {
            QTest::addRow("%s, %s", readAhead ? "read through the page cache" : "every read reaching the share", file.name)
                << readAhead << QString::fromLatin1(file.name) << file.frequency;
        }
    }
}

// A press on a file of a share 40 ms away sounds, with no box saying that the file does not
// answer; and so does a press after the pointer rested on the entry (the file opened ahead).
void E2eStorage::everyFormatPlaysFromAShareFarAway()
{
    QFETCH(bool, readAhead);
    QFETCH(QString, file);
    QFETCH(double, frequency);
    m_e2e.endProgram();
    StalledStorage share;
    const QString mount = m_e2e.path(readAhead ? "share-cached" : "share-direct");
    QVERIFY(QDir().mkpath(mount));
    QStringList options{"--delay-ms", QString::number(kShareDelayMs)};
    if (readAhead)
        options << "--cache";
    QVERIFY2(share.mount(m_shareSource, mount, m_e2e.path("share-pattern"), options),
             "the share did not mount (see its messages above)");
    QVERIFY2(m_e2e.startProgram(mount), "the window did not appear on the share");

    // Pressed twice in its column: the second press replaces the first; either way it sounds.
    for (int pressed = 0; pressed < 2; ++pressed) {
        press(1, file);
        QCOMPARE(m_listener.soundsExactly({frequency}), QString());
        if (m_desktop.findWindow(DesktopProgram::kErrorBoxTitle)) // its text read only then: reading waits for one
            QFAIL(qPrintable("an error box on the share: " + m_desktop.errorBoxText()));
        m_desktop.stop(1);
        QCOMPARE(m_listener.soundsExactly({}), QString());
    }
    m_e2e.endProgram();
}

QTEST_GUILESS_MAIN(E2eStorage)
#include "tst_e2e_storage.moc"
