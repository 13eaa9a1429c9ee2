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
    : m_mixer(mixer), m_sampleRate(sampleRate), m_buffer(new float[std::size_t(Voice::kHistoryFrames) * kStereoChannels]),
      m_sizing(sizing), m_liveness(liveness)
{
}

QueueWriter::~QueueWriter() = default;

void QueueWriter::streamReady(pa_stream *stream) noexcept
{
    m_stream = stream;
    m_streamStart = m_mixer.position();
    m_startsWaiting = true;
    m_timingAsked = false;
}

void QueueWriter::streamGone() noexcept
{
    m_stream = nullptr;
    m_timingAsked = false;
}

int QueueWriter::fadeDelayFrames() const noexcept
{
    return m_pipeWire ? kPulseAudioFadeDelayFrames + m_sizing.readStepFrames() : kPulseAudioFadeDelayFrames;
}

void QueueWriter::mixChanged() noexcept
{
    ++m_changes;
    askTiming();
}

void QueueWriter::askTiming() noexcept
{
    // The rewrite waits for the server's read position, so that it starts right after it.
    if (m_stream && !m_timingAsked) {
        if (pa_operation *operation = pa_stream_update_timing_info(m_stream, onTiming, this)) {
            pa_operation_unref(operation);
            m_timingAsked = true;
            m_changesAsked = m_changes;
            m_liveness.asked(ServerLiveness::Question::ReadPosition, pa_rtclock_now());
        }
    }
    // With no rewrite coming, the next write request lets the new voices in.
    if (!m_timingAsked)
        m_startsWaiting = true;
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
    const bool startsLetIn = m_startsWaiting;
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

void QueueWriter::rewriteQueued() noexcept
{
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (!timing || timing->read_index_corrupt || timing->read_index < 0) {
        letStartsIn();
        return;
    }
    const std::uint64_t read = m_streamStart + std::uint64_t(timing->read_index) / kFrameBytes;
    const std::uint64_t margin = std::uint64_t(m_sampleRate) * kRewriteMarginUs / PA_USEC_PER_SEC;
    const int frames = m_mixer.rewrite(read + margin, m_buffer.get(), fadeDelayFrames(), kStartDelayFrames);
    if (frames == 0)
        return;
    // Written at the very positions it was mixed for, whatever the server read meanwhile: what
    // it already played of that stretch was the same for every voice that stays.
    const std::int64_t offset = std::int64_t(m_mixer.position() - std::uint64_t(frames) - m_streamStart) * std::int64_t(kFrameBytes);
    pa_stream_write(m_stream, m_buffer.get(), std::size_t(frames) * kFrameBytes, nullptr, offset, PA_SEEK_ABSOLUTE);
    PressTimes::noteWrite();
}

void QueueWriter::onTiming(pa_stream *stream, int success, void *self)
{
    auto *writer = static_cast<QueueWriter *>(self);
    // A reply for a stream that is gone by now.
    if (stream != writer->m_stream)
        return;
    writer->m_timingAsked = false;
    writer->m_liveness.answered(ServerLiveness::Question::ReadPosition, pa_rtclock_now());
    if (writer->m_changes != writer->m_changesAsked) {
        // A voice started after this request was sent: let in at this older read position, its
        // start would be cut by the time since. Ask again; the rewrite comes with that reply.
        writer->askTiming();
        return;
    }
    if (success)
        writer->rewriteQueued();
    else
        writer->letStartsIn();
}
