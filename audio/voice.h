#pragma once

#include "samplering.h"

#include <atomic>

// What the mixer sees of one open sound: its queued audio and two flags. The player's side
// builds it, fills it and owns it; the mixer only reads from it while it is attached.
class Voice
{
public:
    explicit Voice(int capacityFrames) : m_ring(capacityFrames) {}

    SampleRing &ring() { return m_ring; }
    const SampleRing &ring() const { return m_ring; }

    // Whether the mixer takes audio from this voice. Set by the player.
    void setPlaying(bool playing) noexcept { m_playing.store(playing, std::memory_order_release); }
    bool isPlaying() const noexcept { return m_playing.load(std::memory_order_acquire); }

    // Set by the decoding side after it queued the last frame of the file; cleared on rewind.
    void setSourceDone(bool done) noexcept { m_sourceDone.store(done, std::memory_order_release); }
    bool isSourceDone() const noexcept { return m_sourceDone.load(std::memory_order_acquire); }

    // The whole file has gone to the mixer: nothing more will come until a rewind.
    bool isDrained() const noexcept { return isSourceDone() && m_ring.queuedFrames() == 0; }

    // Called by the mixer only.
    void mixInto(float *out, int frames) noexcept
    {
        if (isPlaying())
            m_ring.addTo(out, frames);
    }

private:
    SampleRing m_ring;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_sourceDone{false};
};
