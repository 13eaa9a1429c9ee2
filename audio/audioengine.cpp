#include "audioengine.h"

#include "mixer.h"
#include "outputdevice.h"

extern "C" {
#include <libavutil/log.h>
}

struct AudioEngine::Impl
{
    explicit Impl(Mode mode) : mode(mode) {}

    Mode mode;
    Mixer mixer{AudioEngine::kPullRate};
    // Declared after the mixer so that it is closed first: its callback uses the mixer.
    std::unique_ptr<OutputDevice> device;
};

AudioEngine::AudioEngine(Mode mode) : d(std::make_unique<Impl>(mode))
{
    // The program keeps no log; a damaged file shows up as an error or as silence, not as
    // FFmpeg's chatter on the terminal.
    av_log_set_level(AV_LOG_QUIET);
}

AudioEngine::~AudioEngine() = default;

Mixer &AudioEngine::mixer()
{
    return d->mixer;
}

int AudioEngine::sampleRate() const
{
    return d->mixer.sampleRate();
}

void AudioEngine::ensureDevice()
{
    if (d->mode == Mode::Pull)
        return;
    if (!d->device)
        d->device = std::make_unique<OutputDevice>(d->mixer);
    d->device->ensureOpen();
}
