// Every file the lists can offer, pressed with the mouse in the real window: it plays, or the
// error box says why with a text, the label shows its name and the column stays silent. None
// crashes or hangs (leaks: the sanitizer build). The folder read itself survives odd entries.
#include "../recordingapplication.h"
#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "filenames.h"
#include "mixer.h"
#include "tapplication.h"
#include "utility.h"
#include "tones.h"
#include "watchdog.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kHugeBytes = 4LL * 1024 * 1024 * 1024;
// A press that keeps the window frozen this long is taken for a hang (an open takes well under
// a second, even in the sanitizer build).
constexpr int kStuckSeconds = 20;

RecordingApplication *app() { return RecordingApplication::instance(); }

// A 4 GB file of 16-bit stereo silence: a WAV header whose sound takes dataBytes, the rest of
// the file made up to 4 GB without filling the disk (it reads as zeros).
bool writeHugeSilentWav(const QString &path, quint32 dataBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const QByteArray header = "RIFF" + le32(quint32(kHugeBytes - 8)) + "WAVEfmt " + le32(16)
                              + QByteArray::fromHex("0100" "0200" "44ac0000" "10b10200" "0400" "1000")
                              + "data" + le32(dataBytes);
    return file.write(header) == header.size() && file.resize(kHugeBytes);
}

enum class Outcome { Plays, Error, Either };

} // namespace

Q_DECLARE_METATYPE(Outcome)

class E2eBadInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyListedFilePlaysOrSaysWhy_data();
    void everyListedFilePlaysOrSaysWhy();
    void folderReadSurvivesOddEntries();
    void hugeFilePaddedWithZerosDoesNotFreeze();

private:
    // Presses entry name of the list with the left button, as the mouse does.
    static void pressEntry(TFileListBox *list, const QString &name);

    QTemporaryDir m_folder;
    std::unique_ptr<AudioEngine> m_engine;
    std::unique_ptr<TForm1> m_form;
};

