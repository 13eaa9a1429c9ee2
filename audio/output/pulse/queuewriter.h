#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Mixer;
class QueueSizing;
class ServerLiveness;
struct pa_stream;

// Writes the mixer's audio into the playback stream: fresh audio at the end of the queue when the
// server asks for more, and, when a sound starts or goes, the queued audio that has not been
// played yet mixed again and written over the queue at the same positions.
//
// The timing protocol: a change asks the server where it reads (one round trip, 0.1-0.6 ms); the
// reply's read position plus a small margin is where the rewrite starts. A request already on
// its way answers for the changes made before it was sent; its reply asks again for the later
// ones. Until a stream is ready, or when no request could be sent, starts wait for the next
// write request and come in at the end of the queue. Each request is a question the server must
// answer: the writer tells ServerLiveness when it asks and when the answer comes.
//
// One thread: the sound server's main loop (or a thread holding its lock).
class QueueWriter
{
public:
    // A rewrite starts this far after the read position the server reported, so that the part
    // of it that reaches the server after the server has read on is as short as can be. At 0,
    // PulseAudio has sometimes played on past the start of the rewrite by the time it arrives. The
    // position is asked for each time: a position interpolated from the last one is off by up to
    // 1.5 ms on PulseAudio and by up to a graph cycle on PipeWire.
    static constexpr int kRewriteMarginUs = 1000;
    // A rewrite may land after the server has read on past its start: with every core busy,
    // landings came up to 6 ms late (p99 2.6 ms over 416 rewrites), and what the server read
    // before the rewrite landed is what is heard. So what the rewrite changes begins later than
    // its start. A new sound comes in 4 ms after it: the cost to a press, and a start that lands
    // later than that loses only its first frames, faded in by nothing. A sound taken away gives
    // exactly what was queued for 8 ms more before its fade begins (it costs the press nothing:
    // the new sound plays over it meanwhile), so a late landing that cuts into the fade is rarer
    // still than one that cuts a start. PipeWire's server reports its read position up to a
    // graph cycle late: there the fade waits one cycle more (the size of its write requests);
    // a start does not, as a cycle would cost a press tens of milliseconds.
    static constexpr int kStartDelayFrames = 192;
    static constexpr int kPulseAudioFadeDelayFrames = 384;

    // sizing tells how far the server's read position moves at a time.
    QueueWriter(Mixer &mixer, int sampleRate, const QueueSizing &sizing, ServerLiveness &liveness);
    ~QueueWriter();
    QueueWriter(const QueueWriter &) = delete;
    QueueWriter &operator=(const QueueWriter &) = delete;

    // A stream is ready: its first byte is the mixer's next frame. Starts waiting come in with
    // its first request.
    void streamReady(pa_stream *stream) noexcept;
    // The stream is gone: replies still on their way are ignored.
    void streamGone() noexcept;
    void setServerIsPipeWire(bool pipeWire) noexcept { m_pipeWire = pipeWire; }

    // A sound started or went.
    void mixChanged() noexcept;
    // The server asks for bytes more at the end of the queue.
    void writeRequested(std::size_t bytes) noexcept;

    // How far after a rewrite's start the sounds taken away begin to fade.
    int fadeDelayFrames() const noexcept;

private:
    void askTiming() noexcept;
    void rewriteQueued() noexcept;
    // Lets every Starting voice in at the end of what was written, rewriting nothing.
    void letStartsIn() noexcept;
    static void onTiming(pa_stream *stream, int success, void *self);

    Mixer &m_mixer;
    int m_sampleRate;
    pa_stream *m_stream = nullptr;
    std::unique_ptr<float[]> m_buffer;
    // The mixer's position where the current stream's byte 0 is.
    std::uint64_t m_streamStart = 0;
    // Counts the changes of the mix (starts and stops); a timing reply serves the changes made
    // up to when it was asked for.
    std::uint64_t m_changes = 0;
    std::uint64_t m_changesAsked = 0;
    bool m_timingAsked = false;
    // Voices may be Starting with no rewrite asked for (the stream was not ready).
    bool m_startsWaiting = false;
    bool m_pipeWire = false;
    const QueueSizing &m_sizing;
    ServerLiveness &m_liveness;
};
