/*
 * Drives a libpulse context and one playback stream through their asynchronous states and turns
 * libpulse's C callbacks into calls on Events. A caller starts with connect(), waits for
 * contextReady(), then calls openStream() and waits for streamReady(); write requests, underflows
 * and pauses follow from there. PulseOutput, which receives these events, decides when to retry.
 * When a context or stream fails, its callback drops the object before reporting, so the receiver
 * already finds it gone.
 */
#include "pulseconnection.h"

#include <pulse/pulseaudio.h>

#include <utility>

PulseConnection::PulseConnection(pa_mainloop_api *api, Events &events) : m_api(api), m_events(events) {}

// PulseOutput destroys this after stopping its loop and before freeing it, since dropping the
// context still uses the loop's API.
PulseConnection::~PulseConnection()
{
    close();
}

bool PulseConnection::connect(const char *appName, const pa_proplist *properties, int *error) noexcept
{
    close();
    m_context = pa_context_new_with_proplist(m_api, appName, properties);
    if (!m_context) {
        *error = PA_ERR_INTERNAL;
        return false;
    }
    pa_context_set_state_callback(m_context, onContextState, this);
    // No autospawn: a desktop without a sound server gets another output instead.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = pa_context_errno(m_context);
        close();
        return false;
    }
    return true;
}

bool PulseConnection::openStream(const char *name, pa_proplist *properties, const pa_sample_spec &spec,
                                 const pa_buffer_attr &attributes, int flags, int *error) noexcept
{
    closeStream();
    // Libpulse creates streams only on a ready context, which is why PulseOutput::retryNow() calls
    // connect() instead when this is false.
    if (!isContextReady()) {
        *error = PA_ERR_BADSTATE;
        return false;
    }
    // The null channel map gives libpulse's default layout for the channel count in spec.
    m_stream = pa_stream_new_with_proplist(m_context, name, &spec, nullptr, properties);
    if (!m_stream) {
        *error = pa_context_errno(m_context);
        return false;
    }
    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_stream_set_write_callback(m_stream, onWrite, this);
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
    // A move and a suspend share one handler, because the receiver treats both as a gap in the
    // server's reading.
    pa_stream_set_moved_callback(m_stream, onPaused, this);
    pa_stream_set_suspended_callback(m_stream, onPaused, this);
    pa_stream_set_buffer_attr_callback(m_stream, onBufferAttr, this);
    // No device named and no volume given: the system's sound settings choose both, and may
    // move the stream while it plays.
    if (pa_stream_connect_playback(m_stream, nullptr, &attributes, pa_stream_flags_t(flags), nullptr, nullptr) < 0) {
        *error = pa_context_errno(m_context);
        closeStream();
        return false;
    }
    return true;
}

void PulseConnection::closeStream() noexcept
{
    pa_stream *stream = std::exchange(m_stream, nullptr);
    if (!stream)
        return;
    // Clearing does nothing on a stream that failed already; the callbacks then find that the
    // stream is no longer the current one.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_set_buffer_attr_callback(stream, nullptr, nullptr);
    // A stream that was never connected, or has already failed or terminated, has nothing to
    // disconnect and only gives up its reference.
    if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void PulseConnection::close() noexcept
{
    // The stream goes first, while its context can still carry the disconnect to the server.
    closeStream();
    pa_context *context = std::exchange(m_context, nullptr);
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

bool PulseConnection::isContextReady() const noexcept
{
    // With no context this is false, and libpulse is never handed a null pointer.
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseConnection::onContextState(pa_context *context, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (context != connection->m_context)
        return;
    switch (pa_context_get_state(context)) {
    // Reached once the server's socket has accepted, before it has answered. A refused connection
    // goes to FAILED without passing here, so PulseOutput does not count a server as seen.
    case PA_CONTEXT_AUTHORIZING:
        connection->m_events.serverReached();
        break;
    case PA_CONTEXT_READY:
        connection->m_events.contextReady();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // Read before close(), which gives up the context holding the error.
        const int error = pa_context_errno(context);
        connection->close();
        connection->m_events.connectionLost(error);
        break;
    }
    default:
        break;
    }
}

void PulseConnection::onStreamState(pa_stream *stream, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (stream != connection->m_stream)
        return;
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        connection->m_events.streamReady();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        // Libpulse keeps a stream's error on its context.
        const int error = pa_context_errno(connection->m_context);
        connection->closeStream();
        // A stream that fails with its connection is reported by the connection's own callback.
        if (connection->isContextReady())
            connection->m_events.streamFailed(error);
        break;
    }
    default:
        break;
    }
}

void PulseConnection::onWrite(pa_stream *stream, std::size_t bytes, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (stream == connection->m_stream)
        connection->m_events.writeRequested(bytes);
}

void PulseConnection::onUnderflow(pa_stream *stream, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (stream == connection->m_stream)
        connection->m_events.underflow();
}

// Resuming after a suspend also arrives here, so one suspend and resume gives two reports.
void PulseConnection::onPaused(pa_stream *stream, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (stream == connection->m_stream)
        connection->m_events.serverPaused();
}

void PulseConnection::onBufferAttr(pa_stream *stream, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    if (stream == connection->m_stream)
        connection->m_events.bufferChanged();
}
