#include "tmediaplayer.h"

#include "audioengine.h"
#include "emcideviceerror.h"
#include "filenames.h"
#include "mixer.h"
#include "playback.h"
#include "startcache.h"
#include "usertext.h"

#include <new>
#include <optional>
#include <string>
#include <system_error>

struct TMediaPlayer::Impl
{
    explicit Impl(AudioEngine &engine) : engine(engine) {}

    AudioEngine &engine;
    QString fileName;
    std::unique_ptr<Playback> playback;
};

TMediaPlayer::TMediaPlayer(AudioEngine &engine, QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>(engine))
{
}

TMediaPlayer::~TMediaPlayer()
{
    Close();
}

QString TMediaPlayer::FileName() const
{
    return d->fileName;
}

void TMediaPlayer::setFileName(const QString &fileName)
{
    d->fileName = fileName;
}

void TMediaPlayer::Open()
{
    Close();
    // Whatever goes wrong reaches the window as EMCIDeviceError, with a sentence for the user.
    const auto file = [this] { return FileNames::quoted(d->fileName); };
    try {
        OpenFile();
    } catch (const EMCIDeviceError &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw EMCIDeviceError(UserText::tr("There is not enough memory to open %1").arg(file()));
    } catch (const std::system_error &error) {
        // Most often a thread the system would not start: too many threads, or too little memory.
        throw EMCIDeviceError(UserText::tr("The system could not provide what playing %1 needs (%2)")
                                  .arg(file(), QString::fromStdString(error.code().message())));
    } catch (const std::exception &error) {
        throw EMCIDeviceError(UserText::tr("The file %1 could not be opened (%2)")
                                  .arg(file(), QString::fromUtf8(error.what())));
    }
}

void TMediaPlayer::OpenFile()
{
    d->engine.ensureDevice();
    Mixer &mixer = d->engine.mixer();
    // Opened ahead while the pointer rested on the file, the sound only needs handing over.
    if (std::optional<Playback::Start> start = d->engine.starts().take(d->fileName))
        d->playback = std::make_unique<Playback>(std::move(*start), mixer);
    else
        d->playback = std::make_unique<Playback>(Playback::prepare(d->fileName, mixer.sampleRate(), mixer.queuedFrames(), nullptr), mixer);
}

void TMediaPlayer::Play() noexcept
{
    if (d->playback)
        d->playback->play();
}

void TMediaPlayer::Close() noexcept
{
    d->playback.reset();
}

bool TMediaPlayer::isOpen() const
{
    return d->playback != nullptr;
}

bool TMediaPlayer::isPlaying() const
{
    return d->playback && d->playback->isPlaying();
}

bool TMediaPlayer::isAtEnd() const
{
    return d->playback && d->playback->isAtEnd();
}
