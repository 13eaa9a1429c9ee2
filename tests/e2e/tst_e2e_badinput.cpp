// Every file the lists can offer, pressed with the mouse in the real window: it plays, or the
// error box says why with a text, the label shows its name and the column stays silent. None
// crashes, hangs or costs memory to speak of (leaks: the sanitizer build). The folder read itself
// survives odd entries. A file that changes while it plays never turns into noise.
#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "filenames.h"
#include "mixer.h"
#include "mixerpuller.h"
#include "processstatus.h"
#include "recordingapplication.h"
#include "soundmeasure.h"
#include "tapplication.h"
#include "utility.h"
#include "voice.h"
#include "waitfor.h"
#include "watchdog.h"
#include "wavfile.h"
#include "windowfixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <optional>
#include <random>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kHugeBytes = 4LL * 1024 * 1024 * 1024;
// A press that keeps the window frozen this long is taken for a hang (an open takes well under
// a second, even in the sanitizer build).
constexpr int kStuckSeconds = 20;

RecordingApplication *app() { return RecordingApplication::instance(); }

using wavfile::le16;
using wavfile::le32;

// A 4 GB file of 16-bit stereo silence: a WAV header whose sound takes dataBytes, the rest of
// the file made up to 4 GB without filling the disk (it reads as zeros).
bool writeHugeSilentWav(const QString &path, quint32 dataBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray header = "RIFF" + le32(quint32(kHugeBytes - 8)) + "WAVE"
                              + wavfile::formatChunk(wavfile::Encoding::Pcm, 2, 44100, 16) + "data" + le32(dataBytes);
    return file.write(header) == header.size() && file.resize(kHugeBytes);
}

// A WAV of the 440 Hz tone whose format chunk comes after a LIST chunk of 70 MB (a hole: it
// takes no disk space).
bool writeWavWithLargeListFirst(const QString &path, const QString &tone)
{
    constexpr qint64 kListBytes = 70LL * 1024 * 1024;
    QFile source(tone);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray formatAndData = source.readAll().mid(12);
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write("RIFF" + le32(quint32(12 + kListBytes + formatAndData.size())) + "WAVELIST" + le32(quint32(kListBytes))
                      + "adtl") == 24
        && file.seek(20 + kListBytes) && file.write(formatAndData) == formatAndData.size();
}

// A WAV of 8-bit silence at 1 kHz whose header asks for blocks of 65535 bytes: 65535 samples a
// packet, over three million frames at the output's rate.
bool writeWavWithHugeBlocks(const QString &path)
{
    const QByteArray data(1 << 20, char(0x80));
    // On purpose: blocks of 65535 bytes where 8-bit mono needs one, and the byte rate to match.
    const QByteArray format = le16(quint16(wavfile::Encoding::Pcm)) + le16(1) + le32(1000) + le32(1000 * 65535)
                              + le16(65535) + le16(8);
    return wavfile::writeFile(path, wavfile::riff(wavfile::chunk("fmt ", format) + wavfile::chunk("data", data)));
}

// How long the decoding threads may take to queue what a pull asks for before the test gives
// up: far more than it takes.
constexpr int kQueueMs = 10000;
const QByteArray kNotQueued = testsupport::gaveUpWaiting(kQueueMs, "the playing sounds to queue what was pulled");

// Pulls frames from the mixer as a device would, each block once the playing sounds have it
// queued (or are over), so that the decoding threads' pace cannot leave gaps. Nothing if what
// was asked for was not queued within kQueueMs.
std::optional<std::vector<float>> render(Mixer &mixer, int frames)
{
    mixerpull::Pulled pulled = mixerpull::pullQueued(mixer, frames, kQueueMs);
    if (!pulled.queued)
        return std::nullopt;
    return std::move(pulled.frames);
}

enum class Outcome { Plays, Error, Either };

// How a file is changed while it plays: bytes written over it in place, another file copied over
// it (cut to nothing, then written, as cp does), another file renamed over its name.
enum class Change { RandomBytes, CopyOver, RenameOver };

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Change)

class E2eBadInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void everyListedFilePlaysOrSaysWhy_data();
    void everyListedFilePlaysOrSaysWhy();
    void folderReadSurvivesOddEntries();
    void fileChangedWhilePlayingNeverTurnsIntoNoise_data();
    void fileChangedWhilePlayingNeverTurnsIntoNoise();
    void hugeFilePaddedWithZerosDoesNotFreeze();

private:
    WindowFixture m_fixture;
};

