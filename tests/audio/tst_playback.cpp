// Playing through the mixer with no device: what comes out of Mixer::render for each kind of
// file, several players at once, and the player's Open/Play/Close life cycle.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "fixtures.h"
#include "mixer.h"
#include "mixerpuller.h"
#include "playback.h"
#include "soundmeasure.h"
#include "startcache.h"
#include "tmediaplayer.h"
#include "wavfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <numbers>

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

using namespace mixerpull;
using namespace soundmeasure;
using testsupport::fixture;

namespace {

// Which threads close one watched file: the program's close() calls come here first (FFmpeg's
// among them), so the test sees whether the window's thread (this test's main thread) closed it.
// Closing a file can wait on storage that stopped answering.
std::atomic<const char *> g_watchedFile{nullptr};
std::atomic<int> g_watchedClosesOnMainThread{0};
pthread_t g_mainThread;

bool isWatchedFile(int fd)
{
    const char *watched = g_watchedFile.load();
    if (!watched)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 && std::size_t(length) == std::strlen(watched) && std::memcmp(target, watched, std::size_t(length)) == 0;
}

// Whether the watched file is open anywhere in the process.
bool watchedFileIsOpen()
{
    const QDir fds("/proc/self/fd");
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == QString::fromLocal8Bit(g_watchedFile.load()))
            return true;
    }
    return false;
}

} // namespace

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close realClose = std::bit_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    if (isWatchedFile(fd) && pthread_equal(pthread_self(), g_mainThread))
        ++g_watchedClosesOnMainThread;
    return realClose(fd);
}

class TestPlayback : public QObject
{
    Q_OBJECT

private:
    AudioEngine m_engine{AudioEngine::Mode::Pull};
    Mixer &mixer() { return m_engine.mixer(); }
    int rate() const { return m_engine.sampleRate(); }

    // Opens and plays name on player.
    void start(TMediaPlayer &player, const QString &name)
    {
        player.setFileName(fixture(name));
        player.Open();
        player.Play();
    }

private slots:
    void initTestCase() { g_mainThread = pthread_self(); }
    // What a test closed last fades out before the next test listens.
    void cleanup() { pullFade(mixer()); }
    void toneComesOutAtItsFrequencyAndLevel_data();
    void toneComesOutAtItsFrequencyAndLevel();
    void playersSumWithinFullScale();
    void closeSilencesTheNextBlock();
    void closeWhileTheCallbackRuns();
    void openReplacesThePlayingSound();
    void openDoesNotStartPlaying();
    void playAtTheEndStartsAgain_data();
    void playAtTheEndStartsAgain();
    void playAtTheEndOfAFileChangedSinceStaysSilent();
    void playWhilePlayingChangesNothing();
    void closeOnAClosedPlayerDoesNothing();
    void destroyingAPlayingPlayerSilencesIt();
    void openAndPlayEndsAsOpenDoes_data();
    void openAndPlayEndsAsOpenDoes();
    void anOpenGivenUpNeverSounds();
    void aStartIsToppedUpOnlyWhileItsPressIsWanted();
    void everyDecodingThreadEnds();
    void filesAreClosedOffTheWindowsThread_data();
    void filesAreClosedOffTheWindowsThread();
};

void TestPlayback::toneComesOutAtItsFrequencyAndLevel_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("rmsTolerance");

    // amplitude 0.5 on both sides: RMS 0.354. Lossy codecs and 8-bit or companded samples
    // get a little room.
    QTest::newRow("wav 16-bit mono 44.1 kHz") << "tone440_s16.wav" << 0.005;
    QTest::newRow("wav 8-bit") << "tone440_u8.wav" << 0.01;
    QTest::newRow("wav 24-bit") << "tone440_s24.wav" << 0.005;
    QTest::newRow("wav 32-bit") << "tone440_s32.wav" << 0.005;
    QTest::newRow("wav float") << "tone440_f32.wav" << 0.005;
    QTest::newRow("wav mu-law 8 kHz") << "tone440_mulaw.wav" << 0.01;
    QTest::newRow("wav A-law 8 kHz") << "tone440_alaw.wav" << 0.01;
    QTest::newRow("wav IMA ADPCM") << "tone440_adpcm_ima.wav" << 0.02;
    QTest::newRow("wav MS ADPCM") << "tone440_adpcm_ms.wav" << 0.02;
    QTest::newRow("wav stereo 48 kHz") << "tone440_stereo48k.wav" << 0.005;
    QTest::newRow("wav 5.1") << "tone440_51.wav" << 0.005;
    QTest::newRow("mp3 with ID3 tag") << "tone440.mp3" << 0.02;
    QTest::newRow("mp3 VBR") << "tone440_vbr.mp3" << 0.02;
    QTest::newRow("wma v2") << "tone440.wma" << 0.02;
    QTest::newRow("wma v1") << "tone440_v1.wma" << 0.02;
    QTest::newRow("mp3 data named .wav") << "mp3_named.wav" << 0.02;
}

