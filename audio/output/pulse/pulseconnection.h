#pragma once

#include <cstddef>

struct pa_buffer_attr;
struct pa_context;
struct pa_mainloop_api;
struct pa_proplist;
struct pa_sample_spec;
struct pa_stream;

// One connection to the sound server and the program's one playback stream on it: owns both
// and reports what happens to them, once each, to its Events.
//
// libpulse calls back from inside its own calls (disconnecting a stream or a context moves it to
// TERMINATED, which runs its state callback), and a failed stream's callbacks cannot be cleared.
// So every callback first checks that the object it was called for is still the current one, and
// each pointer is taken out (exchanged with null) before any call that can call back: a
// teardown never runs inside another, and Events are never told about an object already dropped.
//
// Threads: everything runs on the main loop's thread, or with its lock held.
class PulseConnection
{
public:
    class Events
    {
    public:
        // The context is ready: a stream may be opened.
        virtual void contextReady() noexcept = 0;
        // The stream is ready to play.
        virtual void streamReady() noexcept = 0;
        // The stream is gone while the connection stays (its sink was removed, or it was killed
        // from the system's sound settings). error is a PA_ERR_* code.
        virtual void streamFailed(int error) noexcept = 0;
        // The connection is gone, and the stream with it.
        virtual void connectionLost(int error) noexcept = 0;
        // A server took the connection: one is there, even if it never answers.
        virtual void serverReached() noexcept = 0;
        virtual void writeRequested(std::size_t bytes) noexcept = 0;
        virtual void underflow() noexcept = 0;
        // The stream was moved to another sink, or its sink suspended or resumed: the server's
        // reading paused for reasons of its own.
        virtual void serverPaused() noexcept = 0;
        // The server settled the stream's buffer attributes.
        virtual void bufferChanged() noexcept = 0;

    protected:
        ~Events() = default;
    };

    PulseConnection(pa_mainloop_api *api, Events &events);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Starts connecting (never autospawning a server); false with error set when it could not
    // even start. Drops any connection there was first.
    bool connect(const char *appName, const pa_proplist *properties, int *error) noexcept;
    // Opens the playback stream on a ready context, on the server's default sink; false with
    // error set when it could not start.
    bool openStream(const char *name, pa_proplist *properties, const pa_sample_spec &spec,
                    const pa_buffer_attr &attributes, int flags, int *error) noexcept;
    void closeStream() noexcept;
    // Drops the stream and the connection.
    void close() noexcept;

    pa_context *context() const noexcept { return m_context; }
    // The stream, once opened (ready or not); null otherwise.
    pa_stream *stream() const noexcept { return m_stream; }
    bool isContextReady() const noexcept;

private:
    static void onContextState(pa_context *context, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onWrite(pa_stream *stream, std::size_t bytes, void *self);
    static void onUnderflow(pa_stream *stream, void *self);
    static void onPaused(pa_stream *stream, void *self);
    static void onBufferAttr(pa_stream *stream, void *self);

    pa_mainloop_api *m_api;
    Events &m_events;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
};
