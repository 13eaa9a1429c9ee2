/*
 * Records the monitor of a sound server's output and notes when each piece of it arrived. start()
 * connects through a PulseAudio threaded main loop, whose thread then runs the callbacks: onRead()
 * appends samples and arrivals while the test's thread copies them out through the getters.
 * m_mutex guards the samples, the arrivals and the failure flag between the two threads, while the
 * PulseAudio objects come under the main loop's own lock. What was recorded stays readable after
 * stop(), until the next start() clears it.
 */
#include "monitorrecorder.h"

#include "pulseclient.h"
#include "soundserver.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <ctime>

qint64 MonitorRecorder::nowNs()
{
    // The monotonic clock does not jump when the system time is set, so differences between
    // arrivals hold.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

// Runs on the main loop's thread. Losing the server in the middle of a recording also ends up
// here, after which isRecording() is false. The signal is sent on each change of state, to wake a
// thread that waits on the loop for the connection.
void MonitorRecorder::onContextState(pa_context *context, void *self)
{
    auto *recorder = static_cast<MonitorRecorder *>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        std::lock_guard lock(recorder->m_mutex);
        recorder->m_failed = true;
    }
    pa_threaded_mainloop_signal(recorder->m_loop, 0);
}

void MonitorRecorder::onState(pa_stream *stream, void *self)
{
    auto *recorder = static_cast<MonitorRecorder *>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        std::lock_guard lock(recorder->m_mutex);
        recorder->m_failed = true;
    }
    pa_threaded_mainloop_signal(recorder->m_loop, 0);
}

void MonitorRecorder::onRead(pa_stream *stream, size_t, void *self)
{
    auto *recorder = static_cast<MonitorRecorder *>(self);
    // Taken once, so the pieces drained in one call share the same arrival time.
    const qint64 now = nowNs();
    const void *data = nullptr;
    size_t bytes = 0;
    // A peek with zero bytes means the buffer is empty, and nothing may be dropped then. Null data
    // with a size is a hole, which has to be dropped like any other piece.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const size_t count = bytes / sizeof(float);
        {
            std::lock_guard lock(recorder->m_mutex);
            // Taken before the samples are added, so it is the number of the piece's first frame:
            // with two channels, 960 samples held so far make it frame 480.
            const qint64 first = qint64(recorder->m_samples.size() / SoundServer::kChannels);
            recorder->m_arrivals.push_back({first, now});
            const auto *floats = static_cast<const float *>(data);
            if (floats)
                recorder->m_samples.insert(recorder->m_samples.end(), floats, floats + count);
            else // a hole: the server had nothing there
                recorder->m_samples.resize(recorder->m_samples.size() + count, 0.0f);
        }
        pa_stream_drop(stream);
    }
}

bool MonitorRecorder::start(const SoundServer &server, int latencyMsec)
{
    stop();
    server.useInThisProcess();
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        m_arrivals.clear();
        m_failed = false;
    }
    m_loop = pa_threaded_mainloop_new();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "zirvel-monitor-recorder");
    pa_context_set_state_callback(m_context, &MonitorRecorder::onContextState, this);
    const QByteArray address = server.address().toLocal8Bit();
    // Once the loop's thread runs, the context and stream may be touched only under this lock, so
    // it is taken before the start and held until the setup is over.
    pa_threaded_mainloop_lock(m_loop);
    bool ok = pa_threaded_mainloop_start(m_loop) == 0
        && pa_context_connect(m_context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0;
    ok = ok && PulseClient::waitUntilReady(m_loop, m_context);
    if (ok) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, SoundServer::kRate, SoundServer::kChannels};
        m_stream = pa_stream_new(m_context, "monitor", &spec, nullptr);
        pa_stream_set_state_callback(m_stream, &MonitorRecorder::onState, this);
        pa_stream_set_read_callback(m_stream, &MonitorRecorder::onRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // The fragment size sets how much audio is gathered before it is delivered, in bytes: 20
        // ms of stereo float at 48000 Hz would be 7680. PA_STREAM_ADJUST_LATENCY asks the server
        // to fit the source's latency to it.
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(latencyMsec) * 1000, &spec));
        ok = pa_stream_connect_record(m_stream, SoundServer::kMonitor, &attr, PA_STREAM_ADJUST_LATENCY) == 0
            && PulseClient::waitUntilReady(m_loop, m_stream);
    }
    pa_threaded_mainloop_unlock(m_loop);
    // Only after unlocking, because a threaded main loop must not be stopped by a thread that
    // holds its lock.
    if (!ok)
        stop();
    return ok;
}

