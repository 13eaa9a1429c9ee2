// Files that cannot be played: Open throws EMCIDeviceError with a text a user understands,
// holds nothing afterwards, never blocks; damaged files play what can be played.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "fixtures.h"
#include "mixer.h"
#include "mixerpuller.h"
#include "processstatus.h"
#include "soundmeasure.h"
#include "stalledstorage.h"
#include "tmediaplayer.h"
#include "wavfile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fstream>
#include <limits>
#include <new>
#include <numbers>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

using namespace mixerpull;
using namespace soundmeasure;
using testsupport::fixture;

// The test starts the stalling storage's process while its own threads run; the child runs a new
// program at once. ThreadSanitizer would stop the test at such a fork.
extern "C" __attribute__((used)) const char *__tsan_default_options()
{
    return "die_after_fork=0";
}

namespace {

using wavfile::le32;

// A WAV of 16-bit PCM with the given channels and no speaker mask, channel c carrying a sine of
// amplitude 0.5 at frequencies[c].
bool writeChannelsWav(const QString &path, const std::vector<double> &frequencies, int rate, double seconds)
{
    const int channels = int(frequencies.size());
    const int frames = int(seconds * rate);
    std::vector<qint16> samples(std::size_t(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(i) * channels + c] = qint16(std::lround(16384 * std::sin(2 * std::numbers::pi * frequencies[c] * i / rate)));
    }
    return wavfile::writePcm16(path, samples, channels, rate);
}

// A player whose opening fails the way the system can fail it, not with EMCIDeviceError.
class FailingPlayer : public TMediaPlayer
{
public:
    using TMediaPlayer::TMediaPlayer;
    std::function<void()> fail;

protected:
    void OpenFile() override { fail(); }
};

} // namespace

class TestOpenErrors : public QObject
{
    Q_OBJECT

private:
    AudioEngine m_engine{AudioEngine::Mode::Pull};
    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    // What a test closed last fades out before the next test listens.
    void cleanup() { pullFade(m_engine.mixer()); }
    void badFileThrowsAndHoldsNothing_data();
    void badFileThrowsAndHoldsNothing();
    void soundFormatsPlayWhateverTheirName_data();
    void soundFormatsPlayWhateverTheirName();
    void damagedFilePlaysWhatItCan_data();
    void damagedFilePlaysWhatItCan();
    void wavPaddedWithZerosPlaysAndCloses();
    void wavWithNoSamplesOpensAndPlaysNothing();
    void nonFiniteSamplesBecomeSilence();
    void manyChannelsAllSoundWithinFullScale_data();
    void manyChannelsAllSoundWithinFullScale();
    void largeChunkBeforeTheFormatIsSteppedOver_data();
    void largeChunkBeforeTheFormatIsSteppedOver();
    void impossibleRatesAreRefusedCheaply_data();
    void impossibleRatesAreRefusedCheaply();
    void otherFailuresOfOpenBecomeDeviceErrors_data();
    void otherFailuresOfOpenBecomeDeviceErrors();
    void aFileThatStoppedAnsweringKeepsOneThreadWaiting();
};

