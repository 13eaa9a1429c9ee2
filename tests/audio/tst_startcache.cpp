// Sounds opened ahead of their press: what a press then plays is what it would play had it
// opened the file itself, to the sample, also when the file changed or went in between (and so
// are its errors); the cache keeps only the latest few and lets go of them when told.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "fixtures.h"
#include "mixer.h"
#include "mixerpuller.h"
#include "soundmeasure.h"
#include "soundfile.h"
#include "startcache.h"
#include "tmediaplayer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <functional>
#include <thread>
#include <vector>

using namespace mixerpull;
using namespace soundmeasure;
using testsupport::fixture;

namespace {

// The opening thread runs behind ordinary work (niceness 5): in a sanitizer build, beside other
// tests on every core, four starts have taken more than QTRY's five seconds.
constexpr int kReadyMs = 60000;

// What a press on path gives: the sound it plays, or the text of the error it raises.
struct PressResult
{
    std::vector<float> sound;
    QString error;
};

} // namespace

class TestStartCache : public QObject
{
    Q_OBJECT

private:
    AudioEngine m_engine{AudioEngine::Mode::Pull};
    Mixer &mixer() { return m_engine.mixer(); }
    StartCache &starts() { return m_engine.starts(); }

    PressResult press(const QString &path, int frames)
    {
        PressResult result;
        TMediaPlayer player(m_engine);
        player.setFileName(path);
        try {
            player.Open();
        } catch (const EMCIDeviceError &error) {
            result.error = QString::fromUtf8(error.what());
            return result;
        }
        player.Play();
        result.sound = pull(mixer(), frames);
        player.Close();
        pullFade(mixer());
        return result;
    }

    // The press, once with the file opened ahead and once without; both must give the same.
    void compareWithAndWithoutTheCache(const QString &path, const std::function<void()> &between = {})
    {
        const int frames = m_engine.sampleRate() / 2;
        starts().openAhead(path);
        QTRY_VERIFY_WITH_TIMEOUT(starts().isReady(path), kReadyMs);
        if (between)
            between();
        const PressResult ahead = press(path, frames);
        QVERIFY(!starts().isReady(path)); // taken, or dropped as out of date
        const PressResult atThePress = press(path, frames);
        QCOMPARE(ahead.error, atThePress.error);
        QVERIFY(ahead.sound == atThePress.sound);
    }

private slots:
    void cleanup()
    {
        starts().clear();
        pullFade(mixer());
    }
    void aPressOnAStartOpenedAheadPlaysTheSameSound_data();
    void aPressOnAStartOpenedAheadPlaysTheSameSound();
    void aFileChangedSinceItWasOpenedAheadIsOpenedAgain_data();
    void aFileChangedSinceItWasOpenedAheadIsOpenedAgain();
    void aPressWhileItsFileIsBeingOpenedAheadAdoptsThatOpening();
    void aStartWhoseFileChangesWhileThePointerRestsIsLetGoOf();
    void keepsOnlyTheLatestFew();
    void clearLetsGoOfEveryStart();
};

void TestStartCache::aPressOnAStartOpenedAheadPlaysTheSameSound_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("opens");
    QTest::newRow("wav 16-bit mono 44.1 kHz, resampled") << "tone440_s16.wav" << true;
    QTest::newRow("wav at the output's rate") << "tone440_stereo48k.wav" << true;
    QTest::newRow("mp3") << "tone440.mp3" << true;
    QTest::newRow("wma") << "tone440.wma" << true;
    QTest::newRow("long mp3: most of it is decoded after the press") << "tone1000_10s.mp3" << true;
    QTest::newRow("damaged, plays up to the damage") << "truncated.wav" << true;
    QTest::newRow("header without sound") << "header_only.wav" << false;
    QTest::newRow("not a sound") << "text.mp3" << false;
}

void TestStartCache::aPressOnAStartOpenedAheadPlaysTheSameSound()
{
    QFETCH(QString, file);
    QFETCH(bool, opens);
    const QString path = fixture(file);
    // A file that does not open is never kept: the press opens it and says why.
    if (!opens) {
        starts().openAhead(path);
        const PressResult first = press(path, 1024);
        const PressResult second = press(path, 1024);
        QVERIFY(!first.error.isEmpty());
        QCOMPARE(first.error, second.error);
        QVERIFY(!starts().isReady(path));
        return;
    }
    compareWithAndWithoutTheCache(path);
}

void TestStartCache::aFileChangedSinceItWasOpenedAheadIsOpenedAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rewritten in place with another tone") << "rewrite";
    QTest::newRow("replaced under its name") << "replace";
    QTest::newRow("removed") << "remove";
    QTest::newRow("overwritten with noise") << "noise";
}

