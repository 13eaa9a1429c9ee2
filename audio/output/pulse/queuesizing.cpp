#include "queuesizing.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kUsPerMs = 1000;
constexpr std::uint64_t kUsPerSecond = 1000 * kUsPerMs;
// The server asking for nothing this long was not our queue running short: the server paused
// (a suspend, a move to another device) or our own process was stopped. No reason to grow.
constexpr std::uint64_t kStall = kUsPerSecond;
// After this long with no underflow and no near miss, a grown queue halves again.
constexpr std::uint64_t kQuietSpell = 60 * kUsPerSecond;

} // namespace

void QueueSizing::streamStarted(std::uint64_t now) noexcept
{
    m_requestedBefore = false;
    m_lastTrouble = now;
}

bool QueueSizing::requested(int frames, std::uint64_t now) noexcept
{
    bool changed = false;
    // The server asks for a little at a time while the queue stays full. Asked for half of it
    // at once, or asked again only after half of it has played, the queue was half empty: the
    // server nearly ran dry, so it grows before it does.
    if (m_requestedBefore && !stalled(now)
        && (frames >= targetFrames() / 2 || now - m_lastRequest >= std::uint64_t(m_latencyMs) * kUsPerMs / 2))
        changed = setLatency(std::min(kMaxLatencyMs, m_latencyMs * 2), now);
    else if (m_requestedBefore && now - m_lastTrouble >= kQuietSpell)
        changed = setLatency(std::max(kStartLatencyMs, m_latencyMs / 2), now);
    else if (m_requestedBefore)
        m_readStepFrames = std::min(frames, targetFrames() / 2);
    else
        m_requestedBefore = true;
    m_lastRequest = now;
    return changed;
}

bool QueueSizing::underflowed(std::uint64_t now) noexcept
{
    if (stalled(now))
        return false;
    return setLatency(std::min(kMaxLatencyMs, m_latencyMs * 2), now);
}

bool QueueSizing::stalled(std::uint64_t now) const noexcept
{
    return now - m_lastRequest >= kStall || now - m_lastPause < kStall;
}

bool QueueSizing::setLatency(int ms, std::uint64_t now) noexcept
{
    m_lastTrouble = now;
    if (ms == m_latencyMs)
        return false;
    m_latencyMs = ms;
    m_requestedBefore = false; // the next request fills the new queue
    return true;
}
