#include "pipewireoutput.h"

#include "emcideviceerror.h"
#include "fadewait.h"
#include "presstimes.h"
#include "stereo.h"
#include "usertext.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/hook.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// PipeWire's loop and stream calls are macros built on GNU statement expressions, which
// clang's -Wpedantic names: they are how the library is meant to be called.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

namespace {

// What the system's sound settings show for our stream: the same as the libpulse output's.
constexpr const char *kAppName = "Zirvel";
constexpr const char *kAppId = "zirvel";
constexpr const char *kIconName = "zirvel";
constexpr const char *kStreamName = "Zirvel";
// The client's configuration: PipeWire's own for clients that play in real time (it raises the
// data thread's priority where the system allows it, as the libpulse output raises its own).
constexpr const char *kClientConfig = "client-rt.conf";

constexpr std::uint32_t kFrameBytes = sizeof(float) * kStereoChannels;

// How often a lost server is looked for.
constexpr std::uint64_t kRetryIntervalUs = 250'000;
// How often, while awake, the output asks RestPolicy whether to rest.
constexpr std::uint64_t kRestTickUs = 200'000;
// At most this long, the closing output waits for the sounds still fading out.
constexpr int kFinishTimeoutMs = 50;
// Once the fades are mixed, the cycles that carry them to the sink.
constexpr int kFinishCycles = 2;

std::uint64_t nowUs() noexcept
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

timespec asTimespec(std::uint64_t us) noexcept
{
    timespec value{};
    value.tv_sec = time_t(us / 1'000'000);
    value.tv_nsec = long(us % 1'000'000) * 1000;
    return value;
}

// Why no output could be opened, in the same words as the libpulse output (translated where a
// press shows them).
const char *const kNotAnswering = QT_TRANSLATE_NOOP("UserText", "the sound server does not answer");
const char *const kNoDevice = QT_TRANSLATE_NOOP("UserText", "the sound server has no output device");

// Where this process's PipeWire client connects (see PipeWireOutput::serverListens()), or empty.
std::string socketPath()
{
    const char *remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : PW_DEFAULT_REMOTE;
    if (name.front() == '/')
        return name;
    const char *dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir)
        dir = std::getenv("XDG_RUNTIME_DIR");
    return dir && *dir ? std::string(dir) + "/" + name : std::string();
}

// Whether a server listens at the socket: a connect() that does not wait (one that the server
// has not accepted yet counts too, as it does for PipeWire's own client).
bool listens(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return connected;
}

} // namespace

struct PipeWireOutput::Hooks
{
    spa_hook core{};
    spa_hook stream{};

    static void process(void *self) { static_cast<PipeWireOutput *>(self)->process(); }

    static void streamState(void *self, pw_stream_state, pw_stream_state state, const char *)
    {
        auto *output = static_cast<PipeWireOutput *>(self);
        output->heard();
        switch (state) {
        case PW_STREAM_STATE_PAUSED:
        case PW_STREAM_STATE_STREAMING:
            // The server took the stream (and linked it, or holds it until there is a sink).
            if (output->m_link == Link::Connecting)
                output->streamReady();
            break;
        case PW_STREAM_STATE_ERROR:
        case PW_STREAM_STATE_UNCONNECTED:
            // Its sink was taken away for good, or it was killed from the sound settings: a new
            // stream goes to the default sink, once there is one.
            if (output->m_link != Link::Down)
                output->fail(kNoDevice);
            break;
        case PW_STREAM_STATE_CONNECTING:
            break;
        }
    }

    static void paramChanged(void *self, std::uint32_t, const spa_pod *)
    {
        static_cast<PipeWireOutput *>(self)->heard();
    }

    static void coreInfo(void *self, const pw_core_info *) { static_cast<PipeWireOutput *>(self)->heard(); }

    static void coreDone(void *self, std::uint32_t id, int seq)
    {
        auto *output = static_cast<PipeWireOutput *>(self);
        if (id == PW_ID_CORE && output->m_asking && seq == output->m_askedSeq) {
            output->m_asking = false;
            output->m_liveness.answered(ServerLiveness::Question::ReadPosition, nowUs());
        }
        output->heard();
    }

