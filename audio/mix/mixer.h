#pragma once

#include "limiter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Voice;

// Sums the players' voices into the output, and mixes again what the output has queued but
// not played yet when a voice starts or goes.
//
// Positions count the frames the mixer has produced since it was made: render() produces
// frames [position(), position() + frames). Each voice keeps what it added to the latest
// Voice::kHistoryFrames of them, before limiting; the limiter keeps its state at each of them
// beside, so that mixing from one of them again comes out as an uninterrupted mix would have.
//
// Thread contract
// - The output's thread (one thread at a time: the SDL callback, the PulseAudio main loop, or
//   whoever pulls the mixer with no device, tests and benchmarks) calls render(), pull(),
//   rewrite(), endLeavingVoicesAtOnce(), dropStarts(), isQuiet() and isBuffered(). render() and
//   rewrite() copy, sum and limit (see Limiter), nothing else: no allocation, no lock, no file
//   I/O, no logging, no Qt; none of these calls takes a lock. A voice with too little queued
//   audio plays what it has and then silence. Each of them reads the voices as a pass (see Pass)
//   that detach() waits for: a voice is never freed under it.
// - The opening side calls attach(), detach(), retire(), start(), releaseGoneVoices(),
//   hasFadesPending(), hasLeavingVoices() and ChangeBatch, from several threads at once: the
//   window's thread (a press takes the column's sound away, STOP, Play at a sound's end, closing
//   the output waits for the fades), and the opening threads, one per press, which attach the
//   press's voice (letting go of gone voices on the way, as retire() does too) and start it, or
//   detach it when the press fails. They take the opening side's lock for microseconds, never
//   the output's thread: none of them waits for a file, a decoding thread or the output.
// - retire() hands a voice over for its fade-out and returns at once: the voice is marked
//   Leaving, the output's thread fades it from the next rewrite (or pull) and marks it gone once
//   no rewrite can reach back to it; the opening side lets go of gone voices at its next call
//   (the voice itself goes once its decoding thread lets go of it too). The output's thread never
//   frees anything.
// - A voice reaches the output's thread through an atomic slot. detach() empties the slot and
//   then waits only for a pass of the output's thread that was already running when the slot was
//   emptied; it never waits for the next one, so it returns at once when nothing pulls the
//   mixer (no device, device paused or lost). After detach() returns, the mixer never touches
//   that voice again, and whatever it still had queued is dropped with it.
// - start() marks a voice Starting and tells the listener, if one is set: an output that rewrites
//   its queue then calls rewrite() from its own thread, which lets the voice in. An output that
//   cannot rewrite (SDL, or whoever pulls the mixer with no device) calls pull(), which lets
//   every Starting voice in before it renders.
// - setListener() and setSampleRate() only while no voice is attached and no press is opening
//   (the window's thread, when the output is made); the listener is then told of changes on the
//   opening side's threads, under its lock.
// - setQueuedFrames() and queuedFrames() from any thread.
class Mixer
{
public:
    // How many voices can sound at once: far more than the four columns need.
    static constexpr int kMaxVoices = 64;

    // An output that can mix its queued audio again; told whenever a voice starts or is taken
    // away, on the thread that started or took it away (the window's, or a press's opening
    // thread), under the opening side's lock. It must return at once.
    class Listener
    {
    public:
        virtual void mixChanged() noexcept = 0;

    protected:
        ~Listener() = default;
    };

    // While one lives, what the opening side starts and takes away reaches the listener once,
    // when the last one ends, instead of once for each: a press that takes two columns' sounds
    // away has the output mix its queue again once, from one read position. Any thread of the
    // opening side; the window's makes one around a press. A start on a press's opening thread
    // after the batch ended, the usual case, reaches the listener as a change of its own.
    class ChangeBatch
    {
    public:
        explicit ChangeBatch(Mixer &mixer) noexcept;
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch &) = delete;
        ChangeBatch &operator=(const ChangeBatch &) = delete;

