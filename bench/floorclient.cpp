/*
 * Keeps a playback stream fed with silence and lays a tone over the audio already queued at the
 * server. After start() has connected, libpulse's write requests reach append(), which goes on
 * with the tone from m_toneWritten and pads with silence. trigger() swaps in a new tone and has
 * writeOver() write its beginning, either directly or from the timing reply in onTiming(). The
 * caller and libpulse's thread share the tone, its position and the scratch buffer, so trigger()
 * takes the main loop's lock, which the callbacks run under already.
 */
#include "floorclient.h"

#include "pulseclient.h"
#include "soundserver.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>

namespace {

const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, SoundServer::kRate, SoundServer::kChannels};
constexpr size_t kFrameBytes = sizeof(float) * SoundServer::kChannels;
// A tone's first write reaches this far past the queued region, so none of the old silence is
// left behind it.
constexpr int kOvershootMsec = 20;

} // namespace

FloorClient::~FloorClient()
{
    stop();
}

void FloorClient::onContextState(pa_context *, void *self)
{
    // Wakes a thread that waits on the main loop for the context to change state.
    pa_threaded_mainloop_signal(static_cast<FloorClient *>(self)->m_loop, 0);
}

void FloorClient::onState(pa_stream *, void *self)
{
    pa_threaded_mainloop_signal(static_cast<FloorClient *>(self)->m_loop, 0);
}

void FloorClient::onUnderflow(pa_stream *, void *self)
{
    // Counted in libpulse's thread and read from the benchmark's without the lock, hence the
    // atomic.
    ++static_cast<FloorClient *>(self)->m_underflows;
}

void FloorClient::onWrite(pa_stream *, size_t bytes, void *self)
{
    static_cast<FloorClient *>(self)->append(bytes);
}

void FloorClient::append(size_t bytes)
{
    // libpulse takes whole frames only, so a partial one at the end is left off.
    bytes -= bytes % kFrameBytes;
    m_scratch.assign(bytes / sizeof(float), 0.0f);
    // With an empty tone, as before the first trigger, or one written to its end, this is 0 and
    // the whole block stays silence.
    const size_t fromTone = std::min(m_scratch.size(), m_tone.size() - m_toneWritten);
    std::copy_n(m_tone.begin() + qptrdiff(m_toneWritten), fromTone, m_scratch.begin());
    m_toneWritten += fromTone;
    pa_stream_write(m_stream, m_scratch.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

bool FloorClient::start(const SoundServer &server, int targetLatencyMsec, int marginUsec, Seek seek)
{
    server.useInThisProcess();
    return start(server.address().toLocal8Bit(), targetLatencyMsec, marginUsec, seek);
}

bool FloorClient::start(const QByteArray &address, int targetLatencyMsec, int marginUsec, Seek seek)
{
    stop();
    m_seek = seek;
    // A margin below zero lands before the read position: allowed, to see what a server does.
    m_marginBytes = (marginUsec < 0 ? -1 : 1) * int64_t(pa_usec_to_bytes(pa_usec_t(std::abs(marginUsec)), &kSpec));
    // Used twice: as the queue length asked of the server and as the stretch that writeOver() has
    // to cover.
    m_queueBytes = pa_usec_to_bytes(pa_usec_t(targetLatencyMsec) * 1000, &kSpec);
    m_tone.clear();
    m_toneWritten = 0;
    m_underflows = 0;

    m_loop = pa_threaded_mainloop_new();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "zirvel-bench-floor");
    pa_context_set_state_callback(m_context, &FloorClient::onContextState, this);
    // Taken before the loop's thread starts, so that no callback runs between creating an object
    // and setting its callbacks.
    pa_threaded_mainloop_lock(m_loop);
    // Without autospawn an unreachable server makes start() fail instead of bringing up a new
    // daemon.
    bool ok = pa_threaded_mainloop_start(m_loop) == 0
        && pa_context_connect(m_context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0;
    ok = ok && PulseClient::waitUntilReady(m_loop, m_context);
    if (ok) {
        m_stream = pa_stream_new(m_context, "floor", &kSpec, nullptr);
        pa_stream_set_state_callback(m_stream, &FloorClient::onState, this);
        pa_stream_set_write_callback(m_stream, &FloorClient::onWrite, this);
        pa_stream_set_underflow_callback(m_stream, &FloorClient::onUnderflow, this);
        // The queue at the server holds the target latency; the sink's own block size is left
        // to the server (no PA_STREAM_ADJUST_LATENCY), as a desktop player does.
        pa_buffer_attr attr{};
        // The value -1 leaves a field to the server; tlength alone is asked for.
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(m_queueBytes);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        ok = pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) == 0
            && PulseClient::waitUntilReady(m_loop, m_stream);
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (!ok)
        stop();
    return ok;
}

void FloorClient::trigger(const std::vector<float> &tone)
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_tone = tone;
    if (m_seek == Seek::OnRead) {
        writeOver(m_marginBytes, PA_SEEK_RELATIVE_ON_READ);
    } else if (pa_operation *operation = pa_stream_update_timing_info(m_stream, &FloorClient::onTiming, this)) {
        // Drops only this reference; the reply still arrives in onTiming().
        pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(m_loop);
}

void FloorClient::onTiming(pa_stream *stream, int success, void *self)
{
    auto *client = static_cast<FloorClient *>(self);
    const pa_timing_info *timing = pa_stream_get_timing_info(stream);
    // An absolute write needs a sound read index: with a corrupt one it would land in the wrong
    // place, so nothing is written over the queue.
    if (!success || !timing || timing->read_index_corrupt)
        return;
    client->writeOver(timing->read_index + client->m_marginBytes, PA_SEEK_ABSOLUTE);
}

// The offset is in bytes, counted from the server's read position or from the stream's start,
// depending on seek. With a 40 ms queue the write covers 60 ms; a 500 ms tone then leaves 440 ms
// for append(), while a 30 ms tone is followed by 30 ms of silence.
void FloorClient::writeOver(int64_t offset, int seek)
{
    // The first write covers the whole queued region (and a little more), so that what follows
    // it at the server is written by the write requests that come after.
    const size_t coverBytes = m_queueBytes + pa_usec_to_bytes(kOvershootMsec * 1000, &kSpec);
    m_scratch.assign(coverBytes / sizeof(float), 0.0f);
    const size_t fromTone = std::min(m_scratch.size(), m_tone.size());
    std::copy_n(m_tone.begin(), fromTone, m_scratch.begin());
    m_toneWritten = fromTone;
    // Rounds toward zero to a whole frame, which libpulse requires of an offset.
    offset -= offset % int64_t(kFrameBytes);
    // The write position ends up behind this block, which is why append() can go on with a
    // relative offset of 0.
    if (pa_stream_write(m_stream, m_scratch.data(), coverBytes, nullptr, offset, pa_seek_mode_t(seek)) < 0)
        std::fprintf(stderr, "floor: the write over the queue failed: %s\n", pa_strerror(pa_context_errno(m_context)));
}

void FloorClient::stop()
{
    PulseClient::end(m_loop, m_context, m_stream);
}
