// The whole program the way people use it (tests/support's EndToEnd): its own X server, its own
// PulseAudio server with a null sink, and the real zirvel as its own process in a folder of tones
// of distinct frequencies. Presses are real X events at the window's pixel positions; what sounds
// is recorded from the null sink's monitor and told apart by frequency.
#include "endtoend.h"
#include "waitfor.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <optional>

namespace {

constexpr double kToneAmplitude = 0.2;
constexpr double kToneSeconds = 40;
// A change that must not disturb the other columns is followed for this many recordings.
constexpr int kUndisturbedListens = 5;
// Generous limits for things that must happen: a window to appear, a process to end.
constexpr int kAppearMs = DesktopProgram::kAppearMs;

constexpr auto kMainTitle = DesktopProgram::kMainTitle;
constexpr auto kErrorBoxTitle = DesktopProgram::kErrorBoxTitle;

// The tones of the folder; every one is distinct and none is a harmonic of another.
const EndToEnd::Tones kTones = {
    {"tone330.wav", 330},  {"tone470.wav", 470},  {"tone610.wav", 610},
    {"tone770.wav", 770},  {"tone930.wav", 930},  {"tone1090.wav", 1090},
    {"victim.wav", 1250},  {"gone.wav", 1410},
};
// A frequency that no file has, as far from the tones as they are from each other.
constexpr double kProbe = 1570;
// Files that cannot be opened: random bytes and a text file.
const QStringList kDamaged = {"damaged.wav", "notasound.mp3"};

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
    std::optional<uint32_t> findWindow(const QString &namePattern) const { return m_desktop.findWindow(namePattern); }
    std::optional<uint32_t> waitForWindow(const QString &namePattern) const { return m_desktop.waitForWindow(namePattern); }
    bool waitForNoWindow(const QString &namePattern) const { return m_desktop.waitForNoWindow(namePattern); }
    void press(int column, const QString &name) { m_e2e.press(column, name); }
    void stop(int column) { m_desktop.stop(column); }
    bool dismissErrorBox(uint32_t box) { return m_desktop.dismissErrorBox(box); }
    QString soundsExactly(const QList<double> &frequencies) { return m_e2e.soundsExactly(frequencies); }
    double levelOf(double frequency) { return m_e2e.levelOf(frequency); }
    // The folder as the tests start from it: the tones, and the files that cannot be opened.
    void writeFolderFiles();

    EndToEnd m_e2e{kTones, kToneAmplitude, kProbe};
    DesktopProgram &m_desktop = m_e2e.desktop();
    QProcess &m_app = m_e2e.program();
    const ToneListener &m_listener = m_e2e.listener();
    const QString m_folder = m_e2e.path("sounds");
};

void E2eSound::initTestCase()
{
    QCOMPARE(m_e2e.start(), QString());
    QVERIFY2(m_e2e.startServer(), "the sound server or its recorder did not start (scripts/install-deps.sh --test)");
    writeFolderFiles();
}

void E2eSound::writeFolderFiles()
{
    QVERIFY(m_e2e.writeTones(m_folder, kToneSeconds));
    const QString fixtures = QStringLiteral(ZIRVEL_FIXTURES_DIR);
    for (const auto &[from, to] : {std::pair{"random.wma", "damaged.wav"}, {"text.mp3", "notasound.mp3"}}) {
        QFile::remove(QDir(m_folder).filePath(to));
        QVERIFY2(QFile::copy(QDir(fixtures).filePath(from), QDir(m_folder).filePath(to)), from);
    }
}

void E2eSound::init()
{
    writeFolderFiles(); // undoes what a test did to the folder
    if (!m_e2e.server().isRunning())
        QVERIFY(m_e2e.startServer());
    QVERIFY2(m_e2e.startProgram(m_folder), "the window did not appear");
}

void E2eSound::cleanup()
{
    m_e2e.endProgram();
}

void E2eSound::cleanupTestCase()
{
    m_e2e.stop();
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
        const std::map<double, ToneListener::Level> levels = m_listener.listen();
        for (double f : {330.0, 610.0, 770.0})
            QVERIFY2(levels.at(f).typical > m_listener.sounding(), qPrintable(QString::number(f)));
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

    m_e2e.server().kill();
    // STOP still answers, and a press shows that there is no sound output.
    stop(1);
    press(1, "tone930.wav");
    const std::optional<uint32_t> box = waitForWindow(kErrorBoxTitle);
    QVERIFY2(m_app.state() == QProcess::Running, "the program ended with the sound server");
    QVERIFY2(box, "no error box while the sound server is gone");
    QVERIFY(dismissErrorBox(*box));

    QVERIFY(m_e2e.startServer());
    // The program finds the server again by itself (columns 2 to 4 still want to play); a press
    // made before its stream is back would rightly say that there is no output yet.
    WAIT_FOR([&] { return m_e2e.streamIsAtServer(); }, kAppearMs, "the program's stream to come back to the server");
    press(1, "tone1090.wav");
    // Columns 2 to 4 were never closed; whether they go on is not asked here. Once the press
    // sounds, a box it would have brought would show already.
    WAIT_FOR([&] { return levelOf(1090) > m_listener.sounding(); }, ToneListener::kPatienceMs,
             "column 1's press to sound after the sound server came back");
    QVERIFY2(!findWindow(kErrorBoxTitle), "an error box after the sound server came back");
}

void E2eSound::writesNothingAndReachesNoNetwork()
{
    const QStringList before = snapshot({m_folder, m_e2e.home(), m_e2e.runtime()});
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
    QVERIFY(m_desktop.sendDeleteWindow());
    QVERIFY(m_app.waitForFinished(kAppearMs));
    const QStringList after = snapshot({m_folder, m_e2e.home(), m_e2e.runtime()});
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
    QVERIFY(m_desktop.sendDeleteWindow());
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
    QVERIFY2(m_app.waitForFinished(kAppearMs), "the program did not end");
    QCOMPARE(m_app.exitStatus(), QProcess::CrashExit);
    QCOMPARE(m_app.exitCode(), signal);
    QCOMPARE(soundsExactly({}), QString());
    QVERIFY(waitForNoWindow(kMainTitle));
}

QTEST_GUILESS_MAIN(E2eSound)
#include "tst_e2e_sound.moc"
