#pragma once

#include "outputbackend.h"

#include <cstdint>

class Mixer;

// Sound output through SDL, for machines with no sound server (bare ALSA) and for SDL's test
// drivers: one device, float stereo, a small buffer, whose callback pulls the mixer. Opened on
// first use and kept open; reopened when it stops playing (the card was unplugged).
//
// Used from the thread that opens players; SDL's own audio thread only runs the callback.
// One SdlOutput per process: reopening restarts SDL's audio subsystem.
class SdlOutput final : public OutputBackend
{
public:
    static constexpr int kBufferFrames = 256;
    // At most this long, the closing output waits for the sounds still fading out.
    static constexpr int kFinishTimeoutMs = 50;

    explicit SdlOutput(Mixer &mixer);
    ~SdlOutput() override;
    SdlOutput(const SdlOutput &) = delete;
    SdlOutput &operator=(const SdlOutput &) = delete;

    // Returns at once while the device plays; otherwise (re)opens it. Throws EMCIDeviceError
    // saying that no audio output device could be opened, and why.
    void ensureOpen() override;

private:
    void close() noexcept;

    Mixer &m_mixer;
    std::uint32_t m_device = 0;
    bool m_subsystemUp = false;
    // The mixer's rate follows the first device; later devices are asked for the same rate.
    bool m_rateChosen = false;
};
