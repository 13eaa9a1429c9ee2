/*
 * Tracks the last busy moment and tells the caller when to rest or wake; a rest counts only once
 * the caller confirms it through rested().
 */
#include "restpolicy.h"

#include <cstdlib>

std::uint64_t RestPolicy::restAfterFromEnvironment()
{
    const char *value = std::getenv("ZIRVEL_REST_AFTER_MS");
    const long ms = value ? std::strtol(value, nullptr, 10) : 0;
    // Unset, non-numeric, zero or negative all fall back to the default.
    return ms > 0 ? std::uint64_t(ms) * 1000 : kRestAfterUs;
}

bool RestPolicy::playedOn(bool quiet, std::uint64_t now) noexcept
{
    if (!quiet || m_held)
        m_lastBusy = now;
    return !m_resting && now - m_lastBusy >= m_restAfter;
}

bool RestPolicy::pressForetold(std::uint64_t now) noexcept
{
    m_lastBusy = now;
    // Read before it is cleared, so repeated calls ask for one wake only.
    const bool wake = m_resting;
    m_resting = false;
    return wake;
}

bool RestPolicy::pointerOver(bool held, std::uint64_t now) noexcept
{
    m_held = held;
    if (held)
        return pressForetold(now);
    m_lastBusy = now;
    return false;
}

void RestPolicy::streamStarted(std::uint64_t now) noexcept
{
    m_resting = false;
    m_lastBusy = now;
}
