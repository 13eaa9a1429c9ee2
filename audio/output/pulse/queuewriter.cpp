#include "queuewriter.h"

#include "mixer.h"
#include "presstimes.h"
#include "queuesizing.h"
#include "serverliveness.h"
#include "stereo.h"
#include "voice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace {
constexpr std::size_t kFrameBytes = sizeof(float) * kStereoChannels;
} // namespace

QueueWriter::QueueWriter(Mixer &mixer, int sampleRate, const QueueSizing &sizing, ServerLiveness &liveness)
    : m_mixer(mixer), m_buffer(new float[std::size_t(Voice::kHistoryFrames) * kStereoChannels]),
      m_sizing(sizing), m_liveness(liveness), m_landing(sampleRate)
{
}

QueueWriter::~QueueWriter() = default;

void QueueWriter::streamReady(pa_stream *stream) noexcept
{
    m_stream = stream;
    m_streamStart = m_mixer.position();
    m_startsWaiting = true;
    m_timingAsked = false;
    m_landingToCheck = false;
    m_changesPlaced = m_changes;
    m_landing.reset();
}

void QueueWriter::streamGone() noexcept
{
    m_stream = nullptr;
    m_timingAsked = false;
    m_landingToCheck = false;
}

void QueueWriter::mixChanged() noexcept
{
    ++m_changes;
    askTiming();
    // With no rewrite coming, the next write request lets the new voices in.
    if (!m_timingAsked)
        m_startsWaiting = true;
}

void QueueWriter::askTiming() noexcept
{
    if (!m_stream || m_timingAsked)
        return;
    if (pa_operation *operation = pa_stream_update_timing_info(m_stream, onTiming, this)) {
        pa_operation_unref(operation);
        m_timingAsked = true;
        m_askedAt = pa_rtclock_now();
        m_liveness.asked(ServerLiveness::Question::ReadPosition, m_askedAt);
    }
}

void QueueWriter::letStartsIn() noexcept
{
    m_mixer.rewrite(m_mixer.position(), m_buffer.get());
}

void QueueWriter::writeRequested(std::size_t bytes) noexcept
{
    if (!m_stream)
        return;
    // Voices that started while no rewrite was possible start here.
    const bool startsLetIn = m_startsWaiting && m_mixer.hasStarts();
    if (m_startsWaiting) {
        letStartsIn();
        m_startsWaiting = false;
    }
    int frames = int(bytes / kFrameBytes);
    while (frames > 0) {
        const int count = std::min(frames, Voice::kHistoryFrames);
        m_mixer.render(m_buffer.get(), count);
        pa_stream_write(m_stream, m_buffer.get(), std::size_t(count) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        frames -= count;
    }
    if (startsLetIn)
        PressTimes::noteWrite();
}

std::uint64_t QueueWriter::readPosition(const pa_timing_info &timing) const noexcept
{
    return m_streamStart + std::uint64_t(timing.read_index) / kFrameBytes;
}

void QueueWriter::checkLanding(const pa_timing_info &timing) noexcept
{
    m_landingToCheck = false;
    std::int64_t read = std::int64_t(readPosition(timing)) - std::int64_t(m_landingFrom);
    // PipeWire's server moves its read position a graph cycle at a time, and a fade there waits a
    // cycle anyway: only what it read beyond that is lateness. (Counted in full, it would hold
    // every start back by a cycle.)
    if (m_pipeWire)
        read -= m_sizing.readStepFrames();
    m_landing.landed(read, pa_rtclock_now());
}

void QueueWriter::rewriteQueued(const pa_timing_info &timing) noexcept
{
    m_changesPlaced = m_changes;
    const std::uint64_t read = readPosition(timing);
    // The server read on since it took this snapshot, and goes on until the write reaches it
    // (about as long as the request took to get there).
    const pa_usec_t age = pa_timeval_age(&timing.timestamp) + timing.transport_usec;
    const pa_usec_t now = pa_rtclock_now();
    const int untouched = m_landing.untouchedFrom(age, now);
    // PipeWire's server reports its read position up to a graph cycle late: there a fade waits
    // one cycle more (the size of its write requests); a start does not, as a cycle would cost
    // a press tens of milliseconds.
    const int cycle = m_pipeWire ? m_sizing.readStepFrames() : 0;
    const bool letsIn = m_mixer.hasStarts();
    const int frames = m_mixer.rewrite(read, m_buffer.get(), m_landing.fadeFrom(age, now) + cycle, untouched,
                                       m_landing.underNewSoundFrom(age, now) + cycle);
    if (frames == 0)
        return;
    // Written at the very positions it was mixed for, whatever the server read meanwhile: what
    // it already played of that stretch was the same for every voice that stays.
    const std::int64_t offset = std::int64_t(m_mixer.position() - std::uint64_t(frames) - m_streamStart) * std::int64_t(kFrameBytes);
    pa_stream_write(m_stream, m_buffer.get(), std::size_t(frames) * kFrameBytes, nullptr, offset, PA_SEEK_ABSOLUTE);
    if (letsIn)
        PressTimes::noteWrite();
    // The server handles requests in order: the read position it tells next is where it stood
    // once this write was in place.
    m_landingToCheck = true;
    m_landingFrom = read;
    askTiming();
}

void QueueWriter::onTiming(pa_stream *stream, int success, void *self)
{
    auto *writer = static_cast<QueueWriter *>(self);
    // A reply for a stream that is gone by now.
    if (stream != writer->m_stream)
        return;
    const pa_usec_t now = pa_rtclock_now();
    writer->m_timingAsked = false;
    writer->m_liveness.answered(ServerLiveness::Question::ReadPosition, now);
    const bool changed = writer->m_changes != writer->m_changesPlaced;
    const pa_timing_info *timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->read_index < 0) {
        writer->m_landingToCheck = false;
        if (changed) {
            writer->m_changesPlaced = writer->m_changes;
            writer->letStartsIn();
        }
        return;
    }
    writer->m_landing.answered(now - writer->m_askedAt, now);
    if (writer->m_landingToCheck)
        writer->checkLanding(*timing);
    if (changed)
        writer->rewriteQueued(*timing);
}
