#pragma once

// Records what a SoundServer's null sink plays, from its monitor: float32le stereo at 48 kHz,
// with a small latency (2 ms unless asked otherwise), through libpulse in this process.
//
// Thread contract: libpulse's own thread appends what arrives; every other call is safe from
// any one thread (the test's) and needs no Qt event loop: poll frames() or samples().
// start() points this process's libpulse at the server (SoundServer::useInThisProcess), so the
// server's cookie and settings are the ones used.

#include <QtGlobal>

#include <cstdint>
#include <mutex>
#include <vector>

class SoundServer;
struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

class MonitorRecorder
{
public:
    MonitorRecorder() = default;
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    // Connects and starts recording; returns once the stream records. Starting again starts over.
    bool start(const SoundServer &server, int latencyMsec = 2);
    void stop();
    // False once the server went away (or before start).
    bool isRecording() const;

    // Everything recorded since start, from frame firstFrame on (interleaved stereo).
    std::vector<float> samples(qint64 firstFrame = 0) const;
    // Frames [firstFrame, endFrame), or as many of them as were recorded.
    std::vector<float> samples(qint64 firstFrame, qint64 endFrame) const;
    // The latest count frames (fewer if fewer were recorded).
    std::vector<float> latest(qint64 count) const;
    qint64 frames() const;
    // Whether the frames before endFrame are recorded, or the recording ended (so that waiting
    // for more would be in vain): what a wait for a stretch of the recording waits for.
    bool hasRecorded(qint64 endFrame) const;
    // When the piece holding frame arrived here, in CLOCK_MONOTONIC nanoseconds; -1 if it has not.
    qint64 arrivalNs(qint64 frame) const;

    static qint64 nowNs(); // CLOCK_MONOTONIC

    // One piece as the server delivered it: its first frame, and when it arrived here.
    struct Arrival
    {
        qint64 firstFrame;
        qint64 ns;
    };
    // The pieces from frame firstFrame on: their sizes show the sink's block size.
    std::vector<Arrival> arrivals(qint64 firstFrame = 0) const;

private:
    static void onState(pa_stream *stream, void *self);
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    static void onContextState(pa_context *context, void *self);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;

    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    std::vector<Arrival> m_arrivals;
    bool m_failed = false;
};