void E2eBadInput::pressEntry(TFileListBox *list, const QString &name)
{
    const int row = int(list->Items().indexOf(name));
    QVERIFY2(row >= 0, qPrintable("not listed: " + name));
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

void E2eBadInput::initTestCase()
{
    QVERIFY(m_folder.isValid());
    const QDir fixtures(QStringLiteral(ZIRVEL_FIXTURES_DIR));
    for (const char *name : {"empty.wav", "text.mp3", "header_only.wav", "truncated.wav", "truncated.mp3",
                             "random.wma", "absurd.wav", "mp3_named.wav"})
        QVERIFY2(QFile::copy(fixtures.filePath(name), m_folder.filePath(name)), name);
    QVERIFY(QFile::copy(fixtures.filePath("text.mp3"), m_folder.filePath("mp3 holding text.wma")));
    for (const char *name : {"huge zeros.wav", "huge zeros.mp3"}) {
        QFile huge(m_folder.filePath(name));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(kHugeBytes));
    }
    QVERIFY(writeHugeSilentWav(m_folder.filePath("huge silence.wav"), quint32(kHugeBytes - 44)));
    // Its sound ends half-way, and 2 GB of zeros follow where more parts of the file could be.
    QVERIFY(writeHugeSilentWav(m_folder.filePath("huge padded.wav"), quint32(kHugeBytes / 2)));
    // Text that FFmpeg reads as a list of other files: a FIFO beside it would block the open
    // for good, and a listed sound would play without being pressed.
    QVERIFY(::mkfifo(QFile::encodeName(m_folder.filePath("pipe.wav")).constData(), 0600) == 0);
    for (const auto &[name, text] : {std::pair{"list naming a fifo.wav", QByteArray("ffconcat version 1.0\nfile 'pipe.wav'\n")},
                                     {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nLOUD.WAV\n#EXT-X-ENDLIST\n"}}) {
        QFile list(m_folder.filePath(name));
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write(text) == text.size());
    }
    // A Latin-1 name, as from an old archive: its bytes are not UTF-8.
    QVERIFY(QFile::copy(fixtures.filePath("tone440_s16.wav"), m_folder.filePath("latin1")));
    QVERIFY(::rename(QFile::encodeName(m_folder.filePath("latin1")).constData(),
                     (QFile::encodeName(m_folder.path()) + "/caf\xe9.wav").constData()) == 0);
    for (const QString &name : {QStringLiteral("ünïcødé ☃ 音.wav"), QStringLiteral("a&b && c.wav"),
                                QStringLiteral("<b>not bold<br>.wav"), QStringLiteral("say \"hi\" it's.mp3"),
                                QStringLiteral("  spaces  around  .wav"), QStringLiteral("LOUD.WAV")}) {
        const QString source = fixtures.filePath(name.endsWith(".mp3") ? "tone440.mp3" : "tone440_s16.wav");
        QVERIFY2(QFile::copy(source, m_folder.filePath(name)), qPrintable(name));
    }

    QVERIFY(QDir::setCurrent(m_folder.path()));
    m_engine = std::make_unique<AudioEngine>(AudioEngine::Mode::Pull);
    m_form = std::make_unique<TForm1>(*m_engine);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void E2eBadInput::cleanupTestCase()
{
    m_form.reset();
    m_engine.reset();
    // QTemporaryDir cannot name it to remove it.
    ::unlink((QFile::encodeName(m_folder.path()) + "/caf\xe9.wav").constData());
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
}

void E2eBadInput::everyListedFilePlaysOrSaysWhy()
{
    QFETCH(QString, name);
    QFETCH(Outcome, outcome);
    Watchdog watchdog(kStuckSeconds);
    app()->shown.clear();

    pressEntry(m_form->VL1, name);
    ++watchdog.step();

    QCOMPARE(m_form->Label1->Caption(), FileNames::readable(name));
    if (FileNames::encode(name) == "caf\xe9.wav")
        QCOMPARE(m_form->Label1->Caption(), QStringLiteral("café.wav"));
    QCOMPARE(CurrentFile1, m_folder.filePath(name));
    const bool errorShown = !app()->shown.isEmpty();
    if (errorShown) {
        QCOMPARE(app()->shown.size(), 1);
        const QString text = app()->shown.first();
        qInfo() << name << "->" << text;
        QVERIFY2(text.size() > 10, qPrintable(text));
        QVERIFY(!m_form->MediaPlayer1->isOpen());
    } else {
        qInfo() << name << "-> plays";
        QVERIFY(m_form->MediaPlayer1->isOpen());
    }
    if (outcome != Outcome::Either)
        QCOMPARE(errorShown, outcome == Outcome::Error);

    // What plays can be pulled from, and stopped.
    std::vector<float> block(2 * 1024);
    for (int i = 0; i < 50; ++i)
        m_engine->mixer().pull(block.data(), 1024);
    m_form->Button1Click();
    QVERIFY(!m_form->MediaPlayer1->isOpen());
}

void E2eBadInput::folderReadSurvivesOddEntries()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    const QByteArray base = QFile::encodeName(folder.path()) + '/';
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

    QVERIFY(QDir::setCurrent(folder.path()));
    Watchdog watchdog(kStuckSeconds);
    AudioEngine engine(AudioEngine::Mode::Pull);
    TForm1 form(engine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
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
        pressEntry(form.VL2, name);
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
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

// Last, because a hang here ends the whole test program.
void E2eBadInput::hugeFilePaddedWithZerosDoesNotFreeze()
{
    Watchdog watchdog(kStuckSeconds);
    app()->shown.clear();
    pressEntry(m_form->VL3, "huge padded.wav");
    ++watchdog.step();
    qInfo() << (app()->shown.isEmpty() ? QStringLiteral("plays") : app()->shown.join(" | "));
    QVERIFY(app()->shown.isEmpty() == m_form->MediaPlayer3->isOpen());
    m_form->Button3Click();
}

int main(int argc, char *argv[])
{
    RecordingApplication application(argc, argv);
    E2eBadInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_badinput.moc"
