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
// The decoding thread tops the ring up once at least this much of it is free.
constexpr int kStepFrames = 1024;
constexpr auto kRefillInterval = std::chrono::milliseconds(20);

} // namespace

Playback::Playback(const QString &path, Mixer &mixer)
    : m_mixer(mixer),
      m_decoder(path, mixer.sampleRate()),
      m_voice(mixer.sampleRate() / kRingDivisor),
      m_scratch(std::size_t(kStepFrames) * 4 * kStereoChannels)
{
    fill(firstBlockFrames());
    m_decoder.endOpening();
    // No sound at all: damage is an error, but a file that simply holds no samples (a WAV of
    // length zero) opens and plays nothing.
    if (m_voice.ring().queuedFrames() == 0 && !m_decoder.endedCleanly())
        throw EMCIDeviceError(UserText::tr("%1 holds no sound that can be played").arg(FileNames::quoted(path)));

    m_thread = std::thread(&Playback::run, this);
    if (!m_mixer.attach(&m_voice)) {
        m_stop = true;
        m_wake.notify_all();
        m_thread.join();
        throw EMCIDeviceError(UserText::tr("Too many sounds are playing at once"));
    }
}

Playback::~Playback()
{
    m_mixer.detach(&m_voice);
    m_stop = true;
    m_decoder.interrupt(); // a read stuck in a slow or odd file gives up
    {
        // Taking the lock once makes sure the thread is either waiting (and gets the
        // notification) or has not yet checked m_stop.
        std::lock_guard lock(m_mutex);
    }
    m_wake.notify_all();
    m_thread.join();
}

void Playback::play() noexcept
{
    if (m_voice.isDrained()) {
        // Silent while it refills, so the mixer takes nothing until it starts again.
        m_voice.setState(Voice::State::Silent);
        try {
            std::lock_guard lock(m_mutex);
            if (!m_decoder.rewind())
                return; // stays at its end, silent
            m_voice.setSourceDone(false);
            fill(firstBlockFrames());
        } catch (...) {
            return;
        }
        m_wake.notify_all();
    }
    if (m_voice.state() == Voice::State::Silent)
        m_mixer.start(&m_voice);
}

int Playback::firstBlockFrames() const noexcept
{
    // Enough for the block the output asks for next, and for all the output keeps queued: a
    // start mixes the new sound into that whole stretch at once.
    return std::min(m_voice.ring().capacity(), std::max(kFirstBlockFrames, m_mixer.queuedFrames() + kRewriteSpareFrames));
}

bool Playback::isPlaying() const noexcept
{
    return m_voice.isPlaying() && !m_voice.isDrained();
}

bool Playback::isAtEnd() const noexcept
{
    return m_voice.isDrained();
}

void Playback::fill(int limitFrames) noexcept
{
    SampleRing &ring = m_voice.ring();
    const int scratchFrames = int(m_scratch.size() / kStereoChannels);
    int queued = 0;
    try {
        while (queued < limitFrames && !m_stop.load(std::memory_order_relaxed) && !m_voice.isSourceDone()) {
            const int room = ring.freeFrames();
            if (room <= 0)
                break;
            const int frames = m_decoder.read(m_scratch.data(), std::min({room, scratchFrames, limitFrames - queued}));
            if (frames == 0) {
                m_voice.setSourceDone(true);
                break;
            }
            ring.write(m_scratch.data(), frames);
            queued += frames;
        }
    } catch (...) {
        // Out of memory while decoding: the sound ends here.
        m_voice.setSourceDone(true);
    }
}

void Playback::run() noexcept
{
    std::unique_lock lock(m_mutex);
    while (!m_stop.load()) {
        if (m_voice.isSourceDone()) {
            // Nothing to do until a rewind or the end.
            m_wake.wait(lock, [this] { return m_stop.load() || !m_voice.isSourceDone(); });
            continue;
        }
        if (m_voice.ring().freeFrames() >= kStepFrames)
            fill(m_voice.ring().capacity());
        m_wake.wait_for(lock, kRefillInterval, [this] { return m_stop.load(); });
    }
}