void E2eBadInput::initTestCase()
{
    QVERIFY2(m_fixture.makeFolder({"empty.wav", "text.mp3", "header_only.wav", "truncated.wav", "truncated.mp3",
                                   "random.wma", "absurd.wav", "mp3_named.wav", "tone440_10ch.wav", "tone440_24ch.wav",
                                   "pcm-rate-1350mhz.wav", "extensible-rate-1640mhz.wav"}),
             m_fixture.error());
    const QDir fixtures(QStringLiteral(ZIRVEL_FIXTURES_DIR));
    QVERIFY(QFile::copy(fixtures.filePath("text.mp3"), m_fixture.filePath("mp3 holding text.wma")));
    QVERIFY(writeWavWithLargeListFirst(m_fixture.filePath("large list first.wav"), fixtures.filePath("tone440_s16.wav")));
    QVERIFY(writeWavWithHugeBlocks(m_fixture.filePath("huge blocks.wav")));
    // Two copies of a long tone: one to change while it plays, one to hear as it was.
    QVERIFY(QFile::copy(fixtures.filePath("tone440_10s.wav"), m_fixture.filePath("changing.wav")));
    QVERIFY(QFile::copy(fixtures.filePath("tone440_10s.wav"), m_fixture.filePath("unchanged.wav")));
    for (const char *name : {"huge zeros.wav", "huge zeros.mp3"}) {
        QFile huge(m_fixture.filePath(name));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(kHugeBytes));
    }
    QVERIFY(writeHugeSilentWav(m_fixture.filePath("huge silence.wav"), quint32(kHugeBytes - 44)));
    // Its sound ends half-way, and 2 GB of zeros follow where more parts of the file could be.
    QVERIFY(writeHugeSilentWav(m_fixture.filePath("huge padded.wav"), quint32(kHugeBytes / 2)));
    // Text that FFmpeg reads as a list of other files: a FIFO beside it would block the open
    // for good, and a listed sound would play without being pressed.
    QVERIFY(::mkfifo(QFile::encodeName(m_fixture.filePath("pipe.wav")).constData(), 0600) == 0);
    for (const auto &[name, text] : {std::pair{"list naming a fifo.wav", QByteArray("ffconcat version 1.0\nfile 'pipe.wav'\n")},
                                     {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nLOUD.WAV\n#EXT-X-ENDLIST\n"}}) {
        QFile list(m_fixture.filePath(name));
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write(text) == text.size());
    }
    // A Latin-1 name, as from an old archive: its bytes are not UTF-8.
    QVERIFY(QFile::copy(fixtures.filePath("tone440_s16.wav"), m_fixture.filePath("latin1")));
    QVERIFY(::rename(QFile::encodeName(m_fixture.filePath("latin1")).constData(),
                     (QFile::encodeName(m_fixture.folder()) + "/caf\xe9.wav").constData()) == 0);
    for (const QString &name : {QStringLiteral("ünïcødé ☃ 音.wav"), QStringLiteral("a&b && c.wav"),
                                QStringLiteral("<b>not bold<br>.wav"), QStringLiteral("say \"hi\" it's.mp3"),
                                QStringLiteral("  spaces  around  .wav"), QStringLiteral("LOUD.WAV")}) {
        const QString source = fixtures.filePath(name.endsWith(".mp3") ? "tone440.mp3" : "tone440_s16.wav");
        QVERIFY2(QFile::copy(source, m_fixture.filePath(name)), qPrintable(name));
    }

    QVERIFY2(m_fixture.showWindow(), m_fixture.error());
}

void E2eBadInput::cleanupTestCase()
{
    m_fixture.closeWindow();
    // QTemporaryDir cannot name it to remove it.
    ::unlink((QFile::encodeName(m_fixture.folder()) + "/caf\xe9.wav").constData());
}

// A case that failed half-way leaves no sound playing into the next.
void E2eBadInput::cleanup()
{
    m_fixture.window()->Button1Click();
    m_fixture.window()->Button2Click();
    m_fixture.window()->Button3Click();
    m_fixture.window()->Button4Click();
}