    static void coreError(void *self, std::uint32_t id, int, int res, const char *)
    {
        auto *output = static_cast<PipeWireOutput *>(self);
        output->heard();
        // The connection broke (the server went away); errors about single objects reach the
        // stream's own state.
        if (id == PW_ID_CORE && res == -EPIPE && output->m_link != Link::Down)
            output->fail(kNotAnswering);
    }

    static void retry(void *self, std::uint64_t) { static_cast<PipeWireOutput *>(self)->connect(); }
    static void check(void *self, std::uint64_t) { static_cast<PipeWireOutput *>(self)->check(); }
    static void cleanup(void *self, std::uint64_t)
    {
        auto *output = static_cast<PipeWireOutput *>(self);
        if (output->m_link == Link::Down)
            output->closeConnection();
    }
    static void restTick(void *self, std::uint64_t) { static_cast<PipeWireOutput *>(self)->restTick(); }

    static const pw_stream_events kStreamEvents;
    static const pw_core_events kCoreEvents;
};

const pw_stream_events PipeWireOutput::Hooks::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = streamState;
    events.param_changed = paramChanged;
    events.process = process;
    return events;
}();

const pw_core_events PipeWireOutput::Hooks::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.info = coreInfo;
    events.done = coreDone;
    events.error = coreError;
    return events;
}();

bool PipeWireOutput::serverListens()
{
    const std::string socket = socketPath();
    if (socket.empty())
        return false;
    // A PulseAudio server named by PULSE_SERVER is the one the user chose: PipeWire is spoken
    // natively only when that server is this PipeWire's own PulseAudio server.
    if (const char *pulse = std::getenv("PULSE_SERVER"); pulse && *pulse) {
        const std::string native = socket.substr(0, socket.rfind('/')) + "/pulse/native";
        if (pulse != native && pulse != "unix:" + native)
            return false;
    }
    return listens(socket);
}

PipeWireOutput::PipeWireOutput(Mixer &mixer) : m_mixer(mixer), m_socket(socketPath()), m_hooks(std::make_unique<Hooks>())
{
    pw_init(nullptr, nullptr);
    m_loop = pw_thread_loop_new("zirvel-sound", nullptr);
    if (!m_loop)
        throw EMCIDeviceError(UserText::tr("No audio output device could be opened: out of memory"));
    pw_loop *loop = pw_thread_loop_get_loop(m_loop);
    m_retry = pw_loop_add_timer(loop, Hooks::retry, this);
    m_check = pw_loop_add_timer(loop, Hooks::check, this);
    m_cleanup = pw_loop_add_timer(loop, Hooks::cleanup, this);
    m_restTick = pw_loop_add_timer(loop, Hooks::restTick, this);
    m_mixer.setSampleRate(kRate);
    m_mixer.setListener(this);
}

PipeWireOutput::~PipeWireOutput()
{
    // The sounds still fading out are mixed in the next cycles: wait for them (bounded), then for
    // the cycles that carry them to the sink.
    bool playing = false;
    if (m_loopStarted) {
        pw_thread_loop_lock(m_loop);
        playing = m_link == Link::Ready && !m_rest.isResting();
        pw_thread_loop_unlock(m_loop);
    }
    if (playing && FadeWait::untilProduced(m_mixer, kFinishTimeoutMs)) {
        const int cycleFrames = std::max(m_cycleFrames.load(std::memory_order_relaxed), kAwakeQuantum);
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::int64_t>(
            std::int64_t(kFinishCycles) * cycleFrames * 1'000'000 / kRate, kFinishTimeoutMs * 1000)));
    }
    m_mixer.setListener(nullptr);
    pw_thread_loop_lock(m_loop);
    m_link = Link::Down;
    closeConnection();
    pw_loop *loop = pw_thread_loop_get_loop(m_loop);
    for (spa_source *timer : {m_retry, m_check, m_cleanup, m_restTick})
        if (timer)
            pw_loop_destroy_source(loop, timer);
    pw_thread_loop_unlock(m_loop);
    // Once the loop has stopped, nothing runs on its thread any more.
    pw_thread_loop_stop(m_loop);
    if (m_context)
        pw_context_destroy(m_context);
    pw_thread_loop_destroy(m_loop);
}

