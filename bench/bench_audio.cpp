// The sound back end's figures, one `NAME VALUE` line each on stdout and nothing else there:
//   open_to_sound_ms.{wav,mp3,wma}  median of 50 runs, from Open (then Play) to the first
//                                   non-silent sample out of the mixer, warm cache
//   decode_speed_ratio.{mp3,wma}    our decoding of a 10-minute file to the mixer's format, as
//                                   a speed relative to the ffmpeg command line doing the same
//   rss_growth_mb.four_long_files   resident memory while four one-hour files play, minus before
//   open_to_sound_ms.opened_ahead.{wav,mp3,wma}  the same as open_to_sound_ms, with the file
//                                   opened ahead of the press (as while the pointer rests on it);
//                                   and open_to_sound_ratio.opened_ahead.* against the above
//   start_cache_heap_mb.four_starts heap in use with four starts opened ahead (mp3, wma, wav),
//                                   minus before
//
// The sound files are made with ffmpeg on the first run and kept in a folder beside this
// program (or the folder given as the only argument). Progress goes to stderr.
#include "audioengine.h"
#include "decoder.h"
#include "mixer.h"
#include "startcache.h"
#include "tmediaplayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <malloc.h>

namespace {

constexpr int kBlock = 256;
constexpr int kLatencyRuns = 50;
constexpr int kSpeedRuns = 3; // the best of these counts, for ours and for ffmpeg alike
constexpr int kLongPlaySeconds = 120;

void progress(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("ffmpeg", QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Something like music for the codecs: a tone over soft pink noise, at CD rate, stereo.
QStringList source(int seconds)
{
    return {"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
            "-f", "lavfi", "-i", QString("anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:duration=%1").arg(seconds),
            "-filter_complex", "amix=inputs=2,pan=stereo|c0=c0|c1=c0"};
}

// Makes the files once; returns false when ffmpeg could not.
bool makeFiles(const QDir &dir)
{
    struct Made { QString name; QStringList arguments; };
    const QString tenMinutesMp3 = dir.filePath("ten_minutes.mp3");
    const QString tenMinutesWma = dir.filePath("ten_minutes.wma");
    auto sixTimes = [&](const QString &piece) {
        const QString list = piece + ".six.txt";
        QFile file(list);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 6; ++i)
            file.write(QString("file '%1'\n").arg(piece).toUtf8());
        file.close();
        return QStringList{"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"};
    };
    const std::vector<Made> files = {
        {"short.wav", source(3) + QStringList{"-c:a", "pcm_s16le"}},
        {"short.mp3", source(3) + QStringList{"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"short.wma", source(3) + QStringList{"-c:a", "wmav2", "-b:a", "192k"}},
        {"ten_minutes.mp3", source(600) + QStringList{"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"ten_minutes.wma", source(600) + QStringList{"-c:a", "wmav2", "-b:a", "192k"}},
        {"hour_1.mp3", sixTimes(tenMinutesMp3)},
        {"hour_1.wma", sixTimes(tenMinutesWma)},
    };
    for (const Made &made : files) {
        const QString path = dir.filePath(made.name);
        if (QFile::exists(path))
            continue;
        progress("making " + path);
        if (!ffmpeg(made.arguments + QStringList{path + ".part.tmp." + QFileInfo(path).suffix()}))
            return false;
        QFile::rename(path + ".part.tmp." + QFileInfo(path).suffix(), path);
    }
    for (const QString kind : {"mp3", "wma"}) {
        const QString second = dir.filePath("hour_2." + kind);
        if (!QFile::exists(second) && !QFile::copy(dir.filePath("hour_1." + kind), second))
            return false;
    }
    return true;
}

bool hasSound(const std::vector<float> &block)
{
    return std::any_of(block.begin(), block.end(), [](float s) { return s != 0.0f; });
}

double openToSoundMs(AudioEngine &engine, const QString &file, bool openedAhead = false)
{
    TMediaPlayer player(engine);
    player.setFileName(file);
    std::vector<float> block(kBlock * 2);
    std::vector<double> times;
    for (int run = -1; run < kLatencyRuns; ++run) { // run -1 warms the cache and the code
        player.Close();
        if (openedAhead) {
            engine.starts().openAhead(file);
            while (!engine.starts().isReady(file))
                QThread::usleep(100);
        }
        const auto start = std::chrono::steady_clock::now();
        player.Open();
        player.Play();
        do
            engine.mixer().pull(block.data(), kBlock);
        while (!hasSound(block));
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (run >= 0)
            times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    return (times[kLatencyRuns / 2 - 1] + times[kLatencyRuns / 2]) / 2;
}

double decodeSpeedRatio(int rate, const QString &file)
{
    std::vector<float> buffer(4096 * 2);
    double ours = 1e9, theirs = 1e9;
    for (int run = 0; run < kSpeedRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        Decoder decoder(file, rate);
        while (decoder.read(buffer.data(), 4096) > 0) {
        }
        ours = std::min(ours, timer.nsecsElapsed() / 1e9);

        timer.start();
        if (!ffmpeg({"-i", file, "-ar", QString::number(rate), "-ac", "2", "-f", "f32le", "/dev/null"}))
            return 0;
        theirs = std::min(theirs, timer.nsecsElapsed() / 1e9);
    }
    return theirs / ours;
}

double heapInUseMb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// What four starts opened ahead hold, decoders and decoded sound together.
double startCacheHeapMb(AudioEngine &engine, const QDir &dir)
{
    const QStringList files = {"hour_1.mp3", "hour_1.wma", "short.wav", "hour_2.mp3"};
    const double before = heapInUseMb();
    for (const QString &name : files)
        engine.starts().openAhead(dir.filePath(name));
    for (const QString &name : files) {
        while (!engine.starts().isReady(dir.filePath(name)))
            QThread::usleep(100);
    }
    const double held = heapInUseMb() - before;
    engine.starts().clear();
    return held;
}

double residentMb()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

double rssGrowthMb(AudioEngine &engine, const QDir &dir)
{
    const QStringList files = {"hour_1.mp3", "hour_2.mp3", "hour_1.wma", "hour_2.wma"};
    const double before = residentMb();
    std::vector<std::unique_ptr<TMediaPlayer>> players;
    for (const QString &name : files) {
        players.push_back(std::make_unique<TMediaPlayer>(engine));
        players.back()->setFileName(dir.filePath(name));
        players.back()->Open();
        players.back()->Play();
    }
    // Play a couple of minutes of each, as fast as the decoders go, and note the most memory held.
    std::vector<float> block(kBlock * 2);
    double most = residentMb();
    const long blocks = long(kLongPlaySeconds) * engine.sampleRate() / kBlock;
    for (long b = 0; b < blocks; ++b) {
        while (!engine.mixer().isBuffered(kBlock))
            QThread::usleep(100);
        engine.mixer().pull(block.data(), kBlock);
        if (b % 1000 == 0)
            most = std::max(most, residentMb());
    }
    most = std::max(most, residentMb());
    return most - before;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : app.applicationDirPath() + "/bench-files");
    if (!QDir().mkpath(dir.path()) || !makeFiles(dir)) {
        progress("could not make the sound files with ffmpeg in " + dir.path());
        return 1;
    }

    AudioEngine engine(AudioEngine::Mode::Pull);
    // Memory first, before the other runs have grown the heap.
    const double growth = rssGrowthMb(engine, dir);
    for (const QString kind : {"wav", "mp3", "wma"}) {
        const QString file = dir.filePath("short." + kind);
        const double atThePress = openToSoundMs(engine, file);
        const double ahead = openToSoundMs(engine, file, true);
        std::printf("open_to_sound_ms.%s %.3f\n", qPrintable(kind), atThePress);
        std::printf("open_to_sound_ms.opened_ahead.%s %.3f\n", qPrintable(kind), ahead);
        std::printf("open_to_sound_ratio.opened_ahead.%s %.3f\n", qPrintable(kind), ahead / atThePress);
    }
    for (const QString kind : {"mp3", "wma"})
        std::printf("decode_speed_ratio.%s %.2f\n", qPrintable(kind),
                    decodeSpeedRatio(engine.sampleRate(), dir.filePath("ten_minutes." + kind)));
    std::printf("rss_growth_mb.four_long_files %.2f\n", growth);
    std::printf("start_cache_heap_mb.four_starts %.2f\n", startCacheHeapMb(engine, dir));
    return 0;
}
