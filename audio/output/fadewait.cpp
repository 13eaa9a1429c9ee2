/*
 * Polls the mixer about once a millisecond, up to a deadline, while fades are pending.
 */
#include "fadewait.h"

#include "mixer.h"

#include <chrono>
#include <thread>

bool FadeWait::untilProduced(Mixer &mixer, int timeoutMs) noexcept
{
    mixer.releaseGoneVoices();
    if (!mixer.hasLeavingVoices())
        return false;
    // Steady clock: setting the system time can neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mixer.hasFadesPending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}