void PipeWireOutput::connectSoon()
{
    pw_thread_loop_lock(m_loop);
    if (!m_loopStarted) {
        m_loopStarted = pw_thread_loop_start(m_loop) >= 0;
        // The context (PipeWire's modules, its data thread) is made on the loop's thread; a
        // press meanwhile waits for the connection as for any connection on its way.
        if (m_loopStarted) {
            m_link = Link::Connecting;
            m_liveness.connecting(nowUs());
            armTimer(m_retry, 0);
        }
    }
    pw_thread_loop_unlock(m_loop);
}

void PipeWireOutput::ensureOpen()
{
    if (!m_loopStarted)
        connectSoon();
    pw_thread_loop_lock(m_loop);
    // A press that nothing foretold finds the stream resting: it plays all the same.
    wakeForPress();
    // A press does not wait for the next retry: the server may be back already.
    if (m_link == Link::Down && m_loopStarted)
        armTimer(m_retry, 0);
    noteCycles();
    const ServerLiveness::Verdict verdict = m_liveness.verdict(nowUs());
    const bool usable = m_loopStarted && verdict == ServerLiveness::Verdict::Plays;
    const QString error = !m_loopStarted ? UserText::tr("the sound thread could not start")
                          : verdict == ServerLiveness::Verdict::NotAnswering ? UserText::tr(kNotAnswering)
                                                                               : UserText::tr(m_error.c_str());
    pw_thread_loop_unlock(m_loop);
    if (!usable)
        throw EMCIDeviceError(UserText::tr("No audio output device could be opened: %1").arg(error));
}

bool PipeWireOutput::mayGiveWay() const
{
    pw_thread_loop_lock(m_loop);
    const bool noContext = m_noContext;
    pw_thread_loop_unlock(m_loop);
    return noContext;
}

void PipeWireOutput::pressMayCome()
{
    pw_thread_loop_lock(m_loop);
    wakeForPress();
    pw_thread_loop_unlock(m_loop);
}

void PipeWireOutput::pointerOver(bool over)
{
    pw_thread_loop_lock(m_loop);
    if (m_rest.pointerOver(over, nowUs()))
        wake();
    pw_thread_loop_unlock(m_loop);
}

void PipeWireOutput::mixChanged() noexcept
{
    m_changed.store(true, std::memory_order_relaxed);
    pw_thread_loop_lock(m_loop);
    wakeForPress();
    // The start is let in by the next cycle; whether the server still answers, a round trip
    // tells. With no stream at all, a start would only sound with a later one: dropped now.
    if (m_link == Link::Ready)
        askServer();
    scheduleCheck();
    pw_thread_loop_unlock(m_loop);
}

template<typename Call>
void PipeWireOutput::asOutputThread(Call call) noexcept
{
    // The data thread holds the flag for one cycle's mixing at most (microseconds), and plays
    // silence rather than wait for it.
    bool expected = false;
    while (!m_mixing.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        expected = false;
        std::this_thread::yield();
    }
    call();
    m_mixing.store(false, std::memory_order_release);
}

void PipeWireOutput::process() noexcept
{
    pw_stream *stream = m_pulled.load(std::memory_order_acquire);
    if (!stream)
        return;
    const std::uint64_t now = nowUs();
    m_lastCycleUs.store(now, std::memory_order_relaxed);
    pw_buffer *buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) {
        m_underflows.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    spa_data &data = buffer->buffer->datas[0];
    if (!data.data || !data.chunk) {
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    std::uint32_t frames = data.maxsize / kFrameBytes;
    if (buffer->requested)
        frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
    auto *out = static_cast<float *>(data.data);
    bool expected = false;
    if (m_mixing.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        if (m_changed.exchange(false, std::memory_order_relaxed))
            PressTimes::noteWrite();
        m_mixer.pull(out, int(frames));
        if (!m_mixer.isQuiet())
            m_lastSoundUs.store(now, std::memory_order_relaxed);
        m_mixing.store(false, std::memory_order_release);
    } else {
        // The main loop's thread mixes for a moment (see asOutputThread): this cycle is silent.
        std::memset(out, 0, std::size_t(frames) * kFrameBytes);
        m_underflows.fetch_add(1, std::memory_order_relaxed);
    }
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(kFrameBytes);
    data.chunk->size = frames * kFrameBytes;
    m_cycleFrames.store(int(frames), std::memory_order_relaxed);

    // A cycle the graph ran without us (we were late, or ran out of buffers) is a gap in what the
    // sink played: the graph's position moved on by more than we gave it last time.
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.rate.denom == std::uint32_t(kRate)
        && time.rate.num == 1) {
        const auto ticks = std::uint64_t(time.ticks);
        if (!m_positionReset.exchange(false, std::memory_order_relaxed) && m_lastFrames > 0
            && ticks > m_lastTicks + m_lastFrames)
            m_underflows.fetch_add(1, std::memory_order_relaxed);
        m_lastTicks = ticks;
        m_lastFrames = frames;
    } else {
        m_positionReset.store(true, std::memory_order_relaxed);
    }
    pw_stream_queue_buffer(stream, buffer);
}

