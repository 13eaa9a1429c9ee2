// Files that cannot be played: Open throws EMCIDeviceError with a text a user understands,
// holds nothing afterwards, never blocks; damaged files play what can be played.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "mixer.h"
#include "soundcheck.h"
#include "tmediaplayer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace soundcheck;

class TestOpenErrors : public QObject
{
    Q_OBJECT

private:
    AudioEngine m_engine{AudioEngine::Mode::Pull};
    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    void badFileThrowsAndHoldsNothing_data();
    void badFileThrowsAndHoldsNothing();
    void damagedFilePlaysWhatItCan_data();
    void damagedFilePlaysWhatItCan();
    void wavPaddedWithZerosPlaysAndCloses();
};

void TestOpenErrors::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir("folder.wav"));
    QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath("fifo.wav")).constData(), 0600) == 0);
    QVERIFY(QFile::link("/dev/zero", m_dir.filePath("device.wav")));
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), m_dir.filePath("locked.wav")));
    QVERIFY(::chmod(QFile::encodeName(m_dir.filePath("locked.wav")).constData(), 0) == 0);
}

void TestOpenErrors::badFileThrowsAndHoldsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");

    const QString tmp = m_dir.path() + "/";
    QTest::newRow("no file name") << "" << "No sound file was chosen";
    QTest::newRow("missing") << fixture("no-such-file.wav") << "could not be found";
    QTest::newRow("missing folder") << fixture("no-such-folder/x.mp3") << "could not be found";
    QTest::newRow("empty") << fixture("empty.wav") << "is empty";
    QTest::newRow("folder named .wav") << tmp + "folder.wav" << "is a folder";
    QTest::newRow("FIFO named .wav") << tmp + "fifo.wav" << "is not an ordinary file";
    QTest::newRow("device named .wav") << tmp + "device.wav" << "is not an ordinary file";
    QTest::newRow("may not be read") << tmp + "locked.wav" << "may not be read";
    QTest::newRow("text named .mp3") << fixture("text.mp3") << "is not a sound file that can be played";
    QTest::newRow("random bytes") << fixture("random.wma") << "is not a sound file that can be played";
    QTest::newRow("header without sound") << fixture("header_only.wav") << "is not a sound file that can be played";
    QTest::newRow("absurd header") << fixture("absurd.wav") << "could not be decoded";
}

void TestOpenErrors::badFileThrowsAndHoldsNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    if (path.endsWith("locked.wav") && ::geteuid() == 0)
        QSKIP("root reads every file");

    // The player is busy with a good sound when the bad one comes: Open closes it first.
    TMediaPlayer player(m_engine);
    player.setFileName(fixture("tone440_10s.wav"));
    player.Open();
    player.Play();
    pull(m_engine.mixer(), kBlock);

    player.setFileName(path);
    try {
        player.Open();
        QFAIL("Open did not throw");
    } catch (const EMCIDeviceError &error) {
        const QString what = QString::fromUtf8(error.what());
        QVERIFY2(what.contains(text), qPrintable(what));
        if (!path.isEmpty())
            QVERIFY2(what.contains(QDir::toNativeSeparators(path)), qPrintable(what));
    }
    QVERIFY(!player.isOpen());
    QVERIFY(!player.isPlaying());
    player.Play();
    QCOMPARE(peak(pull(m_engine.mixer(), kBlock)), 0.0f);

    // And the player works as before.
    player.setFileName(fixture("tone440_s16.wav"));
    player.Open();
    player.Play();
    QCOMPARE_GT(peak(pull(m_engine.mixer(), 4096)), 0.4f);
}

void TestOpenErrors::damagedFilePlaysWhatItCan_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("seconds"); // about how much sound is left in it

    QTest::newRow("wav cut short") << "truncated.wav" << 0.22;
    QTest::newRow("mp3 cut short") << "truncated.mp3" << 0.16;
}

void TestOpenErrors::damagedFilePlaysWhatItCan()
{
    QFETCH(QString, file);
    QFETCH(double, seconds);

    TMediaPlayer player(m_engine);
    player.setFileName(fixture(file));
    player.Open();
    player.Play();
    const int rate = m_engine.sampleRate();
    const std::vector<float> out = pull(m_engine.mixer(), int(seconds * rate) + rate / 2);
    QVERIFY(player.isAtEnd());
    QVERIFY(!player.isPlaying());

    // Sound up to the damage, then silence.
    const std::vector<float> left = channel(out, 0);
    const std::vector<float> before(left.begin() + rate / 50, left.begin() + int(seconds * rate * 0.8));
    QCOMPARE_LE(std::fabs(frequency(before, rate) - 440.0), 3.0);
    const std::vector<float> after(left.begin() + int(seconds * rate * 1.2), left.end());
    QCOMPARE(peak(after), 0.0f);
}

// A recorder that died leaves its file padded with zeros after the sound, here 64 GB of them.
// Open must not search them for more header parts (minutes), and after the sound FFmpeg reads
// on through them looking for more: Close must not wait for that. ctest's timeout catches both.
void TestOpenErrors::wavPaddedWithZerosPlaysAndCloses()
{
    const QString padded = m_dir.filePath("padded.wav");
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), padded));
    QFile file(padded);
    QVERIFY(file.resize(qint64(64) << 30)); // sparse: takes no disk space

    TMediaPlayer player(m_engine);
    player.setFileName(padded);
    player.Open();
    player.Play();
    const int rate = m_engine.sampleRate();
    // After the sound the decoder is busy reading zeros: no need to wait for it.
    const std::vector<float> left = channel(pull(m_engine.mixer(), rate * 3 / 2, 500), 0);
    const std::vector<float> sound(left.begin() + rate / 4, left.begin() + rate * 3 / 4);
    QCOMPARE_LE(std::fabs(frequency(sound, rate) - 440.0), 2.0);
    QCOMPARE(peak(std::vector<float>(left.begin() + rate * 11 / 10, left.end())), 0.0f);
    player.Close();
    QVERIFY(!player.isOpen());
}

QTEST_GUILESS_MAIN(TestOpenErrors)
#include "tst_openerrors.moc"
