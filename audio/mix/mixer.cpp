#include "mixer.h"

#include "stereo.h"
#include "voice.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

class Mixer::Pass
{
public:
    explicit Pass(std::atomic<std::uint64_t> &count) : m_count(count)
    {
        m_count.fetch_add(1, std::memory_order_seq_cst);
    }
    ~Pass() { m_count.fetch_add(1, std::memory_order_release); }
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;

private:
    std::atomic<std::uint64_t> &m_count;
};

Mixer::Mixer(int sampleRate) : m_sampleRate(sampleRate), m_limiter(sampleRate) {}

void Mixer::setSampleRate(int sampleRate)
{
    m_sampleRate = sampleRate;
    m_limiter.setSampleRate(sampleRate);
}

void Mixer::render(float *out, int frames) noexcept
{
    Pass pass(m_passCount);
    std::memset(out, 0, sizeof(float) * std::size_t(frames) * kStereoChannels);
    for (auto &slot : m_slots) {
        Voice *voice = slot.load(std::memory_order_seq_cst);
        if (!voice)
            continue;
        voice->mixAt(m_position, out, frames);
    }
    m_limiter.apply(m_position, out, frames);
    m_position += std::uint64_t(frames);
    for (auto &slot : m_slots) {
        if (Voice *voice = slot.load(std::memory_order_seq_cst); voice && voice->isFading())
            noteFadeProgress(*voice);
    }
}

void Mixer::noteFadeProgress(Voice &voice) noexcept
{
    if (m_position < voice.fadeEnd())
        return;
    voice.setFadedOut();
    // A rewrite reaches back at most this far: past it, the faded voice gives nothing any more.
    if (m_position - voice.fadeEnd() >= std::uint64_t(Voice::kHistoryFrames))
        voice.setGone();
}

void Mixer::pull(float *out, int frames) noexcept
{
    // A rewrite from the end of what was produced mixes nothing again: it only lets voices in.
    rewrite(m_position, out);
    render(out, frames);
}

int Mixer::rewrite(std::uint64_t from, float *out, int fadeDelay, int startDelay, int underNewDelay) noexcept
{
    Pass pass(m_passCount);
    const std::uint64_t kept = std::min<std::uint64_t>(m_position, Voice::kHistoryFrames);
    from = std::clamp(from, m_position - kept, m_position);
    const int frames = int(m_position - from);
    std::memset(out, 0, sizeof(float) * std::size_t(frames) * kStereoChannels);
    const bool newVoiceComes = hasStartsInPass();
    const std::uint64_t fadeFrom = from + std::uint64_t(std::max(0, fadeDelay));
    const std::uint64_t underNewFrom = std::max(fadeFrom, from + std::uint64_t(std::max(0, underNewDelay)));
    const std::uint64_t startFrom = std::min(from + std::uint64_t(std::max(0, startDelay)), m_position);
    for (auto &slot : m_slots) {
        Voice *voice = slot.load(std::memory_order_seq_cst);
        if (!voice)
            continue;
        if (voice->state() == Voice::State::Starting) {
            const std::uint64_t at = entryPosition(*voice, startFrom);
            if (voice->letIn(at))
                voice->mixAt(at, out + (at - from) * kStereoChannels, int(m_position - at));
        } else if (voice->state() == Voice::State::Leaving && !voice->isFading()) {
            // It fades out from fadeFrom: what it gave from there on is faded in its history,
            // then given again.
            voice->beginFade(newVoiceComes || voice->makesWay() ? underNewFrom : fadeFrom, m_position);
            voice->addHistory(from, out, frames);
            noteFadeProgress(*voice);
        } else if (voice->hasHistory()) {
            voice->addHistory(from, out, frames);
        } else {
            // Attached since the last render: it gave nothing so far.
            voice->setHistoryStart(m_position);
        }
    }
    m_limiter.apply(from, out, frames);
    return frames;
}

std::uint64_t Mixer::entryPosition(const Voice &voice, std::uint64_t earliest) const noexcept
{
    // Everything from its first frame up to what the output has produced is mixed now: a ring
    // that holds less than that (its decoding has not caught up with a queue that grew) lets it
    // in later by the frames it lacks. Its start comes late, never with a hole in it.
    if (voice.isSourceDone())
        return earliest;
    const std::uint64_t queued = std::uint64_t(voice.ring().queuedFrames());
    return std::max(earliest, m_position - std::min(queued, m_position - earliest));
}

Mixer::~Mixer() = default;

bool Mixer::attach(Voice *voice) noexcept
{
    const std::lock_guard lock(m_openingMutex);
    // Nothing of an earlier attachment carries over: what it gave then is no part of this
    // output any more, and its fade, if it had one, is over.
    voice->beginAttachment();
    releaseGoneVoices();
    if (takeSlot(voice))
        return true;
    // Every slot taken, some by sounds still fading out: nothing pulls the mixer often enough
    // for them to end, so they end now.
    for (const auto &leaving : m_leaving)
        detach(leaving.get());
    m_leaving.clear();
    return takeSlot(voice);
}

