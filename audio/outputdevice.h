#pragma once

#include <cstdint>

class Mixer;

// The program's sound output through SDL: one device, float stereo, a small buffer, whose
// callback pulls the mixer. Opened on first use and kept open; reopened when it stops playing
// (the sound server went away, the card was unplugged).
//
// Used from the thread that opens players; SDL's own audio thread only runs the callback.
// One OutputDevice per process: reopening restarts SDL's audio subsystem.
class OutputDevice
{
public:
    static constexpr int kBufferFrames = 256;

    explicit OutputDevice(Mixer &mixer);
    ~OutputDevice();
    OutputDevice(const OutputDevice &) = delete;
    OutputDevice &operator=(const OutputDevice &) = delete;

    // Returns at once while the device plays; otherwise (re)opens it. Throws EMCIDeviceError
    // saying that no audio output device could be opened, and why.
    void ensureOpen();

private:
    void close() noexcept;

    Mixer &m_mixer;
    std::uint32_t m_device = 0;
    bool m_subsystemUp = false;
    // The mixer's rate follows the first device; later devices are asked for the same rate.
    bool m_rateChosen = false;
};