void E2eBadInput::everyListedFilePlaysOrSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("empty") << "empty.wav" << Outcome::Error;
    QTest::newRow("text") << "text.mp3" << Outcome::Error;
    QTest::newRow("text behind a .wma name") << "mp3 holding text.wma" << Outcome::Error;
    QTest::newRow("header only") << "header_only.wav" << Outcome::Error;
    QTest::newRow("absurd header") << "absurd.wav" << Outcome::Error;
    QTest::newRow("random bytes") << "random.wma" << Outcome::Error; // made with a fixed seed
    QTest::newRow("truncated wav") << "truncated.wav" << Outcome::Plays;
    QTest::newRow("truncated mp3") << "truncated.mp3" << Outcome::Plays;
    QTest::newRow("mp3 behind a .wav name") << "mp3_named.wav" << Outcome::Plays;
    QTest::newRow("4 GB of zeros, wav") << "huge zeros.wav" << Outcome::Error;
    QTest::newRow("4 GB of zeros, mp3") << "huge zeros.mp3" << Outcome::Either;
    QTest::newRow("4 GB of silence") << "huge silence.wav" << Outcome::Plays;
    QTest::newRow("non-ASCII name") << "ünïcødé ☃ 音.wav" << Outcome::Plays;
    QTest::newRow("ampersands") << "a&b && c.wav" << Outcome::Plays;
    QTest::newRow("markup") << "<b>not bold<br>.wav" << Outcome::Plays;
    QTest::newRow("quotes") << "say \"hi\" it's.mp3" << Outcome::Plays;
    QTest::newRow("spaces") << "  spaces  around  .wav" << Outcome::Plays;
    QTest::newRow("upper-case extension") << "LOUD.WAV" << Outcome::Plays;
    QTest::newRow("concat list naming a FIFO") << "list naming a fifo.wav" << Outcome::Error;
    QTest::newRow("HLS playlist") << "playlist.mp3" << Outcome::Error;
    QTest::newRow("Latin-1 name") << FileNames::decode("caf\xe9.wav") << Outcome::Plays;
    QTest::newRow("10 channels, no speaker mask") << "tone440_10ch.wav" << Outcome::Plays;
    QTest::newRow("24 channels, no speaker mask") << "tone440_24ch.wav" << Outcome::Plays;
    QTest::newRow("70 MB LIST before the format") << "large list first.wav" << Outcome::Plays;
    QTest::newRow("blocks of 64 K samples at 1 kHz") << "huge blocks.wav" << Outcome::Plays;
    QTest::newRow("PCM claiming 1.35 GHz") << "pcm-rate-1350mhz.wav" << Outcome::Error;
    QTest::newRow("extensible claiming 1.64 GHz") << "extensible-rate-1640mhz.wav" << Outcome::Error;
}

void E2eBadInput::everyListedFilePlaysOrSaysWhy()
{
    QFETCH(QString, name);
    QFETCH(Outcome, outcome);
    Watchdog watchdog(kStuckSeconds);
    app()->shown.clear();

    const long peakBefore = processstatus::peakResidentKb();
    m_fixture.press(1, name);
    ++watchdog.step();
    // Whatever a file claims, a press costs no more than a few blocks of sound. Not yet so for
    // gigabytes of zeros behind an MP3 name: FFmpeg's MP3 reader keeps all it searched of them
    // (up to the opening's read limit) to be able to go back, over 100 MB for a few seconds.
    if (name != "huge zeros.mp3")
        QCOMPARE_LT(processstatus::peakResidentKb() - peakBefore, 32 * 1024);

    QCOMPARE(m_fixture.window()->Label1->Caption(), FileNames::readable(name));
    if (FileNames::encode(name) == "caf\xe9.wav")
        QCOMPARE(m_fixture.window()->Label1->Caption(), QStringLiteral("café.wav"));
    QCOMPARE(CurrentFile1, m_fixture.filePath(name));
    const bool errorShown = !app()->shown.isEmpty();
    if (errorShown) {
        QCOMPARE(app()->shown.size(), 1);
        const QString text = app()->shown.first();
        qInfo() << name << "->" << text;
        QVERIFY2(text.size() > 10, qPrintable(text));
        QVERIFY(!m_fixture.window()->MediaPlayer1->isOpen());
    } else {
        qInfo() << name << "-> plays";
        QVERIFY(m_fixture.window()->MediaPlayer1->isOpen());
    }
    if (outcome != Outcome::Either)
        QCOMPARE(errorShown, outcome == Outcome::Error);

    // What plays can be pulled from (at once, without waiting for the decoding), and stopped.
    // Every file here that plays holds a tone of amplitude 0.5, or silence, in however many
    // channels: nothing reaches full scale.
    QCOMPARE_LT(soundmeasure::peak(mixerpull::pull(m_fixture.engine().mixer(), 50 * 1024, 0)), 0.51f);
    m_fixture.window()->Button1Click();
    QVERIFY(!m_fixture.window()->MediaPlayer1->isOpen());
    mixerpull::pullFade(m_fixture.engine().mixer()); // the next case starts from silence
}

