#include "audioengine.h"

#include "emcideviceerror.h"
#include "mixer.h"
#include "null/nulloutput.h"
#include "pulse/pulseoutput.h"
#include "sdl/sdloutput.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>

struct AudioEngine::Impl
{
    explicit Impl(Mode mode) : mode(mode) {}

    Mode mode;
    Mixer mixer{AudioEngine::kPullRate};
    // Declared after the mixer so that it is closed first: it pulls the mixer.
    std::unique_ptr<OutputBackend> output;
    // Only while the first output is the sound server's and it never answered.
    bool mayFallBack = true;
};

AudioEngine::AudioEngine(Mode mode) : d(std::make_unique<Impl>(mode))
{
    // The program keeps no log; a damaged file shows up as an error or as silence, not as
    // FFmpeg's chatter on the terminal.
    av_log_set_level(AV_LOG_QUIET);
    if (mode == Mode::Pull) {
        d->output = std::make_unique<NullOutput>();
    } else if (!std::getenv("SDL_AUDIODRIVER")) {
        // The stream is made while the window comes up, not at the first press.
        auto pulse = std::make_unique<PulseOutput>(d->mixer);
        pulse->connectSoon();
        d->output = std::move(pulse);
    }
}

AudioEngine::~AudioEngine()
{
    // For the benchmarks: how often the sound server ran dry.
    if (d->output && std::getenv("ZIRVEL_AUDIO_STATS"))
        std::fprintf(stderr, "underflows %d\n", d->output->underflows());
}

Mixer &AudioEngine::mixer()
{
    return d->mixer;
}

int AudioEngine::sampleRate() const
{
    return d->mixer.sampleRate();
}

int AudioEngine::underflows() const
{
    return d->output ? d->output->underflows() : 0;
}

void AudioEngine::ensureDevice()
{
    if (!d->output) {
        // Asking SDL for a driver by name picks SDL; otherwise the desktop's sound server.
        if (std::getenv("SDL_AUDIODRIVER")) {
            d->output = std::make_unique<SdlOutput>(d->mixer);
            d->mayFallBack = false;
        } else {
            d->output = std::make_unique<PulseOutput>(d->mixer);
        }
    }
    try {
        d->output->ensureOpen();
        if (auto *pulse = dynamic_cast<PulseOutput *>(d->output.get()); pulse && pulse->everConnected())
            d->mayFallBack = false;
    } catch (const EMCIDeviceError &) {
        auto *pulse = dynamic_cast<PulseOutput *>(d->output.get());
        if (!d->mayFallBack || !pulse || pulse->everConnected())
            throw;
        // No sound server has answered yet: a machine with bare ALSA plays through SDL. When
        // SDL finds nothing either, the sound server is asked again at the next press.
        d->output.reset();
        auto sdl = std::make_unique<SdlOutput>(d->mixer);
        try {
            sdl->ensureOpen();
        } catch (const EMCIDeviceError &) {
            sdl.reset();
            d->output = std::make_unique<PulseOutput>(d->mixer);
            throw;
        }
        d->output = std::move(sdl);
        d->mayFallBack = false;
    }
}
