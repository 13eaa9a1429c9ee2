#include "pulseoutput.h"

#include "emcideviceerror.h"
#include "fadewait.h"
#include "stereo.h"
#include "usertext.h"
#include "voice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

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

// How often a lost server is looked for.
constexpr pa_usec_t kRetryInterval = 250 * PA_USEC_PER_MSEC;
// At most this long (and the queue's length), the closing output waits for the sounds still
// fading out.
constexpr int kFinishTimeoutMs = 50;

class Properties
{
public:
    Properties() : m_list(pa_proplist_new())
    {
        pa_proplist_sets(m_list, PA_PROP_APPLICATION_NAME, kAppName);
        pa_proplist_sets(m_list, PA_PROP_APPLICATION_ID, kAppId);
        pa_proplist_sets(m_list, PA_PROP_APPLICATION_ICON_NAME, kIconName);
    }
    ~Properties() { pa_proplist_free(m_list); }
    Properties(const Properties &) = delete;
    Properties &operator=(const Properties &) = delete;
    pa_proplist *get() const { return m_list; }

private:
    pa_proplist *m_list;
};

// The mixing thread is asked to run before ordinary work where the system allows it (root, or
// a real-time limit of the user's): a machine busy on every core then still gets its sound in
// time. Where it does not, the queue grows after the first underflow instead.
void raiseMixingPriority()
{
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &parameter);
}

// Why no output could be opened, in words a user can act on.
// Our own words are only marked here and translated where a press shows them (UserText::tr()
// of the kept text); libpulse's own texts come in the user's language from libpulse.
std::string reason(int error)
{
    switch (error) {
    case PA_ERR_TIMEOUT:
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
        return QT_TRANSLATE_NOOP("UserText", "the sound server does not answer");
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED: // its sink was removed under it; a new stream finds none
        return QT_TRANSLATE_NOOP("UserText", "the sound server has no output device");
    default:
        return pa_strerror(error);
    }
}

} // namespace

PulseOutput::PulseOutput(Mixer &mixer)
    : m_mixer(mixer), m_loop(pa_threaded_mainloop_new()), m_sizing(kRate), m_writer(mixer, kRate, m_sizing, m_liveness)
{
    if (!m_loop)
        throw EMCIDeviceError(UserText::tr("No audio output device could be opened: out of memory"));
    pa_threaded_mainloop_set_name(m_loop, "zirvel-sound");
    m_connection = std::make_unique<PulseConnection>(pa_threaded_mainloop_get_api(m_loop), static_cast<PulseConnection::Events &>(*this));
    m_mixer.setSampleRate(kRate);
    m_mixer.setListener(this);
}

PulseOutput::~PulseOutput()
{
    letFadesPlay();
    m_mixer.setListener(nullptr);
    // Once the loop has stopped, nothing runs on its thread any more.
    pa_threaded_mainloop_stop(m_loop);
    m_connection.reset();
    cancelTimer(m_retry);
    cancelTimer(m_check);
    pa_threaded_mainloop_free(m_loop);
}

