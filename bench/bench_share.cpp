// Click to sound for short files on a share far away, beside the same files on local disk, through
// the real program, in one run. The share is tests/support/stallfs.py mirroring the local folder
// and answering every call kShareDelayMs late: once with every read reaching it (direct_io), once
// reading through the kernel's page cache with read-ahead, as sshfs or rclone do. For each place,
// each format (a 44.1 kHz WAV, MP3 and WMA of kSoundSeconds) and each way a press comes: clicks on
// an entry through XTest, timed to the first sample above kOnsetLevel at the sink's monitor;
// median and 90th percentile, and for the shares the ratio of the median to the local one.
//
// A press comes in one of two ways:
//   no_warning  the pointer comes from off the window straight onto the entry and clicks at once,
//               so whatever the program opens ahead when the pointer reaches an entry has no time;
//   rested      the pointer rests on the entry kRestingPointerMs first, as a user's does.
// Every click is on a file the program has not opened before (a file of its own for each click),
// so that neither the program's starts opened ahead nor the share's page cache hold it already.
// The output stays awake throughout (a click every second or two): the figures are the storage's.
// Prints "NAME VALUE" lines.
//
//   bench_share [--app PATH] [--clicks N] [--delay-ms MS] [--server pulseaudio|pipewire]
#include "benchoutput.h"
#include "boardprogram.h"
#include "monitorrecorder.h"
#include "onset.h"
#include "soundserver.h"
#include "stalledstorage.h"
#include "xdesk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace {

using namespace bench;

constexpr int kPacerMsec = 5;
constexpr int kShareDelayMs = 40;
constexpr int kRestingPointerMs = 500;
constexpr int kSoundSeconds = 2;
// Every press is in this column; STOP there silences it before the next.
constexpr int kColumn = 1;

struct Format
{
    QString name;
    QStringList codec; // ffmpeg's output options
};
const Format kFormats[] = {
    {QStringLiteral("wav"), {"-c:a", "pcm_s16le"}},
    {QStringLiteral("mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {QStringLiteral("wma"), {"-c:a", "wmav2", "-b:a", "128k"}},
};

struct Way
{
    QString name;
    bool rests; // the pointer rests on the entry before the click
};
const Way kWays[] = {{QStringLiteral("no_warning"), false}, {QStringLiteral("rested"), true}};

// Where the folder lies: the local folder itself, or the share mirroring it (stallfs.py's options).
struct Place
{
    QString name;
    bool share;
    QStringList options;
};

struct Options
{
    QString app;
    int clicks = 5;
    int delayMs = kShareDelayMs;
    SoundServer::Kind server = SoundServer::Kind::PulseAudio;
};

// The first click of a program opens the sound output: on a file of its own, not counted.
const QString kWarmUpFile = QStringLiteral("a-warm-up.wav");

// The file of the click-th click of this way on this format: "n-mp3-3.mp3", "r-wav-0.wav".
QString fileFor(const Way &way, const Format &format, int click)
{
    return QStringLiteral("%1-%2-%3.%2").arg(way.name.front()).arg(format.name).arg(click);
}

// The folder: kWarmUpFile and a file for every click, each format made once by ffmpeg (a sine,
// stereo, at 44.1 kHz as users' files come) and copied, so that every click has a file of its own.
bool makeFolder(const QString &folder, const QString &scratch, int clicks)
{
    for (const Format &format : kFormats) {
        const QString made = QDir(scratch).filePath("made." + format.name);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(kSoundSeconds),
                                           "-ac", "2"}
                                   + format.codec + QStringList{made});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return false;
        if (format.name == "wav" && !QFile::copy(made, QDir(folder).filePath(kWarmUpFile)))
            return false;
        for (const Way &way : kWays) {
            for (int click = 0; click < clicks; ++click) {
                if (!QFile::copy(made, QDir(folder).filePath(fileFor(way, format, click))))
                    return false;
            }
        }
    }
    return true;
}

// One click on the entry in row, the pointer coming from off the window; its delay in ms, or
// nullopt when nothing was heard. STOP silences the sound once it is heard.
std::optional<double> pressOnce(BoardProgram &program, const MonitorRecorder &recorder, int row, bool rests)
{
    waitForSilence(recorder, 100);
    program.aimAway();
    program.aim(entryAt(kColumn, row));
    if (rests)
        QThread::msleep(kRestingPointerMs);
    const qint64 from = recorder.frames();
    const qint64 at = program.clickHere();
    const std::optional<Onset> onset = waitForOnset(recorder, from, at);
    program.click(stopAt(kColumn));
    if (!onset)
        return std::nullopt;
    return onset->ms;
}

struct Cell
{
    std::vector<double> ms;
    int missed = 0;
};
// By "format.way".
using Cells = std::map<QString, Cell>;

QString cellName(const Format &format, const Way &way)
{
    return format.name + '.' + way.name;
}

// Starts the program in folder and clicks every file once, the formats and the ways taking turns.
std::optional<Cells> clickPlace(const Place &place, const QString &folder, const QString &logFile, const Options &options,
                                const XDesk &desk, const SoundServer &server, const MonitorRecorder &recorder)
{
    BoardProgram program(desk, options.app);
    program.aimAway();
    if (!program.start(server, folder, logFile)) {
        say(place.name + ": the program's window did not appear; it said:\n" + program.close());
        return std::nullopt;
    }
    // The rows as the lists show them: sorted by name.
    const QStringList rows = QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (!pressOnce(program, recorder, int(rows.indexOf(kWarmUpFile)), true))
        say(place.name + ": the first press, which opens the output, was not heard");
    Cells cells;
    for (int click = 0; click < options.clicks; ++click) {
        for (const Format &format : kFormats) {
            for (const Way &way : kWays) {
                const int row = int(rows.indexOf(fileFor(way, format, click)));
                Cell &cell = cells[cellName(format, way)];
                if (const std::optional<double> ms = pressOnce(program, recorder, row, way.rests))
                    cell.ms.push_back(*ms);
                else
                    ++cell.missed;
            }
        }
    }
    program.close();
    return cells;
}

