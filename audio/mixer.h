#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class Voice;

// Sums the players' voices into the output.
//
// Thread contract
// - render() runs on one thread at a time: the device's audio callback, or whoever pulls the
//   mixer with no device (tests, benchmarks). It copies, sums and clips, nothing else: no
//   allocation, no lock, no file I/O, no logging, no Qt. A voice with too little queued audio
//   plays what it has and then silence.
// - attach(), detach(), setSampleRate() and isBuffered() are called from the thread that opens
//   and closes players (the GUI thread), never from render()'s thread.
// - A voice reaches render() through an atomic slot. detach() empties the slot and then waits
//   only for a render() that was already running when the slot was emptied; it never waits for
//   the next render(), so it returns at once when nothing pulls the mixer (no device, device
//   paused or lost). After detach() returns, render() never touches that voice again, and
//   whatever it still had queued is dropped with it.
class Mixer
{
public:
    // How many voices can sound at once: far more than the four columns need.
    static constexpr int kMaxVoices = 64;

    explicit Mixer(int sampleRate);
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;

    int sampleRate() const { return m_sampleRate; }
    // Only while no voice is attached: the output device picks the rate when it first opens.
    void setSampleRate(int sampleRate) { m_sampleRate = sampleRate; }

    // Writes frames stereo float frames (interleaved) into out: the sum of every playing
    // voice, clipped to [-1, 1].
    void render(float *out, int frames) noexcept;

    // Hands the voice to render(); false when every slot is taken.
    bool attach(Voice *voice) noexcept;
    // Takes the voice away from render(); see the thread contract.
    void detach(Voice *voice) noexcept;

    // For tests and benchmarks that pull the mixer faster than real time: true when every
    // attached, playing voice has at least frames frames queued or has nothing more to give.
    bool isBuffered(int frames) const noexcept;

private:
    int m_sampleRate;
    std::array<std::atomic<Voice *>, kMaxVoices> m_slots{};
    // Odd while a render() runs; detach() waits for the value it saw to change.
    std::atomic<std::uint64_t> m_renderCount{0};
};