void E2eBadInput::folderReadSurvivesOddEntries()
{
    WindowFixture odd;
    QVERIFY2(odd.makeFolder({}), odd.error());
    const QDir dir(odd.folder());
    const QByteArray base = QFile::encodeName(odd.folder()) + '/';
    QVERIFY(QFile::copy(QStringLiteral(ZIRVEL_FIXTURES_DIR "/tone440_s16.wav"), dir.filePath("good.wav")));
    QVERIFY(QFile::copy(dir.filePath("good.wav"), dir.filePath("locked.wav")));
    QVERIFY(::chmod((base + "locked.wav").constData(), 0) == 0);
    // A name that is not valid UTF-8.
    QVERIFY(::link((base + "good.wav").constData(), (base + "bad\xff\xfe name.wav").constData()) == 0);
    QVERIFY(::symlink("nowhere.wav", (base + "dangling.wav").constData()) == 0);
    QVERIFY(::symlink("loop.wav", (base + "loop.wav").constData()) == 0);
    QVERIFY(::symlink("good.wav", (base + "link to good.wav").constData()) == 0);
    QVERIFY(::mkfifo((base + "fifo.wav").constData(), 0600) == 0);
    QVERIFY(dir.mkdir("folder.wav"));
    QVERIFY(dir.mkdir("shut"));
    QVERIFY(QFile::copy(dir.filePath("good.wav"), dir.filePath("shut/inside.wav")));
    QVERIFY(::chmod((base + "shut").constData(), 0) == 0);

    Watchdog watchdog(kStuckSeconds);
    QVERIFY2(odd.showWindow(), odd.error());
    TForm1 &form = *odd.window();
    ++watchdog.step();

    const QStringList listed = form.VL2->Items();
    qInfo() << "listed:" << listed;
    QVERIFY(listed.contains("good.wav"));
    QVERIFY(listed.contains("locked.wav"));
    for (const char *never : {"fifo.wav", "folder.wav", "shut", "inside.wav"})
        QVERIFY2(!listed.contains(never), never);

    // Every entry it did list plays or says why, and nothing hangs.
    for (const QString &name : listed) {
        app()->shown.clear();
        odd.press(2, name);
        ++watchdog.step();
        qInfo() << name << "->" << (app()->shown.isEmpty() ? QStringLiteral("plays") : app()->shown.join(" | "));
        QVERIFY(app()->shown.isEmpty() == form.MediaPlayer2->isOpen());
        // The name that is not UTF-8 keeps its bytes: the file is found and plays.
        if (FileNames::encode(name) == "bad\xff\xfe name.wav")
            QVERIFY(form.MediaPlayer2->isOpen());
        form.Button2Click();
    }
    QVERIFY(::chmod((base + "shut").constData(), 0700) == 0);
    QVERIFY(::unlink((base + "bad\xff\xfe name.wav").constData()) == 0); // QTemporaryDir cannot name it
    odd.closeWindow();
    QVERIFY(QDir::setCurrent(m_fixture.folder()));
}

void E2eBadInput::fileChangedWhilePlayingNeverTurnsIntoNoise_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("replacement"); // a fixture, or empty for random bytes
    QTest::addColumn<Outcome>("pressedAgain");
    QTest::newRow("random bytes written over it") << Change::RandomBytes << QString() << Outcome::Error;
    QTest::newRow("an MP3 copied over it") << Change::CopyOver << "tone1000_10s.mp3" << Outcome::Plays;
    QTest::newRow("a float stereo WAV copied over it") << Change::CopyOver << "tone1000_stereo48k_f32.wav" << Outcome::Plays;
    QTest::newRow("another WAV renamed over it") << Change::RenameOver << "tone1000.wav" << Outcome::Plays;
}