void TestOpenErrors::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir("folder.wav"));
    QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath("fifo.wav")).constData(), 0600) == 0);
    QVERIFY(QFile::link("/dev/zero", m_dir.filePath("device.wav")));
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), m_dir.filePath("locked.wav")));
    QVERIFY(::chmod(QFile::encodeName(m_dir.filePath("locked.wav")).constData(), 0) == 0);

    // Text files that FFmpeg reads as lists of other files: opening them would open what they
    // name (a FIFO blocks for good; a sound plays that nobody pressed).
    const QByteArray tone = QFile::encodeName(fixture("tone440_s16.wav"));
    QVERIFY(wavfile::writeFile(m_dir.filePath("names a fifo.wav"), "ffconcat version 1.0\nfile 'fifo.wav'\n"));
    QVERIFY(wavfile::writeFile(m_dir.filePath("concat.wma"), "ffconcat version 1.0\nfile '" + tone + "'\n"));
    QVERIFY(wavfile::writeFile(m_dir.filePath("playlist.mp3"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + tone
                                                          + "\n#EXT-X-ENDLIST\n"));
    QVERIFY(wavfile::writeFile(m_dir.filePath("manifest.wav"),
                      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                      "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
                      "mediaPresentationDuration=\"PT1S\"><Period><AdaptationSet mimeType=\"audio/wav\">"
                      "<Representation id=\"1\" bandwidth=\"705600\"><BaseURL>"
                      + tone + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n"));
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
    QTest::newRow("absurd header") << fixture("absurd.wav") << "has 65535 channels, more than can be played";
    QTest::newRow("concat list naming a FIFO") << tmp + "names a fifo.wav" << "is a list of other files";
    QTest::newRow("concat list naming a sound") << tmp + "concat.wma" << "is a list of other files";
    QTest::newRow("HLS playlist") << tmp + "playlist.mp3" << "is a list of other files";
    QTest::newRow("DASH manifest") << tmp + "manifest.wav" << "is a list of other files";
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
    pullFade(m_engine.mixer()); // the sound the failed Open closed
    QCOMPARE(peak(pull(m_engine.mixer(), kBlock)), 0.0f);

    // And the player works as before.
    player.setFileName(fixture("tone440_s16.wav"));
    player.Open();
    player.Play();
    QCOMPARE_GT(peak(pull(m_engine.mixer(), 4096)), 0.4f);
}

// Lists of other files are refused; every format that holds its sound itself is played,
// whatever the file's name says.
void TestOpenErrors::soundFormatsPlayWhateverTheirName_data()
{
    QTest::addColumn<QString>("file");
    for (const char *file : {"tone440.wma", "tone440.mp3", "mp3_named.wav", "vorbis_named.wma", "opus_named.wma",
                             "m4a_named.wma", "flac_named.wav", "aiff_named.wav", "mka_named.mp3", "ac3_named.wav"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void TestOpenErrors::soundFormatsPlayWhateverTheirName()
{
    QFETCH(QString, file);
    TMediaPlayer player(m_engine);
    player.setFileName(fixture(file));
    player.Open();
    player.Play();
    const int rate = m_engine.sampleRate();
    const std::vector<float> left = channel(pull(m_engine.mixer(), rate / 2), 0, rate / 10);
    QCOMPARE_LE(std::fabs(frequency(left, rate) - 440.0), 3.0);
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

// A WAV whose header is sound but that holds no samples opens; Play plays nothing, as often
// as it is pressed.
void TestOpenErrors::wavWithNoSamplesOpensAndPlaysNothing()
{
    const QString empty = m_dir.filePath("no samples.wav");
    QVERIFY(wavfile::writeFloat(empty, {}, 1, 44100));
    QCOMPARE(QFileInfo(empty).size(), 44);

    TMediaPlayer player(m_engine);
    player.setFileName(empty);
    player.Open();
    QVERIFY(player.isOpen());
    for (int press = 0; press < 2; ++press) {
        player.Play();
        QCOMPARE(peak(pull(m_engine.mixer(), kBlock * 4, 0)), 0.0f);
        QVERIFY(player.isAtEnd());
        QVERIFY(!player.isPlaying());
    }
}

// NaN and infinite samples in a float file come out as silence: the mix stays finite, and the
// other sounds in it are heard as they are.
void TestOpenErrors::nonFiniteSamplesBecomeSilence()
{
    constexpr int kRate = 44100;
    constexpr double kAmplitude = 0.25;
    std::vector<float> samples(kRate);
    for (int i = 0; i < kRate; ++i)
        samples[i] = float(kAmplitude * std::sin(2 * std::numbers::pi * 440 * i / kRate));
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (int i = 1000; i < kRate; i += 1000)
        samples[i] = (i / 1000) % 3 == 0 ? kNaN : ((i / 1000) % 3 == 1 ? kInf : -kInf);
    std::fill(samples.begin() + 20000, samples.begin() + 20100, kNaN); // a damaged stretch
    const QString damaged = m_dir.filePath("damaged float.wav");
    QVERIFY(wavfile::writeFloat(damaged, samples, 1, 44100));

    TMediaPlayer other(m_engine);
    other.setFileName(fixture("tone1000.wav")); // amplitude 0.5
    other.Open();
    TMediaPlayer player(m_engine);
    player.setFileName(damaged);
    player.Open();
    other.Play();
    player.Play();
    const int rate = m_engine.sampleRate();
    const std::vector<float> mix = pull(m_engine.mixer(), rate * 9 / 10);

    int nonFinite = 0;
    for (float sample : mix)
        nonFinite += std::isfinite(sample) ? 0 : 1;
    QCOMPARE(nonFinite, 0);
    // Two tones of 0.5 and 0.25 never reach more than 0.75 together; a damaged sample that got
    // through would show as a full-scale click.
    QCOMPARE_LE(peak(mix), 0.8f);
    const std::vector<float> left = channel(mix, 0, rate / 10);
    QCOMPARE_GE(amplitudeAt(left, 1000, rate), 0.45);
    QCOMPARE_GE(amplitudeAt(left, 440, rate), 0.2);
}

// A WAV with more channels than it names speakers for plays, every channel of it is heard, and
// the downmix of channels that are all loud at once stays within full scale rather than being
// clipped by the mixer.
void TestOpenErrors::manyChannelsAllSoundWithinFullScale_data()
{
    QTest::addColumn<int>("channels");
    for (int channels : {3, 9, 10, 16, 24, 32})
        QTest::newRow(qPrintable(QString::number(channels) + " channels")) << channels;
}

void TestOpenErrors::manyChannelsAllSoundWithinFullScale()
{
    QFETCH(int, channels);
    // A tone of its own in each channel, 100 Hz apart: over the half second analysed below each
    // makes whole cycles, so one does not leak into another's measure.
    std::vector<double> frequencies;
    for (int c = 0; c < channels; ++c)
        frequencies.push_back(300.0 + 100.0 * c);
    const QString path = m_dir.filePath(QString("%1 channels.wav").arg(channels));
    QVERIFY(writeChannelsWav(path, frequencies, 48000, 1.0));

    TMediaPlayer player(m_engine);
    player.setFileName(path);
    player.Open();
    player.Play();
    const int rate = m_engine.sampleRate();
    const std::vector<float> out = pull(m_engine.mixer(), rate * 6 / 10);

    // Each channel's tone has amplitude 0.5 and the matrix adds to at most 1 per side.
    QCOMPARE_LE(peak(out), 0.5f + 1e-3f);
    const std::vector<float> left = channel(out, 0, rate / 10);
    const std::vector<float> right = channel(out, 1, rate / 10);
    for (double hz : frequencies) {
        // Quieter the more channels share a side, but there: at 32 channels about -30 dB.
        const double level = std::max(amplitudeAt(left, hz, rate), amplitudeAt(right, hz, rate));
        QVERIFY2(level > 0.01, qPrintable(QString("%1 Hz at %2").arg(hz).arg(level)));
    }
}

// WAV files may carry chunks of any size before their format (cue lists, padding left for
// later edits): opening steps over them instead of reading them, whatever their size.
void TestOpenErrors::largeChunkBeforeTheFormatIsSteppedOver_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("kind"); // the start of its content
    QTest::newRow("70 MB JUNK") << QByteArray("JUNK") << QByteArray(4, '\0');
    QTest::newRow("70 MB LIST of cue labels") << QByteArray("LIST") << QByteArray("adtl");
    // Text that FFmpeg would keep in memory: one comment of all but 12 bytes of the chunk.
    QTest::newRow("70 MB LIST of text") << QByteArray("LIST") << "INFOICMT" + le32((70u << 20) - 12);
    QTest::newRow("1 GB JUNK") << QByteArray("JUNK") << QByteArray(4, '\0');
}

void TestOpenErrors::largeChunkBeforeTheFormatIsSteppedOver()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, kind);
    const qint64 size = QString(QTest::currentDataTag()).startsWith("1 GB") ? qint64(1) << 30 : qint64(70) << 20;

    QFile tone(fixture("tone440_s16.wav"));
    QVERIFY(tone.open(QIODevice::ReadOnly));
    const QByteArray formatAndData = tone.readAll().mid(12); // its fmt and data chunks
    const QString path = m_dir.filePath("large chunk first.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("RIFF" + le32(quint32(4 + 8 + size + formatAndData.size())) + "WAVE" + chunk
                       + le32(quint32(size)) + kind) > 0);
    // The rest of the chunk is a hole: zeros that take no disk space.
    QVERIFY(file.seek(20 + size));
    QVERIFY(file.write(formatAndData) == formatAndData.size());
    file.close();

    const long peakBefore = processstatus::peakResidentKb();
    TMediaPlayer player(m_engine);
    player.setFileName(path);
    player.Open();
    player.Play();
    const int rate = m_engine.sampleRate();
    const std::vector<float> left = channel(pull(m_engine.mixer(), rate / 2), 0, rate / 10);
    QCOMPARE_LE(std::fabs(frequency(left, rate) - 440.0), 2.0);
    QCOMPARE_GE(amplitudeAt(left, 440, rate), 0.45);
    QCOMPARE_LT(processstatus::peakResidentKb() - peakBefore, 16 * 1024);

    // Played to its end, it starts again from the start of the sound.
    pull(m_engine.mixer(), rate);
    QVERIFY(player.isAtEnd());
    player.Play();
    const std::vector<float> again = channel(pull(m_engine.mixer(), rate / 2), 0, rate / 10);
    QCOMPARE_GE(amplitudeAt(again, 440, rate), 0.45);
}

// Rates no sound card plays are refused at Open with a text that says so, before a resampler is
// built for them: for rates in the gigahertz, with few factors in common with the output's,
// that filter takes a minute and more than a gigabyte.
void TestOpenErrors::impossibleRatesAreRefusedCheaply_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("data");
    auto noise = [](int bytes) {
        QByteArray data(bytes, Qt::Uninitialized);
        quint32 state = 1;
        for (char &byte : data)
            byte = char((state = state * 1664525u + 1013904223u) >> 24);
        return data;
    };
    QTest::newRow("PCM, 1.35 GHz") << wavfile::formatChunk(wavfile::Encoding::Pcm, 1, 1'350'000'150, 16) << noise(219);
    QTest::newRow("extensible, 1.64 GHz") << wavfile::formatChunk(wavfile::Encoding::Extensible, 2, 1'640'000'550, 16, 0x3) << noise(24000);
    QTest::newRow("PCM, 1 Hz") << wavfile::formatChunk(wavfile::Encoding::Pcm, 2, 1, 16) << noise(65536);
}

void TestOpenErrors::impossibleRatesAreRefusedCheaply()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, data);
    const QString path = m_dir.filePath("impossible rate.wav");
    QVERIFY(wavfile::writeFile(path, wavfile::riff(format + wavfile::chunk("data", data))));

    const long peakBefore = processstatus::peakResidentKb();
    TMediaPlayer player(m_engine);
    player.setFileName(path);
    try {
        player.Open();
        player.Play();
        QFAIL("Open did not throw");
    } catch (const EMCIDeviceError &error) {
        const QString what = QString::fromUtf8(error.what());
        QVERIFY2(what.contains("that no sound card plays"), qPrintable(what));
    }
    QVERIFY(!player.isOpen());
    QCOMPARE_LT(processstatus::peakResidentKb() - peakBefore, 16 * 1024);
}

void TestOpenErrors::otherFailuresOfOpenBecomeDeviceErrors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("out of memory") << 0 << "There is not enough memory to open";
    QTest::newRow("no thread") << 1 << "The system could not provide what playing";
    QTest::newRow("anything else") << 2 << "could not be opened (broken promise)";
}

