/*
 * Adds the attached voices into one stereo block and clamps the sum to [-1, 1]. Voices reach the
 * rendering thread through atomic slots: attach() fills a free one, render() reads them all,
 * detach() empties them. A counter that is odd during a render tells detach() whether to wait.
 */
#include "mixer.h"

#include "voice.h"

#include <cmath>
#include <cstring>
#include <thread>

Mixer::Mixer(int sampleRate) : m_sampleRate(sampleRate) {}

void Mixer::render(float *out, int frames) noexcept
{
    // Must precede the slot loads: in the sequentially consistent order, either this render finds
    // the slot emptied or detach() finds the count odd and waits.
    m_renderCount.fetch_add(1, std::memory_order_seq_cst);
    const int samples = frames * 2;
    std::memset(out, 0, sizeof(float) * samples);
    bool any = false;
    for (auto &slot : m_slots) {
        Voice *voice = slot.load(std::memory_order_seq_cst);
        if (voice) {
            voice->mixInto(out, frames);
            any = true;
        }
    }
    if (any) {
        for (int i = 0; i < samples; ++i)
            out[i] = std::fmin(std::fmax(out[i], -1.0f), 1.0f);
    }
    m_renderCount.fetch_add(1, std::memory_order_release);
}

bool Mixer::attach(Voice *voice) noexcept
{
    for (auto &slot : m_slots) {
        Voice *empty = nullptr;
        if (slot.compare_exchange_strong(empty, voice, std::memory_order_seq_cst))
            return true;
    }
    return false;
}

void Mixer::detach(Voice *voice) noexcept
{
    bool found = false;
    for (auto &slot : m_slots) {
        Voice *expected = voice;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst))
            found = true;
    }
    if (!found)
        return;
    // A render() that started before the slot was emptied may still hold the voice: wait for
    // that one render to finish (microseconds), never for a later one.
    const std::uint64_t seen = m_renderCount.load(std::memory_order_seq_cst);
    // Seeing 7, the loop ends at 8 when that render finishes, or at 9 if another has begun by
    // then.
    if (seen & 1) {
        while (m_renderCount.load(std::memory_order_acquire) == seen)
            std::this_thread::yield();
    }
}

bool Mixer::isBuffered(int frames) const noexcept
{
    for (const auto &slot : m_slots) {
        const Voice *voice = slot.load(std::memory_order_acquire);
        // A voice whose source is done never holds this back, however little it has queued.
        if (voice && voice->isPlaying() && !voice->isSourceDone() && voice->ring().queuedFrames() < frames)
            return false;
    }
    return true;
}