    private:
        Mixer &m_mixer;
    };

    explicit Mixer(int sampleRate);
    ~Mixer();
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;

    int sampleRate() const { return m_sampleRate; }
    void setSampleRate(int sampleRate);
    void setListener(Listener *listener) { m_listener = listener; }

    // Writes frames stereo float frames (interleaved) into out: the sum of every playing
    // voice, exact while it stays within [-1, 1], brought down by the limiter where it would
    // not. Starting voices stay silent: rewrite() lets them in.
    void render(float *out, int frames) noexcept;
    // For an output that cannot rewrite what it queued: lets every Starting voice in at the next
    // frame, then renders.
    void pull(float *out, int frames) noexcept;

    // The output has produced frames up to position() but nothing from from onwards has been
    // played yet: lets every Starting voice in at from, and writes into out the frames
    // [from, position()) mixed again: for voices that were already there exactly what they
    // gave before, plus the new voices, minus the voices taken away since, limited anew from
    // the limiter's state at from (with no voice let in or taken away, exactly what was written
    // before). Returns how many frames it wrote (position() - from, after from is moved up to
    // at most Voice::kHistoryFrames before position()). from at or past position() lets the
    // Starting voices in at the next render() and writes nothing.
    //
    // Voices taken away since fade out from fadeDelay frames after from (the fade may then lie
    // partly or wholly in frames rendered later). Up to there, what they give is exactly what was
    // queued before: a rewrite that reaches the output later than planned, after it has played
    // some of those frames, still leaves every fade whole. New voices come in startDelay frames
    // after from (at position() if that is sooner), for the same reason: a start that lands late
    // loses none of its first frames. A sound that replaces another overlaps the other's last
    // fadeDelay - startDelay frames; a Starting voice whose ring holds less than the rewrite
    // reaches comes in later by what it lacks, never with a hole.
    int rewrite(std::uint64_t from, float *out, int fadeDelay = 0, int startDelay = 0) noexcept;
    std::uint64_t position() const noexcept { return m_position; }

    // How many frames the output keeps queued ahead of what is heard, at most: a new voice
    // decodes at least this much before it starts, so that a rewrite finds no hole in it. Set
    // by the output from any thread.
    void setQueuedFrames(int frames) noexcept { m_queuedFrames.store(frames, std::memory_order_relaxed); }
    int queuedFrames() const noexcept { return m_queuedFrames.load(std::memory_order_relaxed); }

    // Hands the voice to the output, silent; false when every slot is taken.
    bool attach(Voice *voice) noexcept;
    // Takes the voice away at once, cut wherever it stands; see the thread contract.
    void detach(Voice *voice) noexcept;
    // Takes the voice away through a short fade-out, and keeps it until the fade is done: from
    // the next rewrite (an output that rewrites) or the next pull. Returns at once.
    void retire(std::shared_ptr<Voice> voice) noexcept;
    // Whether a retired voice's fade has not been produced yet: an output that closes waits for
    // it a moment, so that the fade reaches the ear instead of a cut.
    bool hasFadesPending() const noexcept;
    // Detaches and frees the retired voices that no rewrite can reach any more (opening side;
    // attach() and retire() do it too).
    void releaseGoneVoices() noexcept;
    // Whether any retired voice is still kept (its fade may be produced but not heard yet):
    // call releaseGoneVoices() first for an answer that is up to date.
    bool hasLeavingVoices() const noexcept;
    // Lets an attached voice play; see the thread contract.
    void start(Voice *voice) noexcept;

    // Output's thread, for tests and benchmarks that pull the mixer faster than real time: true
    // when every attached, playing voice has at least frames frames queued or has nothing more
    // to give.
    bool isBuffered(int frames) const noexcept;

    // Output's thread, when it starts a new stream (the server came back): nothing of the old one
    // is queued in it, so voices taken away meanwhile give nothing more, not even their fade
    // (which would start from full level in the silence of the new stream).
    void endLeavingVoicesAtOnce() noexcept;

    // Output's thread: the voices waiting to start are not let in at all (the output could not
    // place them in time: a start that comes late is worse than none). Returns how many.
    int dropStarts() noexcept;

    // Output's thread: true when no voice gives sound or is about to: none is starting, none
    // playing has audio still to come, none is still fading out. A voice that is open but
    // silent, or that played to its end, counts as quiet. An output may let its device rest.
    bool isQuiet() const noexcept;

private:
    // Counts the output thread's calls that read the voices (render(), rewrite(), and the
    // output's questions about the voices): odd while one runs.
    class Pass;

    bool takeSlot(Voice *voice) noexcept;
    // Output's thread: where a Starting voice comes in, at earliest or later when its ring
    // cannot cover the rewrite from there.
    std::uint64_t entryPosition(const Voice &voice, std::uint64_t earliest) const noexcept;
    // Tells the listener that voices started or went, or notes it for the end of the batch.
    void changed() noexcept;
    // Output's thread: marks a fading voice faded out, and gone once no rewrite can reach it.
    void noteFadeProgress(Voice &voice) noexcept;

    int m_sampleRate;
    Listener *m_listener = nullptr;
    // The opening side's lock (recursive: attach() and retire() let gone voices go, which
    // detaches them).
    mutable std::recursive_mutex m_openingMutex;
    // Opening side, under its lock: open ChangeBatches, and whether a change waits for the last
    // to end.
    int m_batches = 0;
    bool m_changedInBatch = false;
    // Only the output's thread touches it, in render() and rewrite().
    Limiter m_limiter;
    std::array<std::atomic<Voice *>, kMaxVoices> m_slots{};
    // Only the output's thread touches this.
    std::uint64_t m_position = 0;
    // Odd while a pass of the output's thread runs; detach() waits for the value it saw to
    // change. Questions that change nothing (isQuiet(), isBuffered()) count too.
    mutable std::atomic<std::uint64_t> m_passCount{0};
    std::atomic<int> m_queuedFrames{0};
    // Retired voices, until they are gone; the opening side touches it, under its lock.
    std::vector<std::shared_ptr<Voice>> m_leaving;
};
