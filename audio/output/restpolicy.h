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
// While the pointer lies on the window the output does not rest at all: waking a rested stream
// costs the next press the time the server takes to start its device again (measured: 11 ms more
// on PipeWire, 20 ms more on PulseAudio's null sink), and a pointer lying still on an entry is
// the surest sign of a press there is. With the pointer away the board rests as before.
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
    // The pointer came onto the window (held) or left it. While it is held the output never
    // rests; leaving starts the spell from now. True when the output rests and should wake.
    bool pointerOver(bool held, std::uint64_t now) noexcept;
    // The output's stream began (again): it plays, awake, from now.
    void streamStarted(std::uint64_t now) noexcept;

    void rested() noexcept { m_resting = true; }
    bool isResting() const noexcept { return m_resting; }

private:
    std::uint64_t m_restAfter;
    bool m_resting = false;
    bool m_held = false;
    // The last time something sounded or foretold a press.
    std::uint64_t m_lastBusy = 0;
};