// The place's clicks: on the local folder itself, or on a share mounted over it for the while.
std::optional<Cells> measurePlace(const Place &place, const QTemporaryDir &root, const QString &localFolder,
                                  const Options &options, const XDesk &desk, const SoundServer &server,
                                  const MonitorRecorder &recorder)
{
    say("== " + place.name);
    const QString logFile = root.filePath("zirvel-" + place.name + ".log");
    if (!place.share)
        return clickPlace(place, localFolder, logFile, options, desk, server, recorder);
    StalledStorage share;
    const QString mount = root.filePath(place.name);
    if (!QDir().mkpath(mount) || !share.mount(localFolder, mount, root.filePath(place.name + "-pattern"), place.options)) {
        say(place.name + ": the share did not mount (see its messages above)");
        return std::nullopt;
    }
    return clickPlace(place, mount, logFile, options, desk, server, recorder);
}

QString describe(const Cell &cell)
{
    QStringList parts;
    for (double v : cell.ms)
        parts << ms(v);
    return parts.join(' ') + (cell.missed ? QStringLiteral(" (%1 without sound)").arg(cell.missed) : QString());
}

void report(const Place &place, const Cells &cells, const Cells *local)
{
    for (const auto &[name, cell] : cells) {
        say(place.name + " " + name + " (ms): " + describe(cell));
        print("click_to_sound_ms." + place.name + "." + name, ms(median(cell.ms)));
        print("click_to_sound_p90_ms." + place.name + "." + name, ms(p90(cell.ms)));
        if (cell.missed)
            print("click_without_sound." + place.name + "." + name, QString::number(cell.missed));
        const auto there = local ? local->find(name) : Cells::const_iterator();
        if (!local || there == local->end() || there->second.ms.empty() || cell.ms.empty())
            continue;
        const double localMs = median(there->second.ms);
        print("ratio_to_local." + place.name + "." + name, QString::number(median(cell.ms) / localMs, 'f', 2));
        print("extra_ms." + place.name + "." + name, ms(median(cell.ms) - localMs));
    }
}

std::optional<Options> parse(const QStringList &args)
{
    Options options;
    options.app = QCoreApplication::applicationDirPath() + "/../app/zirvel";
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args[i], &value = args[i + 1];
        if (key == "--app")
            options.app = value;
        else if (key == "--clicks")
            options.clicks = std::max(1, value.toInt());
        else if (key == "--delay-ms")
            options.delayMs = std::max(0, value.toInt());
        else if (key == "--server" && (value == "pulseaudio" || value == "pipewire"))
            options.server = value == "pipewire" ? SoundServer::Kind::PipeWire : SoundServer::Kind::PulseAudio;
        else
            return std::nullopt;
    }
    if (args.size() % 2 == 0)
        return std::nullopt;
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> parsed = parse(app.arguments());
    if (!parsed) {
        say("usage: bench_share [--app PATH] [--clicks N] [--delay-ms MS] [--server pulseaudio|pipewire]\n"
            "  --clicks: clicks of each format and way at each place (5); --delay-ms: the share's (40)");
        return 2;
    }
    Options options = *parsed;
    if (!QFileInfo(options.app).isExecutable()) {
        say("no program at " + options.app + " (build it, or pass --app PATH)");
        return 1;
    }
    options.app = QFileInfo(options.app).absoluteFilePath();
    if (QStandardPaths::findExecutable("fusermount").isEmpty() && QStandardPaths::findExecutable("fusermount3").isEmpty()) {
        say("fusermount is not installed (scripts/install-deps.sh --test)");
        return 1;
    }

    QTemporaryDir root;
    const QString localFolder = root.filePath("sounds");
    if (!root.isValid() || !QDir().mkpath(localFolder) || !makeFolder(localFolder, root.path(), options.clicks)) {
        say("could not make the sound folder");
        return 1;
    }
    XDesk desk;
    if (!desk.start(kScreenWidth, kScreenHeight)) {
        say("Xvfb did not start, or has no XTest");
        return 1;
    }
    SoundServer server(options.server);
    if (!server.start() || (options.server == SoundServer::Kind::PulseAudio && !server.startPacer(kPacerMsec))) {
        say(server.name() + ": the server did not start");
        return 1;
    }
    MonitorRecorder recorder;
    if (!recorder.start(server)) {
        say("the recorder did not start");
        return 1;
    }
    print("share_delay_ms", QString::number(options.delayMs));
    print("server", server.name());

    const QStringList delay{"--delay-ms", QString::number(options.delayMs)};
    const Place places[] = {
        {QStringLiteral("local"), false, {}},
        {QStringLiteral("share"), true, delay},
        {QStringLiteral("share_cached"), true, delay + QStringList{"--cache"}},
    };
    std::optional<Cells> local;
    bool ok = true;
    for (const Place &place : places) {
        const std::optional<Cells> cells = measurePlace(place, root, localFolder, options, desk, server, recorder);
        if (!cells) {
            ok = false;
            continue;
        }
        report(place, *cells, local ? &*local : nullptr);
        if (!place.share)
            local = cells;
    }
    return ok ? 0 : 1;
}
