#include "voice.h"

#include "stereo.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint64_t kHistoryMask = Voice::kHistoryFrames - 1;
static_assert((Voice::kHistoryFrames & kHistoryMask) == 0, "the history is indexed by masking");
} // namespace

// The history is left as it comes: the mixer reads only positions it wrote before.
Voice::Voice(int capacityFrames)
    : m_ring(capacityFrames), m_history(std::make_unique_for_overwrite<float[]>(std::size_t(kHistoryFrames) * kStereoChannels))
{
}

void Voice::mixAt(std::uint64_t position, float *out, int count) noexcept
{
    if (!hasHistory())
        m_historyStart = position;
    while (count > 0) {
        const int at = int(position & kHistoryMask);
        const int run = std::min(count, kHistoryFrames - at);
        float *history = m_history.get() + std::size_t(at) * kStereoChannels;
        const std::size_t samples = std::size_t(run) * kStereoChannels;
        std::memset(history, 0, sizeof(float) * samples);
        if (state() == State::Playing)
            m_ring.addTo(history, run);
        for (std::size_t i = 0; i < samples; ++i)
            out[i] += history[i];
        out += samples;
        position += std::uint64_t(run);
        count -= run;
    }
}

void Voice::addHistory(std::uint64_t position, float *out, int count) const noexcept
{
    if (!hasHistory())
        return;
    if (position < m_historyStart) {
        const std::uint64_t skip = std::min<std::uint64_t>(m_historyStart - position, std::uint64_t(count));
        out += skip * kStereoChannels;
        position += skip;
        count -= int(skip);
    }
    while (count > 0) {
        const int at = int(position & kHistoryMask);
        const int run = std::min(count, kHistoryFrames - at);
        const float *history = m_history.get() + std::size_t(at) * kStereoChannels;
        const std::size_t samples = std::size_t(run) * kStereoChannels;
        for (std::size_t i = 0; i < samples; ++i)
            out[i] += history[i];
        out += samples;
        position += std::uint64_t(run);
        count -= run;
    }
}
