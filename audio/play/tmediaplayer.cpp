#include "tmediaplayer.h"

#include "aheadopen.h"
#include "audioengine.h"
#include "emcideviceerror.h"
#include "filenames.h"
#include "mixer.h"
#include "playback.h"
#include "startcache.h"
#include "usertext.h"

#include <QHash>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <utility>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace {

// How often a start is looked at until the output lets it in or drops it. The output always does
// one or the other: it drops a start once its server has answered nothing for about a second.
constexpr int kStartWatchIntervalMs = 50;

// Whatever goes wrong while opening reaches the window as one sentence for the user.
QString describeOpenFailure(std::exception_ptr error, const QString &fileName)
{
    const auto file = [&] { return FileNames::quoted(fileName); };
    try {
        std::rethrow_exception(error);
    } catch (const EMCIDeviceError &failure) {
        return QString::fromStdString(failure.what());
    } catch (const std::bad_alloc &) {
        return UserText::tr("There is not enough memory to open %1").arg(file());
    } catch (const std::system_error &failure) {
        // Most often a thread the system would not start: too many threads, or too little memory.
        return UserText::tr("The system could not provide what playing %1 needs (%2)")
            .arg(file(), QString::fromStdString(failure.code().message()));
    } catch (const std::exception &failure) {
        return UserText::tr("The file %1 could not be opened (%2)").arg(file(), QString::fromUtf8(failure.what()));
    } catch (...) {
        return UserText::tr("The file %1 could not be opened (%2)").arg(file(), UserText::tr("Unknown error code"));
    }
}

// Opening threads still running; see openingThreads().
std::atomic<int> g_openingThreads{0};

// Files whose opening thread was given up for taking too long and is still in its read, with how
// many such threads each: a press on one of them is refused at once, instead of leaving one more
// thread waiting on that file. Never freed: such a thread may come back as the program ends.
std::mutex g_stuckMutex;
QHash<QString, int> &stuckFiles()
{
    static auto *const files = new QHash<QString, int>;
    return *files;
}

void noteStuck(const QString &path, int change)
{
    const std::lock_guard lock(g_stuckMutex);
    if ((stuckFiles()[path] += change) <= 0)
        stuckFiles().remove(path);
}

bool isStuck(const QString &path)
{
    const std::lock_guard lock(g_stuckMutex);
    return stuckFiles().contains(path);
}

QString doesNotAnswer(const QString &path)
{
    return UserText::tr("The file %1 does not answer: it did not open within a second").arg(FileNames::quoted(path));
}

} // namespace

// One OpenAndPlay() on its way, shared by the player and the thread that opens the file. The
// player gives it up (a STOP, another press, the bound, closing the program) by setting givenUp
// under the mutex; from then on the thread touches nothing but this, so it may outlive the player,
// the mixer and the window.
struct TMediaPlayer::PendingOpen
{
    QString path;
    int sampleRate = 0;
    int queuedFrames = 0;
    // The file's start opened ahead, ready or on its way.
    std::shared_ptr<AheadOpen> openedAhead;
    Mixer *mixer = nullptr;
    TMediaPlayer *player = nullptr;

    std::mutex mutex;
    // Guarded by mutex.
    bool givenUp = false;
    std::unique_ptr<Playback> playback;
    QString error;
    // Set with givenUp: FFmpeg's reads stop at their next look.
    std::atomic<bool> giveUp{false};
    // Given up for taking too long (guarded by mutex): the file counts as stuck until the thread
    // comes back from it.
    bool stuck = false;
};

struct TMediaPlayer::Impl
{
    explicit Impl(AudioEngine &engine) : engine(engine) {}

    AudioEngine &engine;
    QString fileName;
    std::unique_ptr<Playback> playback;
    std::shared_ptr<PendingOpen> pending;
    QTimer bound;
    QTimer startWatch;
};

TMediaPlayer::TMediaPlayer(AudioEngine &engine, QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>(engine))
{
    d->bound.setSingleShot(true);
    d->bound.setInterval(kOpenBoundMs);
    connect(&d->bound, &QTimer::timeout, this, &TMediaPlayer::openTookTooLong);
    d->startWatch.setInterval(kStartWatchIntervalMs);
    connect(&d->startWatch, &QTimer::timeout, this, &TMediaPlayer::watchStart);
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
    try {
        OpenFile();
    } catch (...) {
        throw EMCIDeviceError(describeOpenFailure(std::current_exception(), d->fileName));
    }
}

void TMediaPlayer::OpenFile()
{
    d->engine.ensureDevice();
    Mixer &mixer = d->engine.mixer();
    // Opened ahead while the pointer rested on the file, the sound only needs handing over.
    std::optional<Playback::Start> start;
    if (const std::shared_ptr<AheadOpen> ahead = d->engine.starts().take(d->fileName))
        start = ahead->takeIfUnchanged();
    if (!start)
        start = Playback::openStart(d->fileName, mixer.sampleRate(), mixer.queuedFrames(), nullptr);
    Playback::topUp(*start, mixer.queuedFrames(), nullptr);
    d->playback = std::make_unique<Playback>(std::move(*start), mixer);
}

