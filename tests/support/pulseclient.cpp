/*
 * Handles the two ends of a libpulse client's life on a threaded main loop: sleeping until a
 * context or stream is ready, and taking all three objects down.
 */
#include "pulseclient.h"

#include <pulse/pulseaudio.h>

namespace PulseClient {

bool waitUntilReady(pa_threaded_mainloop *loop, pa_context *context)
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // Waiting releases the lock while asleep and holds it again on return. The state is read
        // afresh each round, as a signal may come before the ready state.
        pa_threaded_mainloop_wait(loop);
    }
}

bool waitUntilReady(pa_threaded_mainloop *loop, pa_stream *stream)
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(loop);
    }
}

void end(pa_threaded_mainloop *&loop, pa_context *&context, pa_stream *&stream)
{
    if (!loop)
        return;
    pa_threaded_mainloop_lock(loop);
    if (stream) {
        // Callbacks go first, since disconnecting changes the state and would otherwise call back
        // into the owner.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so unlock before it.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
}

} // namespace PulseClient