void TestPlayback::toneComesOutAtItsFrequencyAndLevel()
{
    QFETCH(QString, file);
    QFETCH(double, rmsTolerance);

    TMediaPlayer player(m_engine);
    start(player, file);
    QVERIFY(player.isPlaying());

    // Half a second from the steady middle of the one-second tone.
    const std::vector<float> out = pull(mixer(), rate() * 3 / 4);
    for (int side = 0; side < 2; ++side) {
        const std::vector<float> middle = channel(out, side, rate() / 4);
        QCOMPARE_LE(std::fabs(rms(middle) - 0.5 / std::sqrt(2.0)), rmsTolerance);
        QCOMPARE_LE(std::fabs(frequency(middle, rate()) - 440.0), 2.0);
        QCOMPARE_GE(amplitudeAt(middle, 440, rate()), 0.45);
    }
}

void TestPlayback::playersSumWithinFullScale()
{
    const QStringList files = {"tone330.wav", "tone550.wav", "tone660.wav", "tone880.wav"};
    const int frames = rate() / 2;

    // Each one alone, from its start.
    std::vector<std::vector<float>> alone;
    for (const QString &file : files) {
        TMediaPlayer player(m_engine);
        start(player, file);
        alone.push_back(pull(mixer(), frames));
        player.Close();
        pullFade(mixer());
    }

    // All four at once, from their starts.
    std::vector<std::unique_ptr<TMediaPlayer>> players;
    for (const QString &file : files) {
        players.push_back(std::make_unique<TMediaPlayer>(m_engine));
        players.back()->setFileName(fixture(file));
        players.back()->Open();
    }
    for (auto &player : players)
        player->Play();
    const std::vector<float> together = pull(mixer(), frames);

    // The sum, until it first reaches past full scale; from there on the limiter keeps it within.
    bool overloaded = false;
    for (std::size_t i = 0; i < together.size(); i += 2) {
        float sum[2];
        for (std::size_t side = 0; side < 2; ++side) {
            sum[side] = alone[0][i + side] + alone[1][i + side] + alone[2][i + side] + alone[3][i + side];
            overloaded = overloaded || std::fabs(sum[side]) > 1.0f;
        }
        for (std::size_t side = 0; side < 2; ++side) {
            const float got = together[i + side];
            if (overloaded ? std::fabs(got) > 1.0f : std::fabs(got - sum[side]) > 1e-5f)
                QFAIL(qPrintable(QString("sample %1: %2, sum %3").arg(i + side).arg(got).arg(sum[side])));
        }
    }
    QVERIFY2(overloaded, "four tones at amplitude 0.5 reach past full scale somewhere");

    // The limiter recovers over silence, before the next test plays at full level.
    players.clear();
    pull(mixer(), rate());
}

void TestPlayback::closeSilencesTheNextBlock()
{
    TMediaPlayer player(m_engine);
    start(player, "tone440_10s.wav");
    QCOMPARE_GT(peak(pull(mixer(), 4096)), 0.4f);

    player.Close();
    QVERIFY(!player.isOpen());
    QVERIFY(!player.isPlaying());
    // It fades out, from no louder than it played down to nothing, and is silent after.
    const std::vector<float> fade = channel(pullFade(mixer()), 0);
    QCOMPARE_LE(peak(fade), 0.5f);
    QCOMPARE_LE(std::fabs(fade.back()), 0.001f);
    QCOMPARE(peak(pull(mixer(), kBlock)), 0.0f);
}

