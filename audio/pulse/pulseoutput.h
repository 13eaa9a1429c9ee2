#pragma once

#include "backend/outputbackend.h"
#include "mixer.h"
#include "pulseconnection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pa_buffer_attr;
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
// queue doubles, up to a cap, each time the server runs dry or nearly so, and halves again
// after a long spell without trouble.
//
// Threads: libpulse's main loop thread does everything that talks to the server: connecting,
// mixing (write requests and rewrites), retrying. The thread that opens players calls
// ensureOpen() and, through the mixer, mixChanged(); both hold the main loop's lock for
// microseconds and never wait for the server, whatever it does.
//
// When the server goes away, hangs or has no sink, the output tries again every kRetryInterval
// by itself; players that are still open go on from where they were once it plays again.
class PulseOutput final : public OutputBackend, private Mixer::Listener, private PulseConnection::Events
{
public:
    // The queue at the server: where it starts, how far it may grow.
    static constexpr int kStartLatencyMs = 40;
    static constexpr int kMaxLatencyMs = 150;
    // A rewrite starts this far after the read position the server reported, so that the part
    // of it that reaches the server after the server has read on is as short as can be. At 0,
    // PulseAudio has sometimes played on past the start of the rewrite by the time it arrives: a
    // sound taken away then drops into the middle of its fade (measured: a step 43 times a loud
    // tone's own). The position is asked for each time: the round trip takes 0.1-0.6 ms, while a
    // position interpolated from the last one is off by up to 1.5 ms on PulseAudio and by up to a
    // graph cycle on PipeWire, whose read position moves a cycle at a time.
    static constexpr int kRewriteMarginUs = 1000;
    // A sound taken away fades out a little after the rewrite's start (and a sound that replaces
    // it comes in there): up to that point the rewrite gives exactly what was queued, so a
    // rewrite that lands after the server has read on still leaves the fade whole instead of
    // dropping into its middle. PulseAudio takes back what it read too early (it rewinds its
    // sink) as far as the device has not played it: 4 ms covers a busy machine's late landings
    // there. PipeWire's server reports its read position a graph cycle late at times, and cannot
    // take anything back: there the fade waits one cycle (the size of its write requests) more.
    static constexpr int kPulseAudioFadeDelayFrames = 192;

    explicit PulseOutput(Mixer &mixer);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Starts connecting without waiting, so that the first press finds the stream ready.
    void connectSoon();
    void ensureOpen() override;
    bool mayGiveWay() const override;
    int underflows() const override { return m_underflows.load(std::memory_order_relaxed); }

private:
    // Down: no stream, and none on the way (nothing tried yet, or the last try failed).
    // Connecting: a connection or a stream is on its way. Ready: the stream plays.
    enum class Link { Down, Connecting, Ready };

    void mixChanged() noexcept override;

    // PulseConnection::Events, on the main loop's thread.
    void contextReady() noexcept override;
    void streamReady() noexcept override;
    void streamFailed(int error) noexcept override;
    void connectionLost(int error) noexcept override;
    void serverReached() noexcept override;
    void writeRequested(std::size_t bytes) noexcept override;
    void underflow() noexcept override;
    void serverPaused() noexcept override;
    void bufferChanged() noexcept override;

    // Waits a moment for the sounds still fading out to be heard; on the opening thread.
    void letFadesPlay() noexcept;

    // On the main loop's thread, or with its lock held.
    void connect() noexcept;
    void openStream() noexcept;
    void fail(int error) noexcept;
    void retryNow() noexcept;
    // Sets event (made on first use) to call callback after the given time from now.
    void armTimer(pa_time_event *&event, std::uint64_t after, void (*callback)(struct pa_mainloop_api *, pa_time_event *, const struct timeval *, void *)) noexcept;
    void cancelTimer(pa_time_event *&event) noexcept;
    void askTiming() noexcept;
    int fadeDelayFrames() const noexcept;
    void rewriteQueued() noexcept;
    bool stalled(std::uint64_t now) const noexcept;
    void growLatency() noexcept;
    void shrinkLatency() noexcept;
    void setLatency(int ms) noexcept;
    pa_buffer_attr bufferAttributes() const noexcept;

    static void onServerInfo(struct pa_context *context, const struct pa_server_info *info, void *self);
    static void onBufferSet(struct pa_stream *stream, int success, void *self);
    static void onTiming(struct pa_stream *stream, int success, void *self);
    static void onRetry(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);
    static void onDeadline(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);

    Mixer &m_mixer;
    pa_threaded_mainloop *m_loop = nullptr;
    std::unique_ptr<PulseConnection> m_connection;
    pa_time_event *m_retry = nullptr;
    pa_time_event *m_deadline = nullptr;

    // Everything below is touched on the main loop's thread, or by the opening thread with the
    // main loop's lock held.
    Link m_link = Link::Down;
    bool m_loopStarted = false;
    // The first try at start-up has not ended yet: a press meanwhile waits for the stream.
    bool m_firstTry = true;
    // A server took a connection once: it is there, answering or not, and is never given up for
    // another kind of output.
    bool m_serverSeen = false;
    std::string m_error;

    int m_latencyMs = kStartLatencyMs;
    // The mixer's position where the current stream's byte 0 is.
    std::uint64_t m_streamStart = 0;
    // Counts the changes of the mix (starts and stops); a timing reply serves the changes made
    // up to when it was asked for.
    std::uint64_t m_changes = 0;
    std::uint64_t m_changesAsked = 0;
    bool m_timingAsked = false;
    // Voices may be Starting with no rewrite asked for (the stream was not ready).
    bool m_startsWaiting = false;
    bool m_priorityAsked = false;
    // The server is PipeWire's PulseAudio server; how many frames its latest write request
    // asked for once the queue was full (a graph cycle there).
    bool m_pipeWire = false;
    int m_readStepFrames = 0;
    // The stream's first request fills the whole queue; later ones only top it up.
    bool m_requestedBefore = false;
    // pa_rtclock_now() at the last request, the last pause of the server, the last trouble.
    std::uint64_t m_lastRequest = 0;
    std::uint64_t m_lastPause = 0;
    std::uint64_t m_lastTrouble = 0;
    std::unique_ptr<float[]> m_buffer;
    std::atomic<int> m_underflows{0};
};
