// Click to sound through the real program, on a private PulseAudio server (its sink held at 5 ms
// blocks by a second client, as a game or a call does) and on a private PipeWire server (default
// quantum). For each: clicks on an entry sent through XTest, the pointer moved onto the entry a
// pause before (as a user does), timed to the first sample above kOnsetLevel at the sink's
// monitor; median and 90th percentile. The same for two minimal clients of our own that start a
// tone by writing over their queued audio from the read position, with no round trip first: one
// in this process (the floor), and one in a process of its own, woken by a signal as the program
// is by its click (the server floor); on PipeWire also a native stream of its own process at the
// program's quantum (the native floor). The program's clicks and the server floor's again while
// both cores are busy. Where the program's clicks went, from the stamps it prints with
// ZIRVEL_PRESS_TIMES: click to press handler, handler to the write that lets the sound in, that
// write to the sound heard. Silent gaps while four long sounds play and both cores are busy; the
// program's own underflow count. On each server also the edges and the overlaps of loud sounds:
// how sharp a step STOP, a replacement, a move to another column and the end of the program
// leave in a loud sine (the worst of kEdgeTries, quiet and with both cores busy), and how much of
// two or four loud sines at once is not those sines, beside the same for a hard clip of them.
// Prints "NAME VALUE" lines.
//
//   bench_click [--app PATH] [--clicks N] [--seconds S] [--servers pulseaudio,pipewire]
//               [--floor-margin-us U] [--floor-seek on-read|asked] [--only-floor] [--only-edges]
//               [--only-idle] [--idle-clicks N]
//
// Idle: on a server of its own, as desktops run it (PulseAudio with no low-latency client and
// its sinks suspended when idle; PipeWire at its default quantum), the program open with nothing
// pressed and the pointer elsewhere, from kIdleSettleS after start for kIdleMeasureS: its CPU and
// wakeups, and the server's CPU beside the same server with no client at all. Then presses after
// a rest beside presses while awake: the pointer resting on the entry kRestingPointerMs first
// (foretold), and a press with no warning at all (the pointer already on the entry all along).
//
// On PipeWire also the native floor: a pw_stream client in a process of its own, woken by a signal
// like the server floor, that asks the graph for the quantum the board asks for while awake and
// starts its tone in its next process callback. The monitor recorder asks for 2 ms, which
// PipeWire's PulseAudio server turns into a quantum of 256: at or above the board's and the native
// floor's, so it never sets the graph's pace while either plays (it does while the libpulse floors
// play, as it did for the libpulse board).
//
// "bench_click --serve-floor" is the server floor's own process, and "bench_click
// --serve-native-floor" the native floor's, which the benchmark starts.
#include "benchoutput.h"
#include "boardprogram.h"
#include "floorclient.h"
#include "pipewire/pipewireoutput.h"
#include "pipewirefloor.h"
#include "monitorrecorder.h"
#include "onset.h"
#include "processload.h"
#include "soundmeasure.h"
#include "soundserver.h"
#include "waitfor.h"
#include "wavfile.h"
#include "xdesk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <csignal>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bench;

constexpr int kRate = SoundServer::kRate;
// A gap in the mix of four steady tones: at least this long below kSilentLevel.
constexpr int kGapFrames = kRate / 1000; // 1 ms
constexpr int kPacerMsec = 5;
constexpr int kFloorLatencyMsec = 40;
// The server floor writes at the read position itself: nothing of its own adds to the delay.
constexpr int kServerFloorMarginUs = 0;
constexpr double kGoalSlackMs = 2;
// On PipeWire: the board within this much of the native floor, and at most kNativeGoalMs.
constexpr double kNativeSlackMs = 1;
constexpr double kNativeGoalMs = 3.5;
// PipeWire's default quantum, when the monitor shows no block size.
constexpr double kDefaultGraphCycleMs = 1024.0 * 1000 / kRate;

// A click's sound starts with a ramp whose level tells how far into the sound a sample is, so
// that a start cut short shows: kRampLow at its first frame, kRampStep more each millisecond.
constexpr int kRampMs = 20;
constexpr float kRampLow = 0.03f;
constexpr float kRampStep = 0.02f;

// How much of a click's start never played, read from the ramp's level at its onset.
double cutMs(const Onset &onset)
{
    return std::max(0.0, double(onset.level - kRampLow) / kRampStep);
}

constexpr double kClickToneHz = 600;
constexpr double kClickSeconds = 0.15;
constexpr double kLongSeconds = 30;
constexpr double kLongAmplitude = 0.2;
const double kLongTonesHz[4] = {330, 470, 610, 770};

// Loud steady sines for the edges and the overlaps. Each fades in over kToneFadeMs (raised
// cosine) at its own start, so that the file's start adds no step of its own.
constexpr int kToneFadeMs = 20;
constexpr double kToneSeconds = 8;
constexpr double kEdgeToneHz = 440;
constexpr double kEdgeAmplitude = 0.9;
// How often each edge is tried, quiet and with both cores busy: where in its cycle the sine is
// cut changes the step, and a rewrite that lands late only now and then shows only over many.
constexpr int kEdgeTries = 8;
// An edge passes when it is no sharper than this many times the steady sine's own curvature.
constexpr double kEdgeGoal = 3;
// How long a sound plays before the steady stretch that an edge or an overlap is measured on.
constexpr int kSettleMs = 500;
constexpr int kSteadyMs = 200;
constexpr int kOverlapMs = 1000;

struct Overlap
{
    QString name;
    double amplitude;
    std::vector<double> hz; // distinct, none a harmonic of another
    double goalDb;
};
const Overlap kOverlaps[] = {
    {QStringLiteral("single"), 0.5, {523}, -60},
    {QStringLiteral("two"), 0.6, {587, 739}, -40},
    {QStringLiteral("four"), 0.9, {311, 437, 587, 823}, -20},
};

// Rows of the folder (sorted by name): after the click sounds and the long tones come two files of
// the loud edge tone, then the overlap sets' tones, set after set.
constexpr int kEdgeRow = 6;
constexpr int kOtherEdgeRow = 7;
constexpr int kFirstOverlapRow = 8;

struct Options
{
    QString app;
    int clicks = 15;
    int seconds = 20;
    QStringList servers = {"pulseaudio", "pipewire"};
    // The floor writes at the read position itself, as the server floor does.
    int floorMarginUs = 0;
    bool onlyFloor = false;
    bool onlyEdges = false;
    bool onlyIdle = false;
    int idleClicks = 8;
    FloorClient::Seek floorSeek = FloorClient::Seek::OnRead;
};

