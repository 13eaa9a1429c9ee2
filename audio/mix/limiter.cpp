#include "limiter.h"

#include "stereo.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint64_t kHistoryMask = Voice::kHistoryFrames - 1;

// After a reduction the gain holds this long before it recovers: the peaks of loud sounds
// played together recur every few milliseconds, and a gain that stays put between them colours
// the sound far less than one that rises and falls with each peak.
constexpr double kHoldSeconds = 0.05;
// Then it recovers along an exponential with this time constant (about 0.4 s from -6 dB back
// to 1): slow enough not to pump audibly, quick enough that a lone peak is soon forgotten.
constexpr double kReleaseSeconds = 0.1;
// The exponential heads for a little above 1 and stops at 1, so that it reaches 1 exactly, in
// finite time and without a step, and the mix passes untouched again.
constexpr float kReleaseTarget = 1.01f;

} // namespace

Limiter::Limiter(int sampleRate)
    : m_history(std::make_unique<State[]>(std::size_t(Voice::kHistoryFrames)))
{
    setSampleRate(sampleRate);
}

void Limiter::setSampleRate(int sampleRate)
{
    m_holdFrames = int(std::lround(kHoldSeconds * sampleRate));
    m_releaseStep = float(1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate)));
}

void Limiter::apply(std::uint64_t position, float *frames, int count) noexcept
{
    if (position < m_next)
        m_state = m_history[position & kHistoryMask];
    for (int i = 0; i < count; ++i) {
        m_history[(position + std::uint64_t(i)) & kHistoryMask] = m_state;
        float *frame = frames + std::size_t(i) * kStereoChannels;
        if (!std::isfinite(frame[0]) || !std::isfinite(frame[1])) {
            // Sums that overflow (damaged files near the float's limit, together) have no level
            // to bring down: the frame goes silent, and the gain carries on as it was.
            frame[0] = frame[1] = 0.0f;
            continue;
        }
        const float peak = std::max(std::fabs(frame[0]), std::fabs(frame[1]));
        float gain = m_state.gain;
        if (peak * gain > 1.0f) {
            gain = 1.0f / peak;
            m_state.holdFrames = m_holdFrames;
        }
        if (gain < 1.0f) {
            // The clamp only takes off what rounding 1 / peak may leave above full scale.
            for (int c = 0; c < kStereoChannels; ++c)
                frame[c] = std::clamp(frame[c] * gain, -1.0f, 1.0f);
        }
        if (m_state.holdFrames > 0)
            --m_state.holdFrames;
        else
            gain = std::min(1.0f, gain + (kReleaseTarget - gain) * m_releaseStep);
        m_state.gain = gain;
    }
    m_next = position + std::uint64_t(count);
}
