#include "playback.h"

#include "emcideviceerror.h"
#include "filenames.h"
#include "mixer.h"
#include "stereo.h"
#include "usertext.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// The ring holds about half a second: enough to ride out a busy machine, small enough that
// an hour-long file costs no more than a short one.
constexpr int kRingDivisor = 2;
// Decoded on the caller's thread by the constructor, so that the first block the mixer asks
// for after play() already has sound.
constexpr int kFirstBlockFrames = 2048;
// Beyond what the output keeps queued, for a start that lands a little later than asked.
constexpr int kRewriteSpareFrames = 512;
// A start decoded ahead of a press also holds this fraction of a second more: the decoding thread
// of a sound that has just started may be late on a busy machine, and the ring covers for it.
constexpr int kAheadDivisor = 10;
// The decoding thread tops the ring up once at least this much of it is free.
constexpr int kStepFrames = 1024;
// What the decoder hands over at once, at most: a few steps.
constexpr std::size_t kScratchSamples = std::size_t(kStepFrames) * 4 * kStereoChannels;
// How often the decoding thread looks at the ring: a tenth of a second leaves the ring at least
// 0.4 s ahead of the mixer, and each wakeup decodes several steps at once (a wakeup costs about
// as much as decoding a step of MP3).
constexpr auto kRefillInterval = std::chrono::milliseconds(100);

// Decoding threads still running; see runningThreads().
std::atomic<int> g_runningThreads{0};

// The stop flag of a fill nobody gives up.
const std::atomic<bool> kNever{false};

} // namespace

Playback::Start Playback::openStart(const QString &path, int sampleRate, int queuedFrames, const std::atomic<bool> *giveUp)
{
    Start start;
    start.path = path;
    start.sampleRate = sampleRate;
    start.checkedAt = std::chrono::steady_clock::now();
    start.decoder = std::make_unique<Decoder>(path, sampleRate, giveUp);
    start.voice = std::make_unique<Voice>(sampleRate / kRingDivisor);
    std::vector<float> scratch(kScratchSamples);
    const int capacity = start.voice->ring().capacity();
    const int frames = std::min(capacity, firstBlockFrames(queuedFrames, capacity) + sampleRate / kAheadDivisor);
    fill(*start.decoder, *start.voice, scratch, frames, giveUp ? *giveUp : kNever);
    start.decoder->endOpening();
    return start;
}

void Playback::topUp(Start &start, int queuedFrames, const std::atomic<bool> *giveUp) noexcept
{
    const int missing = firstBlockFrames(queuedFrames, start.voice->ring().capacity()) - start.voice->ring().queuedFrames();
    if (missing <= 0)
        return;
    std::vector<float> scratch;
    try {
        scratch.resize(kScratchSamples);
    } catch (...) {
        return; // the start plays what it has
    }
    fill(*start.decoder, *start.voice, scratch, missing, giveUp ? *giveUp : kNever);
}

Playback::Playback(Start start, Mixer &mixer) : m_mixer(mixer), m_feed(std::make_shared<Feed>()), m_voice(start.voice.get())
{
    Feed &feed = *m_feed;
    feed.decoder = std::move(start.decoder);
    feed.voice = std::move(start.voice);
    feed.scratch.resize(kScratchSamples);
    const QString &path = start.path;
    // No sound at all: damage is an error, but a file that simply holds no samples (a WAV of
    // length zero) opens and plays nothing.
    if (m_voice->ring().queuedFrames() == 0 && feed.decoder->fileChanged())
        throw EMCIDeviceError(UserText::tr("The file %1 changed while it was being opened").arg(FileNames::quoted(path)));
    if (m_voice->ring().queuedFrames() == 0 && !feed.decoder->endedCleanly())
        throw EMCIDeviceError(UserText::tr("%1 holds no sound that can be played").arg(FileNames::quoted(path)));

    if (!m_mixer.attach(m_voice))
        throw EMCIDeviceError(UserText::tr("Too many sounds are playing at once"));
    ++g_runningThreads;
    try {
        std::thread([feed = m_feed]() mutable { run(std::move(feed)); }).detach();
    } catch (...) {
        --g_runningThreads;
        m_mixer.detach(m_voice);
        throw;
    }
}

Playback::~Playback()
{
    Feed &feed = *m_feed;
    feed.stop = true;
    feed.decoder->interrupt(); // a read stuck in a slow or odd file gives up
    m_mixer.retire(feed.voice);
    // The decoding thread takes the playback's share of the feed and so always lets go of it last:
    // the decoder closes its file there, never here (the window's thread may be here, and a close
    // can wait on storage that stopped answering). The wait's lock is never held across a read:
    // nothing here waits for the thread. The feed is not touched after the lock is let go: the
    // thread may free it at once.
    const std::lock_guard lock(feed.waitMutex);
    feed.handedOver = std::move(m_feed);
    feed.wake.notify_all();
}

