/*
 * A player is open exactly while its Playback exists: Open builds one from the stored file name
 * and the engine's mixer, Close destroys it, and without one Play does nothing and the state
 * queries answer false.
 */
#include "tmediaplayer.h"

#include "audioengine.h"
#include "playback.h"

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
    // The old Playback goes first, so if a later step throws, the player is left closed.
    Close();
    d->engine.ensureDevice();
    d->playback = std::make_unique<Playback>(d->fileName, d->engine.mixer());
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