// Memory and thread creation fail with their own exceptions; Open hands the window an
// EMCIDeviceError whose text names the file, and holds nothing afterwards.
void TestOpenErrors::otherFailuresOfOpenBecomeDeviceErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    FailingPlayer player(m_engine);
    player.fail = [kind] {
        if (kind == 0)
            throw std::bad_alloc();
        if (kind == 1)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        throw std::logic_error("broken promise");
    };
    const QString path = fixture("tone440_s16.wav");
    player.setFileName(path);
    try {
        player.Open();
        QFAIL("Open did not throw");
    } catch (const EMCIDeviceError &error) {
        const QString what = QString::fromUtf8(error.what());
        QVERIFY2(what.contains(text), qPrintable(what));
        QVERIFY2(what.contains("\"" + path + "\""), qPrintable(what));
    } catch (...) {
        QFAIL("Open threw something other than EMCIDeviceError");
    }
    QVERIFY(!player.isOpen());
}

// A file whose storage stopped answering keeps one opening thread waiting, not one a press: while
// the thread of a press given up on it is still in its read, another press on it is refused at
// once with the same sentence. Once the storage answers, the file plays again.
void TestOpenErrors::aFileThatStoppedAnsweringKeepsOneThreadWaiting()
{
    QTemporaryDir source, mountpoint;
    QVERIFY(source.isValid() && mountpoint.isValid());
    QVERIFY(QFile::copy(fixture("tone440_s16.wav"), source.filePath("stuck.wav")));
    StalledStorage storage;
    QVERIFY(storage.mount(source.path(), mountpoint.path(), m_dir.filePath("stall-pattern")));
    QVERIFY(storage.stall("stuck.wav"));
    const int threadsBefore = TMediaPlayer::openingThreads();

    TMediaPlayer player(m_engine);
    QSignalSpy failures(&player, &TMediaPlayer::OpenFailed);
    player.setFileName(mountpoint.filePath("stuck.wav"));
    player.OpenAndPlay();
    QVERIFY(storage.waitUntilHeld("stuck.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000); // the press was given up
    const QString sentence = failures.at(0).at(0).toString();
    QVERIFY2(sentence.contains("does not answer"), qPrintable(sentence));

    player.OpenAndPlay();
    QCOMPARE(failures.size(), 2); // within the call
    QCOMPARE(failures.at(1).at(0).toString(), sentence);
    QVERIFY(!player.isOpening());
    QCOMPARE(TMediaPlayer::openingThreads(), threadsBefore + 1);

    QVERIFY(storage.resume());
    QTRY_COMPARE(TMediaPlayer::openingThreads(), threadsBefore);
    player.OpenAndPlay();
    QTRY_VERIFY(!player.isOpening());
    QVERIFY(player.isPlaying());
    QCOMPARE(failures.size(), 2);
}

QTEST_GUILESS_MAIN(TestOpenErrors)
#include "tst_openerrors.moc"
