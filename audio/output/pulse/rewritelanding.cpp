/*
 * Keeps one peak lateness, raised by round trips and landings and decaying with time; the position
 * queries only read it, and let their own snapshot's age win where that is larger.
 */
#include "rewritelanding.h"

#include <algorithm>
#include <cmath>

void RewriteLanding::answered(std::uint64_t roundTripUs, std::uint64_t now) noexcept
{
    raiseTo(withMargin(framesFor(roundTripUs)), now);
}

void RewriteLanding::landed(std::int64_t framesRead, std::uint64_t now) noexcept
{
    if (framesRead > 0)
        raiseTo(withMargin(framesRead, 4), now);
}

int RewriteLanding::untouchedFrom(std::uint64_t snapshotAgeUs, std::uint64_t now) const noexcept
{
    return std::max(estimateFrames(now), withMargin(framesFor(snapshotAgeUs)));
}

int RewriteLanding::fadeFrom(std::uint64_t snapshotAgeUs, std::uint64_t now) const noexcept
{
    return untouchedFrom(snapshotAgeUs, now) + framesFor(kFadeCushionUs);
}

int RewriteLanding::underNewSoundFrom(std::uint64_t snapshotAgeUs, std::uint64_t now) const noexcept
{
    return untouchedFrom(snapshotAgeUs, now) + framesFor(kUnderNewSoundUs);
}

int RewriteLanding::estimateFrames(std::uint64_t now) const noexcept
{
    if (now <= m_peakAt + kHoldUs)
        return m_peakFrames;
    // A peak of 400 frames seen 20 s ago is one half-life past its hold, which gives 200.
    const double halvings = double(now - m_peakAt - kHoldUs) / double(kHalfLifeUs);
    return int(std::ceil(m_peakFrames * std::exp2(-halvings)));
}

int RewriteLanding::withMargin(std::int64_t frames, int quarters) const noexcept
{
    // At 48000 Hz the least margin is 24 frames: a landing of 10 gives 34, one of 100 gives 200.
    const std::int64_t seen = std::min<std::int64_t>(std::max<std::int64_t>(0, frames), 1 << 20);
    return int(seen + std::max<std::int64_t>(framesFor(kLeastMarginUs), seen * quarters / 4));
}

void RewriteLanding::raiseTo(int frames, std::uint64_t now) noexcept
{
    // Measured against the decayed value, so a lower peak can take over later.
    if (frames > estimateFrames(now)) {
        m_peakFrames = frames;
        m_peakAt = now;
    }
}