// Interleaved stereo: the ramp, then a sine.
std::vector<float> clickSound()
{
    std::vector<float> out;
    const int rampFrames = kRampMs * kRate / 1000;
    const int frames = int(kClickSeconds * kRate);
    for (int n = 0; n < frames; ++n) {
        float s = n < rampFrames
            ? kRampLow + kRampStep * float(n) * 1000 / kRate
            : float(0.5 * std::sin(2 * std::numbers::pi * kClickToneHz * (n - rampFrames) / kRate));
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

std::vector<float> longTone(double hz)
{
    std::vector<float> out;
    for (int n = 0; n < int(kLongSeconds * kRate); ++n) {
        const float s = float(kLongAmplitude * std::sin(2 * std::numbers::pi * hz * n / kRate));
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

// A steady sine that fades in over kToneFadeMs, interleaved stereo.
std::vector<float> loudTone(double hz, double amplitude)
{
    std::vector<float> out;
    const int fadeFrames = kToneFadeMs * kRate / 1000;
    for (int n = 0; n < int(kToneSeconds * kRate); ++n) {
        const double fade = n < fadeFrames ? 0.5 - 0.5 * std::cos(std::numbers::pi * n / fadeFrames) : 1.0;
        const float s = float(fade * amplitude * std::sin(2 * std::numbers::pi * hz * n / kRate));
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

// A sample as writeWav stores it: clipped to full scale, 16 bits.
qint16 to16Bit(float s)
{
    return wavfile::pcm16(std::clamp(s, -1.0f, 1.0f));
}

// What the program reads of a sample written by writeWav.
float as16Bit(float s)
{
    return float(to16Bit(s)) / 32768.0f;
}

// 16-bit stereo PCM at the server's rate, so the program neither resamples nor mixes channels.
bool writeWav(const QString &path, const std::vector<float> &stereo)
{
    std::vector<qint16> samples(stereo.size());
    std::transform(stereo.begin(), stereo.end(), samples.begin(), to16Bit);
    return wavfile::writePcm16(path, samples, 2, kRate);
}

// Four sounds as users' files come: 44.1 kHz, a WAV, two MP3s and a WMA, made by ffmpeg.
constexpr int kFirstFourRow = 15;
constexpr int kFourSeconds = 30;
bool makeFourSounds(const QString &folder)
{
    const QString source = QStringLiteral("sine=frequency=523:sample_rate=44100:duration=%1").arg(kFourSeconds);
    const std::pair<const char *, QStringList> files[] = {
        {"z0-four.wav", {"-c:a", "pcm_s16le"}},
        {"z1-four.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"z2-four.wma", {"-c:a", "wmav2", "-b:a", "192k"}},
        {"z3-four.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    };
    for (const auto &[name, codec] : files) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2"}
                                   + codec + QStringList{QDir(folder).filePath(name)});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return false;
    }
    return true;
}

// The folder the program plays: rows 0 and 1 the click sound, rows 2 to 5 the long tones, then
// the loud tones (see kEdgeRow), then the four sounds of kFirstFourRow.
bool makeFolder(const QString &folder)
{
    bool ok = writeWav(folder + "/a-click.wav", clickSound()) && writeWav(folder + "/b-click.wav", clickSound());
    for (int i = 0; i < 4 && ok; ++i)
        ok = writeWav(QStringLiteral("%1/c%2-long%3.wav").arg(folder).arg(i).arg(kLongTonesHz[i]), longTone(kLongTonesHz[i]));
    const std::vector<float> edge = loudTone(kEdgeToneHz, kEdgeAmplitude);
    ok = ok && writeWav(folder + "/d-edge.wav", edge) && writeWav(folder + "/e-edge.wav", edge);
    // f-single, g-two, h-four: the sets in kOverlaps' order, each set's tones in order.
    char set = 'f';
    for (const Overlap &overlap : kOverlaps) {
        for (std::size_t i = 0; i < overlap.hz.size() && ok; ++i) {
            ok = writeWav(QStringLiteral("%1/%2-%3-%4.wav").arg(folder).arg(set).arg(overlap.name).arg(i),
                          loudTone(overlap.hz[i], overlap.amplitude));
        }
        ++set;
    }
    return ok && makeFourSounds(folder);
}

struct Clicks
{
    // For each click heard: the delay, the start cut short, when it was triggered and when its
    // sound arrived (CLOCK_MONOTONIC ns).
    std::vector<double> ms, cutMs;
    std::vector<qint64> atNs, heardNs;
    int missed = 0;
};

// Runs n triggers, each after silence and a pause that varies, so that the triggers fall at
// every point of the server's cycle. aim(i), where given, comes before the pause: the pointer
// rests on the entry before the press, as a user's does.
template<typename Trigger>
Clicks measureClicks(const MonitorRecorder &recorder, int n, Trigger trigger,
                     const std::function<void(int)> &aim = {})
{
    std::mt19937 random(8);
    std::uniform_int_distribution<int> pauseMs(150, 400);
    Clicks clicks;
    for (int i = 0; i < n; ++i) {
        waitForSilence(recorder, 100);
        if (aim)
            aim(i);
        QThread::msleep(pauseMs(random));
        const qint64 from = recorder.frames();
        const qint64 at = trigger(i);
        if (const std::optional<Onset> onset = waitForOnset(recorder, from, at)) {
            clicks.ms.push_back(onset->ms);
            clicks.cutMs.push_back(cutMs(*onset));
            clicks.atNs.push_back(at);
            clicks.heardNs.push_back(at + qint64(onset->ms * 1e6));
        } else {
            ++clicks.missed;
        }
    }
    return clicks;
}

// The sink's block as the monitor delivers it: the median number of frames that arrive at once.
double blockMs(const MonitorRecorder &recorder, qint64 from)
{
    std::vector<double> blocks;
    qint64 groupFrame = -1, groupNs = -1;
    for (const MonitorRecorder::Arrival &a : recorder.arrivals(from)) {
        if (a.ns == groupNs)
            continue; // the same delivery, read in two pieces
        if (groupFrame >= 0)
            blocks.push_back(double(a.firstFrame - groupFrame) * 1000 / kRate);
        groupFrame = a.firstFrame;
        groupNs = a.ns;
    }
    return blocks.empty() ? 0 : median(blocks);
}

QString describe(const Clicks &clicks)
{
    QStringList parts;
    for (double v : clicks.ms)
        parts << ms(v);
    return parts.join(' ') + (clicks.missed ? QStringLiteral(" (%1 without sound)").arg(clicks.missed) : QString());
}

// Counts runs of at least kGapFrames silent frames between the first and the last sound, and
// tells the first few on standard error (length, and where they start).
int countGaps(const std::vector<float> &stereo, const QString &what)
{
    const size_t frames = stereo.size() / 2;
    size_t first = 0, last = frames;
    while (first < frames && std::fabs(stereo[first * 2]) < kOnsetLevel)
        ++first;
    while (last > first && std::fabs(stereo[(last - 1) * 2]) < kOnsetLevel)
        --last;
    int gaps = 0;
    size_t run = 0;
    QStringList seen;
    auto note = [&](size_t end) {
        if (run >= size_t(kGapFrames) && seen.size() < 12)
            seen << QStringLiteral("%1 ms at %2 s").arg(ms(double(run) * 1000 / kRate)).arg(double(end - run) / kRate, 0, 'f', 3);
    };
    for (size_t n = first; n < last; ++n) {
        if (std::fabs(stereo[n * 2]) < kSilentLevel && std::fabs(stereo[n * 2 + 1]) < kSilentLevel) {
            if (++run == kGapFrames)
                ++gaps;
        } else {
            note(n);
            run = 0;
        }
    }
    if (!seen.isEmpty())
        say(what + " gaps: " + seen.join(", ") + (gaps > seen.size() ? ", ..." : ""));
    return gaps;
}

// Busy loops, one per core, in children that die with us.
std::vector<pid_t> loadCores(int count)
{
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            children.push_back(pid);
    }
    return children;
}

void unloadCores(const std::vector<pid_t> &children)
{
    for (pid_t pid : children)
        ::kill(pid, SIGKILL);
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
}

// Waits, looking every pollMs, until frame until is recorded (or the recording ended), for as
// long as the sink takes to play that far and 30 s more at the most.
void waitUntilRecorded(const MonitorRecorder &recorder, qint64 until, int pollMs)
{
    const int patienceMs = int((until - recorder.frames()) * 1000 / kRate) + 30000;
    (void)testsupport::waitWithPause([&] { return recorder.hasRecorded(until); }, patienceMs,
                                     [pollMs] { QThread::msleep(pollMs); });
}

// Records seconds of what plays while both cores are busy, and counts its silent gaps.
int dropoutsUnderLoad(const MonitorRecorder &recorder, int seconds, const QString &what)
{
    const std::vector<pid_t> busy = loadCores(2);
    const qint64 from = recorder.frames();
    const qint64 until = from + qint64(seconds) * kRate;
    waitUntilRecorded(recorder, until, 50);
    unloadCores(busy);
    return countGaps(recorder.samples(from, until), what);
}

// The same four long sounds through paplay, one process each: what the server does with clients
// that keep a large buffer. Tells dropouts of the program from those of the server or recorder.
int paplayDropouts(const SoundServer &server, const MonitorRecorder &recorder, const QString &folder, int seconds)
{
    std::vector<std::unique_ptr<QProcess>> players;
    for (const QString &file : QDir(folder).entryList({"c*-long*.wav"}, QDir::Files, QDir::Name)) {
        auto player = std::make_unique<QProcess>();
        player->setProcessEnvironment(server.environment());
        player->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        player->start("paplay", {QDir(folder).filePath(file)});
        player->waitForStarted();
        players.push_back(std::move(player));
    }
    QThread::msleep(1000);
    const int gaps = dropoutsUnderLoad(recorder, seconds, server.name() + " paplay");
    for (auto &player : players) {
        player->kill();
        player->waitForFinished();
    }
    return gaps;
}

// Blocks SIGUSR1 and SIGTERM in this thread, before a sound library starts its own threads, so
// that they inherit the mask and the signals wait for sigwait() in servedUntilTerm.
sigset_t blockTriggerSignals()
{
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGUSR1);
    sigaddset(&waited, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    return waited;
}

// Says "ready", calls trigger at each SIGUSR1 until SIGTERM, then says the floor's underflow
// count (what underflows() gives once the triggers are done).
int servedUntilTerm(const sigset_t &waited, const std::function<void()> &trigger,
                    const std::function<long long()> &underflows)
{
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int which = 0;
        if (sigwait(&waited, &which) != 0 || which != SIGUSR1)
            break;
        trigger();
    }
    std::printf("underflows %lld\n", underflows());
    std::fflush(stdout);
    return 0;
}

// The server floor's process: a FloorClient on the server its environment names, writing the
// click sound at the server's read position each time SIGUSR1 comes, until SIGTERM. Says "ready"
// on standard output once it plays, and its underflow count at the end.
int serveFloor()
{
    const sigset_t waited = blockTriggerSignals();
    const std::vector<float> sound = clickSound();
    FloorClient floor;
    if (!floor.start(qgetenv("PULSE_SERVER"), kFloorLatencyMsec, kServerFloorMarginUs, FloorClient::Seek::OnRead)) {
        say("server floor: could not connect to " + QString::fromLocal8Bit(qgetenv("PULSE_SERVER")));
        return 1;
    }
    return servedUntilTerm(waited, [&] { floor.trigger(sound); }, [&] {
        const long long underflows = floor.underflows();
        floor.stop();
        return underflows;
    });
}

// The native floor's process: a PipeWireFloor on the PipeWire server its environment names,
// starting the click sound in its next cycle each time SIGUSR1 comes, until SIGTERM. Says "ready"
// once it plays, and its underflow count at the end.
int serveNativeFloor()
{
    const sigset_t waited = blockTriggerSignals();
    PipeWireFloor floor;
    const QByteArray socket = qgetenv("XDG_RUNTIME_DIR") + "/pipewire-0";
    if (!floor.start(socket, PipeWireOutput::kAwakeQuantum, kRate, clickSound())) {
        say("native floor: could not play at " + QString::fromLocal8Bit(socket));
        return 1;
    }
    return servedUntilTerm(waited, [&] { floor.trigger(); }, [&] {
        const long long underflows = floor.underflows();
        floor.stop();
        return underflows;
    });
}

// The server floor seen from here: this program again (--serve-floor), started once per server
// and triggered by a signal, so that a trigger costs what waking a process costs and no more.
class ServerFloor
{
public:
    ~ServerFloor() { stop(); }

    // mode: "--serve-floor", or "--serve-native-floor" for the native floor on PipeWire.
    bool start(const SoundServer &server, const QString &mode = QStringLiteral("--serve-floor"))
    {
        m_process.setProcessEnvironment(server.environment());
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {mode});
        if (!m_process.waitForStarted())
            return false;
        QByteArray said;
        while (!said.contains('\n') && m_process.waitForReadyRead(30000))
            said += m_process.readAllStandardOutput();
        return said.startsWith("ready");
    }

    // Returns the CLOCK_MONOTONIC time (ns) just before the signal left.
    qint64 trigger()
    {
        const qint64 at = MonitorRecorder::nowNs();
        ::kill(pid_t(m_process.processId()), SIGUSR1);
        return at;
    }

    // Ends the process; returns its underflow count, or "n/a".
    QString stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("n/a");
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
        static const QRegularExpression underflowLine(QStringLiteral("^underflows (\\d+)$"),
                                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = underflowLine.match(QString::fromLocal8Bit(m_process.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(1) : QStringLiteral("n/a");
    }

private:
    QProcess m_process;
};

// The program's stamps (ZIRVEL_PRESS_TIMES) as it printed them at its end, sorted.
struct PressStamps
{
    std::vector<qint64> presses, writes;
};

PressStamps pressStamps(const QString &log)
{
    static const QRegularExpression line(QStringLiteral("^(press|write)_ns (\\d+)$"), QRegularExpression::MultilineOption);
    PressStamps stamps;
    for (const QRegularExpressionMatch &m : line.globalMatch(log))
        (m.captured(1) == "press" ? stamps.presses : stamps.writes).push_back(m.captured(2).toLongLong());
    std::sort(stamps.presses.begin(), stamps.presses.end());
    std::sort(stamps.writes.begin(), stamps.writes.end());
    return stamps;
}

// Where each heard click's delay went: click to the press handler's start, the handler to the
// write that let the sound in, that write to the sound's arrival at the monitor. A click is
// paired with the first press stamp at or after it, and that press with the first write stamp at
// or after it; a pair that ends after the sound was heard is no pair.
struct Breakdown
{
    std::vector<double> toHandlerMs, toWriteMs, toHeardMs;
    int unpaired = 0;
};

Breakdown breakDown(const Clicks &clicks, const PressStamps &stamps)
{
    Breakdown out;
    for (size_t i = 0; i < clicks.atNs.size(); ++i) {
        const auto press = std::lower_bound(stamps.presses.begin(), stamps.presses.end(), clicks.atNs[i]);
        const auto write = press == stamps.presses.end()
            ? stamps.writes.end()
            : std::lower_bound(stamps.writes.begin(), stamps.writes.end(), *press);
        if (write == stamps.writes.end() || *write > clicks.heardNs[i]) {
            ++out.unpaired;
            continue;
        }
        out.toHandlerMs.push_back(double(*press - clicks.atNs[i]) / 1e6);
        out.toWriteMs.push_back(double(*write - *press) / 1e6);
        out.toHeardMs.push_back(double(clicks.heardNs[i] - *write) / 1e6);
    }
    return out;
}

void printBreakdown(const QString &prefix, const QString &name, const Breakdown &breakdown)
{
    if (breakdown.unpaired)
        say(QStringLiteral("%1 %2: %3 clicks without press and write stamps before their sound")
                .arg(name, prefix).arg(breakdown.unpaired));
    if (breakdown.toHandlerMs.empty())
        return;
    print(prefix + "_click_to_handler_ms." + name, ms(median(breakdown.toHandlerMs)));
    print(prefix + "_handler_to_write_ms." + name, ms(median(breakdown.toWriteMs)));
    print(prefix + "_write_to_heard_ms." + name, ms(median(breakdown.toHeardMs)));
}

// Runs measure while both cores are busy.
template<typename Measure>
Clicks underLoad(Measure measure)
{
    const std::vector<pid_t> busy = loadCores(2);
    Clicks clicks = measure();
    unloadCores(busy);
    return clicks;
}

// One way of taking the loud edge tone away while it plays in column 1.
struct Edge
{
    QString name;
    std::function<void(BoardProgram &)> takeAway;
    bool endsProgram;
};

// Plays the edge tone in column 1, takes it away, and returns the largest second difference of
// what was recorded from the trigger until it fell silent (or kSettleMs passed, when another
// sound follows) over the largest of the steady tone just before; 0 when the tone did not play.
double edgeRatio(const MonitorRecorder &recorder, BoardProgram &program, const Edge &edge)
{
    waitForSilence(recorder, 100);
    const qint64 from = recorder.frames();
    if (!waitForOnset(recorder, from, program.click(entryAt(1, kEdgeRow))))
        return 0;
    QThread::msleep(kSettleMs);
    const qint64 steadyFrom = recorder.frames();
    QThread::msleep(kSteadyMs);
    const qint64 edgeFrom = recorder.frames();
    edge.takeAway(program);
    if (edge.endsProgram)
        waitForSilence(recorder, 100);
    else
        QThread::msleep(kSettleMs);
    const qint64 edgeTo = recorder.frames();
    const std::vector<float> recorded = recorder.samples(steadyFrom);
    const double steady = soundmeasure::sharpestBend(recorded, 2, 0, std::size_t(edgeFrom - steadyFrom)).size;
    const double step = soundmeasure::sharpestBend(recorded, 2, std::size_t(edgeFrom - steadyFrom) - 1,
                                                   std::size_t(edgeTo - steadyFrom)).size;
    if (!edge.endsProgram) {
        for (int column = 1; column <= 4; ++column)
            program.click(stopAt(column));
    }
    return steady > 0 ? step / steady : 0;
}

// The sines of an overlap summed as the files hold them and clipped to full scale, kSettleMs in.
std::vector<float> hardClipped(const Overlap &overlap)
{
    const int fadeFrames = kToneFadeMs * kRate / 1000;
    const int first = kSettleMs * kRate / 1000 + fadeFrames;
    std::vector<float> out;
    for (int n = first; n < first + kOverlapMs * kRate / 1000; ++n) {
        float sum = 0;
        for (double hz : overlap.hz)
            sum += as16Bit(float(overlap.amplitude * std::sin(2 * std::numbers::pi * hz * n / kRate)));
        out.push_back(std::clamp(sum, -1.0f, 1.0f));
        out.push_back(std::clamp(sum, -1.0f, 1.0f));
    }
    return out;
}

// Plays an overlap's tones at once, one column each, and returns the residual of kOverlapMs of
// the steady mix; nullopt when nothing was heard.
std::optional<double> overlapResidualDb(const MonitorRecorder &recorder, BoardProgram &program, const Overlap &overlap, int row)
{
    waitForSilence(recorder, 100);
    const qint64 from = recorder.frames();
    qint64 at = 0;
    for (std::size_t i = 0; i < overlap.hz.size(); ++i) {
        const qint64 clicked = program.click(entryAt(int(i) + 1, row + int(i)));
        at = i == 0 ? clicked : at;
    }
    if (!waitForOnset(recorder, from, at))
        return std::nullopt;
    QThread::msleep(kSettleMs);
    const qint64 steadyFrom = recorder.frames();
    const qint64 steadyTo = steadyFrom + qint64(kOverlapMs) * kRate / 1000;
    waitUntilRecorded(recorder, steadyTo, 20);
    const std::vector<float> steady = recorder.samples(steadyFrom, steadyTo);
    for (int column = 1; column <= 4; ++column)
        program.click(stopAt(column));
    return soundmeasure::residualDb(steady, overlap.hz, kRate);
}

// The edges and the overlaps, through the program on this server; prints their figures.
bool measureEdgesAndOverlaps(const SoundServer &server, const MonitorRecorder &recorder, const Options &options,
                             const XDesk &desk, const QString &folder)
{
    const QString name = server.name();
    const QString logFile = QDir(folder).filePath("../zirvel-edges-" + name + ".log");
    const Edge edges[] = {
        {QStringLiteral("stop"), [](BoardProgram &p) { p.click(stopAt(1)); }, false},
        {QStringLiteral("replace"), [](BoardProgram &p) { p.click(entryAt(1, kOtherEdgeRow)); }, false},
        {QStringLiteral("move"), [](BoardProgram &p) { p.click(entryAt(2, kEdgeRow)); }, false},
        {QStringLiteral("close"), [](BoardProgram &p) { p.close(); }, true},
        {QStringLiteral("sigterm"), [](BoardProgram &p) { p.terminate(); }, true},
    };
    // The program, started again after an edge that ends it.
    std::unique_ptr<BoardProgram> program;
    auto running = [&] {
        if (program)
            return true;
        program = std::make_unique<BoardProgram>(desk, options.app);
        if (program->start(server, folder, logFile))
            return true;
        say(name + ": the program's window did not appear; it said:\n" + program->close());
        program.reset();
        return false;
    };
    bool ok = true;
    QStringList missed;
    // Quiet, then with both cores busy from the sound's start until it is gone.
    for (const bool loaded : {false, true}) {
        const QString kind = loaded ? QStringLiteral("edge_click_ratio_loaded.") : QStringLiteral("edge_click_ratio.");
        for (const Edge &edge : edges) {
            std::vector<double> ratios;
            for (int i = 0; i < kEdgeTries; ++i) {
                if (!running())
                    return false;
                const std::vector<pid_t> busy = loadCores(loaded ? 2 : 0);
                const double ratio = edgeRatio(recorder, *program, edge);
                unloadCores(busy);
                if (ratio > 0)
                    ratios.push_back(ratio);
                if (edge.endsProgram)
                    program.reset();
            }
            QStringList each;
            for (double r : ratios)
                each << QString::number(r, 'f', 1);
            say(name + " " + kind + edge.name + " ratios: " + each.join(' '));
            if (ratios.empty()) {
                say(name + ": the edge tone was not heard (" + edge.name + ")");
                ok = false;
                continue;
            }
            const double worst = *std::max_element(ratios.begin(), ratios.end());
            print(kind + edge.name + "." + name, QString::number(worst, 'f', 1));
            if (worst > kEdgeGoal)
                missed << (loaded ? "loaded " : "") + edge.name;
        }
    }
    print("goal.edge_click_ratio." + name, missed.isEmpty() ? QStringLiteral("ok") : "MISSED (" + missed.join(", ") + ")");

    missed.clear();
    if (!running())
        return false;
    int row = kFirstOverlapRow;
    for (const Overlap &overlap : kOverlaps) {
        const std::optional<double> db = overlapResidualDb(recorder, *program, overlap, row);
        row += int(overlap.hz.size());
        if (!db) {
            say(name + ": the overlap was not heard (" + overlap.name + ")");
            ok = false;
            continue;
        }
        print("overlap_residual_db." + overlap.name + "." + name, QString::number(*db, 'f', 1));
        print("overlap_residual_db." + overlap.name + ".hard_clip",
              QString::number(soundmeasure::residualDb(hardClipped(overlap), overlap.hz, kRate), 'f', 1));
        if (*db > overlap.goalDb)
            missed << overlap.name;
    }
    print("goal.overlap_residual_db." + name, missed.isEmpty() ? QStringLiteral("ok") : "MISSED (" + missed.join(' ') + ")");
    program->close();
    return ok;
}

// The idle figures and the presses around a rest, on a server of their own (no pacer, nothing
// recording while the costs are read).
constexpr int kIdleSettleS = 15;
constexpr int kIdleMeasureS = 10;
constexpr int kRestingPointerMs = 300;
// The program rests within seconds of quiet; an older program that never rests gets this long.
constexpr int kRestWaitMs = 12000;
// A pointer lying still on an entry: longer than the program's rest spell (5 s) with it away.
constexpr int kStillPointerMs = 8000;

QString percent(double value)
{
    return QString::number(value, 'f', 3);
}

// The state pactl shows of the program's stream ("Corked: yes" or "Corked: no"), or "gone".
QString streamState(const SoundServer &server)
{
    for (const QString &block : server.pactl({"list", "sink-inputs"}).split("Sink Input #")) {
        if (block.contains("application.name = \"Zirvel\""))
            return block.contains("Corked: yes") ? QStringLiteral("corked") : QStringLiteral("running");
    }
    return QStringLiteral("gone");
}

QString sinkState(const SoundServer &server)
{
    for (const QString &line : server.pactl({"list", "short", "sinks"}).split('\n')) {
        if (line.section('\t', 1, 1) == SoundServer::kSink)
            return line.section('\t', 4, 4).trimmed();
    }
    return QStringLiteral("none");
}

// Presses entry (column, row) n times, each after wait(), and times the sound. With aimFirst the
// pointer rests on the entry for restingMs before the click.
Clicks pressesAfter(const MonitorRecorder &recorder, BoardProgram &program, int n, QPoint entry,
                    const std::function<void()> &wait, bool aimFirst, int restingMs = kRestingPointerMs)
{
    Clicks clicks;
    for (int i = 0; i < n; ++i) {
        waitForSilence(recorder, 100);
        if (!aimFirst)
            program.aim(entry);
        wait();
        if (aimFirst) {
            program.aim(entry);
            QThread::msleep(restingMs);
        }
        const qint64 from = recorder.frames();
        const qint64 at = program.clickHere();
        if (const std::optional<Onset> onset = waitForOnset(recorder, from, at)) {
            clicks.ms.push_back(onset->ms);
            clicks.cutMs.push_back(cutMs(*onset));
        } else {
            ++clicks.missed;
        }
        // Elsewhere again: the next wait starts with nothing foretelling a press.
        program.aimAway();
    }
    return clicks;
}

bool measureIdle(SoundServer::Kind kind, const Options &options, const XDesk &desk, const QString &folder)
{
    SoundServer server(kind);
    const QString name = server.name();
    say("== idle, " + name);
    if (!server.start()) {
        say(name + ": the server did not start");
        return false;
    }
    // As desktops run PulseAudio: an idle sink is suspended after a few seconds.
    if (kind == SoundServer::Kind::PulseAudio)
        server.pactl({"load-module", "module-suspend-on-idle", "timeout=5"});
    (void)testsupport::waitWithPause([&] { return sinkState(server) == "SUSPENDED"; }, 15000,
                                     [] { QThread::msleep(200); });
    const std::vector<qint64> serverPids = server.processIds();
    const processload::Reading aloneFrom = processload::read(serverPids);
    QThread::sleep(kIdleMeasureS);
    const double serverAlone = processload::cpuPercent(aloneFrom, processload::read(serverPids), kIdleMeasureS);

    desk.moveTo(kScreenWidth - 1, kScreenHeight - 1); // the pointer elsewhere
    BoardProgram program(desk, options.app);
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (!program.start(server, folder, QDir(folder).filePath("../zirvel-idle-" + name + ".log"))) {
        say(name + ": the program's window did not appear; it said:\n" + program.close());
        return false;
    }
    QThread::msleep(std::max<qint64>(0, kIdleSettleS * 1000 - sinceStart.elapsed()));
    const std::vector<qint64> boardPid = {program.processId()};
    const processload::Reading boardFrom = processload::read(boardPid), serverFrom = processload::read(serverPids);
    QThread::sleep(kIdleMeasureS);
    const processload::Reading boardTo = processload::read(boardPid), serverTo = processload::read(serverPids);
    const double serverWithBoard = processload::cpuPercent(serverFrom, serverTo, kIdleMeasureS);
    print("idle_cpu_pct." + name, percent(processload::cpuPercent(boardFrom, boardTo, kIdleMeasureS)));
    print("idle_wakeups_per_s." + name, QString::number(processload::switchesPerSecond(boardFrom, boardTo, kIdleMeasureS), 'f', 1));
    print("idle_server_cpu_pct." + name, percent(serverWithBoard));
    print("idle_server_alone_cpu_pct." + name, percent(serverAlone));
    print("idle_server_extra_cpu_pct." + name, percent(serverWithBoard - serverAlone));
    print("idle_stream." + name, streamState(server));
    print("idle_sink." + name, sinkState(server));

    // The pointer lying on an entry: the board stays awake for the press to come. What that costs.
    program.aim(entryAt(1, 0));
    QThread::sleep(2);
    const processload::Reading overFrom = processload::read(boardPid), overServerFrom = processload::read(serverPids);
    QThread::sleep(kIdleMeasureS);
    print("pointer_over_cpu_pct." + name, percent(processload::cpuPercent(overFrom, processload::read(boardPid), kIdleMeasureS)));
    print("pointer_over_server_cpu_pct." + name,
          percent(processload::cpuPercent(overServerFrom, processload::read(serverPids), kIdleMeasureS)));
    print("pointer_over_stream." + name, streamState(server));
    program.aimAway();

    // Presses around a rest: the recorder keeps the sink running from here on.
    MonitorRecorder recorder;
    if (!recorder.start(server)) {
        say(name + ": the recorder did not start");
        return false;
    }
    const QPoint entry = entryAt(1, 0);
    const auto rested = [&] {
        (void)testsupport::waitWithPause([&] { return streamState(server) == "corked"; }, kRestWaitMs,
                                         [] { QThread::msleep(100); });
    };
    // A first press opens what the later ones take from the start cache; not counted.
    (void)pressesAfter(recorder, program, 1, entry, [] {}, true);
    const Clicks awake = pressesAfter(recorder, program, options.idleClicks, entry, [] {}, true);
    const Clicks foretold = pressesAfter(recorder, program, options.idleClicks, entry, rested, true);
    const Clicks unwarned = pressesAfter(recorder, program, options.idleClicks, entry, rested, false);
    // The pointer lying still on the entry for longer than the board takes to rest with it away.
    const Clicks still = pressesAfter(recorder, program, std::max(1, options.idleClicks / 2), entry, rested, true,
                                      kStillPointerMs);

    // Four sounds at once: what playing costs.
    for (int column = 1; column <= 4; ++column)
        program.click(entryAt(column, kFirstFourRow + column - 1));
    program.aimAway();
    QThread::sleep(2);
    const processload::Reading playFrom = processload::read(boardPid);
    QThread::sleep(kIdleMeasureS);
    print("play4_cpu_pct." + name, percent(processload::cpuPercent(playFrom, processload::read(boardPid), kIdleMeasureS)));
    program.close();
    say(name + " presses while awake (ms): " + describe(awake));
    say(name + " presses after a rest, the pointer resting first (ms): " + describe(foretold));
    say(name + " presses after a rest with no warning (ms): " + describe(unwarned));
    say(name + " presses after the pointer lay still on the entry (ms): " + describe(still));
    const std::pair<const char *, const Clicks *> kinds[] = {
        {"awake", &awake}, {"after_rest", &foretold}, {"no_warning", &unwarned}, {"pointer_still", &still}};
    for (const auto &[kindName, clicks] : kinds) {
        print(QStringLiteral("press_%1_ms.").arg(kindName) + name, ms(median(clicks->ms)));
        print(QStringLiteral("press_%1_p90_ms.").arg(kindName) + name, ms(p90(clicks->ms)));
        print(QStringLiteral("press_%1_start_cut_ms.").arg(kindName) + name, ms(median(clicks->cutMs)));
    }
    const bool within = !foretold.ms.empty() && !awake.ms.empty() && !still.ms.empty()
                        && median(foretold.ms) <= median(awake.ms) + kGoalSlackMs
                        && median(still.ms) <= median(awake.ms) + kGoalSlackMs;
    print("goal.press_after_rest." + name, within ? QStringLiteral("ok") : QStringLiteral("MISSED"));
    return !awake.ms.empty() && !foretold.ms.empty() && !unwarned.ms.empty();
}

bool runServer(SoundServer::Kind kind, const Options &options, const XDesk &desk, const QString &folder)
{
    SoundServer server(kind);
    const QString name = server.name();
    say("== " + name);
    if (!server.start()) {
        say(name + ": the server did not start");
        return false;
    }
    if (kind == SoundServer::Kind::PulseAudio && !server.startPacer(kPacerMsec)) {
        say(name + ": the pacer did not start");
        return false;
    }
    MonitorRecorder recorder;
    if (!recorder.start(server)) {
        say(name + ": the recorder did not start");
        return false;
    }
    // The edges and the overlaps are measured on both desks.
    const bool edges = true;
    if (options.onlyEdges)
        return !edges || measureEdgesAndOverlaps(server, recorder, options, desk, folder);

    // The floor: our own minimal client, started alone.
    FloorClient floor;
    if (!floor.start(server, kFloorLatencyMsec, options.floorMarginUs, options.floorSeek)) {
        say(name + ": the floor client did not start");
        return false;
    }
    QThread::msleep(500);
    const qint64 floorFrom = recorder.frames();
    const std::vector<float> sound = clickSound();
    const Clicks floorClicks = measureClicks(recorder, options.clicks, [&](int) {
        const qint64 at = MonitorRecorder::nowNs();
        floor.trigger(sound);
        return at;
    });
    const qint64 floorUnderflows = floor.underflows();
    const double floorBlockMs = blockMs(recorder, floorFrom);
    floor.stop();
    say(name + " floor clicks (ms): " + describe(floorClicks));

    // The server floor, alone too: quiet, then with both cores busy.
    ServerFloor serverFloor;
    if (!serverFloor.start(server)) {
        say(name + ": the server floor's process did not start");
        return false;
    }
    QThread::msleep(500);
    auto triggerServerFloor = [&](int) { return serverFloor.trigger(); };
    const Clicks serverFloorClicks = measureClicks(recorder, options.clicks, triggerServerFloor);
    const Clicks serverFloorLoaded = underLoad([&] { return measureClicks(recorder, options.clicks, triggerServerFloor); });
    const QString serverFloorUnderflows = serverFloor.stop();
    say(name + " server floor clicks (ms): " + describe(serverFloorClicks));
    say(name + " server floor clicks, cores busy (ms): " + describe(serverFloorLoaded));

    // On PipeWire, the native floor at the board's quantum: quiet, then with both cores busy.
    Clicks nativeFloorClicks, nativeFloorLoaded;
    QString nativeFloorUnderflows = QStringLiteral("n/a");
    if (kind == SoundServer::Kind::PipeWire) {
        ServerFloor nativeFloor;
        if (!nativeFloor.start(server, QStringLiteral("--serve-native-floor"))) {
            say(name + ": the native floor's process did not start");
            return false;
        }
        QThread::msleep(500);
        auto triggerNativeFloor = [&](int) { return nativeFloor.trigger(); };
        nativeFloorClicks = measureClicks(recorder, options.clicks, triggerNativeFloor);
        nativeFloorLoaded = underLoad([&] { return measureClicks(recorder, options.clicks, triggerNativeFloor); });
        nativeFloorUnderflows = nativeFloor.stop();
        say(name + " native floor clicks (ms): " + describe(nativeFloorClicks));
        say(name + " native floor clicks, cores busy (ms): " + describe(nativeFloorLoaded));
        if (!nativeFloorClicks.ms.empty()) {
            print("click_to_sound_native_floor_ms." + name, ms(median(nativeFloorClicks.ms)));
            print("click_to_sound_native_floor_p90_ms." + name, ms(p90(nativeFloorClicks.ms)));
            print("click_to_sound_native_floor_loaded_ms." + name, ms(median(nativeFloorLoaded.ms)));
            print("click_to_sound_native_floor_loaded_p90_ms." + name, ms(p90(nativeFloorLoaded.ms)));
            print("underflows_native_floor." + name, nativeFloorUnderflows);
        }
    }
    if (options.onlyFloor) {
        print("click_to_sound_floor_ms." + name, ms(median(floorClicks.ms)));
        print("click_to_sound_floor_p90_ms." + name, ms(p90(floorClicks.ms)));
        print("click_to_sound_server_floor_ms." + name, ms(median(serverFloorClicks.ms)));
        print("click_to_sound_server_floor_p90_ms." + name, ms(p90(serverFloorClicks.ms)));
        print("click_to_sound_server_floor_loaded_ms." + name, ms(median(serverFloorLoaded.ms)));
        print("click_to_sound_server_floor_loaded_p90_ms." + name, ms(p90(serverFloorLoaded.ms)));
        print("click_start_cut_floor_ms." + name, ms(median(floorClicks.cutMs)));
        print("click_start_cut_server_floor_ms." + name, ms(median(serverFloorClicks.cutMs)));
        print("monitor_block_floor_ms." + name, ms(floorBlockMs));
        return !floorClicks.ms.empty() && !serverFloorClicks.ms.empty();
    }

    // The program.
    BoardProgram program(desk, options.app);
    if (!program.start(server, folder, QDir(folder).filePath("../zirvel-" + name + ".log"))) {
        say(name + ": the program's window did not appear; it said:\n" + program.close());
        return false;
    }
    // Each press as a user makes it: the pointer onto the entry, a pause, the button.
    auto entry = [](int i) { return entryAt(i % 4 + 1, i % 2); };
    auto aimAtEntry = [&](int i) { program.aim(entry(i)); };
    auto clickHere = [&](int) { return program.clickHere(); };
    // The first press also opens the sound output: reported apart.
    const qint64 programFrom = recorder.frames();
    const Clicks first = measureClicks(recorder, 1, clickHere, [&](int) { program.aim(entryAt(1, 0)); });
    const Clicks clicks = measureClicks(recorder, options.clicks, clickHere, aimAtEntry);
    say(name + " program clicks (ms): " + describe(clicks));
    const double programBlockMs = blockMs(recorder, programFrom);
    const Clicks loaded = underLoad([&] { return measureClicks(recorder, options.clicks, clickHere, aimAtEntry); });
    say(name + " program clicks, cores busy (ms): " + describe(loaded));

    // Four long sounds, both cores busy.
    waitForSilence(recorder, 100);
    for (int column = 1; column <= 4; ++column)
        program.click(entryAt(column, column + 1));
    QThread::msleep(1000);
    const int gaps = dropoutsUnderLoad(recorder, options.seconds, name + " program");
    for (int column = 1; column <= 4; ++column)
        program.click(stopAt(column));

    const QString log = program.close();
    static const QRegularExpression underflowLine(QStringLiteral("^underflows (\\d+)$"),
                                                  QRegularExpression::MultilineOption);
    QString underflows = QStringLiteral("n/a");
    for (const QRegularExpressionMatch &m : underflowLine.globalMatch(log))
        underflows = m.captured(1);
    const PressStamps stamps = pressStamps(log);

    waitForSilence(recorder, 100);
    const int paplayGaps = paplayDropouts(server, recorder, folder, options.seconds);

    if (clicks.ms.empty() || floorClicks.ms.empty() || serverFloorClicks.ms.empty()) {
        say(name + ": no click was heard");
        return false;
    }
    const double ours = median(clicks.ms), floorMs = median(floorClicks.ms);
    const double serverFloorMs = median(serverFloorClicks.ms);
    print("click_to_sound_ms." + name, ms(ours));
    print("click_to_sound_p90_ms." + name, ms(p90(clicks.ms)));
    print("click_to_sound_floor_ms." + name, ms(floorMs));
    print("click_to_sound_floor_p90_ms." + name, ms(p90(floorClicks.ms)));
    print("click_to_sound_server_floor_ms." + name, ms(serverFloorMs));
    print("click_to_sound_server_floor_p90_ms." + name, ms(p90(serverFloorClicks.ms)));
    if (!first.ms.empty())
        print("click_to_sound_first_ms." + name, ms(first.ms.front()));
    print("click_to_sound_loaded_ms." + name, ms(median(loaded.ms)));
    print("click_to_sound_loaded_p90_ms." + name, ms(p90(loaded.ms)));
    print("click_to_sound_server_floor_loaded_ms." + name, ms(median(serverFloorLoaded.ms)));
    print("click_to_sound_server_floor_loaded_p90_ms." + name, ms(p90(serverFloorLoaded.ms)));
    printBreakdown("breakdown", name, breakDown(clicks, stamps));
    printBreakdown("breakdown_loaded", name, breakDown(loaded, stamps));
    print("click_start_cut_ms." + name, ms(median(clicks.cutMs)));
    print("click_start_cut_floor_ms." + name, ms(median(floorClicks.cutMs)));
    print("click_start_cut_server_floor_ms." + name, ms(median(serverFloorClicks.cutMs)));
    print("monitor_block_ms." + name, ms(programBlockMs));
    print("monitor_block_floor_ms." + name, ms(floorBlockMs));
    print("dropouts." + name, QString::number(gaps));
    print("dropouts_paplay." + name, QString::number(paplayGaps));
    print("underflows." + name, underflows);
    print("underflows_floor." + name, QString::number(floorUnderflows));
    print("underflows_server_floor." + name, serverFloorUnderflows);
    print("goal.click_to_sound." + name,
          ours <= serverFloorMs + kGoalSlackMs
              ? QStringLiteral("ok")
              : QStringLiteral("MISSED (ours %1 vs server floor %2 + 2)").arg(ms(ours), ms(serverFloorMs)));
    if (kind == SoundServer::Kind::PipeWire) {
        // One cycle of the graph: the block the monitor delivers.
        const double cycleMs = programBlockMs > 0 ? programBlockMs : kDefaultGraphCycleMs;
        print("graph_cycle_ms." + name, ms(cycleMs));
        QStringList missed;
        if (p90(clicks.ms) > p90(serverFloorClicks.ms) + cycleMs)
            missed << QStringLiteral("quiet: ours %1 vs server floor %2").arg(ms(p90(clicks.ms)), ms(p90(serverFloorClicks.ms)));
        if (p90(loaded.ms) > p90(serverFloorLoaded.ms) + cycleMs)
            missed << QStringLiteral("loaded: ours %1 vs server floor %2").arg(ms(p90(loaded.ms)), ms(p90(serverFloorLoaded.ms)));
        print("goal.p90_within_cycle." + name,
              missed.isEmpty() ? QStringLiteral("ok") : "MISSED (" + missed.join("; ") + QStringLiteral(", + %1)").arg(ms(cycleMs)));
        if (!nativeFloorClicks.ms.empty()) {
            const double native = median(nativeFloorClicks.ms);
            print("goal.click_to_sound_native." + name,
                  ours <= kNativeGoalMs && ours <= native + kNativeSlackMs
                      ? QStringLiteral("ok")
                      : QStringLiteral("MISSED (ours %1 vs native floor %2 + %3, at most %4)")
                            .arg(ms(ours), ms(native), ms(kNativeSlackMs), ms(kNativeGoalMs)));
        }
    }
    print("goal.dropouts." + name, gaps == 0 ? QStringLiteral("ok") : QStringLiteral("MISSED"));
    return !edges || measureEdgesAndOverlaps(server, recorder, options, desk, folder);
}

} // namespace

int main(int argc, char **argv)
{
    // The server floor's process: before anything else, so that no thread exists yet.
    if (argc == 2 && std::string_view(argv[1]) == "--serve-floor")
        return serveFloor();
    if (argc == 2 && std::string_view(argv[1]) == "--serve-native-floor")
        return serveNativeFloor();
    QCoreApplication app(argc, argv);
    Options options;
    options.app = QCoreApplication::applicationDirPath() + "/../app/zirvel";
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &key = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (key == "--only-floor") {
            options.onlyFloor = true;
            continue;
        }
        if (key == "--only-idle") {
            options.onlyIdle = true;
            continue;
        }
        if (key == "--only-edges") {
            options.onlyEdges = true;
            continue;
        }
        ++i;
        if (key == "--app") {
            options.app = value;
        } else if (key == "--clicks") {
            options.clicks = std::max(1, value.toInt());
        } else if (key == "--idle-clicks") {
            options.idleClicks = std::max(1, value.toInt());
        } else if (key == "--seconds") {
            options.seconds = std::max(1, value.toInt());
        } else if (key == "--servers") {
            options.servers = value.split(',');
        } else if (key == "--floor-margin-us") {
            options.floorMarginUs = value.toInt();
        } else if (key == "--floor-seek") {
            options.floorSeek = value == "asked" ? FloorClient::Seek::AskedReadIndex : FloorClient::Seek::OnRead;
        } else {
            say("usage: bench_click [--app PATH] [--clicks N] [--seconds S] [--servers pulseaudio,pipewire] "
                "[--floor-margin-us U] [--floor-seek on-read|asked] [--only-floor] [--only-edges]\n"
                "                   [--only-idle] [--idle-clicks N]\n"
                "  --clicks: presses of each kind (15); --seconds: of each dropout count (20)\n"
                "  --idle-clicks: presses of each kind around a rest (8)\n"
                "  (bench_click --serve-floor is the server floor's process; the benchmark starts it itself)");
            return 2;
        }
    }
    if (!QFileInfo(options.app).isExecutable()) {
        say("no program at " + options.app + " (build it, or pass --app PATH)");
        return 1;
    }
    options.app = QFileInfo(options.app).absoluteFilePath();

    QTemporaryDir root;
    const QString folder = root.filePath("sounds");
    if (!root.isValid() || !QDir().mkpath(folder) || !makeFolder(folder)) {
        say("could not write the sound folder");
        return 1;
    }
    XDesk desk;
    if (!desk.start(kScreenWidth, kScreenHeight)) {
        say("Xvfb did not start, or has no XTest");
        return 1;
    }
    bool ok = true;
    for (const QString &server : options.servers) {
        const auto kind = server == "pipewire" ? SoundServer::Kind::PipeWire : SoundServer::Kind::PulseAudio;
        if (!SoundServer::available(kind)) {
            say(server + " is not installed (scripts/install-deps.sh --test)");
            ok = false;
            continue;
        }
        if (!options.onlyEdges)
            ok = measureIdle(kind, options, desk, folder) && ok;
        if (!options.onlyIdle)
            ok = runServer(kind, options, desk, folder) && ok;
    }
    return ok ? 0 : 1;
}