// The device's callback runs on its own thread, all the time. Opening, playing and closing
// beside it must never let it touch a closed sound (the sanitizer builds catch that), and the
// block that starts after Close returns is silent.
void TestPlayback::closeWhileTheCallbackRuns()
{
    const DevicePuller callback(mixer(), std::chrono::microseconds(50));
    TMediaPlayer player(m_engine);
    for (int round = 0; round < 30; ++round) {
        start(player, round % 2 ? "tone440_10s.wav" : "tone440.mp3");
        const int startedAt = callback.blocks();
        QTRY_VERIFY_WITH_TIMEOUT(callback.blocks() > startedAt + 4, 5000);

        player.Close();
        const int closedAt = callback.blocks();
        QTRY_VERIFY_WITH_TIMEOUT(callback.blocks() > closedAt + 4, 5000);
        static_assert(Voice::kFadeFrames <= kBlock);
        // closedAt may have been running while Close returned, and the next one fades the sound
        // out (a block is longer than the fade); every later one is silent.
        for (int b = closedAt + 2; b < closedAt + 4; ++b)
            QCOMPARE(callback.peakOf(b), 0.0f);
    }
}

void TestPlayback::openReplacesThePlayingSound()
{
    TMediaPlayer player(m_engine);
    start(player, "tone440_10s.wav");
    pull(mixer(), 4096);

    player.setFileName(fixture("tone880.wav"));
    player.Open();
    player.Play();
    const std::vector<float> left = channel(pull(mixer(), rate() / 2), 0);
    QCOMPARE_GE(amplitudeAt(left, 880, rate()), 0.45);
    QCOMPARE_LE(amplitudeAt(left, 440, rate()), 0.01);
}

void TestPlayback::openDoesNotStartPlaying()
{
    TMediaPlayer player(m_engine);
    start(player, "tone440_10s.wav");
    pull(mixer(), 4096);

    player.Open(); // the same file again: closes, reopens at the start, waits for Play
    QVERIFY(player.isOpen());
    QVERIFY(!player.isPlaying());
    QVERIFY(!player.isAtEnd());
    pullFade(mixer());
    QCOMPARE(peak(pull(mixer(), 4096)), 0.0f);
}

void TestPlayback::playAtTheEndStartsAgain_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("wav") << "tone440_s16.wav";
    QTest::newRow("mp3") << "tone440.mp3";
    QTest::newRow("wma") << "tone440.wma";
}

void TestPlayback::playAtTheEndStartsAgain()
{
    QFETCH(QString, file);
    TMediaPlayer player(m_engine);
    start(player, file);
    const std::vector<float> first = pull(mixer(), rate() / 4);

    pull(mixer(), rate()); // past the end of the one-second tone
    QVERIFY(player.isOpen());
    QVERIFY(player.isAtEnd());
    QVERIFY(!player.isPlaying());
    QCOMPARE(peak(pull(mixer(), kBlock)), 0.0f);

    player.Play();
    QVERIFY(!player.isAtEnd());
    QVERIFY(player.isPlaying());
    const std::vector<float> again = pull(mixer(), rate() / 4);
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (std::fabs(first[i] - again[i]) > 1e-5f)
            QFAIL(qPrintable(QString("sample %1 differs after the rewind").arg(i)));
    }
}

// Play at the end goes back to the start of the file as it was opened; when it has been written
// over since, the old format would read the new bytes as noise: the player stays at its end
// (the window opens the file anew on a press, and plays it as it now is).
void TestPlayback::playAtTheEndOfAFileChangedSinceStaysSilent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("changes.wav");
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), path));
    TMediaPlayer player(m_engine);
    player.setFileName(path);
    player.Open();
    player.Play();
    pull(mixer(), rate() * 5 / 4); // past the end of the one-second tone
    QVERIFY(player.isAtEnd());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray noise(int(file.size()), Qt::Uninitialized);
    quint32 state = 7;
    for (char &byte : noise)
        byte = char((state = state * 1664525u + 1013904223u) >> 24);
    QVERIFY(file.write(noise) == noise.size());
    file.close();

    player.Play();
    QCOMPARE(peak(pull(mixer(), rate() / 4)), 0.0f);
    QVERIFY(player.isAtEnd());
}

