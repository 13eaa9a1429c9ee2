#include "presstimes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Read once, before main(): the hooks then cost one load of this flag.
const std::atomic<bool> g_enabled{std::getenv("ZIRVEL_PRESS_TIMES") != nullptr};

// One kind of stamp: a fixed array, and the count of slots taken. A slot still reading 0 was
// taken but not yet filled when print() looked.
struct Stamps
{
    std::array<std::atomic<std::int64_t>, PressTimes::kCapacity> ns{};
    std::atomic<int> taken{0};

    void note() noexcept
    {
        const int slot = taken.fetch_add(1, std::memory_order_relaxed);
        if (slot < PressTimes::kCapacity)
            ns[std::size_t(slot)].store(PressTimes::nowNs(), std::memory_order_relaxed);
    }

    void print(const char *name) const
    {
        const int count = std::min(taken.load(std::memory_order_relaxed), PressTimes::kCapacity);
        for (int i = 0; i < count; ++i) {
            if (const std::int64_t value = ns[std::size_t(i)].load(std::memory_order_relaxed))
                std::fprintf(stderr, "%s %lld\n", name, static_cast<long long>(value));
        }
    }
};

Stamps g_presses;
Stamps g_writes;

} // namespace

bool PressTimes::enabled() noexcept
{
    return g_enabled.load(std::memory_order_relaxed);
}

std::int64_t PressTimes::nowNs() noexcept
{
    // On Linux the steady clock is CLOCK_MONOTONIC, read without a system call.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PressTimes::notePress() noexcept
{
    if (enabled())
        g_presses.note();
}

void PressTimes::noteWrite() noexcept
{
    if (enabled())
        g_writes.note();
}

void PressTimes::print()
{
    if (!enabled())
        return;
    g_presses.print("press_ns");
    g_writes.print("write_ns");
}
