#include "audioengine.h"

#include "emcideviceerror.h"
#include "mixer.h"
#include "null/nulloutput.h"
#include "pipewire/pipewireoutput.h"
#include "presstimes.h"
#include "pulse/pulseoutput.h"
#include "sdl/sdloutput.h"
#include "soundfile.h"
#include "startcache.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

// Asking SDL for a driver by name picks SDL (tests use its dummy and disk drivers); otherwise
// the desktop's sound server, whose stream is made while the window comes up rather than at
// the first press: PipeWire in its own words where a PipeWire server listens, else libpulse.
std::unique_ptr<OutputBackend> makeOutput(AudioEngine::Mode mode, Mixer &mixer)
{
    if (mode == AudioEngine::Mode::Pull)
        return std::make_unique<NullOutput>();
    if (std::getenv("SDL_AUDIODRIVER"))
        return std::make_unique<SdlOutput>(mixer);
    if (PipeWireOutput::serverListens()) {
        auto pipewire = std::make_unique<PipeWireOutput>(mixer);
        pipewire->connectSoon();
        return pipewire;
    }
    auto pulse = std::make_unique<PulseOutput>(mixer);
    pulse->connectSoon();
    return pulse;
}

} // namespace

struct AudioEngine::Impl
{
    Mixer mixer{AudioEngine::kPullRate};
    // Declared after the mixer so that it is closed first: it pulls the mixer.
    std::unique_ptr<OutputBackend> output;
    StartCache starts{mixer};
};

AudioEngine::AudioEngine(Mode mode) : d(std::make_unique<Impl>())
{
#ifdef __GLIBC__
    // Every press opens its file on a new thread and decodes it on another. glibc gives threads
    // arenas of their own, up to eight per core, and memory freed in them stays there: ten
    // thousand presses left 18 MB more resident than before them. One arena keeps that under a
    // megabyte; nothing here allocates often enough to wait long for it.
    mallopt(M_ARENA_MAX, 1);
#endif
    // The program keeps no log; a damaged file shows up as an error or as silence, not as
    // FFmpeg's chatter on the terminal.
    SoundFile::silenceLibraryLog();
    d->output = makeOutput(mode, d->mixer);
}

AudioEngine::~AudioEngine()
{
    // For the benchmarks: how often the sound server ran dry.
    if (std::getenv("ZIRVEL_AUDIO_STATS"))
        std::fprintf(stderr, "underflows %d\n", d->output->underflows());
    PressTimes::print();
}

struct AudioEngine::ChangeBatch::Held
{
    Mixer::ChangeBatch batch;
};

AudioEngine::ChangeBatch::ChangeBatch(AudioEngine &engine) : m_held(new Held{Mixer::ChangeBatch(engine.d->mixer)}) {}

AudioEngine::ChangeBatch::~ChangeBatch() = default;

void AudioEngine::openAhead(const QString &path)
{
    d->output->pressMayCome();
    d->starts.openAhead(path);
}

void AudioEngine::pressMayCome()
{
    d->output->pressMayCome();
}

void AudioEngine::pointerOver(bool over)
{
    d->output->pointerOver(over);
}

void AudioEngine::forgetOpenedAhead()
{
    d->starts.clear();
}

Mixer &AudioEngine::mixer()
{
    return d->mixer;
}

StartCache &AudioEngine::starts()
{
    return d->starts;
}

int AudioEngine::sampleRate() const
{
    return d->mixer.sampleRate();
}

int AudioEngine::underflows() const
{
    return d->output->underflows();
}

void AudioEngine::ensureDevice()
{
    try {
        d->output->ensureOpen();
    } catch (const EMCIDeviceError &) {
        // Where there is no sound server at all, SDL plays through bare ALSA. When SDL finds
        // nothing either, the sound server is asked again at the next press.
        if (!d->output->mayGiveWay())
            throw;
        d->output.reset(); // SDL's callback has the mixer to itself
        auto sdl = std::make_unique<SdlOutput>(d->mixer);
        try {
            sdl->ensureOpen();
        } catch (const EMCIDeviceError &) {
            d->output = makeOutput(Mode::Device, d->mixer);
            throw;
        }
        d->output = std::move(sdl);
    }
}
