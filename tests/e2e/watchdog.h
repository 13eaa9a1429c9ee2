#pragma once

// Ends a test that stops making progress with a message, rather than at the test runner's
// timeout with none: the test bumps step() as it goes; when step() has not changed for the
// given number of seconds, the process aborts saying where it was stuck.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

class Watchdog
{
public:
    explicit Watchdog(int stuckSeconds) : m_thread([this, stuckSeconds] { run(stuckSeconds); }) {}
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    std::atomic<int> &step() { return m_step; }

private:
    void run(int stuckSeconds)
    {
        int seen = -1, quietSeconds = 0;
        while (!m_done) {
            for (int i = 0; i < 10 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            quietSeconds = m_step == seen ? quietSeconds + 1 : 0;
            seen = m_step;
            if (quietSeconds >= stuckSeconds && !m_done) {
                std::fprintf(stderr, "FAIL: no progress for %d s at step %d: hanging\n", stuckSeconds, seen);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::atomic<int> m_step{0};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
