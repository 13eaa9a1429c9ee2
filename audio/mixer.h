#pragma once

#include "limiter.h"

#include <array>
#include <atomic>
#include <cstdint>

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
// - render() and rewrite() run on one thread at a time, the output's thread: the SDL callback,
//   the PulseAudio main loop, or whoever pulls the mixer with no device (tests, benchmarks).
//   They copy, sum and limit (see Limiter), nothing else: no allocation, no lock, no file I/O,
//   no logging, no Qt. A voice with too little queued audio plays what it has and then silence.
// - attach(), detach(), start() and isBuffered() are called from the thread that opens and
//   closes players (the GUI thread), never from the output's thread.
// - A voice reaches the output's thread through an atomic slot. detach() empties the slot and
//   then waits only for a render() or rewrite() that was already running when the slot was
//   emptied; it never waits for the next one, so it returns at once when nothing pulls the
//   mixer (no device, device paused or lost). After detach() returns, the mixer never touches
//   that voice again, and whatever it still had queued is dropped with it.
// - start() marks a voice Starting and tells the listener, if one is set: the output then calls
//   rewrite() from its own thread. Without a listener the voice plays from the next render().
// - setListener() and setSampleRate() only while no voice is attached.
class Mixer
{
public:
    // How many voices can sound at once: far more than the four columns need.
    static constexpr int kMaxVoices = 64;

    // An output that can mix its queued audio again; told (on the GUI thread) whenever a voice
    // starts or is taken away. It must return at once.
    class Listener
    {
    public:
        virtual void mixChanged() noexcept = 0;

    protected:
        ~Listener() = default;
    };

    explicit Mixer(int sampleRate);
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;

    int sampleRate() const { return m_sampleRate; }
    void setSampleRate(int sampleRate);
    void setListener(Listener *listener) { m_listener = listener; }

    // Writes frames stereo float frames (interleaved) into out: the sum of every playing
    // voice, exact while it stays within [-1, 1], brought down by the limiter where it would
    // not. Starting voices stay silent unless no listener is set.
    void render(float *out, int frames) noexcept;

    // The output has produced frames up to position() but nothing from from onwards has been
    // played yet: lets every Starting voice in at from, and writes into out the frames
    // [from, position()) mixed again: for voices that were already there exactly what they
    // gave before, plus the new voices, minus the voices taken away since, limited anew from
    // the limiter's state at from (with no voice let in or taken away, exactly what was written
    // before). Returns how many frames it wrote (position() - from, after from is moved up to
    // at most Voice::kHistoryFrames before position()). from at or past position() lets the
    // Starting voices in at the next render() and writes nothing.
    int rewrite(std::uint64_t from, float *out) noexcept;
    std::uint64_t position() const noexcept { return m_position; }

    // How many frames the output keeps queued ahead of what is heard, at most: a new voice
    // decodes at least this much before it starts, so that a rewrite finds no hole in it. Set
    // by the output from any thread.
    void setQueuedFrames(int frames) noexcept { m_queuedFrames.store(frames, std::memory_order_relaxed); }
    int queuedFrames() const noexcept { return m_queuedFrames.load(std::memory_order_relaxed); }

    // Hands the voice to the output, silent; false when every slot is taken.
    bool attach(Voice *voice) noexcept;
    // Takes the voice away; see the thread contract.
    void detach(Voice *voice) noexcept;
    // Lets an attached voice play; see the thread contract.
    void start(Voice *voice) noexcept;

    // For tests and benchmarks that pull the mixer faster than real time: true when every
    // attached, playing voice has at least frames frames queued or has nothing more to give.
    bool isBuffered(int frames) const noexcept;

private:
    // Counts render() and rewrite() calls: odd while one runs.
    class Pass;

    int m_sampleRate;
    Listener *m_listener = nullptr;
    // Only the output's thread touches it, in render() and rewrite().
    Limiter m_limiter;
    std::array<std::atomic<Voice *>, kMaxVoices> m_slots{};
    // Only the output's thread touches this.
    std::uint64_t m_position = 0;
    // Odd while a render() or rewrite() runs; detach() waits for the value it saw to change.
    std::atomic<std::uint64_t> m_passCount{0};
    std::atomic<int> m_queuedFrames{0};
};
