#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// A fixed-size queue of stereo float frames between exactly one writer thread and one reader
// thread, without locks. The writer is a player's decoder side, the reader is the mixer.
//
// Both counters only grow; a frame's place in the buffer is its counter modulo the capacity.
// The writer publishes frames with a release store of m_written, the reader hands space back
// with a release store of m_read.
class SampleRing
{
public:
    explicit SampleRing(int capacityFrames);
    SampleRing(const SampleRing &) = delete;
    SampleRing &operator=(const SampleRing &) = delete;

    int capacity() const { return m_capacity; }

    // Writer side.
    int freeFrames() const noexcept;
    // Appends up to frames frames; returns how many fitted.
    int write(const float *frames, int count) noexcept;

    // Reader side.
    int queuedFrames() const noexcept;
    // Adds up to count queued frames into out (interleaved stereo) and consumes them;
    // returns how many frames it added.
    int addTo(float *out, int count) noexcept;

private:
    int m_capacity;
    std::unique_ptr<float[]> m_buffer; // m_capacity * 2 floats
    alignas(64) std::atomic<std::uint64_t> m_written{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
};