void MonitorRecorder::stop()
{
    if (!m_loop)
        return;
    // m_mutex is taken only after this, because a callback still running on the loop's thread may
    // need it to finish.
    PulseClient::end(m_loop, m_context, m_stream);
    std::lock_guard lock(m_mutex);
    m_failed = true;
}

bool MonitorRecorder::isRecording() const
{
    std::lock_guard lock(m_mutex);
    return m_loop && !m_failed;
}

std::vector<float> MonitorRecorder::samples(qint64 firstFrame) const
{
    std::lock_guard lock(m_mutex);
    // Frames are turned into interleaved samples: with two channels, frame 100 starts at sample
    // 200. A negative frame counts as 0, and one past the end gives an empty result.
    const size_t first = std::min(m_samples.size(), size_t(std::max<qint64>(firstFrame, 0)) * SoundServer::kChannels);
    return std::vector<float>(m_samples.begin() + qptrdiff(first), m_samples.end());
}

std::vector<float> MonitorRecorder::samples(qint64 firstFrame, qint64 endFrame) const
{
    std::vector<float> out = samples(firstFrame);
    // Only ever shortens the copy: frames 100 to 150 give at most 50 frames, fewer if the
    // recording has not got that far, and none if the end lies before the start.
    out.resize(std::min(out.size(), size_t(std::max<qint64>(endFrame - firstFrame, 0)) * SoundServer::kChannels));
    return out;
}

std::vector<float> MonitorRecorder::latest(qint64 count) const
{
    std::lock_guard lock(m_mutex);
    // Gives all there is when fewer than count frames have been recorded.
    const size_t wanted = std::min(m_samples.size(), size_t(std::max<qint64>(count, 0)) * SoundServer::kChannels);
    return std::vector<float>(m_samples.end() - qptrdiff(wanted), m_samples.end());
}

qint64 MonitorRecorder::frames() const
{
    std::lock_guard lock(m_mutex);
    return qint64(m_samples.size() / SoundServer::kChannels);
}

// Also true once recording has ended, so that a wait on it does not run on for frames that can no
// longer come. True alone therefore does not prove that the frames are there.
bool MonitorRecorder::hasRecorded(qint64 endFrame) const
{
    return !isRecording() || frames() >= endFrame;
}

qint64 MonitorRecorder::arrivalNs(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= qint64(m_samples.size() / SoundServer::kChannels))
        return -1;
    // Finds the first piece that starts after frame; the one before it holds the frame. With
    // pieces starting at 0, 480 and 960, frame 500 gets the time of the piece at 480. The search
    // relies on m_arrivals being in frame order, which appending in onRead() ensures.
    const auto after = std::upper_bound(m_arrivals.begin(), m_arrivals.end(), frame,
                                        [](qint64 f, const Arrival &a) { return f < a.firstFrame; });
    return after == m_arrivals.begin() ? -1 : std::prev(after)->ns;
}

std::vector<MonitorRecorder::Arrival> MonitorRecorder::arrivals(qint64 firstFrame) const
{
    std::lock_guard lock(m_mutex);
    // Starts with the first piece that begins at or after firstFrame: with pieces at 0, 480 and
    // 960, asking from 500 gives the one at 960 and leaves out the piece that holds frame 500.
    const auto from = std::lower_bound(m_arrivals.begin(), m_arrivals.end(), firstFrame,
                                       [](const Arrival &a, qint64 f) { return a.firstFrame < f; });
    return std::vector<Arrival>(from, m_arrivals.end());
}
