#pragma once

#include <cstddef>
#include <cstdint>

// How long the queue at the sound server is: it starts short (a sound taken away or started is
// heard within what the rewrite cannot reach), doubles up to a cap each time the server runs dry
// or nearly so, and halves again after a long spell without trouble. Pure policy: it reads the
// server's write requests and underflows, and tells the output when to ask for another length.
//
// Times are pa_rtclock_now() microseconds; frames are the output's. One thread: the sound
// server's main loop.
class QueueSizing
{
public:
    static constexpr int kStartLatencyMs = 40;
    static constexpr int kMaxLatencyMs = 150;

    explicit QueueSizing(int sampleRate) : m_sampleRate(sampleRate) {}

    int latencyMs() const noexcept { return m_latencyMs; }
    // The queue's length to ask the server for.
    int targetFrames() const noexcept { return framesFor(m_latencyMs); }

    // A new stream: its first request fills the whole queue.
    void streamStarted(std::uint64_t now) noexcept;
    // The server asked for frames more. Returns true when the queue's length changed: the output
    // then asks the server for targetFrames().
    bool requested(int frames, std::uint64_t now) noexcept;
    // The server ran out of our audio; true when the queue's length changed.
    bool underflowed(std::uint64_t now) noexcept;
    // The server paused reading for reasons of its own (a move to another device, a suspend).
    void paused(std::uint64_t now) noexcept { m_lastPause = now; }

    // How many frames the server's latest request asked for once the queue was full: how far
    // its read position moves at a time (a graph cycle on PipeWire).
    int readStepFrames() const noexcept { return m_readStepFrames; }

private:
    int framesFor(int ms) const noexcept { return m_sampleRate / 1000 * ms; }
    bool stalled(std::uint64_t now) const noexcept;
    bool setLatency(int ms, std::uint64_t now) noexcept;

    int m_sampleRate;
    int m_latencyMs = kStartLatencyMs;
    // The stream's first request fills the whole queue; later ones only top it up.
    bool m_requestedBefore = false;
    int m_readStepFrames = 0;
    // When the server last asked for audio, last paused, and when there was last trouble.
    std::uint64_t m_lastRequest = 0;
    std::uint64_t m_lastPause = 0;
    std::uint64_t m_lastTrouble = 0;
};
