#pragma once

#include "samplering.h"

#include <atomic>
#include <cstdint>
#include <memory>

// What the mixer sees of one open sound: its queued audio, its state, and what it added to
// the output lately. The player's side builds it, fills it and owns it; the mixer reads from it
// while it is attached.
class Voice
{
public:
    // How much of its own output the mixer keeps per voice, so that audio already handed to the
    // sound server can be mixed again with one voice more or less: a power of two, more than
    // the largest buffer the output keeps at the server (about 0.34 s at 48 kHz).
    static constexpr int kHistoryFrames = 16384;

    // How long a sound taken away before its end takes to fade out: 5 ms at 48 kHz. A cut from
    // wherever the waveform stands to zero clicks; a raised-cosine ramp this long puts its
    // energy below a few hundred hertz, where a loud sound hides it, and is still shorter than
    // any delay a STOP could be heard to take. The queue at the server (40 ms and more) holds
    // the whole fade, so one rewrite writes all of it.
    static constexpr int kFadeFrames = 240;

    // Silent: opened, not asked to play. Starting: asked to play; the mixer lets it in at the
    // next rewrite of the queued audio (or the next pull when the output cannot rewrite).
    // Playing: the mixer takes its audio. Leaving: its player let it go; it plays on until the
    // mixer next mixes again or pulls, fades out from there, and is then let go by the mixer.
    enum class State : int { Silent, Starting, Playing, Leaving };

    explicit Voice(int capacityFrames);

    SampleRing &ring() { return m_ring; }
    const SampleRing &ring() const { return m_ring; }

    State state() const noexcept { return m_state.load(std::memory_order_acquire); }
    void setState(State state) noexcept { m_state.store(state, std::memory_order_release); }
    // Asked to play: Starting (not let in yet) or Playing.
    bool isAskedToPlay() const noexcept
    {
        const State now = state();
        return now == State::Starting || now == State::Playing;
    }
    // Mixer side: a Starting voice goes back to Silent, its start dropped (the output could not
    // let it in in time); the player sees it with wasStartDropped().
    bool dropStart() noexcept;
    bool wasStartDropped() const noexcept { return m_startDropped.load(std::memory_order_acquire); }
    // Marks the voice Leaving; returns the state it had. makesWay: it leaves for a new sound a
    // press is starting, and may sound a little longer under it.
    State leave(bool makesWay = false) noexcept
    {
        m_makesWay.store(makesWay, std::memory_order_relaxed);
        return m_state.exchange(State::Leaving, std::memory_order_acq_rel);
    }
    // Read by the mixer's thread once it saw the voice Leaving.
    bool makesWay() const noexcept { return m_makesWay.load(std::memory_order_relaxed); }

    // Set by the decoding side after it queued the last frame of the file; cleared on rewind.
    void setSourceDone(bool done) noexcept { m_sourceDone.store(done, std::memory_order_release); }
    bool isSourceDone() const noexcept { return m_sourceDone.load(std::memory_order_acquire); }

    // Set by the decoding side before setSourceDone(true) when the sound ends before the file
    // does (the file changed under it): the mixer fades out what is left queued.
    void setEndsEarly() noexcept { m_endsEarly.store(true, std::memory_order_relaxed); }

    // The whole file has gone to the mixer: nothing more will come until a rewind.
    bool isDrained() const noexcept { return isSourceDone() && m_ring.queuedFrames() == 0; }

    // Mixer side only ------------------------------------------------------------------------
    // Lets a Starting voice play from output position on, unless the player let it go
    // meanwhile. Its history then starts there at the latest, even when the mixer already took
    // silence from it for later positions (it was attached while the output still held queued
    // audio): a later mix from between the two must find it.
    bool letIn(std::uint64_t position) noexcept;
    // Takes the voice's next count frames (silence where it has none, or is not playing; faded
    // while it fades out) into its history at output positions [position, position + count),
    // and adds them to out.
    void mixAt(std::uint64_t position, float *out, int count) noexcept;
    // A Leaving voice starts to fade out at position: what it gave from there up to mixedUntil
    // (the end of what the output produced) is faded in its history. A voice that never
    // played fades over nothing.
    void beginFade(std::uint64_t position, std::uint64_t mixedUntil) noexcept;
    bool isFading() const noexcept { return m_attachment.fadeStart != kNoHistory; }
    // A Leaving voice gives nothing from position on: no fade, as where nothing of it came before
    // (a new stream at the output).
    void endAt(std::uint64_t position) noexcept;
    // Whether the mixer ever let it in.
    bool hasPlayed() const noexcept { return m_attachment.played; }
    // The first output position with nothing left of the voice, once it fades.
    std::uint64_t fadeEnd() const noexcept { return m_attachment.fadeStart + (m_attachment.played ? kFadeFrames : 0); }
    // Set by the mixer: the whole fade has been produced; no rewrite can reach it any more.
    void setFadedOut() noexcept { m_fadedOut.store(true, std::memory_order_release); }
    void setGone() noexcept { m_gone.store(true, std::memory_order_release); }
    // Adds what the voice gave to output positions [position, position + count) to out.
    void addHistory(std::uint64_t position, float *out, int count) const noexcept;
    // The first output position the voice has a history for; positions before it had nothing
    // from this voice.
    std::uint64_t historyStart() const noexcept { return m_attachment.historyStart; }
    void setHistoryStart(std::uint64_t position) noexcept { m_attachment.historyStart = position; }
    bool hasHistory() const noexcept { return m_attachment.historyStart != kNoHistory; }

    // Any thread: the fade of a Leaving voice has been produced, and the mixer no longer needs
    // the voice at all.
    bool isFadedOut() const noexcept { return m_fadedOut.load(std::memory_order_acquire); }
    bool isGone() const noexcept { return m_gone.load(std::memory_order_acquire); }
    // Starts a new attachment to a mixer, silent and with nothing of the last one: no history,
    // no fade, never let in, not faded out or gone. Only while no mixer holds the voice. What
    // the decoding side set (its source done, ending early) describes the source and stays.
    void beginAttachment() noexcept;

private:
    static constexpr std::uint64_t kNoHistory = ~std::uint64_t(0);

    // Calls run(history, frames, done) for each stretch of output positions
    // [position, position + count) that lies in one piece of the history buffer; done counts
    // the frames of the earlier stretches.
    template<typename Run>
    void forEachRun(std::uint64_t position, int count, Run run) const noexcept;

    SampleRing m_ring;
    std::atomic<State> m_state{State::Silent};
    std::atomic<bool> m_sourceDone{false};
    std::atomic<bool> m_endsEarly{false};
    std::unique_ptr<float[]> m_history;

    // Everything below belongs to one attachment to a mixer: beginAttachment() makes it anew.
    // Set by the mixer's thread, read by the opening thread.
    std::atomic<bool> m_fadedOut{false};
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_startDropped{false};
    // Set by the opening side as it marks the voice Leaving.
    std::atomic<bool> m_makesWay{false};
    // Written and read by the mixer's thread only.
    struct Attachment
    {
        // The first output position the history covers.
        std::uint64_t historyStart = kNoHistory;
        std::uint64_t fadeStart = kNoHistory;
        bool played = false;
    };
    Attachment m_attachment;
};
