// Ten thousand presses and STOPs over the four columns, through the window's own handlers, while
// a thread pulls the mixer the way the sound device does: nothing crashes or locks up, the sound
// thread keeps running, and memory, open files and threads come back to where they were.
#include "Vavirozazezuvo.h"
#include "audioengine.h"
#include "emcideviceerror.h"
#include "mixer.h"
#include "mixerpuller.h"
#include "processstatus.h"
#include "startcache.h"
#include "watchdog.h"
#include "wavfile.h"
#include "windowfixture.h"

#include <QRandomGenerator>
#include <QtTest>

#include <malloc.h>

#include <memory>

namespace {

constexpr int kWarmUpSteps = 500;
constexpr int kSteps = 10000;
constexpr qint64 kMemorySlackKb = 5 * 1024;
// AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing there; its
// leak checker judges that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif
// How long the threads of the presses may take to end once everything is stopped.
constexpr int kThreadsEndMs = 300000;
// A step that takes longer than this is taken for a deadlock.
constexpr int kStuckSeconds = 60;

struct Usage
{
    qint64 rssKb = 0;
    int descriptors = 0;
    int threads = 0;
};

Usage usageNow()
{
    // Memory freed but kept by the allocator for reuse (in every thread's arena) is handed back
    // first: what stays resident is what the program still holds.
    malloc_trim(0);
    Usage u;
    u.rssKb = processstatus::residentKb();
    u.descriptors = int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    u.threads = int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return u;
}

} // namespace

class E2eLoad : public QObject
{
    Q_OBJECT
private slots:
    void tenThousandPressesAndStops();
};

void E2eLoad::tenThousandPressesAndStops()
{
    // Short and long sounds in every format, and one that cannot be opened.
    WindowFixture fixture;
    QVERIFY2(fixture.makeFolder({"tone440.mp3", "tone440.wma", "tone440_v1.wma", "tone440_vbr.mp3", "text.mp3"}),
             fixture.error());
    for (int i = 0; i < 4; ++i) {
        QVERIFY(wavfile::writeTone(fixture.filePath(QStringLiteral("short%1.wav").arg(i)), 300 + 100 * i, 0.05, 0.2));
        QVERIFY(wavfile::writeTone(fixture.filePath(QStringLiteral("long%1.wav").arg(i)), 700 + 100 * i, 30, 0.2));
    }
    QVERIFY2(fixture.showWindow(), fixture.error());
    TForm1 &form = *fixture.window();
    AudioEngine &engine = fixture.engine();
    // Stands in for the sound device; it stops before the fixture closes the window and the engine.
    const mixerpull::DevicePuller puller(engine.mixer(), std::chrono::microseconds(500));
    const int entries = int(form.VL1->Items().size());
    QCOMPARE(entries, 13);

    TFileListBox *lists[] = {form.VL1, form.VL2, form.VL3, form.VL4};
    void (TForm1::*presses[])() = {&TForm1::VL1MouseDown, &TForm1::VL2MouseDown, &TForm1::VL3MouseDown,
                                    &TForm1::VL4MouseDown};
    void (TForm1::*stops[])() = {&TForm1::Button1Click, &TForm1::Button2Click, &TForm1::Button3Click,
                                  &TForm1::Button4Click};
    QRandomGenerator random(20240501);
    int errors = 0;
    for (TMediaPlayer *player : {form.MediaPlayer1, form.MediaPlayer2, form.MediaPlayer3, form.MediaPlayer4})
        QObject::connect(player, &TMediaPlayer::OpenFailed, [&] { ++errors; });
    auto watchdog = std::make_unique<Watchdog>(kStuckSeconds);
    std::atomic<int> &step = watchdog->step();

    auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i, ++step) {
            const int column = int(random.bounded(4));
            if (random.bounded(5) == 0) {
                (form.*stops[column])();
            } else {
                TFileListBox *list = lists[column];
                list->setCurrentIndex(list->model()->index(int(random.bounded(entries)), 0));
                (form.*presses[column])();
            }
            if (i % 64 == 0)
                QCoreApplication::processEvents();
        }
        for (auto stop : stops)
            (form.*stop)();
        QCoreApplication::processEvents();
    };

    // Each count is taken once everything bounded but changing from moment to moment is let go
    // of: the files opened ahead of their press, the threads that opened files and decoded them
    // (they end by themselves once let go of), and the sounds still fading out (kept until the
    // output can no longer reach back to them; how many depends on how fast it was pulled).
    auto settle = [&] {
        QTRY_VERIFY((engine.starts().clear(), engine.starts().isIdle() && (engine.mixer().releaseGoneVoices(), !engine.mixer().hasLeavingVoices())));
        // Every press started a thread that opens its file; ten thousand of them in a sanitizer
        // build, beside other tests, take a while to end even when given up.
        // (The wait has a bound of its own: the watchdog is told the test goes on meanwhile.)
        QTRY_VERIFY2_WITH_TIMEOUT((++step, TMediaPlayer::openingThreads() == 0 && Playback::runningThreads() == 0),
                                  qPrintable(QString("%1 opening and %2 decoding threads still ran")
                                                 .arg(TMediaPlayer::openingThreads())
                                                 .arg(Playback::runningThreads())),
                                  kThreadsEndMs);
    };
    run(kWarmUpSteps);
    settle();
    const Usage before = usageNow();
    run(kSteps);
    settle();
    const Usage after = usageNow();

    qInfo("errors shown: %d; RSS %lld -> %lld kB; descriptors %d -> %d; threads %d -> %d", errors,
          before.rssKb, after.rssKb, before.descriptors, after.descriptors, before.threads, after.threads);
    QVERIFY(errors > 0); // the file that cannot be opened was pressed, and said so
    if (kMemoryMeasurable)
        QVERIFY2(after.rssKb - before.rssKb <= kMemorySlackKb, "resident memory grew by more than 5 MB");
    QCOMPARE(after.descriptors, before.descriptors);
    // A thread that counted itself out may still be on its way out of the process.
    QTRY_COMPARE(usageNow().threads, before.threads);

    // The sound thread still runs and a press still sounds.
    const int pulled = puller.blocks();
    form.VL1->setCurrentIndex(form.VL1->model()->index(int(form.VL1->Items().indexOf("long0.wav")), 0));
    form.VL1MouseDown();
    QTRY_VERIFY(puller.blocks() > pulled + 8 && puller.latestPeak() > 0.1f);
    form.Button1Click();
    QTRY_COMPARE(puller.latestPeak(), 0.0f);
}

QTEST_MAIN(E2eLoad)
#include "tst_e2e_load.moc"
