#include "pulseoutput.h"

#include "emcideviceerror.h"
#include "stereo.h"
#include "usertext.h"
#include "voice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include <pthread.h>
#include <sched.h>

namespace {

// What the system's sound settings show for our stream.
constexpr const char *kAppName = "Zirvel";
constexpr const char *kAppId = "zirvel";
constexpr const char *kIconName = "zirvel";
constexpr const char *kStreamName = "Zirvel";

constexpr int kRate = 48000;
constexpr std::size_t kFrameBytes = sizeof(float) * kStereoChannels;

// How often a lost server is looked for, and how long a connection may take.
constexpr pa_usec_t kRetryInterval = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kConnectDeadline = 3 * PA_USEC_PER_SEC;

pa_proplist *programProperties()
{
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kAppName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kAppId);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    return properties;
}

// The mixing thread is asked to run before ordinary work where the system allows it (root, or
// a real-time limit of the user's): a machine busy on every core then still gets its sound in
// time. Where it does not, the queue grows after the first underflow instead.
void raiseMixingPriority()
{
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &parameter);
}

int framesForMs(int ms)
{
    return kRate / 1000 * ms;
}

} // namespace

PulseOutput::PulseOutput(Mixer &mixer)
    : m_mixer(mixer),
      m_loop(pa_threaded_mainloop_new()),
      m_buffer(new float[std::size_t(Voice::kHistoryFrames) * kStereoChannels])
{
    if (!m_loop)
        throw EMCIDeviceError(UserText::tr("No audio output device could be opened: out of memory"));
    pa_threaded_mainloop_set_name(m_loop, "zirvel-sound");
    m_mixer.setSampleRate(kRate);
    m_mixer.setListener(this);
}

PulseOutput::~PulseOutput()
{
    m_mixer.setListener(nullptr);
    pa_threaded_mainloop_stop(m_loop);
    dropConnection();
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    if (m_retry)
        api->time_free(m_retry);
    if (m_deadline)
        api->time_free(m_deadline);
    pa_threaded_mainloop_free(m_loop);
}

void PulseOutput::connectSoon()
{
    pa_threaded_mainloop_lock(m_loop);
    if (m_link == Link::Down && pa_threaded_mainloop_start(m_loop) >= 0)
        connect();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::ensureOpen()
{
    pa_threaded_mainloop_lock(m_loop);
    if (m_link == Link::Down) {
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            throw EMCIDeviceError(
                UserText::tr("No audio output device could be opened: the sound thread could not start"));
        }
        connect();
    } else if (m_link == Link::Lost) {
        // A press does not wait for the next retry: the server may be back already.
        if (m_retry) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
            m_retry = nullptr;
        }
        connect();
    }
    // A connection under way ends soon either way; a server that is gone answers at once.
    while (m_link == Link::Connecting)
        pa_threaded_mainloop_wait(m_loop);
    const bool ready = m_link == Link::Ready;
    const std::string error = m_error;
    pa_threaded_mainloop_unlock(m_loop);
    if (!ready)
        throw EMCIDeviceError(
            UserText::tr("No audio output device could be opened: %1").arg(QString::fromUtf8(error)));
}

void PulseOutput::mixChanged() noexcept
{
    pa_threaded_mainloop_lock(m_loop);
    // The rewrite waits for the server's read position, so that it starts right after it.
    if (m_link == Link::Ready && !m_timingAsked) {
        if (pa_operation *operation = pa_stream_update_timing_info(m_stream, onTiming, this)) {
            pa_operation_unref(operation);
            m_timingAsked = true;
        }
    }
    // With no rewrite coming, the next write request lets the new voices in.
    if (!m_timingAsked)
        m_startsWaiting = true;
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::connect() noexcept
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    pa_proplist *properties = programProperties();
    m_context = pa_context_new_with_proplist(api, kAppName, properties);
    pa_proplist_free(properties);
    if (!m_context) {
        lose(PA_ERR_INTERNAL);
        return;
    }
    pa_context_set_state_callback(m_context, onContextState, this);
    // No autospawn: a desktop without a sound server gets SDL's output instead.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        lose(pa_context_errno(m_context));
        return;
    }
    setLink(Link::Connecting);
    m_deadline = api->time_new(api, nullptr, onConnectDeadline, this);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), kConnectDeadline);
    if (m_deadline)
        api->time_restart(m_deadline, &when);
}

void PulseOutput::createStream() noexcept
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kStereoChannels};
    pa_proplist *properties = programProperties();
    m_stream = pa_stream_new_with_proplist(m_context, kStreamName, &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!m_stream) {
        lose(pa_context_errno(m_context));
        return;
    }
    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_stream_set_write_callback(m_stream, onWrite, this);
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);

    const pa_buffer_attr attributes = bufferAttributes();
    // No device named and no volume given: the system's sound settings choose both, and may
    // move the stream while it plays.
    if (pa_stream_connect_playback(m_stream, nullptr, &attributes, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        lose(pa_context_errno(m_context));
}

void PulseOutput::lose(int error) noexcept
{
    m_error = pa_strerror(error);
    dropConnection();
    setLink(Link::Lost);
    // Only a server that answered before is looked for in the background; until then each
    // press asks (and a machine with none plays through SDL).
    if (m_everConnected)
        scheduleRetry();
}

void PulseOutput::scheduleRetry() noexcept
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), kRetryInterval);
    if (!m_retry)
        m_retry = api->time_new(api, &when, onRetry, this);
    else
        api->time_restart(m_retry, &when);
}