void PipeWireOutput::connect() noexcept
{
    disarmTimer(m_retry);
    closeConnection();
    if (!m_context) {
        pw_properties *properties = pw_properties_new(PW_KEY_CONFIG_NAME, kClientConfig, PW_KEY_APP_NAME, kAppName,
                                                      PW_KEY_APP_ID, kAppId, PW_KEY_APP_ICON_NAME, kIconName, nullptr);
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), properties, 0);
        if (!m_context) {
            m_noContext = true;
            fail(kNoDevice);
            return;
        }
    }
    // Only at the socket that was found (never a system-wide server elsewhere).
    pw_properties *properties = pw_properties_new(PW_KEY_REMOTE_NAME, m_socket.c_str(), PW_KEY_APP_NAME, kAppName,
                                                  PW_KEY_APP_ID, kAppId, PW_KEY_APP_ICON_NAME, kIconName, nullptr);
    m_core = pw_context_connect(m_context, properties, 0);
    if (!m_core) {
        fail(kNotAnswering);
        return;
    }
    pw_core_add_listener(m_core, &m_hooks->core, &Hooks::kCoreEvents, this);
    openStream();
}

void PipeWireOutput::openStream() noexcept
{
    char latency[32];
    std::snprintf(latency, sizeof latency, "%d/%d", kAwakeQuantum, kRate);
    pw_properties *properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_NAME, kStreamName,
        PW_KEY_APP_NAME, kAppName, PW_KEY_APP_ID, kAppId, PW_KEY_APP_ICON_NAME, kIconName, PW_KEY_NODE_NAME, kAppName,
        PW_KEY_NODE_LATENCY, latency, nullptr);
    m_stream = pw_stream_new(m_core, kStreamName, properties);
    if (!m_stream) {
        fail(kNotAnswering);
        return;
    }
    pw_stream_add_listener(m_stream, &m_hooks->stream, &Hooks::kStreamEvents, this);

    std::uint8_t space[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space, sizeof space);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = kRate;
    format.channels = kStereoChannels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};

    m_positionReset.store(true, std::memory_order_relaxed);
    m_pulled.store(m_stream, std::memory_order_release);
    // No target and no volume: the system's sound settings choose both, and may move the stream
    // while it plays; it follows (no PW_STREAM_FLAG_DONT_RECONNECT).
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        fail(kNotAnswering);
        return;
    }
    m_link = Link::Connecting;
    m_liveness.connecting(nowUs());
    scheduleCheck();
}

void PipeWireOutput::closeConnection() noexcept
{
    disarmTimer(m_cleanup);
    disarmTimer(m_restTick);
    if (pw_stream *stream = std::exchange(m_stream, nullptr)) {
        spa_hook_remove(&m_hooks->stream);
        // Returns once the data thread no longer runs the stream's cycles.
        pw_stream_destroy(stream);
    }
    m_pulled.store(nullptr, std::memory_order_release);
    if (pw_core *core = std::exchange(m_core, nullptr)) {
        spa_hook_remove(&m_hooks->core);
        pw_core_disconnect(core);
    }
    m_asking = false;
}

void PipeWireOutput::fail(const std::string &error) noexcept
{
    m_error = error;
    m_link = Link::Down;
    m_liveness.gone(nowUs());
    m_asking = false;
    disarmTimer(m_check);
    disarmTimer(m_restTick);
    // A start waiting for this stream would sound only with a later one, late: dropped. Nothing
    // pulls the mixer once the stream is down (or this cycle plays silence).
    asOutputThread([this] { m_mixer.dropStarts(); });
    // Torn down on the loop's next turn: this may run inside the stream's or the core's own
    // callback. Then the server is looked for again.
    armTimer(m_cleanup, 0);
    if (!m_noContext)
        armTimer(m_retry, kRetryIntervalUs);
}