void TestPlayback::playWhilePlayingChangesNothing()
{
    TMediaPlayer reference(m_engine);
    start(reference, "tone440_s16.wav");
    const std::vector<float> straight = pull(mixer(), 8192);
    reference.Close();
    pullFade(mixer());

    TMediaPlayer player(m_engine);
    start(player, "tone440_s16.wav");
    std::vector<float> played = pull(mixer(), 4096);
    player.Play();
    const std::vector<float> rest = pull(mixer(), 4096);
    played.insert(played.end(), rest.begin(), rest.end());
    QVERIFY(played == straight);
}

void TestPlayback::closeOnAClosedPlayerDoesNothing()
{
    TMediaPlayer player(m_engine);
    player.Close();
    player.Play(); // nothing open: nothing happens
    QVERIFY(!player.isOpen());
    QVERIFY(!player.isPlaying());

    start(player, "tone440_s16.wav");
    player.Close();
    player.Close();
    QVERIFY(!player.isOpen());
    QCOMPARE(peak(pull(mixer(), kBlock)), 0.0f);
}

void TestPlayback::destroyingAPlayingPlayerSilencesIt()
{
    auto player = std::make_unique<TMediaPlayer>(m_engine);
    start(*player, "tone440_10s.wav");
    QCOMPARE_GT(peak(pull(mixer(), 4096)), 0.4f);
    player.reset();
    pullFade(mixer());
    QCOMPARE(peak(pull(mixer(), kBlock)), 0.0f);
}

void TestPlayback::openAndPlayEndsAsOpenDoes_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("a tone") << "tone440_10s.wav";
    QTest::newRow("a tone opened ahead") << "tone440.mp3";
    QTest::newRow("text") << "text.mp3";
    QTest::newRow("an empty file") << "empty.wav";
}

// The window's press: the file opens on another thread and plays as Open() and Play() would have
// it play, or the failure comes back with the sentence Open() throws.
void TestPlayback::openAndPlayEndsAsOpenDoes()
{
    QFETCH(QString, file);
    QString expectedError;
    {
        TMediaPlayer reference(m_engine);
        reference.setFileName(fixture(file));
        try {
            reference.Open();
        } catch (const EMCIDeviceError &error) {
            expectedError = QString::fromUtf8(error.what());
        }
    }
    pullFade(mixer());
    if (file.endsWith(".mp3") && expectedError.isEmpty()) {
        m_engine.starts().openAhead(fixture(file));
        QTRY_VERIFY(m_engine.starts().isReady(fixture(file)));
    }

    TMediaPlayer player(m_engine);
    QStringList failures;
    connect(&player, &TMediaPlayer::OpenFailed, this, [&](const QString &message) { failures << message; });
    player.setFileName(fixture(file));
    player.OpenAndPlay();
    QTRY_VERIFY2(!player.isOpening(), "the file was still opening");
    if (!expectedError.isEmpty()) {
        QCOMPARE(failures, QStringList{expectedError});
        QVERIFY(!player.isOpen());
        return;
    }
    QCOMPARE(failures, QStringList());
    QVERIFY(player.isPlaying());
    const std::vector<float> sound = channel(pull(mixer(), rate() / 4), 0, 0);
    QCOMPARE_GT(peak(sound), 0.4f);
    QCOMPARE_LE(std::fabs(frequency(sound, rate()) - 440.0), 2.0);
}

