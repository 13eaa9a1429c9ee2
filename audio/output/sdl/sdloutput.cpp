#include "sdloutput.h"

#include "emcideviceerror.h"
#include "fadewait.h"
#include "mixer.h"
#include "stereo.h"
#include "usertext.h"

#include <SDL.h>

namespace {

// What the system's sound settings show for our stream.
constexpr const char *kAppName = "Zirvel";
constexpr const char *kStreamName = "Zirvel";

void SDLCALL pullMixer(void *mixer, Uint8 *stream, int bytes)
{
    static_cast<Mixer *>(mixer)->pull(reinterpret_cast<float *>(stream), bytes / int(kStereoChannels * sizeof(float)));
}

QString noDeviceText()
{
    const char *why = SDL_GetError();
    return UserText::tr("No audio output device could be opened: %1")
        .arg(why && *why ? QString::fromUtf8(why) : UserText::tr("Unknown error code"));
}

} // namespace

SdlOutput::SdlOutput(Mixer &mixer) : m_mixer(mixer) {}

SdlOutput::~SdlOutput()
{
    // Sounds taken away as the program ends fade out in the device's next callback: give it
    // that long (bounded, for a device that stopped calling), and a buffer's time to be heard.
    if (m_device && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_PLAYING && FadeWait::untilProduced(m_mixer, kFinishTimeoutMs))
        SDL_Delay(Uint32(kBufferFrames * 1000 / m_mixer.sampleRate() + 1));
    close();
}

void SdlOutput::ensureOpen()
{
    if (m_device && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_PLAYING)
        return;
    close();

    // Ctrl+C, kill and the desktop's logout stay the program's to handle: SDL would otherwise
    // take SIGINT and SIGTERM over and queue them where nobody reads them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, kAppName);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kAppName);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
    SDL_ClearError();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0)
        throw EMCIDeviceError(noDeviceText());
    m_subsystemUp = true;

    SDL_AudioSpec wanted{};
    wanted.freq = m_mixer.sampleRate();
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kStereoChannels;
    wanted.samples = kBufferFrames;
    wanted.callback = pullMixer;
    wanted.userdata = &m_mixer;
    SDL_AudioSpec obtained{};
    int allowed = SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    if (!m_rateChosen)
        allowed |= SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, allowed);
    if (m_device == 0) {
        const QString text = noDeviceText();
        close();
        throw EMCIDeviceError(text);
    }
    if (!m_rateChosen) {
        m_mixer.setSampleRate(obtained.freq);
        m_rateChosen = true;
    }
    SDL_PauseAudioDevice(m_device, 0);
}

void SdlOutput::close() noexcept
{
    if (m_device) {
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    if (m_subsystemUp) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystemUp = false;
    }
}