void TestStartCache::aFileChangedSinceItWasOpenedAheadIsOpenedAgain()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("changes.wav");
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), path));

    compareWithAndWithoutTheCache(path, [&] {
        QFile file(path);
        if (change == "remove") {
            QVERIFY(file.remove());
        } else if (change == "replace") {
            QVERIFY(file.remove());
            QVERIFY(QFile::copy(fixture("tone880.wav"), path));
        } else {
            QFile other(fixture("tone880.wav"));
            QVERIFY(other.open(QIODevice::ReadOnly));
            QByteArray bytes = other.readAll();
            if (change == "noise") {
                quint32 state = 7;
                for (char &byte : bytes)
                    byte = char((state = state * 1664525u + 1013904223u) >> 24);
            }
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(bytes), bytes.size());
        }
    });
}

// While the pointer rests, the start it rests on is looked at again: a file rewritten meanwhile is
// let go of, before any press (on a share, a press then trusts a look made a moment before).
void TestStartCache::aStartWhoseFileChangesWhileThePointerRestsIsLetGoOf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("changes.wav");
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), path));
    AudioEngine engine(AudioEngine::Mode::Pull);
    engine.starts().openAhead(path);
    QTRY_VERIFY_WITH_TIMEOUT(engine.starts().isReady(path), kReadyMs);
    {
        QFile other(fixture("tone880.wav"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        const QByteArray bytes = other.readAll();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!engine.starts().isReady(path), "the start of the rewritten file was still kept",
                              kReadyMs);
}

// A press that comes while its file is being opened ahead takes that opening over: the file is
// opened once, not given up and opened again (on a share, a second open costs as much as the
// first), and the press plays what it would have played opening the file itself.
void TestStartCache::aPressWhileItsFileIsBeingOpenedAheadAdoptsThatOpening()
{
    const QString path = fixture("tone1000_10s.mp3");
    const int frames = m_engine.sampleRate() / 2;
    const PressResult reference = press(path, frames);
    QVERIFY(reference.error.isEmpty());
    // Opening the start takes a few milliseconds here: the press is made as soon as the opening
    // thread has begun, which a few tries catch.
    constexpr int kTries = 20;
    constexpr int kCaughtOpeningMs = 10000;
    int adopted = 0;
    for (int i = 0; i < kTries; ++i) {
        const int opensBefore = SoundFile::filesOpened();
        starts().openAhead(path);
        QElapsedTimer waited;
        waited.start();
        while (!starts().isOpening(path) && !starts().isReady(path) && waited.elapsed() < kCaughtOpeningMs)
            std::this_thread::yield();
        const bool opening = starts().isOpening(path);
        const PressResult result = press(path, frames);
        QTRY_VERIFY2_WITH_TIMEOUT(starts().isIdle(), "the opening thread to finish its opening", kReadyMs);
        if (opening)
            ++adopted;
        QCOMPARE(result.error, QString());
        QVERIFY2(result.sound == reference.sound, qPrintable(QStringLiteral("try %1 played another sound").arg(i)));
        // Opened by the press, or ahead and taken (ready, or on its way): once, either way.
        QCOMPARE(SoundFile::filesOpened() - opensBefore, 1);
        starts().clear();
    }
    QVERIFY2(adopted > 0, "no press came while its file was being opened ahead");
}

void TestStartCache::keepsOnlyTheLatestFew()
{
    const QStringList files = {"tone330.wav", "tone550.wav", "tone660.wav", "tone880.wav", "tone440.mp3", "tone440.wma"};
    static_assert(StartCache::kMaxStarts == 4);
    for (const QString &file : files)
        starts().openAhead(fixture(file));
    for (const QString &file : files.mid(2))
        QTRY_VERIFY2_WITH_TIMEOUT(starts().isReady(fixture(file)), qPrintable(file), kReadyMs);
    for (const QString &file : files.mid(0, 2))
        QVERIFY2(!starts().isReady(fixture(file)), qPrintable(file));
}

void TestStartCache::clearLetsGoOfEveryStart()
{
    const QString path = fixture("tone440.mp3");
    starts().openAhead(path);
    QTRY_VERIFY_WITH_TIMEOUT(starts().isReady(path), kReadyMs);
    starts().clear();
    QVERIFY(!starts().isReady(path));
    // The press opens the file itself.
    const PressResult result = press(path, 1024);
    QVERIFY(result.error.isEmpty());
    QCOMPARE_GT(peak(result.sound), 0.1f);
}

QTEST_GUILESS_MAIN(TestStartCache)
#include "tst_startcache.moc"
