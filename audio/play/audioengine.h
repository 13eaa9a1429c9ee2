#pragma once

#include <QString>

#include <memory>

class Mixer;
class StartCache;

// The program's one sound output, shared by every player: a mixer and the output that pulls
// from it. The output is opened on first use and kept open: the desktop's sound server
// (PulseAudio or PipeWire), or SDL where no sound server answers or where SDL_AUDIODRIVER asks
// for one of SDL's drivers.
//
// Mode::Pull opens no device at all: nothing pulls the mixer except whoever calls
// mixer().render(), which is how the tests listen.
//
// Threads: the window's thread makes the engine, calls everything here and ends it. The threads
// that open the pressed files (one per press, see TMediaPlayer) and the decoding threads (one
// per sound, see Playback) never call the engine: the players hand them its mixer, and an
// opening thread attaches and starts its press's voice there, or detaches it when the press fails
// (see Mixer's thread contract), while the window's thread takes sounds away (a press, STOP,
// closing) and starts one again after its end (Play).
// The output pulls the mixer from a thread of its own.
class AudioEngine
{
public:
    enum class Mode { Device, Pull };
    static constexpr int kPullRate = 48000;

    explicit AudioEngine(Mode mode = Mode::Device);
    ~AudioEngine();
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // While one lives, what the players start and take away reaches the output as one change,
    // the queued audio mixed again once, from one read position. Made on the window's thread
    // around a press, it gathers what the press takes away (the column's sound, the same file in
    // another column). The press's own sound is not in it: it starts later, on the press's
    // opening thread once its file is open, and reaches the output as a change of its own.
    class ChangeBatch
    {
    public:
        explicit ChangeBatch(AudioEngine &engine);
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch &) = delete;
        ChangeBatch &operator=(const ChangeBatch &) = delete;

    private:
        struct Held;
        std::unique_ptr<Held> m_held;
    };

    // Opens path ahead of its press (in the background; see StartCache), and lets go of
    // everything opened ahead.
    void openAhead(const QString &path);
    void forgetOpenedAhead();
    // A press may come soon (the pointer came onto the window): the output, resting while
    // nothing plays, wakes now. Opening ahead wakes it too. Returns at once.
    void pressMayCome();
    // The pointer came onto the window (over) or left it: while it lies there the output does
    // not rest, so that a press after a still spell is as quick as any. Returns at once.
    void pointerOver(bool over);

    // Any thread may use the mixer as its thread contract says; the engine keeps it for its life.
    Mixer &mixer();
    // The sounds opened ahead of their press, for the mixer's rate.
    StartCache &starts();
    int sampleRate() const;

    // Opens the output device if it is not open yet; throws EMCIDeviceError saying why when
    // none can be opened. After a failure the next call tries again.
    void ensureDevice();

    // How often the sound server ran out of our audio so far.
    int underflows() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