// While a long tone plays, its file is changed. What comes out is the tone as the unchanged
// file gives it, sample for sample, up to where the sound ends, soon after the change: never the
// new bytes read in the old format. A press afterwards plays the file as it now is.
void E2eBadInput::fileChangedWhilePlayingNeverTurnsIntoNoise()
{
    QFETCH(Change, change);
    QFETCH(QString, replacement);
    QFETCH(Outcome, pressedAgain);
    Watchdog watchdog(kStuckSeconds);
    app()->shown.clear();
    const QDir fixtures(QStringLiteral(ZIRVEL_FIXTURES_DIR));
    const QString changing = m_fixture.filePath("changing.wav");
    QFile::remove(changing);
    QVERIFY(QFile::copy(fixtures.filePath("tone440_10s.wav"), changing));
    Mixer &mixer = m_fixture.engine().mixer();
    const int rate = m_fixture.engine().sampleRate();
    const int before = rate * 3 / 10;
    const int frames = rate * 2;

    m_fixture.press(2, "unchanged.wav");
    const auto tone = render(mixer, frames);
    QVERIFY2(tone, kNotQueued.constData());
    const std::vector<float> &expected = *tone;
    m_fixture.window()->Button2Click();
    QVERIFY2(render(mixer, Voice::kFadeFrames), kNotQueued.constData());
    ++watchdog.step();

    m_fixture.press(1, "changing.wav");
    QVERIFY(app()->shown.isEmpty());
    const auto start = render(mixer, before);
    QVERIFY2(start, kNotQueued.constData());
    std::vector<float> out = *start;
    QByteArray bytes;
    if (change == Change::RandomBytes) {
        bytes.resize(QFileInfo(changing).size());
        std::mt19937 random(17);
        for (char &byte : bytes)
            byte = char(random());
    } else {
        QFile source(fixtures.filePath(replacement));
        QVERIFY(source.open(QIODevice::ReadOnly));
        bytes = source.readAll();
    }
    if (change == Change::RenameOver) {
        const QString aside = m_fixture.filePath("replacement.tmp");
        QFile file(aside);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QVERIFY(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(changing).constData()) == 0);
    } else {
        QFile file(changing);
        const auto mode = change == Change::CopyOver ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite;
        QVERIFY(file.open(mode) && file.write(bytes) == bytes.size());
    }
    const auto rest = render(mixer, frames - before);
    QVERIFY2(rest, kNotQueued.constData());
    out.insert(out.end(), rest->begin(), rest->end());
    ++watchdog.step();

    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == 0.0f)
        --end;
    // Its last few milliseconds fade out: never louder than the tone was there.
    const std::size_t fadeFrom = end - std::min(end, std::size_t(Voice::kFadeFrames) * 2);
    for (std::size_t i = fadeFrom; i < end; ++i) {
        if (std::fabs(out[i]) > std::fabs(expected[i]) + 1e-5f)
            QFAIL(qPrintable(QString("frame %1 (%2 s): %3 while fading, where the tone has %4")
                                 .arg(i / 2).arg(double(i / 2) / rate).arg(out[i]).arg(expected[i])));
    }
    for (std::size_t i = 0; i < fadeFrom; ++i) {
        if (std::fabs(out[i] - expected[i]) > 1e-5f)
            QFAIL(qPrintable(QString("frame %1 (%2 s): %3 where the tone has %4")
                                 .arg(i / 2).arg(double(i / 2) / rate).arg(out[i]).arg(expected[i])));
    }
    // It played up to the change, and ended within what was queued then.
    QCOMPARE_GE(int(end / 2), before);
    QCOMPARE_LT(int(end / 2), before + rate);
    QVERIFY(!m_fixture.window()->MediaPlayer1->isPlaying());

    // Pressed again, it is the file it now is.
    m_fixture.press(1, "changing.wav");
    QCOMPARE(!app()->shown.isEmpty(), pressedAgain == Outcome::Error);
    if (pressedAgain == Outcome::Plays) {
        const auto now = render(mixer, rate / 2);
        QVERIFY2(now, kNotQueued.constData());
        const std::vector<float> left = soundmeasure::channel(*now, 0, std::size_t(rate / 10));
        using soundmeasure::Window;
        QCOMPARE_GT(soundmeasure::amplitudeAt(left, 1000, rate, Window::Hann), 0.4);
        QCOMPARE_LT(soundmeasure::amplitudeAt(left, 440, rate, Window::Hann), 0.05);
    }
    m_fixture.window()->Button1Click();
    QVERIFY2(render(mixer, Voice::kFadeFrames), kNotQueued.constData()); // the next case starts from silence
}

// Last, because a hang here ends the whole test program.
void E2eBadInput::hugeFilePaddedWithZerosDoesNotFreeze()
{
    Watchdog watchdog(kStuckSeconds);
    app()->shown.clear();
    m_fixture.press(3, "huge padded.wav");
    ++watchdog.step();
    qInfo() << (app()->shown.isEmpty() ? QStringLiteral("plays") : app()->shown.join(" | "));
    QVERIFY(app()->shown.isEmpty() == m_fixture.window()->MediaPlayer3->isOpen());
    m_fixture.window()->Button3Click();
}

RECORDING_APPLICATION_TEST_MAIN(RecordingApplication, E2eBadInput)

#include "tst_e2e_badinput.moc"
