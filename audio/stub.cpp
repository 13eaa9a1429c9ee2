// Placeholder so that everything links while the real sound path is being written.
#include "audioengine.h"
#include "emcideviceerror.h"
#include "mixer.h"
#include "tmediaplayer.h"

#include <QFileInfo>
#include <cstring>

Mixer::Mixer(int sampleRate) : m_sampleRate(sampleRate) {}
// Two floats per frame, interleaved stereo, and all-zero bytes are 0.0f: 256 frames clear 2048
// bytes to silence.
void Mixer::render(float *out, int frames) noexcept { std::memset(out, 0, sizeof(float) * 2 * frames); }

struct AudioEngine::Impl { Mixer mixer{AudioEngine::kPullRate}; };
AudioEngine::AudioEngine(Mode) : d(std::make_unique<Impl>()) {}
AudioEngine::~AudioEngine() = default;
Mixer &AudioEngine::mixer() { return d->mixer; }
int AudioEngine::sampleRate() const { return kPullRate; }
void AudioEngine::ensureDevice() {}

struct TMediaPlayer::Impl { QString fileName; bool open = false; bool playing = false; };
TMediaPlayer::TMediaPlayer(AudioEngine &, QObject *parent) : QObject(parent), d(std::make_unique<Impl>()) {}
TMediaPlayer::~TMediaPlayer() { Close(); }
QString TMediaPlayer::FileName() const { return d->fileName; }
void TMediaPlayer::setFileName(const QString &fileName) { d->fileName = fileName; }
void TMediaPlayer::Open()
{
    // Closing comes before the file check, so when the throw below happens, a player that was open
    // before is left closed and not playing.
    Close();
    if (!QFileInfo(d->fileName).isFile())
        throw EMCIDeviceError("The file " + d->fileName.toStdString() + " cannot be found");
    d->open = true;
}
// Copies the open flag, so Play on a closed player leaves it not playing and reports nothing.
void TMediaPlayer::Play() noexcept { d->playing = d->open; }
void TMediaPlayer::Close() noexcept { d->open = d->playing = false; }
bool TMediaPlayer::isOpen() const { return d->open; }
bool TMediaPlayer::isPlaying() const { return d->playing; }
// No audio is consumed here, so a player that is playing stays so until Close, or an Open, which
// closes first.
bool TMediaPlayer::isAtEnd() const { return false; }
