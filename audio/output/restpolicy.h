#pragma once

#include <cstdint>

// When the output lets the sound server rest, and when it wakes it again. A board stays open all
// day and plays for minutes of it: a stream kept running for nothing makes the server mix, and
// its device stay powered, for silence, in small cycles for every other program too.
//
// The output rests once nothing has sounded, and nothing has foretold a press, for restAfter;
// it wakes at whatever foretells a press (the pointer coming onto the window or an entry, the
// keyboard focus reaching an entry), and at a press itself, which must never be lost. Pure
// policy: the output tells it what happens and asks it what to do.
//
// Times are microseconds of one monotonic clock. One thread: the output's (or its lock held).
class RestPolicy
{
public:
    static constexpr std::uint64_t kRestAfterUs = 5'000'000;

    // ZIRVEL_REST_AFTER_MS shortens the spell for tests; otherwise kRestAfterUs. The output
    // reads it once, when it is made.
    static std::uint64_t restAfterFromEnvironment();

    explicit RestPolicy(std::uint64_t restAfterUs = kRestAfterUs) : m_restAfter(restAfterUs) {}

    // The output played on at now: quiet tells whether nothing sounds or is about to. True when
    // it should rest from now on.
    bool playedOn(bool quiet, std::uint64_t now) noexcept;
    // A press may be coming, or has come: the spell starts again. True when the output rests
    // and should wake.
    bool pressForetold(std::uint64_t now) noexcept;
    // The output's stream began (again): it plays, awake, from now.
    void streamStarted(std::uint64_t now) noexcept;

    void rested() noexcept { m_resting = true; }
    bool isResting() const noexcept { return m_resting; }

private:
    std::uint64_t m_restAfter;
    bool m_resting = false;
    // The last time something sounded or foretold a press.
    std::uint64_t m_lastBusy = 0;
};
