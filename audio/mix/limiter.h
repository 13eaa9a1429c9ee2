#pragma once

#include "voice.h"

#include <cstdint>
#include <memory>

// A peak limiter on the mix, in place of clipping it. While the mix stays within full scale it
// passes it untouched, sample for sample. A frame that would exceed full scale brings the gain
// down at once to what puts that frame's louder channel at full scale (the same gain on both
// channels, no look-ahead); the gain then holds for a while and recovers smoothly to 1.
//
// It keeps its state at each of the latest Voice::kHistoryFrames output positions, beside the
// voices' histories, so that when the mixer mixes the queued audio again from a position it
// resumes from the state it had there: what is mixed again comes out exactly as an uninterrupted
// pass over the same mix would have.
//
// apply() runs on the output's thread only, and neither allocates nor locks.
class Limiter
{
public:
    explicit Limiter(int sampleRate);
    Limiter(const Limiter &) = delete;
    Limiter &operator=(const Limiter &) = delete;

    // Only while nothing is being limited (no voice attached).
    void setSampleRate(int sampleRate);

    // Limits count interleaved stereo frames, the output's positions [position, position +
    // count), in place. position is where the last call ended, or up to Voice::kHistoryFrames
    // before it: then the state at position is taken up again and what follows is limited anew.
    void apply(std::uint64_t position, float *frames, int count) noexcept;

private:
    // What the limiter carries from one frame to the next.
    struct State
    {
        float gain = 1.0f;
        int holdFrames = 0; // left before the gain may recover
    };

    State m_state;
    // The state each position started with, indexed by position like the voices' histories.
    std::unique_ptr<State[]> m_history;
    std::uint64_t m_next = 0; // the position after the last frame limited
    int m_holdFrames = 0;
    float m_releaseStep = 0;
};
