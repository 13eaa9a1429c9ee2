#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rewritelanding.h"

class Mixer;
class QueueSizing;
class ServerLiveness;
struct pa_stream;
struct pa_timing_info;

// Writes the mixer's audio into the playback stream: fresh audio at the end of the queue when the
// server asks for more, and, when a sound starts or goes, the queued audio that has not been
// played yet mixed again and written over the queue at the same positions.
//
// The timing protocol: a change asks the server where it reads (one round trip, 0.1-0.6 ms on a
// quiet machine). The rewrite starts at the reply's read position; what it changes begins where
// RewriteLanding expects the server not to have read yet by the time the rewrite reaches it
// (new sounds come in there, sounds stopped fade from there, a sound under a new one a little
// later). Right after the rewrite's write, the writer asks again: the server answers in order,
// so that reply tells how far it had read past the rewrite's start when the rewrite landed, and
// RewriteLanding learns from it, as from each round trip. A change made while a request is on
// its way is served by its reply: the rewrite counts the reply's age. Until a stream is ready,
// or when no request could be sent, starts wait for the next write request and come in at the
// end of the queue. Each request is a question the server must answer: the writer tells
// ServerLiveness when it asks and when the answer comes.
//
// One thread: the sound server's main loop (or a thread holding its lock).
class QueueWriter
{
public:
    // sizing tells how far the server's read position moves at a time.
    QueueWriter(Mixer &mixer, int sampleRate, const QueueSizing &sizing, ServerLiveness &liveness);
    ~QueueWriter();
    QueueWriter(const QueueWriter &) = delete;
    QueueWriter &operator=(const QueueWriter &) = delete;

    // A stream is ready: its first byte is the mixer's next frame. Starts waiting come in with
    // its first request.
    void streamReady(pa_stream *stream) noexcept;
    // The stream is gone: replies still on their way are ignored.
    void streamGone() noexcept;
    void setServerIsPipeWire(bool pipeWire) noexcept { m_pipeWire = pipeWire; }

    // A sound started or went.
    void mixChanged() noexcept;
    // The server asks for bytes more at the end of the queue.
    void writeRequested(std::size_t bytes) noexcept;

    // Where rewrites land on this server now.
    const RewriteLanding &landing() const noexcept { return m_landing; }

private:
    // Asks where the server reads, unless a request is on its way already.
    void askTiming() noexcept;
    void rewriteQueued(const pa_timing_info &timing) noexcept;
    void checkLanding(const pa_timing_info &timing) noexcept;
    // The mixer's position the server's read index points at.
    std::uint64_t readPosition(const pa_timing_info &timing) const noexcept;
    // Lets every Starting voice in at the end of what was written, rewriting nothing.
    void letStartsIn() noexcept;
    static void onTiming(pa_stream *stream, int success, void *self);

    Mixer &m_mixer;
    pa_stream *m_stream = nullptr;
    std::unique_ptr<float[]> m_buffer;
    // The mixer's position where the current stream's byte 0 is.
    std::uint64_t m_streamStart = 0;
    // Counts the changes of the mix (starts and stops), and the ones a rewrite has placed.
    std::uint64_t m_changes = 0;
    std::uint64_t m_changesPlaced = 0;
    bool m_timingAsked = false;
    std::uint64_t m_askedAt = 0;
    // The latest rewrite started here and its landing is still to be checked by the reply on
    // its way (or by the next one).
    bool m_landingToCheck = false;
    std::uint64_t m_landingFrom = 0;
    // Voices may be Starting with no rewrite asked for (the stream was not ready).
    bool m_startsWaiting = false;
    bool m_pipeWire = false;
    const QueueSizing &m_sizing;
    ServerLiveness &m_liveness;
    RewriteLanding m_landing;
};