void PipeWireOutput::streamReady() noexcept
{
    const std::uint64_t now = nowUs();
    m_liveness.ready(now);
    m_link = Link::Ready;
    m_error.clear();
    // Nothing of the old stream is in the new one: sounds taken away meanwhile give nothing more,
    // not even a fade.
    asOutputThread([this] { m_mixer.endLeavingVoicesAtOnce(); });
    m_rest.streamStarted(now);
    m_lastTickUs = now;
    armTimer(m_restTick, kRestTickUs, kRestTickUs);
    scheduleCheck();
}

void PipeWireOutput::rest() noexcept
{
    // Inactive, the stream keeps its node, its links and its place; the graph no longer runs it,
    // nor at its quantum.
    pw_stream_set_active(m_stream, false);
    m_rest.rested();
    disarmTimer(m_restTick);
}

void PipeWireOutput::wakeForPress() noexcept
{
    if (m_rest.pressForetold(nowUs()))
        wake();
}

void PipeWireOutput::wake() noexcept
{
    if (m_link != Link::Ready)
        return;
    m_positionReset.store(true, std::memory_order_relaxed);
    pw_stream_set_active(m_stream, true);
    m_lastTickUs = nowUs();
    armTimer(m_restTick, kRestTickUs, kRestTickUs);
}

void PipeWireOutput::restTick() noexcept
{
    if (m_link != Link::Ready || m_rest.isResting())
        return;
    const std::uint64_t now = nowUs();
    const std::uint64_t since = std::exchange(m_lastTickUs, now);
    // Only a stream that played on since the last look tells anything (one with no sink to play
    // to, or a hung server, never rests: it waits to play).
    if (m_lastCycleUs.load(std::memory_order_relaxed) <= since)
        return;
    const bool quiet = m_lastSoundUs.load(std::memory_order_relaxed) <= since;
    if (m_rest.playedOn(quiet, now))
        rest();
}

void PipeWireOutput::askServer() noexcept
{
    if (m_asking || !m_core)
        return;
    const int seq = pw_core_sync(m_core, PW_ID_CORE, 0);
    if (seq < 0)
        return;
    m_askedSeq = seq;
    m_asking = true;
    m_liveness.asked(ServerLiveness::Question::ReadPosition, nowUs());
}

void PipeWireOutput::heard() noexcept
{
    m_liveness.heard(nowUs());
    scheduleCheck();
}

void PipeWireOutput::noteCycles() noexcept
{
    const std::uint64_t cycle = m_lastCycleUs.load(std::memory_order_relaxed);
    if (cycle > m_cycleHeardUs) {
        m_cycleHeardUs = cycle;
        m_liveness.heard(cycle);
    }
}

void PipeWireOutput::scheduleCheck() noexcept
{
    const std::uint64_t now = nowUs();
    const std::uint64_t at = m_liveness.dropsStarts(now) ? now : m_liveness.nextCheck(now);
    if (at == 0)
        disarmTimer(m_check);
    else
        armTimer(m_check, at > now ? at - now : 0);
}

void PipeWireOutput::check() noexcept
{
    noteCycles();
    const std::uint64_t now = nowUs();
    if (m_link == Link::Connecting && m_liveness.givesUpTry(now)) {
        // The server took the connection, or the stream, and never answered.
        fail(kNotAnswering);
        return;
    }
    if (m_liveness.dropsStarts(now))
        asOutputThread([this] { m_mixer.dropStarts(); });
    if (const std::uint64_t next = m_liveness.nextCheck(now))
        armTimer(m_check, next > now ? next - now : 0);
}

void PipeWireOutput::armTimer(spa_source *timer, std::uint64_t afterUs, std::uint64_t intervalUs) noexcept
{
    // A zero value disarms a timer: "at once" is a nanosecond.
    timespec value = asTimespec(afterUs);
    if (afterUs == 0)
        value.tv_nsec = 1;
    timespec interval = asTimespec(intervalUs);
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), timer, &value, &interval, false);
}

void PipeWireOutput::disarmTimer(spa_source *timer) noexcept
{
    timespec zero{};
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), timer, &zero, &zero, false);
}