bool Mixer::takeSlot(Voice *voice) noexcept
{
    for (auto &slot : m_slots) {
        Voice *empty = nullptr;
        if (slot.compare_exchange_strong(empty, voice, std::memory_order_seq_cst))
            return true;
    }
    return false;
}

void Mixer::retire(std::shared_ptr<Voice> voice) noexcept
{
    const std::lock_guard lock(m_openingMutex);
    releaseGoneVoices();
    // Taken away by a press (in a batch), it makes way for the press's new sound.
    if (voice->leave(m_batches > 0) == Voice::State::Silent) {
        // It never played: nothing to fade.
        detach(voice.get());
        return;
    }
    try {
        m_leaving.push_back(std::move(voice));
    } catch (...) {
        detach(voice.get()); // no memory to keep it: cut instead of fading
        return;
    }
    changed();
}

bool Mixer::hasFadesPending() const noexcept
{
    const std::lock_guard lock(m_openingMutex);
    return std::any_of(m_leaving.begin(), m_leaving.end(), [](const auto &voice) { return !voice->isFadedOut(); });
}

bool Mixer::hasLeavingVoices() const noexcept
{
    const std::lock_guard lock(m_openingMutex);
    return !m_leaving.empty();
}

void Mixer::releaseGoneVoices() noexcept
{
    const std::lock_guard lock(m_openingMutex);
    std::erase_if(m_leaving, [this](const std::shared_ptr<Voice> &voice) {
        if (!voice->isGone())
            return false;
        detach(voice.get());
        return true;
    });
}

void Mixer::detach(Voice *voice) noexcept
{
    const std::lock_guard lock(m_openingMutex);
    bool found = false;
    for (auto &slot : m_slots) {
        Voice *expected = voice;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst))
            found = true;
    }
    if (!found)
        return;
    // A pass that started before the slot was emptied may still hold the voice: wait for that
    // one to finish (microseconds), never for a later one.
    const std::uint64_t seen = m_passCount.load(std::memory_order_seq_cst);
    if (seen & 1) {
        while (m_passCount.load(std::memory_order_acquire) == seen)
            std::this_thread::yield();
    }
    if (voice->isAskedToPlay())
        changed();
}

void Mixer::start(Voice *voice) noexcept
{
    const std::lock_guard lock(m_openingMutex);
    voice->setState(Voice::State::Starting);
    changed();
}

void Mixer::changed() noexcept
{
    if (m_batches > 0)
        m_changedInBatch = true;
    else if (m_listener)
        m_listener->mixChanged();
}

Mixer::ChangeBatch::ChangeBatch(Mixer &mixer) noexcept : m_mixer(mixer)
{
    const std::lock_guard lock(m_mixer.m_openingMutex);
    ++m_mixer.m_batches;
}

Mixer::ChangeBatch::~ChangeBatch()
{
    const std::lock_guard lock(m_mixer.m_openingMutex);
    if (--m_mixer.m_batches == 0 && std::exchange(m_mixer.m_changedInBatch, false))
        m_mixer.changed();
}

void Mixer::endLeavingVoicesAtOnce() noexcept
{
    Pass pass(m_passCount);
    for (auto &slot : m_slots) {
        Voice *voice = slot.load(std::memory_order_seq_cst);
        if (voice && voice->state() == Voice::State::Leaving && !voice->isFadedOut()) {
            voice->endAt(m_position);
            noteFadeProgress(*voice);
        }
    }
}

int Mixer::dropStarts() noexcept
{
    Pass pass(m_passCount);
    int dropped = 0;
    for (auto &slot : m_slots) {
        Voice *voice = slot.load(std::memory_order_seq_cst);
        if (voice && voice->dropStart())
            ++dropped;
    }
    return dropped;
}

bool Mixer::hasStarts() const noexcept
{
    Pass pass(m_passCount);
    return hasStartsInPass();
}

bool Mixer::hasStartsInPass() const noexcept
{
    return std::any_of(m_slots.begin(), m_slots.end(), [](const auto &slot) {
        const Voice *voice = slot.load(std::memory_order_acquire);
        return voice && voice->state() == Voice::State::Starting;
    });
}

bool Mixer::isQuiet() const noexcept
{
    Pass pass(m_passCount);
    for (const auto &slot : m_slots) {
        const Voice *voice = slot.load(std::memory_order_acquire);
        if (!voice)
            continue;
        switch (voice->state()) {
        case Voice::State::Silent:
            break;
        case Voice::State::Starting:
            return false;
        case Voice::State::Playing:
            if (!voice->isDrained())
                return false;
            break;
        case Voice::State::Leaving:
            if (!voice->isFadedOut())
                return false;
            break;
        }
    }
    return true;
}

bool Mixer::isBuffered(int frames) const noexcept
{
    Pass pass(m_passCount);
    for (const auto &slot : m_slots) {
        const Voice *voice = slot.load(std::memory_order_acquire);
        if (voice && voice->isAskedToPlay() && !voice->isSourceDone() && voice->ring().queuedFrames() < frames)
            return false;
    }
    return true;
}
