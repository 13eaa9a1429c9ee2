/*
 * Adds one sound to a stereo mix and keeps what it gave in a circular history indexed by mix
 * position, so a stretch can be mixed again. mixAt takes new frames from the ring and records
 * them; addHistory repeats recorded frames without touching the ring. Both walk the history
 * through forEachRun.
 */
#include "voice.h"

#include "stereo.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint64_t kHistoryMask = Voice::kHistoryFrames - 1;
static_assert((Voice::kHistoryFrames & kHistoryMask) == 0, "the history is indexed by masking");

void addFrames(const float *from, float *to, int frames) noexcept
{
    for (std::size_t i = 0; i < std::size_t(frames) * kStereoChannels; ++i)
        to[i] += from[i];
}
} // namespace

// The history is left as it comes: the mixer reads only positions it wrote before.
Voice::Voice(int capacityFrames)
    : m_ring(capacityFrames), m_history(std::make_unique_for_overwrite<float[]>(std::size_t(kHistoryFrames) * kStereoChannels))
{
}

void Voice::letIn(std::uint64_t position) noexcept
{
    m_historyStart = std::min(m_historyStart, position);
    setState(State::Playing);
}

void Voice::mixAt(std::uint64_t position, float *out, int count) noexcept
{
    if (!hasHistory())
        m_historyStart = position;
    const bool playing = state() == State::Playing;
    // One stretch at a time: a block longer than the history would overwrite its own start.
    forEachRun(position, count, [&](float *history, int frames, std::size_t done) {
        // addTo adds to what is there, so old history must be cleared first. A voice that isn't
        // playing thereby records silence for these positions.
        std::memset(history, 0, sizeof(float) * std::size_t(frames) * kStereoChannels);
        if (playing)
            m_ring.addTo(history, frames);
        addFrames(history, out + done * kStereoChannels, frames);
    });
}

void Voice::addHistory(std::uint64_t position, float *out, int count) const noexcept
{
    if (!hasHistory())
        return;
    // Nothing is recorded before the start: with start 1000, position 900 and count 256, 100
    // frames are skipped and 156 added. With count 50 all are skipped and the loop does nothing.
    if (position < m_historyStart) {
        const std::uint64_t skip = std::min<std::uint64_t>(m_historyStart - position, std::uint64_t(count));
        out += skip * kStereoChannels;
        position += skip;
        count -= int(skip);
    }
    forEachRun(position, count, [&](const float *history, int frames, std::size_t done) {
        addFrames(history, out + done * kStereoChannels, frames);
    });
}

template<typename Run>
void Voice::forEachRun(std::uint64_t position, int count, Run run) const noexcept
{
    std::size_t done = 0;
    while (count > 0) {
        const int at = int(position & kHistoryMask);
        // Stops at the array's end: 100 frames before it, a count of 256 gives runs of 100 and
        // 156, with done 0 and 100.
        const int frames = std::min(count, kHistoryFrames - at);
        run(m_history.get() + std::size_t(at) * kStereoChannels, frames, done);
        position += std::uint64_t(frames);
        done += std::size_t(frames);
        count -= frames;
    }
}