// A press given up while its file opens (STOP, another press, the window closing) never sounds,
// whenever the open ends.
void TestPlayback::anOpenGivenUpNeverSounds()
{
    TMediaPlayer player(m_engine);
    QStringList failures;
    connect(&player, &TMediaPlayer::OpenFailed, this, [&](const QString &message) { failures << message; });
    for (int i = 0; i < 20; ++i) {
        player.setFileName(fixture("tone440_10s.wav"));
        player.OpenAndPlay();
        player.Close();
    }
    QTRY_COMPARE(TMediaPlayer::openingThreads(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!player.isOpen() && !player.isOpening());
    QCOMPARE(peak(pull(mixer(), kBlock)), 0.0f);
    QCOMPARE(failures, QStringList());
}

// A start whose output keeps more queued than it holds is decoded further at the press, but not
// for a press given up meanwhile: its file may be the one that stopped answering.
void TestPlayback::aStartIsToppedUpOnlyWhileItsPressIsWanted()
{
    Playback::Start start = Playback::openStart(fixture("tone440_10s.wav"), rate(), 0, nullptr);
    const int held = start.voice->ring().queuedFrames();
    const int queue = held + rate() / 10; // the output's queue grew since the start was made
    const std::atomic<bool> givenUp{true}, wanted{false};
    Playback::topUp(start, queue, &givenUp);
    QCOMPARE(start.voice->ring().queuedFrames(), held);
    Playback::topUp(start, queue, &wanted);
    QCOMPARE_GT(start.voice->ring().queuedFrames(), held);
}

// A sound closed at whatever moment its decoding thread is at (starting, decoding, or waiting
// once its short file is all queued) lets that thread end: none waits for good on a wake-up it
// missed, holding its decoder and its open file.
void TestPlayback::everyDecodingThreadEnds()
{
    constexpr int kSounds = 6000;
    QTemporaryDir dir;
    const QString path = dir.filePath("short.wav");
    std::vector<qint16> samples(std::size_t(rate()) / 50);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qint16(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate())));
    QVERIFY(wavfile::writePcm16(path, samples, 1, rate()));
    QTRY_COMPARE(Playback::runningThreads(), 0); // those of earlier tests

    for (int i = 0; i < kSounds; ++i) {
        auto playback = std::make_unique<Playback>(Playback::openStart(path, rate(), 0, nullptr), mixer());
        playback->play();
        // Closed a little later each time, across the moment its thread starts to wait.
        std::atomic<int> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < (i % 200) * 200) {
        }
        playback.reset();
    }
    QTRY_COMPARE_WITH_TIMEOUT(Playback::runningThreads(), 0, 20000);
}

void TestPlayback::filesAreClosedOffTheWindowsThread_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("a sound closed while it plays") << 0;
    QTest::newRow("starts opened ahead let go of") << 1;
    QTest::newRow("a press on a start opened ahead, given up at once") << 2;
}

// What the window lets go of (a sound, the starts opened ahead, a press on its way) is closed on
// another thread: closing a file waits for its storage, which may have stopped answering.
void TestPlayback::filesAreClosedOffTheWindowsThread()
{
    QFETCH(int, way);
    QTemporaryDir dir;
    // Longer than a file read whole when it opens: this one stays open while it plays.
    QVERIFY(wavfile::writeTone(dir.filePath("watched.wav"), 440, 30, 0.5));
    const QString path = QFileInfo(dir.filePath("watched.wav")).canonicalFilePath();
    // Never freed, not even at the end: a decoding thread may still be closing another file, and
    // reading the name it compares with, as the process ends.
    static auto *const watchedNames = new std::deque<QByteArray>;
    watchedNames->push_back(QFile::encodeName(path));
    g_watchedClosesOnMainThread = 0;
    g_watchedFile = watchedNames->back().constData();
    const auto stopWatching = qScopeGuard([] { g_watchedFile = nullptr; });

    TMediaPlayer player(m_engine);
    player.setFileName(path);
    if (way == 0) {
        player.Open();
        player.Play();
        pull(mixer(), kBlock);
        player.Close();
    } else {
        m_engine.starts().openAhead(path);
        QTRY_VERIFY(m_engine.starts().isReady(path));
        if (way == 1) {
            m_engine.starts().clear();
        } else {
            player.OpenAndPlay();
            player.Close();
        }
    }
    QTRY_VERIFY2(!watchedFileIsOpen(), "the file was still open");
    QCOMPARE(g_watchedClosesOnMainThread.load(), 0);
}

QTEST_GUILESS_MAIN(TestPlayback)
#include "tst_playback.moc"