void Playback::play() noexcept
{
    Feed &feed = *m_feed;
    if (m_voice->isDrained()) {
        // The mixer lets go of the voice while it refills: no pass that still holds its old
        // state can take the new start's first frames, and it comes back silent.
        m_mixer.detach(m_voice);
        m_voice->setState(Voice::State::Silent);
        bool refilled = false;
        try {
            std::lock_guard lock(feed.mutex);
            // A file changed since stays at its end, silent.
            if (feed.decoder->rewind()) {
                m_voice->setSourceDone(false);
                fill(feed, firstBlockFrames());
                refilled = true;
            }
        } catch (...) {
        }
        // A slot was free a moment ago and only this thread attaches.
        if (!m_mixer.attach(m_voice) || !refilled)
            return; // stays at its end, silent
        {
            const std::lock_guard lock(feed.waitMutex);
            feed.rewound = true;
        }
        feed.wake.notify_all();
    }
    if (m_voice->state() == Voice::State::Silent)
        m_mixer.start(m_voice);
}

int Playback::firstBlockFrames(int queuedFrames, int capacity) noexcept
{
    // Enough for the block the output asks for next, and for all the output keeps queued: a
    // start mixes the new sound into that whole stretch at once.
    return std::min(capacity, std::max(kFirstBlockFrames, queuedFrames + kRewriteSpareFrames));
}

int Playback::firstBlockFrames() const noexcept
{
    return firstBlockFrames(m_mixer.queuedFrames(), m_voice->ring().capacity());
}

bool Playback::isPlaying() const noexcept
{
    return m_voice->isAskedToPlay() && !m_voice->isDrained();
}

bool Playback::isStarting() const noexcept
{
    return m_voice->state() == Voice::State::Starting;
}

bool Playback::startWasDropped() const noexcept
{
    return m_voice->wasStartDropped();
}

bool Playback::isAtEnd() const noexcept
{
    return m_voice->isDrained();
}

void Playback::fill(Feed &feed, int limitFrames) noexcept
{
    fill(*feed.decoder, *feed.voice, feed.scratch, limitFrames, feed.stop);
}

void Playback::fill(Decoder &decoder, Voice &voice, std::vector<float> &scratch, int limitFrames,
                    const std::atomic<bool> &stop) noexcept
{
    SampleRing &ring = voice.ring();
    const int scratchFrames = int(scratch.size() / kStereoChannels);
    int queued = 0;
    try {
        while (queued < limitFrames && !stop.load(std::memory_order_relaxed) && !voice.isSourceDone()) {
            const int room = ring.freeFrames();
            if (room <= 0)
                break;
            const int frames = decoder.read(scratch.data(), std::min({room, scratchFrames, limitFrames - queued}));
            if (frames == 0) {
                if (decoder.fileChanged())
                    endBecauseFileChanged(voice);
                else
                    voice.setSourceDone(true);
                break;
            }
            ring.write(scratch.data(), frames);
            queued += frames;
        }
    } catch (...) {
        // Out of memory while decoding: the sound ends here.
        voice.setSourceDone(true);
    }
}

void Playback::endBecauseFileChanged(Voice &voice) noexcept
{
    voice.setEndsEarly();
    voice.setSourceDone(true);
}

int Playback::runningThreads() noexcept
{
    return g_runningThreads.load();
}

void Playback::run(std::shared_ptr<Feed> shared) noexcept
{
    // Counted from before the thread was made until the feed is let go of (which frees the
    // decoder, closing its file, and maybe the voice).
    struct Uncount
    {
        ~Uncount() { --g_runningThreads; }
    } uncount;
    std::shared_ptr<Feed> held = std::move(shared);
    Feed &feed = *held;
    Voice &voice = *feed.voice;
    for (;;) {
        {
            const std::lock_guard lock(feed.mutex);
            if (feed.stop.load())
                break;
            if (!voice.isSourceDone() && voice.ring().freeFrames() >= kStepFrames)
                fill(feed, voice.ring().capacity());
        }
        // Woken by the playback going or a rewind, under the wait's lock: a wake-up cannot come
        // between the look and the wait and be lost.
        std::unique_lock lock(feed.waitMutex);
        const auto woken = [&] { return feed.handedOver != nullptr || std::exchange(feed.rewound, false); };
        if (voice.isSourceDone())
            feed.wake.wait(lock, woken); // nothing to do until a rewind or the end
        else
            feed.wake.wait_for(lock, kRefillInterval, woken);
        if (feed.handedOver)
            break;
    }
    // The playback hands its share over as it goes (it is going: stop is set), and waits for
    // nothing meanwhile; this thread lets go of the feed last.
    std::shared_ptr<Feed> last;
    {
        std::unique_lock lock(feed.waitMutex);
        feed.wake.wait(lock, [&] { return feed.handedOver != nullptr; });
        last = std::move(feed.handedOver);
    }
    held.reset();
    last.reset();
}
