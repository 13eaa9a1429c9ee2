#include "playback.h"

#include "emcideviceerror.h"
#include "filenames.h"
#include "mixer.h"
#include "stereo.h"
#include "usertext.h"

#include <algorithm>
#include <chrono>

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

} // namespace

Playback::Start Playback::prepare(const QString &path, int sampleRate, int queuedFrames, const std::atomic<bool> *giveUp)
{
    static const std::atomic<bool> kNever{false};
    Start start;
    start.path = path;
    start.sampleRate = sampleRate;
    start.decoder = std::make_unique<Decoder>(path, sampleRate, giveUp);
    start.voice = std::make_unique<Voice>(sampleRate / kRingDivisor);
    std::vector<float> scratch(kScratchSamples);
    const int capacity = start.voice->ring().capacity();
    const int frames = std::min(capacity, firstBlockFrames(queuedFrames, capacity) + sampleRate / kAheadDivisor);
    fill(*start.decoder, *start.voice, scratch, frames, giveUp ? *giveUp : kNever);
    start.decoder->endOpening();
    return start;
}

Playback::Playback(Start start, Mixer &mixer)
    : m_mixer(mixer),
      m_decoder(std::move(start.decoder)),
      m_voice(std::move(start.voice)),
      m_scratch(kScratchSamples)
{
    // The output may keep more queued now than when the start was made.
    const int missing = firstBlockFrames() - m_voice->ring().queuedFrames();
    if (missing > 0)
        fill(missing);
    const QString &path = start.path;
    // No sound at all: damage is an error, but a file that simply holds no samples (a WAV of
    // length zero) opens and plays nothing.
    if (m_voice->ring().queuedFrames() == 0 && m_decoder->fileChanged())
        throw EMCIDeviceError(UserText::tr("The file %1 changed while it was being opened").arg(FileNames::quoted(path)));
    if (m_voice->ring().queuedFrames() == 0 && !m_decoder->endedCleanly())
        throw EMCIDeviceError(UserText::tr("%1 holds no sound that can be played").arg(FileNames::quoted(path)));

    m_thread = std::thread(&Playback::run, this);
    if (!m_mixer.attach(m_voice.get())) {
        m_stop = true;
        m_wake.notify_all();
        m_thread.join();
        throw EMCIDeviceError(UserText::tr("Too many sounds are playing at once"));
    }
}

Playback::~Playback()
{
    m_stop = true;
    m_decoder->interrupt(); // a read stuck in a slow or odd file gives up
    {
        // Taking the lock once makes sure the thread is either waiting (and gets the
        // notification) or has not yet checked m_stop.
        std::lock_guard lock(m_mutex);
    }
    m_wake.notify_all();
    m_thread.join();
    m_mixer.retire(std::move(m_voice));
}

void Playback::play() noexcept
{
    if (m_voice->isDrained()) {
        // The mixer lets go of the voice while it refills: no pass that still holds its old
        // state can take the new start's first frames, and it comes back silent.
        m_mixer.detach(m_voice.get());
        m_voice->setState(Voice::State::Silent);
        bool refilled = false;
        try {
            std::lock_guard lock(m_mutex);
            // A file changed since stays at its end, silent.
            if (m_decoder->rewind()) {
                m_voice->setSourceDone(false);
                fill(firstBlockFrames());
                refilled = true;
            }
        } catch (...) {
        }
        // A slot was free a moment ago and only this thread attaches.
        if (!m_mixer.attach(m_voice.get()) || !refilled)
            return; // stays at its end, silent
        m_wake.notify_all();
    }
    if (m_voice->state() == Voice::State::Silent)
        m_mixer.start(m_voice.get());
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

bool Playback::isAtEnd() const noexcept
{
    return m_voice->isDrained();
}

void Playback::fill(int limitFrames) noexcept
{
    fill(*m_decoder, *m_voice, m_scratch, limitFrames, m_stop);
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

void Playback::run() noexcept
{
    std::unique_lock lock(m_mutex);
    while (!m_stop.load()) {
        if (m_voice->isSourceDone()) {
            // Nothing to do until a rewind or the end.
            m_wake.wait(lock, [this] { return m_stop.load() || !m_voice->isSourceDone(); });
            continue;
        }
        if (m_voice->ring().freeFrames() >= kStepFrames)
            fill(m_voice->ring().capacity());
        m_wake.wait_for(lock, kRefillInterval, [this] { return m_stop.load(); });
    }
}
