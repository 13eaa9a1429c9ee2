#pragma once

#include <cstdint>

// Timing stamps for the click-to-sound benchmark: when a press handler starts, and when a write
// that lets a newly started sound in leaves for the sound server. Off unless the environment
// variable ZIRVEL_PRESS_TIMES is set when the program starts; then every stamp is printed on
// standard error at the end (print()), as "press_ns N" and "write_ns N" lines in CLOCK_MONOTONIC
// nanoseconds, the clock the benchmark stamps its clicks and hears the sound with.
//
// Thread contract: notePress() from the GUI thread, noteWrite() from the sound thread; both are
// lock-free and allocate nothing, and when the stamps are off each is one relaxed atomic load.
// A fixed number of stamps of each kind is kept; later ones are dropped. print() from any thread,
// once the presses are over.
class PressTimes
{
public:
    static constexpr int kCapacity = 1024;

    static void notePress() noexcept;
    static void noteWrite() noexcept;
    // Prints every stamp kept so far, when the stamps are on.
    static void print();

    static bool enabled() noexcept;
    static std::int64_t nowNs() noexcept; // CLOCK_MONOTONIC
};