void TMediaPlayer::OpenAndPlay()
{
    Close();
    // An earlier press on the file is still waiting for it: this one would only wait beside it.
    if (isStuck(d->fileName)) {
        fail(doesNotAnswer(d->fileName));
        return;
    }
    try {
        // Asks the sound server nothing and waits for nothing: says at once when there is no
        // output, or its server has stopped answering.
        d->engine.ensureDevice();
        auto pending = std::make_shared<PendingOpen>();
        Mixer &mixer = d->engine.mixer();
        pending->path = d->fileName;
        pending->sampleRate = mixer.sampleRate();
        pending->queuedFrames = mixer.queuedFrames();
        // Only a lookup here; whether the file changed since is asked on the opening thread.
        pending->openedAhead = d->engine.starts().take(d->fileName);
        pending->mixer = &mixer;
        pending->player = this;
        ++g_openingThreads;
        try {
            std::thread(&TMediaPlayer::openInBackground, pending).detach();
        } catch (...) {
            --g_openingThreads;
            throw;
        }
        d->pending = std::move(pending);
        d->bound.start();
    } catch (...) {
        fail(describeOpenFailure(std::current_exception(), d->fileName));
    }
}

int TMediaPlayer::openingThreads()
{
    return g_openingThreads.load();
}

void TMediaPlayer::openInBackground(std::shared_ptr<PendingOpen> shared) noexcept
{
    struct Uncount
    {
        ~Uncount() { --g_openingThreads; }
    } uncount;
    PendingOpen &pending = *shared;
    std::optional<Playback::Start> start;
    QString error;
    try {
        // Opened ahead (or still opening): the file may have been rewritten, replaced or removed
        // since. Then it is opened as it is now, and the press says so if it no longer plays.
        if (pending.openedAhead)
            start = pending.openedAhead->takeIfUnchanged();
        if (!start)
            start = Playback::openStart(pending.path, pending.sampleRate, pending.queuedFrames, &pending.giveUp);
        Playback::topUp(*start, pending.queuedFrames, &pending.giveUp);
    } catch (...) {
        error = describeOpenFailure(std::current_exception(), pending.path);
    }

    const std::lock_guard lock(pending.mutex);
    if (pending.stuck)
        noteStuck(pending.path, -1);
    // Given up: the player, the mixer and the window may be gone; nothing of this press sounds.
    if (pending.givenUp)
        return;
    if (error.isEmpty()) {
        try {
            auto playback = std::make_unique<Playback>(std::move(*start), *pending.mixer);
            playback->play();
            pending.playback = std::move(playback);
        } catch (...) {
            error = describeOpenFailure(std::current_exception(), pending.path);
        }
    }
    pending.error = error;
    // The player lives while givenUp is not set: it sets it under this lock before it goes.
    TMediaPlayer *player = pending.player;
    QMetaObject::invokeMethod(player, [player, shared] { player->finishOpen(shared); }, Qt::QueuedConnection);
}

void TMediaPlayer::finishOpen(const std::shared_ptr<PendingOpen> &pending)
{
    if (pending != d->pending)
        return; // given up since
    QString error;
    {
        const std::lock_guard lock(pending->mutex);
        pending->givenUp = true;
        d->playback = std::move(pending->playback);
        error = pending->error;
    }
    d->pending.reset();
    d->bound.stop();
    if (d->playback) {
        // The output may yet drop the start, when its server stopped answering meanwhile.
        d->startWatch.start();
        watchStart();
    } else {
        fail(error);
    }
}

void TMediaPlayer::openTookTooLong()
{
    const std::shared_ptr<PendingOpen> pending = d->pending;
    if (!pending)
        return;
    {
        const std::lock_guard lock(pending->mutex);
        // Opened just now: the opening thread has already sent its result on to finishOpen().
        if (pending->playback || !pending->error.isEmpty())
            return;
        pending->stuck = true;
        noteStuck(pending->path, +1);
    }
    Close();
    fail(doesNotAnswer(d->fileName));
}

void TMediaPlayer::watchStart()
{
    if (!d->playback) {
        d->startWatch.stop();
    } else if (d->playback->startWasDropped()) {
        d->startWatch.stop();
        Close();
        fail(UserText::tr("No audio output device could be opened: %1").arg(UserText::tr("the sound server does not answer")));
    } else if (!d->playback->isStarting()) {
        d->startWatch.stop();
    }
}

void TMediaPlayer::fail(const QString &message)
{
    emit OpenFailed(message);
}

void TMediaPlayer::Play() noexcept
{
    if (d->playback)
        d->playback->play();
}

void TMediaPlayer::Close() noexcept
{
    if (const std::shared_ptr<PendingOpen> pending = std::exchange(d->pending, nullptr)) {
        std::unique_ptr<Playback> opened;
        {
            const std::lock_guard lock(pending->mutex);
            pending->givenUp = true;
            pending->giveUp = true;
            opened = std::move(pending->playback);
        }
        if (pending->openedAhead)
            pending->openedAhead->giveUp(); // an opening the press adopted stops with it
        d->bound.stop();
        opened.reset();
    }
    d->startWatch.stop();
    d->playback.reset();
}

bool TMediaPlayer::isOpen() const
{
    return d->playback != nullptr;
}

bool TMediaPlayer::isOpening() const
{
    return d->pending != nullptr;
}

bool TMediaPlayer::isPlaying() const
{
    return d->playback && d->playback->isPlaying();
}

bool TMediaPlayer::isAtEnd() const
{
    return d->playback && d->playback->isAtEnd();
}
