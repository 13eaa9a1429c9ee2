#pragma once

// Stand-ins for the sound device, for tests that pull the mixer with no device (AudioEngine's
// pull mode): pull() renders a stretch at once, faster than real time, for the test to measure;
// DevicePuller is a thread that pulls all the time, as a device's callback does, while the test
// presses and closes. For tests that link the audio library.
//
//     const std::vector<float> out = mixerpull::pull(engine.mixer(), rate / 2);
//     QCOMPARE_GE(soundmeasure::amplitudeAt(soundmeasure::channel(out, 0), 440, rate), 0.45);

#include "mixer.h"
#include "voice.h"
#include "waitfor.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace mixerpull {

// Frames a device pulls at once.
constexpr int kBlock = 256;

// Frames of interleaved stereo, and whether every block of them was queued in time.
struct Pulled
{
    std::vector<float> frames;
    bool queued = true;
};

// Renders frames stereo frames, block by block, each once the playing sounds have it queued or
// have nothing more to give, so that the decoding threads' pace leaves no gaps, as a real
// device's pace would. It waits patienceMs in all at the most (outside the event loop: the
// window's timers and posted events never come in between); after that it pulls what there is,
// and queued is false.
inline Pulled pullQueued(Mixer &mixer, int frames, int patienceMs)
{
    Pulled out{std::vector<float>(std::size_t(frames) * 2)};
    const QDeadlineTimer patience(patienceMs);
    for (int done = 0; done < frames; done += kBlock) {
        if (!testsupport::waitForOutsideEventLoop([&] { return mixer.isBuffered(kBlock); },
                                                  int(patience.remainingTime())))
            out.queued = false;
        mixer.pull(out.frames.data() + std::size_t(done) * 2, std::min(kBlock, frames - done));
    }
    return out;
}

// The same, for tests whose measures show a gap by themselves.
inline std::vector<float> pull(Mixer &mixer, int frames, int patienceMs = 5000)
{
    return pullQueued(mixer, frames, patienceMs).frames;
}

// Pulls past the fade-out of every sound just closed.
inline std::vector<float> pullFade(Mixer &mixer)
{
    return pull(mixer, Voice::kFadeFrames);
}

// A thread that stands in for the device's callback: renders the mixer in blocks of kBlock until
// it goes, pausing between blocks as a device's period does, and notes how loud each block was.
class DevicePuller
{
public:
    DevicePuller(Mixer &mixer, std::chrono::microseconds pause) : m_thread([this, &mixer, pause] { run(mixer, pause); })
    {
    }
    ~DevicePuller()
    {
        m_stop = true;
        m_thread.join();
    }
    DevicePuller(const DevicePuller &) = delete;
    DevicePuller &operator=(const DevicePuller &) = delete;

    // How many blocks it has pulled.
    int blocks() const { return m_blocks.load(std::memory_order_acquire); }
    // The largest |sample| of block (counted from 0); kept for the latest kKeptPeaks blocks.
    static constexpr int kKeptPeaks = 1 << 16;
    float peakOf(int block) const { return m_peaks[std::size_t(block % kKeptPeaks)].load(std::memory_order_relaxed); }
    float latestPeak() const { return blocks() > 0 ? peakOf(blocks() - 1) : 0.0f; }

private:
    void run(Mixer &mixer, std::chrono::microseconds pause)
    {
        std::vector<float> block(std::size_t(kBlock) * 2);
        while (!m_stop) {
            mixer.pull(block.data(), kBlock);
            float peak = 0;
            for (float s : block)
                peak = std::max(peak, std::abs(s));
            const int b = m_blocks.load(std::memory_order_relaxed);
            m_peaks[std::size_t(b % kKeptPeaks)].store(peak, std::memory_order_relaxed);
            m_blocks.store(b + 1, std::memory_order_release);
            std::this_thread::sleep_for(pause);
        }
    }

    std::vector<std::atomic<float>> m_peaks = std::vector<std::atomic<float>>(kKeptPeaks);
    std::atomic<int> m_blocks{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: it starts once everything above is made
};

} // namespace mixerpull
