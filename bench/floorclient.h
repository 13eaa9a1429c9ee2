#pragma once

// The floor of the click-to-sound benchmark: the smallest libpulse client that does what the
// sound board should do. It keeps a buffer of tens of milliseconds queued at the server, filled
// with silence, and starts a tone by writing it over the queued audio from the server's read
// position plus a small margin (PA_SEEK_RELATIVE_ON_READ). Whatever delay is left is the
// server's own.
//
// Thread contract: start(), trigger() and stop() from one thread; the writing runs in
// libpulse's thread. trigger() holds the main loop's lock only while it writes.

#include <QByteArray>

#include <atomic>
#include <cstdint>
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

    // How a tone finds the read position: the server resolves it as it receives the write
    // (PA_SEEK_RELATIVE_ON_READ), or the client asks for the timing first and writes at the
    // absolute index it was told (PA_SEEK_ABSOLUTE), one round trip later.
    enum class Seek { OnRead, AskedReadIndex };

    // Connects to the server's default sink and starts playing silence with the given target
    // latency; marginUsec is how far past the read position a tone starts.
    bool start(const SoundServer &server, int targetLatencyMsec, int marginUsec, Seek seek = Seek::OnRead);
    // The same for a server this process's libpulse already points at ("unix:<socket>").
    bool start(const QByteArray &address, int targetLatencyMsec, int marginUsec, Seek seek = Seek::OnRead);
    // Writes tone (interleaved stereo at the server's rate) over the queue; returns at once.
    void trigger(const std::vector<float> &tone);
    void stop();
    qint64 underflows() const { return m_underflows; }

private:
    static void onWrite(pa_stream *stream, size_t bytes, void *self);
    static void onUnderflow(pa_stream *stream, void *self);
    static void onState(pa_stream *stream, void *self);
    static void onContextState(pa_context *context, void *self);
    static void onTiming(pa_stream *stream, int success, void *self);
    // Writes the start of m_tone over the queue, at offset as seek takes it.
    void writeOver(int64_t offset, int seek);
    // Appends bytes of the tone's rest, then silence, at the write position.
    void append(size_t bytes);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    int64_t m_marginBytes = 0;
    Seek m_seek = Seek::OnRead;
    size_t m_queueBytes = 0;
    // The tone being played and how far it was written; touched under the main loop's lock.
    std::vector<float> m_tone;
    size_t m_toneWritten = 0; // samples
    std::vector<float> m_scratch;
    std::atomic<qint64> m_underflows{0};
};