void PulseOutput::dropConnection() noexcept
{
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_deadline) {
        pa_threaded_mainloop_get_api(m_loop)->time_free(m_deadline);
        m_deadline = nullptr;
    }
    m_timingAsked = false;
}

void PulseOutput::setLink(Link link) noexcept
{
    m_link = link;
    // Wakes ensureOpen() waiting for a connection.
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseOutput::writeRequested(std::size_t bytes) noexcept
{
    // The server asks for a little at a time while the queue stays full. Asked for half of it
    // at once, or asked again only after half of it has played, the queue was half empty: the
    // server nearly ran dry, so it grows before it does.
    const pa_usec_t now = pa_rtclock_now();
    if (m_requestedBefore
        && (bytes >= latencyBytes() / 2 || now - m_lastRequest >= pa_usec_t(m_latencyMs) * PA_USEC_PER_MSEC / 2))
        growLatency();
    else
        m_requestedBefore = true;
    m_lastRequest = now;
    // Voices that started while no rewrite was possible start here.
    if (m_startsWaiting) {
        m_mixer.rewrite(m_mixer.position(), m_buffer.get());
        m_startsWaiting = false;
    }
    int frames = int(bytes / kFrameBytes);
    while (frames > 0) {
        const int count = std::min(frames, Voice::kHistoryFrames);
        m_mixer.render(m_buffer.get(), count);
        pa_stream_write(m_stream, m_buffer.get(), std::size_t(count) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        frames -= count;
    }
}

void PulseOutput::rewriteQueued() noexcept
{
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (!timing || timing->read_index_corrupt || timing->read_index < 0) {
        m_mixer.rewrite(m_mixer.position(), m_buffer.get());
        return;
    }
    const std::uint64_t read = m_streamStart + std::uint64_t(timing->read_index) / kFrameBytes;
    const std::uint64_t margin = std::uint64_t(kRate) * kRewriteMarginUs / PA_USEC_PER_SEC;
    const int frames = m_mixer.rewrite(read + margin, m_buffer.get());
    if (frames == 0)
        return;
    // Written at the very positions it was mixed for, whatever the server read meanwhile: what
    // it already played of that stretch was the same for every voice that stays.
    const std::int64_t offset = std::int64_t(m_mixer.position() - std::uint64_t(frames) - m_streamStart) * std::int64_t(kFrameBytes);
    pa_stream_write(m_stream, m_buffer.get(), std::size_t(frames) * kFrameBytes, nullptr, offset, PA_SEEK_ABSOLUTE);
}

void PulseOutput::growLatency() noexcept
{
    if (m_latencyMs >= kMaxLatencyMs)
        return;
    m_latencyMs = std::min(kMaxLatencyMs, m_latencyMs * 2);
    m_requestedBefore = false; // the next request fills the larger queue
    m_mixer.setQueuedFrames(framesForMs(m_latencyMs));
    const pa_buffer_attr attributes = bufferAttributes();
    if (pa_operation *operation = pa_stream_set_buffer_attr(m_stream, &attributes, nullptr, nullptr))
        pa_operation_unref(operation);
}

pa_buffer_attr PulseOutput::bufferAttributes() const noexcept
{
    // Only the queue's length is ours to choose; the server picks the rest to suit it.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = latencyBytes();
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    return attributes;
}

std::uint32_t PulseOutput::latencyBytes() const noexcept
{
    return std::uint32_t(framesForMs(m_latencyMs) * kFrameBytes);
}

void PulseOutput::onContextState(pa_context *context, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (!output->m_priorityAsked) {
            raiseMixingPriority();
            output->m_priorityAsked = true;
        }
        output->createStream();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        output->lose(pa_context_errno(context));
        break;
    default:
        break;
    }
}

void PulseOutput::onStreamState(pa_stream *stream, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        output->m_streamStart = output->m_mixer.position();
        output->m_startsWaiting = true;
        output->m_requestedBefore = false;
        output->m_mixer.setQueuedFrames(framesForMs(output->m_latencyMs));
        if (output->m_deadline) {
            pa_threaded_mainloop_get_api(output->m_loop)->time_free(output->m_deadline);
            output->m_deadline = nullptr;
        }
        output->m_everConnected = true;
        output->setLink(Link::Ready);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        output->lose(pa_context_errno(output->m_context));
        break;
    default:
        break;
    }
}

void PulseOutput::onWrite(pa_stream *, std::size_t bytes, void *self)
{
    static_cast<PulseOutput *>(self)->writeRequested(bytes);
}

void PulseOutput::onUnderflow(pa_stream *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    output->m_underflows.fetch_add(1, std::memory_order_relaxed);
    output->growLatency();
}

void PulseOutput::onTiming(pa_stream *, int success, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    output->m_timingAsked = false;
    if (!output->m_stream)
        return;
    if (success)
        output->rewriteQueued();
    else
        output->m_mixer.rewrite(output->m_mixer.position(), output->m_buffer.get());
}

void PulseOutput::onRetry(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    api->time_free(event);
    output->m_retry = nullptr;
    output->connect();
}

void PulseOutput::onConnectDeadline(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    api->time_free(event);
    output->m_deadline = nullptr;
    if (output->m_link == Link::Connecting)
        output->lose(PA_ERR_TIMEOUT);
}
