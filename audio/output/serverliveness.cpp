/*
 * Keeps the open questions as bits and measures silence from the later of two times: when waiting
 * began and when the server was last heard. asked() and gone() first latch a silence already past
 * the limit into m_silent, which outlasts a lost connection until heard() clears it.
 */
#include "serverliveness.h"

#include <algorithm>

namespace {

unsigned bit(ServerLiveness::Question question)
{
    return static_cast<unsigned>(question);
}

} // namespace

void ServerLiveness::connecting(std::uint64_t now) noexcept
{
    m_connected = true;
    asked(Question::Connection, now);
}

void ServerLiveness::ready(std::uint64_t now) noexcept
{
    answered(Question::Connection, now);
}

void ServerLiveness::gone(std::uint64_t now) noexcept
{
    // A server that went silent before it went stays taken as silent until it answers again.
    updateSilent(now);
    m_connected = false;
    m_questions = 0;
}

void ServerLiveness::asked(Question question, std::uint64_t now) noexcept
{
    updateSilent(now);
    // A further question leaves the start alone, or repeated asking would keep postponing the
    // limit.
    if (!isWaiting())
        m_waitingSince = now;
    m_questions |= bit(question);
}

void ServerLiveness::answered(Question question, std::uint64_t now) noexcept
{
    heard(now);
    m_questions &= ~bit(question);
}

void ServerLiveness::heard(std::uint64_t now) noexcept
{
    m_lastHeard = std::max(m_lastHeard, now);
    m_silent = false;
}

std::uint64_t ServerLiveness::silence(std::uint64_t now) const noexcept
{
    // Asked at 2.0 s and heard at 2.4 s, the silence at 3.1 s is 0.7 s, still under the limit.
    const std::uint64_t since = std::max(m_waitingSince, m_lastHeard);
    return now > since ? now - since : 0;
}

void ServerLiveness::updateSilent(std::uint64_t now) noexcept
{
    if (isWaiting() && silence(now) >= kSilenceLimitUs)
        m_silent = true;
}

ServerLiveness::Verdict ServerLiveness::verdict(std::uint64_t now) const noexcept
{
    if (!m_connected)
        return Verdict::NoServer;
    // The silence is worked out afresh because this const method can't set m_silent.
    if (m_silent || (isWaiting() && silence(now) >= kSilenceLimitUs))
        return Verdict::NotAnswering;
    return Verdict::Plays;
}

bool ServerLiveness::givesUpTry(std::uint64_t now) const noexcept
{
    return (m_questions & bit(Question::Connection)) != 0 && silence(now) >= kGiveUpTryUs;
}

std::uint64_t ServerLiveness::nextCheck(std::uint64_t now) const noexcept
{
    if (!isWaiting())
        return 0;
    const std::uint64_t since = std::max(m_waitingSince, m_lastHeard);
    // With since at 5 s this gives 6 s; from then on, an open connection is next due at 8 s.
    if (verdict(now) == Verdict::Plays)
        return since + kSilenceLimitUs;
    if (m_questions & bit(Question::Connection))
        return std::max(now, since + kGiveUpTryUs);
    return 0;
}
