#pragma once

// What the harness's own libpulse clients (the monitor recorder, the benchmark's floor client)
// share: waiting for a context or stream to be ready, and taking one down.

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace PulseClient {

// Waits, with the main loop's lock held, until the context (or stream) is ready; false once it
// failed. Its state callback must signal the main loop.
bool waitUntilReady(pa_threaded_mainloop *loop, pa_context *context);
bool waitUntilReady(pa_threaded_mainloop *loop, pa_stream *stream);

// Disconnects the stream and the context with none of their callbacks left, stops the main
// loop and frees it; each pointer is null afterwards. The lock must not be held.
void end(pa_threaded_mainloop *&loop, pa_context *&context, pa_stream *&stream);

} // namespace PulseClient
