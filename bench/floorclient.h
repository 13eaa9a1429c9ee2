#pragma once

// The floor of the click-to-sound benchmark: the smallest libpulse client that does what the
// sound board should do. It keeps a buffer of tens of milliseconds queued at the server, filled
// with silence, and starts a tone by writing it over the queued audio from the server's read
// position plus a small margin (PA_SEEK_RELATIVE_ON_READ). Whatever delay is left is the
// server's own.
//
// Thread contract: start(), trigger() and stop() from one thread; the writing runs in
// libpulse's thread. trigger() holds the main loop's lock only while it writes.

#include <QtGlobal>

#include <atomic>
#include <vector>

class SoundServer;
struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

class FloorClient
{
public:
    FloorClient() = default;
    ~FloorClient();
    FloorClient(const FloorClient &) = delete;
    FloorClient &operator=(const FloorClient &) = delete;

    // Connects to the server's default sink and starts playing silence with the given target
    // latency; marginUsec is how far past the read position a tone starts.
    bool start(const SoundServer &server, int targetLatencyMsec, int marginUsec);
    // Writes tone (interleaved stereo at the server's rate) over the queue; returns at once.
    void trigger(const std::vector<float> &tone);
    void stop();
    qint64 underflows() const { return m_underflows; }

private:
    static void onWrite(pa_stream *stream, size_t bytes, void *self);
    static void onUnderflow(pa_stream *stream, void *self);
    static void onState(pa_stream *stream, void *self);
    static void onContextState(pa_context *context, void *self);
    // Appends bytes of the tone's rest, then silence, at the write position.
    void append(size_t bytes);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    size_t m_marginBytes = 0;
    size_t m_queueBytes = 0;
    // The tone being played and how far it was written; touched under the main loop's lock.
    std::vector<float> m_tone;
    size_t m_toneWritten = 0; // samples
    std::vector<float> m_scratch;
    std::atomic<qint64> m_underflows{0};
};
