#pragma once

#include "outputbackend.h"
#include "mixer.h"
#include "pulseconnection.h"
#include "queuesizing.h"
#include "queuewriter.h"
#include "restpolicy.h"
#include "serverliveness.h"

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
// read position plus a small margin and written over the queue at the same positions
// (QueueWriter, which owns that timing protocol). How long the queue is, QueueSizing decides:
// it doubles, up to a cap, each time the server runs dry or nearly so, and halves again after a
// long spell without trouble. This class holds the connection's policy: when to connect and
// retry, what a press is told, and how closing lets the last fades play.
//
// Threads: libpulse's main loop thread does everything that talks to the server: connecting,
// mixing (write requests and rewrites), retrying. The thread that opens players calls
// ensureOpen() and, through the mixer, mixChanged(); both hold the main loop's lock for
// microseconds and never wait for the server, whatever it does.
//
// A few seconds after the last sound, with nothing foretelling a press, the stream is corked
// (RestPolicy): the server stops reading it, no write request wakes this process, and the server
// may suspend its device. The stream stays where the sound settings put it. Whatever foretells a
// press (pressMayCome(), pointerOver()), and the press itself, uncork it: the queued silence plays on from
// where it stopped and a start is written over it as always.
//
// Whether the server answers, ServerLiveness decides: a press is refused, and a start waiting for
// the server dropped, only once the server has left a question unanswered for about a second
// with nothing heard from it meanwhile. A slow server (a device waking, a sink that asks for
// nothing for a while) is no dead one.
//
// When the server goes away, hangs or has no sink, the output tries again every kRetryInterval
// by itself; players that are still open go on from where they were once it plays again.
class PulseOutput final : public OutputBackend, private Mixer::Listener, private PulseConnection::Events
{
public:
    explicit PulseOutput(Mixer &mixer);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Starts connecting without waiting, so that the first press finds the stream ready.
    void connectSoon();
    void ensureOpen() override;
    bool mayGiveWay() const override;
    void pressMayCome() override;
    void pointerOver(bool over) override;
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

    // On the main loop's thread, or with its lock held: lets the server rest, and wakes it.
    void rest() noexcept;
    void wakeForPress() noexcept;
    void wake() noexcept;

    // Waits a moment for the sounds still fading out to be heard; on the opening thread.
    void letFadesPlay() noexcept;

    // On the main loop's thread, or with its lock held.
    void connect() noexcept;
    void openStream() noexcept;
    void fail(int error) noexcept;
    void retryNow() noexcept;
    // Anything came from the server.
    void heard() noexcept;
    // Arms the liveness check for when the server's silence would next change what a press meets.
    void scheduleCheck() noexcept;
    // Sets event (made on first use) to call callback after the given time from now.
    void armTimer(pa_time_event *&event, std::uint64_t after, void (*callback)(struct pa_mainloop_api *, pa_time_event *, const struct timeval *, void *)) noexcept;
    void cancelTimer(pa_time_event *&event) noexcept;
    // Asks the server for the queue length that QueueSizing wants.
    void askForQueueLength() noexcept;
    pa_buffer_attr bufferAttributes() const noexcept;

    static void onServerInfo(struct pa_context *context, const struct pa_server_info *info, void *self);
    static void onBufferSet(struct pa_stream *stream, int success, void *self);
    static void onRetry(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);
    static void onCheck(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *when, void *self);

    Mixer &m_mixer;
    pa_threaded_mainloop *m_loop = nullptr;
    std::unique_ptr<PulseConnection> m_connection;
    pa_time_event *m_retry = nullptr;
    pa_time_event *m_check = nullptr;

    // Everything below is touched on the main loop's thread, or by the opening thread with the
    // main loop's lock held.
    Link m_link = Link::Down;
    bool m_loopStarted = false;
    // The first try at start-up has not ended yet.
    bool m_firstTry = true;
    // A server took a connection once: it is there, answering or not, and is never given up for
    // another kind of output.
    bool m_serverSeen = false;
    std::string m_error;
    ServerLiveness m_liveness;

    QueueSizing m_sizing;
    QueueWriter m_writer;
    RestPolicy m_rest{RestPolicy::restAfterFromEnvironment()};
    bool m_priorityAsked = false;
    std::atomic<int> m_underflows{0};
};
