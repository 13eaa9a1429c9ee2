#pragma once

#include <cstdint>

// Where a rewrite of the queued audio can still change what is heard: how far past the read
// position the server reported the server will not have read yet when the rewrite reaches it.
// New sounds come in there; sounds stopped fade from a little later (kFadeCushionUs), and a
// sound under a new one later still (kUnderNewSoundUs). Pure policy, fed by what the server
// tells the output:
//
// - how many frames the server had read past that position by the time a rewrite landed (the
//   read position it reports for a timing request sent right after the rewrite's write: the
//   server handles the two in order, so the rewrite was in place by then);
// - how long each timing request took to come back: a write placed on an answer reaches the
//   server about that long after the answer's snapshot was taken;
// - how old the snapshot under the rewrite being made is (it counts for that rewrite only).
//
// On a quiet machine all of these are a fraction of a millisecond, and so is the delay. Under
// load the estimate rises at once to twice the latest landing seen (a round trip or a snapshot's
// age: plus a quarter), stays there for kHoldUs and then decays slowly (it halves every
// kHalfLifeUs): lateness that comes back every few seconds stays covered all along, and a burst
// of load keeps its cover for the next presses instead of cutting their edges while a mean
// catches up. The first rewrite of a burst is covered by its own snapshot's age, which grows
// with the load before any landing is seen, and its fades by kFadeCushionUs.
//
// Times are pa_rtclock_now() microseconds; frames are the output's. One thread: the sound
// server's main loop.
class RewriteLanding
{
public:
    // A fade waits this much longer than a start. The first rewrite of a sudden burst of load
    // lands later than anything seen before it (up to 81 frames past its start where the
    // estimate said 32, with both cores taken the moment before; 126 frames at the 99th
    // percentile of 416 rewrites under load): a start cut by that loses a millisecond of a sound
    // that rises anyway, a fade cut by it is a step. A stop a few milliseconds later is not
    // heard as late.
    static constexpr int kFadeCushionUs = 3000;
    // A sound under a new one fades this much later than where a change may land: a landing
    // later still than the estimate then cuts at worst the first frames of the new sound
    // (heard under the old one), not the old sound's fade. It costs the press nothing, but two
    // loud sounds overlapping for longer reach full scale and bend under the limiter (at 6 ms,
    // two loud sines, the new one rising over 20 ms, bent 4 to 6 times a sine's own curvature).
    static constexpr int kUnderNewSoundUs = 4000;
    // Once nothing as late is seen again, the estimate stays for kHoldUs, then halves every
    // kHalfLifeUs.
    static constexpr std::uint64_t kHoldUs = 10'000'000;
    static constexpr std::uint64_t kHalfLifeUs = 10'000'000;
    // What a landing adds on top of itself: at least this much, or all of itself when that is
    // more (under load, landings of a few frames and of a few hundred come a few presses apart:
    // 0 to 498 frames over 60 presses with both cores busy). A round trip or a snapshot's age,
    // which only bound where a write lands, add at least this much or a quarter of themselves.
    static constexpr int kLeastMarginUs = 500;

    explicit RewriteLanding(int sampleRate) : m_sampleRate(sampleRate) {}

    // A timing request's answer came roundTripUs after it was sent.
    void answered(std::uint64_t roundTripUs, std::uint64_t now) noexcept;
    // The server had read framesRead frames past the read position a rewrite was placed on by
    // the time the rewrite reached it (zero or less: none).
    void landed(std::int64_t framesRead, std::uint64_t now) noexcept;
    // A new stream: what the old one saw says little about where its rewrites land.
    void reset() noexcept { m_peakFrames = 0; }

    // For a rewrite placed on a read position that the server took snapshotAgeUs ago: how many
    // frames past that position the server will not have read yet when the rewrite lands. New
    // sounds start there.
    int untouchedFrom(std::uint64_t snapshotAgeUs, std::uint64_t now) const noexcept;
    // Where a sound stopped fades, and where a sound under a new one does, for the same rewrite.
    int fadeFrom(std::uint64_t snapshotAgeUs, std::uint64_t now) const noexcept;
    int underNewSoundFrom(std::uint64_t snapshotAgeUs, std::uint64_t now) const noexcept;

    // The estimate now, before this rewrite's own snapshot age is counted: frames.
    int estimateFrames(std::uint64_t now) const noexcept;

private:
    int framesFor(std::uint64_t us) const noexcept { return int(std::uint64_t(m_sampleRate) * us / 1'000'000); }
    // A lateness seen, with its margin on top: a quarter of it, or all of it for a landing.
    int withMargin(std::int64_t frames, int quarters = 1) const noexcept;
    void raiseTo(int frames, std::uint64_t now) noexcept;

    int m_sampleRate;
    // The latest peak, with its margin, and when it was seen; it decays from there.
    int m_peakFrames = 0;
    std::uint64_t m_peakAt = 0;
};