void PulseOutput::letFadesPlay() noexcept
{
    pa_threaded_mainloop_lock(m_loop);
    // A resting stream has nothing left to play, and would never drain while corked.
    const bool ready = m_link == Link::Ready && !m_rest.isResting();
    pa_threaded_mainloop_unlock(m_loop);
    // The fades are mixed into the queue as soon as the server tells its read position.
    if (!ready || !FadeWait::untilProduced(m_mixer, kFinishTimeoutMs))
        return;
    // Then the server plays what is queued, fades included: a server that does not answer gets
    // the queue's length and kFinishTimeoutMs, no more.
    pa_threaded_mainloop_lock(m_loop);
    pa_operation *drain = m_link == Link::Ready ? pa_stream_drain(m_connection->stream(), nullptr, nullptr) : nullptr;
    const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(kFinishTimeoutMs + m_sizing.latencyMs()) * PA_USEC_PER_MSEC;
    while (drain && pa_operation_get_state(drain) == PA_OPERATION_RUNNING && pa_rtclock_now() < deadline) {
        pa_threaded_mainloop_unlock(m_loop);
        pa_msleep(1);
        pa_threaded_mainloop_lock(m_loop);
    }
    if (drain)
        pa_operation_unref(drain);
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::connectSoon()
{
    pa_threaded_mainloop_lock(m_loop);
    if (!m_loopStarted) {
        m_loopStarted = pa_threaded_mainloop_start(m_loop) >= 0;
        if (m_loopStarted)
            connect();
    }
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::ensureOpen()
{
    if (!m_loopStarted)
        connectSoon();
    pa_threaded_mainloop_lock(m_loop);
    // A press that nothing foretold finds the stream resting: it plays all the same, a little
    // later than one foretold.
    wakeForPress();
    // A press does not wait for the next retry: the server may be back already. The new
    // connection is made on the main loop's thread, never on the caller's.
    if (m_link == Link::Down && m_loopStarted)
        armTimer(m_retry, 0, onRetry);
    // Never waits for the server. While a connection is on its way, the new voice waits for the
    // stream and starts with it (or is dropped, should the server not answer). With no connection,
    // or while the server does not answer, a press says so at once: a sound that starts whenever a
    // hung server wakes up, seconds later, would be worse.
    const ServerLiveness::Verdict verdict = m_liveness.verdict(pa_rtclock_now());
    const bool usable = m_loopStarted && verdict == ServerLiveness::Verdict::Plays;
    const QString error = !m_loopStarted ? UserText::tr("the sound thread could not start")
                          : verdict == ServerLiveness::Verdict::NotAnswering ? UserText::tr(reason(PA_ERR_TIMEOUT).c_str())
                                                                               : UserText::tr(m_error.c_str());
    pa_threaded_mainloop_unlock(m_loop);
    if (!usable)
        throw EMCIDeviceError(UserText::tr("No audio output device could be opened: %1").arg(error));
}

bool PulseOutput::mayGiveWay() const
{
    pa_threaded_mainloop_lock(m_loop);
    const bool noServer = !m_serverSeen && !m_firstTry && m_link != Link::Ready;
    pa_threaded_mainloop_unlock(m_loop);
    return noServer;
}

void PulseOutput::pressMayCome()
{
    pa_threaded_mainloop_lock(m_loop);
    wakeForPress();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::pointerOver(bool over)
{
    pa_threaded_mainloop_lock(m_loop);
    if (m_rest.pointerOver(over, pa_rtclock_now()))
        wake();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::mixChanged() noexcept
{
    pa_threaded_mainloop_lock(m_loop);
    wakeForPress();
    m_writer.mixChanged();
    // A start that the server does not answer for is dropped, whenever it was made.
    scheduleCheck();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::heard() noexcept
{
    m_liveness.heard(pa_rtclock_now());
    scheduleCheck();
}

void PulseOutput::scheduleCheck() noexcept
{
    const pa_usec_t now = pa_rtclock_now();
    // Starts may be waiting with the server already taken as not answering, or with no
    // connection: they are dropped at once, on the main loop's thread.
    const pa_usec_t at = m_liveness.dropsStarts(now) ? now : m_liveness.nextCheck(now);
    if (at == 0)
        cancelTimer(m_check);
    else
        armTimer(m_check, at > now ? at - now : 0, onCheck);
}

void PulseOutput::onCheck(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    api->time_free(event);
    output->m_check = nullptr;
    const pa_usec_t now = pa_rtclock_now();
    if (output->m_link == Link::Connecting && output->m_liveness.givesUpTry(now)) {
        // The server took the connection, or the stream, and never answered.
        output->m_connection->close();
        output->fail(PA_ERR_TIMEOUT); // drops the starts, and tries again later
        return;
    }
    if (output->m_liveness.dropsStarts(now))
        output->m_mixer.dropStarts();
    // Rearmed for whatever can still change with nothing heard: the verdict, or giving up a
    // connection on its way. The next thing heard from the server, or the next start, looks again.
    if (const pa_usec_t next = output->m_liveness.nextCheck(now))
        output->armTimer(output->m_check, next > now ? next - now : 0, onCheck);
}

void PulseOutput::connect() noexcept
{
    cancelTimer(m_retry);
    int error = 0;
    if (!m_connection->connect(kAppName, Properties().get(), &error)) {
        fail(error);
        return;
    }
    m_link = Link::Connecting;
    m_liveness.connecting(pa_rtclock_now());
    scheduleCheck();
}

void PulseOutput::openStream() noexcept
{
    cancelTimer(m_retry);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kStereoChannels};
    int error = 0;
    if (!m_connection->openStream(kStreamName, Properties().get(), spec, bufferAttributes(), PA_STREAM_NOFLAGS, &error)) {
        fail(error);
        return;
    }
    m_link = Link::Connecting;
    m_liveness.connecting(pa_rtclock_now());
    scheduleCheck();
}

void PulseOutput::fail(int error) noexcept
{
    m_error = reason(error);
    m_link = Link::Down;
    m_firstTry = false;
    m_writer.streamGone();
    m_liveness.gone(pa_rtclock_now());
    cancelTimer(m_check);
    // A start waiting for this connection would sound only with a later one, seconds late.
    m_mixer.dropStarts();
    // A machine where no server ever took a connection plays through another output; where one
    // is, it is looked for again in the background.
    if (m_serverSeen)
        armTimer(m_retry, kRetryInterval, onRetry);
}

void PulseOutput::retryNow() noexcept
{
    // The connection may still stand with its stream gone (its sink was removed).
    if (m_connection->isContextReady())
        openStream();
    else
        connect();
}

void PulseOutput::armTimer(pa_time_event *&event, pa_usec_t after, pa_time_event_cb_t callback) noexcept
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), after);
    if (!event)
        event = api->time_new(api, &when, callback, this);
    else
        api->time_restart(event, &when);
}

void PulseOutput::cancelTimer(pa_time_event *&event) noexcept
{
    if (event) {
        pa_threaded_mainloop_get_api(m_loop)->time_free(event);
        event = nullptr;
    }
}

void PulseOutput::contextReady() noexcept
{
    heard();
    if (!m_priorityAsked) {
        raiseMixingPriority();
        m_priorityAsked = true;
    }
    if (pa_operation *operation = pa_context_get_server_info(m_connection->context(), onServerInfo, this))
        pa_operation_unref(operation);
    openStream();
}

void PulseOutput::onServerInfo(pa_context *context, const pa_server_info *info, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    if (!info || context != output->m_connection->context())
        return;
    output->heard();
    // PipeWire's server names itself "PulseAudio (on PipeWire 0.3.65)".
    const auto mentionsPipeWire = [](const char *text) { return text && std::strstr(text, "PipeWire"); };
    output->m_writer.setServerIsPipeWire(mentionsPipeWire(info->server_name) || mentionsPipeWire(info->server_version));
}

void PulseOutput::streamReady() noexcept
{
    m_liveness.ready(pa_rtclock_now());
    scheduleCheck();
    // Nothing of what was queued before is in the new stream: sounds taken away meanwhile give
    // nothing more, not even a fade.
    m_mixer.endLeavingVoicesAtOnce();
    m_writer.streamReady(m_connection->stream());
    m_sizing.streamStarted(pa_rtclock_now());
    m_rest.streamStarted(pa_rtclock_now());
    bufferChanged();
    m_link = Link::Ready;
    m_firstTry = false;
    m_error.clear();
}

void PulseOutput::streamFailed(int error) noexcept
{
    // The connection stays: a new stream goes to the server's default sink, once there is one.
    fail(error);
}

void PulseOutput::connectionLost(int error) noexcept
{
    fail(error);
}

void PulseOutput::serverReached() noexcept
{
    m_serverSeen = true;
}

void PulseOutput::writeRequested(std::size_t bytes) noexcept
{
    const pa_usec_t now = pa_rtclock_now();
    heard();
    if (m_sizing.requested(int(bytes / kFrameBytes), now))
        askForQueueLength();
    m_writer.writeRequested(bytes);
    if (m_rest.playedOn(m_mixer.isQuiet(), now))
        rest();
}

void PulseOutput::rest() noexcept
{
    // Corked, the stream keeps its place at the server (its sink, its volume) and its queue of
    // silence; the server no longer reads it or asks for more.
    if (pa_operation *operation = pa_stream_cork(m_connection->stream(), 1, nullptr, nullptr)) {
        pa_operation_unref(operation);
        m_rest.rested();
        // The server asks for nothing until the stream wakes: no sign of a queue too short.
        m_sizing.paused(pa_rtclock_now());
    }
}

void PulseOutput::wakeForPress() noexcept
{
    if (m_rest.pressForetold(pa_rtclock_now()))
        wake();
}

void PulseOutput::wake() noexcept
{
    if (m_link != Link::Ready)
        return;
    // Sent before any rewrite's request for the read position: the server answers that one
    // with the stream already running.
    if (pa_operation *operation = pa_stream_cork(m_connection->stream(), 0, nullptr, nullptr))
        pa_operation_unref(operation);
    // The first requests after the rest come late and large: no sign of a queue too short.
    m_sizing.paused(pa_rtclock_now());
}

void PulseOutput::underflow() noexcept
{
    heard();
    m_underflows.fetch_add(1, std::memory_order_relaxed);
    if (m_sizing.underflowed(pa_rtclock_now()))
        askForQueueLength();
}

void PulseOutput::serverPaused() noexcept
{
    heard();
    m_sizing.paused(pa_rtclock_now());
}

void PulseOutput::bufferChanged() noexcept
{
    heard();
    // New voices decode what the server actually holds, which may be more than was asked for.
    const pa_buffer_attr *granted = pa_stream_get_buffer_attr(m_connection->stream());
    const int frames = granted && granted->tlength != std::uint32_t(-1) ? int(granted->tlength / kFrameBytes) : m_sizing.targetFrames();
    m_mixer.setQueuedFrames(std::min(frames, Voice::kHistoryFrames));
}

void PulseOutput::askForQueueLength() noexcept
{
    const pa_buffer_attr attributes = bufferAttributes();
    // The server answers with the attributes it granted (libpulse keeps them on the stream);
    // the stream's own buffer-attributes callback only fires when the server changes them by
    // itself.
    if (pa_operation *operation = pa_stream_set_buffer_attr(m_connection->stream(), &attributes, onBufferSet, this))
        pa_operation_unref(operation);
}

void PulseOutput::onBufferSet(pa_stream *stream, int success, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    if (success && stream == output->m_connection->stream() && output->m_link == Link::Ready)
        output->bufferChanged();
}

pa_buffer_attr PulseOutput::bufferAttributes() const noexcept
{
    // Only the queue's length is ours to choose; the server picks the rest to suit it.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(std::size_t(m_sizing.targetFrames()) * kFrameBytes);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    return attributes;
}

void PulseOutput::onRetry(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    api->time_free(event);
    output->m_retry = nullptr;
    output->retryNow();
}
