/*
 * Passes stereo frames through a circular buffer, summing them into the reader's output instead of
 * overwriting it. Each side advances only its own counter, so a stale view of the other's merely
 * understates the room or the frames available. A full or empty ring shortens the transfer and
 * never blocks.
 */
#include "samplering.h"

#include "stereo.h"

#include <algorithm>
#include <cstring>


// Left as it comes: only frames that were written are ever read, and a fresh buffer untouched
// costs a press nothing.
SampleRing::SampleRing(int capacityFrames)
    : m_capacity(capacityFrames), m_buffer(std::make_unique_for_overwrite<float[]>(std::size_t(capacityFrames) * kStereoChannels))
{
}

int SampleRing::freeFrames() const noexcept
{
    // Pairs with the release in addTo(): space counted as free here has already been read out.
    const std::uint64_t read = m_read.load(std::memory_order_acquire);
    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    return m_capacity - int(written - read);
}

int SampleRing::write(const float *frames, int count) noexcept
{
    count = std::min(count, freeFrames());
    if (count <= 0)
        return 0;
    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    const int start = int(written % std::uint64_t(m_capacity));
    // With capacity 8, written 14 and count 5, start is 6: two frames go at the end, three at the
    // front.
    const int first = std::min(count, m_capacity - start);
    std::memcpy(m_buffer.get() + std::size_t(start) * kStereoChannels, frames, sizeof(float) * kStereoChannels * first);
    if (count > first)
        std::memcpy(m_buffer.get(), frames + std::size_t(first) * kStereoChannels, sizeof(float) * kStereoChannels * (count - first));
    m_written.store(written + count, std::memory_order_release);
    return count;
}

int SampleRing::queuedFrames() const noexcept
{
    // Loaded before m_written, which only grows, so the difference cannot go negative.
    const std::uint64_t read = m_read.load(std::memory_order_acquire);
    const std::uint64_t written = m_written.load(std::memory_order_acquire);
    return int(written - read);
}

int SampleRing::addTo(float *out, int count) noexcept
{
    // On a shortfall the rest of out keeps what it held.
    count = std::min(count, queuedFrames());
    if (count <= 0)
        return 0;
    const std::uint64_t read = m_read.load(std::memory_order_relaxed);
    const int start = int(read % std::uint64_t(m_capacity));
    const int first = std::min(count, m_capacity - start);
    const float *src = m_buffer.get() + std::size_t(start) * kStereoChannels;
    for (int i = 0; i < first * kStereoChannels; ++i)
        out[i] += src[i];
    if (count > first) {
        src = m_buffer.get();
        float *rest = out + std::size_t(first) * kStereoChannels;
        for (int i = 0; i < (count - first) * kStereoChannels; ++i)
            rest[i] += src[i];
    }
    // Stored after the summing, or write() could overwrite frames still being read.
    m_read.store(read + count, std::memory_order_release);
    return count;
}
