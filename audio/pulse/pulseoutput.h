#pragma once

#include "backend/outputbackend.h"
#include "mixer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pa_buffer_attr;
struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

// Sound output through the desktop's sound server, over the PulseAudio client API (served by
// PulseAudio and by PipeWire's PulseAudio server): one playback stream for the program, which
// the system's sound settings show as "Zirvel" and may move to another device.
//
// The stream keeps tens of milliseconds queued at the server, so that a busy machine or a
// server running small blocks never starves it. A start or a stop still sounds at once: the
// queued audio that has not been played yet is mixed again (Mixer::rewrite) from the server's
// read position plus a small margin and written over the queue at the same positions. The
// queue doubles, up to a cap, each time the server runs dry or nearly so (asks for half the
// queue at once).
//
// Threads: libpulse's main loop thread does all the mixing (write requests and rewrites) with
// the main loop's lock held. The thread that opens players calls ensureOpen() and, through the
// mixer, mixChanged(); both hold the lock for microseconds only.
//
// When the server goes away, the output tries again every kRetryInterval by itself; players
// that are still open go on from where they were once it is back.
class PulseOutput final : public OutputBackend, private Mixer::Listener
{
public:
    // The queue at the server: where it starts, how it grows after an underflow, its cap.
    static constexpr int kStartLatencyMs = 40;
    static constexpr int kMaxLatencyMs = 150;
    // A rewrite starts this far after the server's read position, so that the part of it that
    // reaches the server after the server has read on is as short as can be.
    static constexpr int kRewriteMarginUs = 1000;

    explicit PulseOutput(Mixer &mixer);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Starts connecting without waiting, so that the first press finds the stream ready.
    void connectSoon();
    void ensureOpen() override;
    int underflows() const override { return m_underflows.load(std::memory_order_relaxed); }

    // Whether it ever reached a server: an output that never did gives way to another kind.
    bool everConnected() const { return m_everConnected.load(); }

private:
    enum class Link { Down, Connecting, Ready, Lost };

    void mixChanged() noexcept override;

    // On the main loop's thread, lock held.
    void connect() noexcept;
    void createStream() noexcept;
    void lose(int error) noexcept;
    void scheduleRetry() noexcept;
    void dropConnection() noexcept;
    void setLink(Link link) noexcept;
    void writeRequested(std::size_t bytes) noexcept;
    void rewriteQueued() noexcept;
    void growLatency() noexcept;
    std::uint32_t latencyBytes() const noexcept;
    pa_buffer_attr bufferAttributes() const noexcept;

    static void onContextState(pa_context *context, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onWrite(pa_stream *stream, std::size_t bytes, void *self);
    static void onUnderflow(pa_stream *stream, void *self);
    static void onTiming(pa_stream *stream, int success, void *self);
    static void onRetry(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);
    static void onConnectDeadline(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);

    Mixer &m_mixer;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_retry = nullptr;
    pa_time_event *m_deadline = nullptr;

    // Written with the lock held; read by ensureOpen() with the lock held.
    Link m_link = Link::Down;
    std::string m_error;
    std::atomic<bool> m_everConnected{false};

    // Main loop thread only.
    int m_latencyMs = kStartLatencyMs;
    // The mixer's position where the current stream's byte 0 is.
    std::uint64_t m_streamStart = 0;
    bool m_timingAsked = false;
    // Voices may be Starting with no rewrite asked for (the stream was not ready).
    bool m_startsWaiting = false;
    bool m_priorityAsked = false;
    // The stream's first request fills the whole queue; later ones only top it up.
    bool m_requestedBefore = false;
    std::uint64_t m_lastRequest = 0; // pa_rtclock_now() at the last request
    std::unique_ptr<float[]> m_buffer;
    std::atomic<int> m_underflows{0};
};
