#include "voice.h"

#include "stereo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {
constexpr std::uint64_t kHistoryMask = Voice::kHistoryFrames - 1;
static_assert((Voice::kHistoryFrames & kHistoryMask) == 0, "the history is indexed by masking");

void addFrames(const float *from, float *to, int frames) noexcept
{
    for (std::size_t i = 0; i < std::size_t(frames) * kStereoChannels; ++i)
        to[i] += from[i];
}

// The fade-out's gain at each of its frames: a raised cosine from just under 1 to just over 0,
// so that neither end repeats a level.
const std::array<float, Voice::kFadeFrames> kFadeGains = [] {
    std::array<float, Voice::kFadeFrames> gains{};
    for (int i = 0; i < Voice::kFadeFrames; ++i)
        gains[std::size_t(i)] = float(0.5 * (1 + std::cos(std::numbers::pi * (i + 1) / (Voice::kFadeFrames + 1))));
    return gains;
}();

// Multiplies frames frames by the fade's gains from its frame first on (0 past its end).
void fade(float *frames, int count, std::uint64_t first) noexcept
{
    for (int i = 0; i < count; ++i) {
        const std::uint64_t at = first + std::uint64_t(i);
        const float gain = at < std::uint64_t(Voice::kFadeFrames) ? kFadeGains[std::size_t(at)] : 0.0f;
        frames[std::size_t(i) * kStereoChannels] *= gain;
        frames[std::size_t(i) * kStereoChannels + 1] *= gain;
    }
}
// Fades the last frames of a sound that ends early: frames are the next count of the left
// frames it still has, and its very last frame gets the fade's last gain.
void fadeTail(float *frames, int count, int left) noexcept
{
    for (int i = 0; i < count; ++i) {
        const int after = left - i - 1;
        if (after < Voice::kFadeFrames)
            fade(frames + std::size_t(i) * kStereoChannels, 1, std::uint64_t(Voice::kFadeFrames - 1 - after));
    }
}
} // namespace

// The history is cleared here, on the thread that makes the voice, though the mixer reads only
// positions it wrote before: memory this large comes fresh from the system, and its first touch
// costs a page fault each few cycles, which belongs on this thread and not on the output's,
// where a cycle of 2.7 ms has no room for it.
Voice::Voice(int capacityFrames)
    : m_ring(capacityFrames), m_history(std::make_unique<float[]>(std::size_t(kHistoryFrames) * kStereoChannels))
{
}

void Voice::beginAttachment() noexcept
{
    m_attachment = Attachment{};
    m_fadedOut.store(false, std::memory_order_relaxed);
    m_gone.store(false, std::memory_order_relaxed);
    m_startDropped.store(false, std::memory_order_relaxed);
    m_makesWay.store(false, std::memory_order_relaxed);
    m_state.store(State::Silent, std::memory_order_release);
}

bool Voice::dropStart() noexcept
{
    State starting = State::Starting;
    if (!m_state.compare_exchange_strong(starting, State::Silent, std::memory_order_acq_rel))
        return false;
    m_startDropped.store(true, std::memory_order_release);
    return true;
}

bool Voice::letIn(std::uint64_t position) noexcept
{
    State starting = State::Starting;
    if (!m_state.compare_exchange_strong(starting, State::Playing, std::memory_order_acq_rel))
        return false;
    m_attachment.played = true;
    m_attachment.historyStart = std::min(m_attachment.historyStart, position);
    return true;
}

void Voice::mixAt(std::uint64_t position, float *out, int count) noexcept
{
    if (!hasHistory())
        m_attachment.historyStart = position;
    const State now = state();
    // A Leaving voice plays on until its fade begins, then only to the fade's end.
    const bool playing = now == State::Playing || (now == State::Leaving && m_attachment.played);
    const std::uint64_t end = isFading() ? fadeEnd() : ~std::uint64_t(0);
    // One stretch at a time: a block longer than the history would overwrite its own start.
    forEachRun(position, count, [&](float *history, int frames, std::size_t done) {
        std::memset(history, 0, sizeof(float) * std::size_t(frames) * kStereoChannels);
        const std::uint64_t at = position + done;
        if (playing && at < end) {
            const int taken = int(std::min<std::uint64_t>(std::uint64_t(frames), end - at));
            // Read before taking: a sound that ends early has nothing coming after these.
            const bool endsEarly = isSourceDone() && m_endsEarly.load(std::memory_order_relaxed);
            const int left = m_ring.queuedFrames();
            m_ring.addTo(history, taken);
            if (isFading()) {
                // The fade may begin partway into these frames, or after them.
                const int before = int(std::min<std::uint64_t>(std::uint64_t(taken), m_attachment.fadeStart > at ? m_attachment.fadeStart - at : 0));
                fade(history + std::size_t(before) * kStereoChannels, taken - before, at + std::uint64_t(before) - m_attachment.fadeStart);
            } else if (endsEarly) {
                fadeTail(history, taken, left);
            }
        }
        addFrames(history, out + done * kStereoChannels, frames);
    });
}

void Voice::beginFade(std::uint64_t position, std::uint64_t mixedUntil) noexcept
{
    m_attachment.fadeStart = hasHistory() ? std::max(position, m_attachment.historyStart) : position;
    if (!hasHistory() || m_attachment.fadeStart >= mixedUntil)
        return;
    forEachRun(m_attachment.fadeStart, int(mixedUntil - m_attachment.fadeStart), [&](float *history, int frames, std::size_t done) {
        fade(history, frames, done);
    });
}

void Voice::endAt(std::uint64_t position) noexcept
{
    m_attachment.fadeStart = position;
    m_attachment.played = false;
}

void Voice::addHistory(std::uint64_t position, float *out, int count) const noexcept
{
    if (!hasHistory())
        return;
    if (position < m_attachment.historyStart) {
        const std::uint64_t skip = std::min<std::uint64_t>(m_attachment.historyStart - position, std::uint64_t(count));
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
        const int frames = std::min(count, kHistoryFrames - at);
        run(m_history.get() + std::size_t(at) * kStereoChannels, frames, done);
        position += std::uint64_t(frames);
        done += std::size_t(frames);
        count -= frames;
    }
}
