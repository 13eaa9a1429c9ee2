/*
 * Feeds a PipeWire playback stream with silence and plays a fixed tone from its beginning whenever
 * trigger() has raised a flag. start() builds loop, context, core and stream in that order, since
 * each needs the one before, and then waits for the state callback to report streaming. From then
 * on the data thread calls process(), which takes the flag and copies from the tone. m_tone and
 * m_played are that thread's while the stream lives, so start() sets them after stop() has removed
 * the old stream and before a new one exists.
 */
#include "pipewirefloor.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/hook.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// PipeWire's loop and stream calls are macros built on GNU statement expressions, which
// clang's -Wpedantic names: they are how the library is meant to be called.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = sizeof(float) * kChannels;
constexpr int kStartPatienceMs = 10000;

} // namespace

// Holds the C callbacks, which find their object through the user data pointer. PipeWire links the
// hook into its own list, so it must keep its address while the stream lives.
struct PipeWireFloor::Hooks
{
    spa_hook stream{};

    static void process(void *self) { static_cast<PipeWireFloor *>(self)->process(); }
    static void state(void *self, pw_stream_state, pw_stream_state state, const char *)
    {
        // Goes back to false when the stream leaves the streaming state, for example on a pause or
        // an error.
        static_cast<PipeWireFloor *>(self)->m_streaming.store(state == PW_STREAM_STATE_STREAMING);
    }

    static const pw_stream_events kEvents;
};

// Events not set here stay null, and PipeWire passes over them.
const pw_stream_events PipeWireFloor::Hooks::kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = state;
    events.process = process;
    return events;
}();

PipeWireFloor::PipeWireFloor() : m_hooks(std::make_unique<Hooks>())
{
    pw_init(nullptr, nullptr);
}

PipeWireFloor::~PipeWireFloor()
{
    stop();
}

// Fills and queues one buffer per call. It runs on the real-time data thread, so it must not
// block: it takes no lock and allocates nothing.
void PipeWireFloor::process() noexcept
{
    pw_buffer *buffer = pw_stream_dequeue_buffer(m_stream);
    if (!buffer) {
        m_underflows.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    spa_data &data = buffer->buffer->datas[0];
    if (!data.data || !data.chunk) {
        // An unusable buffer still goes back, or the stream would have one fewer to hand out.
        pw_stream_queue_buffer(m_stream, buffer);
        return;
    }
    std::uint32_t frames = data.maxsize / kFrameBytes;
    // Zero means the graph made no request, and the whole buffer is filled. Otherwise a buffer of
    // 65536 bytes holds 8192 frames, but a request for 256 gets 256; more would queue up as delay.
    if (buffer->requested)
        frames = std::min<std::uint32_t>(frames, std::uint32_t(buffer->requested));
    // Taking the flag clears it: two triggers before one cycle start one tone, and a trigger
    // during a tone restarts it.
    if (m_triggered.exchange(false, std::memory_order_acquire))
        m_played = 0;
    auto *out = static_cast<float *>(data.data);
    const std::size_t samples = std::size_t(frames) * kChannels;
    // With 900 of 1000 samples played, a cycle of 256 frames wants 512 samples: 100 come from the
    // tone and 412 are silence. The inner minimum keeps the subtraction from wrapping.
    const std::size_t fromTone = std::min(samples, m_tone.size() - std::min(m_played, m_tone.size()));
    std::copy_n(m_tone.data() + std::min(m_played, m_tone.size()), fromTone, out);
    std::fill(out + fromTone, out + samples, 0.0f);
    m_played += fromTone;
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(kFrameBytes);
    data.chunk->size = frames * kFrameBytes;
    pw_stream_queue_buffer(m_stream, buffer);
}

bool PipeWireFloor::start(const QByteArray &socket, int quantum, int rate, std::vector<float> tone)
{
    stop();
    m_tone = std::move(tone);
    m_played = m_tone.size(); // silence until the first trigger
    m_loop = pw_thread_loop_new("floor", nullptr);
    if (!m_loop || pw_thread_loop_start(m_loop) < 0)
        return false;
    char latency[32];
    // Written as a fraction of a second: 256/48000 asks for cycles of about 5.3 ms.
    std::snprintf(latency, sizeof latency, "%d/%d", quantum, rate);
    pw_thread_loop_lock(m_loop);
    // The same client configuration as the board's: its data thread runs at real-time priority
    // where the system allows it.
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    m_core = m_context ? pw_context_connect(m_context, pw_properties_new(PW_KEY_REMOTE_NAME, socket.constData(), nullptr), 0)
                       : nullptr;
    pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                  PW_KEY_APP_NAME, "zirvel-bench-pipewire-floor", PW_KEY_NODE_LATENCY,
                                                  latency, nullptr);
    m_stream = m_core ? pw_stream_new(m_core, "floor", properties) : nullptr;
    bool ok = m_stream != nullptr;
    if (ok) {
        // Added before connecting, so that no state change is missed.
        pw_stream_add_listener(m_stream, &m_hooks->stream, &Hooks::kEvents, this);
        std::uint8_t space[512];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, space, sizeof space);
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.rate = std::uint32_t(rate);
        format.channels = kChannels;
        format.position[0] = SPA_AUDIO_CHANNEL_FL;
        format.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
        // MAP_BUFFERS makes the memory reachable through data.data, and RT_PROCESS has process()
        // called on the data thread instead of the main loop's.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        ok = pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
    }
    // Released before the wait below, because the loop's thread needs the lock to deliver the
    // state change being waited for.
    pw_thread_loop_unlock(m_loop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartPatienceMs);
    while (ok && !m_streaming.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ok && m_streaming.load();
}

void PipeWireFloor::stop()
{
    // Without a loop nothing else was built, so a second stop() does nothing.
    if (!m_loop)
        return;
    pw_thread_loop_lock(m_loop);
    if (m_stream)
        pw_stream_destroy(m_stream);
    m_stream = nullptr;
    if (m_core)
        pw_core_disconnect(m_core);
    m_core = nullptr;
    // Stopping joins the loop's thread, which would deadlock if the lock were still held here.
    pw_thread_loop_unlock(m_loop);
    pw_thread_loop_stop(m_loop);
    if (m_context)
        pw_context_destroy(m_context);
    m_context = nullptr;
    pw_thread_loop_destroy(m_loop);
    m_loop = nullptr;
}
