#pragma once

#include "decoder.h"
#include "voice.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class Mixer;

// One open sound: its decoder, the thread that keeps its voice's ring filled, and the voice
// that the mixer plays. Built entirely on the caller's thread before the mixer sees it.
//
// The decoder is shared between the caller's thread (opening, rewinding) and the decoding
// thread; the feed's mutex guards it. The mixer never touches it, only the voice. The decoding
// thread shares the feed (decoder, voice) with the playback and is never waited for: a read
// that hangs on storage that stopped answering holds up nothing but that thread. The playback
// hands its share of the feed to that thread as it goes, so that the thread always lets go of
// it last: the decoder closes its file there, once the read returns (or never, should the
// process end first), never on the thread that closed the sound.
class Playback
{
public:
    // A sound opened ahead of a press, on no mixer yet: its decoder, and its voice holding the
    // start of the sound. What a press needs before its first sound, made while the pointer rests
    // on the file.
    struct Start
    {
        QString path;
        int sampleRate = 0;
        std::unique_ptr<Decoder> decoder;
        std::unique_ptr<Voice> voice;
        // When the latest look at the file that found it as it was opened began (its opening at
        // first), and how long that look took (none taken yet: zero).
        std::chrono::steady_clock::time_point checkedAt;
        std::chrono::steady_clock::duration checkTook{};
    };
    // Opens the file at sampleRate and decodes its start: what an output keeping queuedFrames
    // queued takes at a start, and some more. Any thread; throws as the constructor does. giveUp,
    // set from another thread, makes it stop soon (it then throws or returns a short start).
    static Start openStart(const QString &path, int sampleRate, int queuedFrames, const std::atomic<bool> *giveUp);

    // Decodes more of the start when an output keeping queuedFrames queued takes more at a start
    // than it holds (the output's queue grew since it was made). Reads the file: not on the
    // window's thread. giveUp, set from another thread (the press was given up), makes it stop
    // at its next look; null: nobody gives it up.
    static void topUp(Start &start, int queuedFrames, const std::atomic<bool> *giveUp) noexcept;

    // Takes a start made by openStart() at the mixer's rate (ahead of the press, or at it: a sound
    // opens one way only; topUp() it first), starts its decoding thread and hands the voice,
    // silent, to the mixer. Reads nothing: whoever holds a lock meanwhile never waits on storage
    // (a ring shorter than the output's queue, should the queue grow after topUp(), makes the
    // mixer let the sound in a little later, never with a hole). Throws EMCIDeviceError; nothing
    // is left behind after a failure.
    Playback(Start start, Mixer &mixer);
    // Hands the voice to the mixer to fade out, and the feed to the decoding thread to end with;
    // returns at once, whatever that thread is doing. Closes no file.
    ~Playback();
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    // Lets the mixer take the voice's audio; at the end of the sound, first goes back to its start.
    void play() noexcept;
    bool isPlaying() const noexcept;
    bool isAtEnd() const noexcept;
    // Asked to play and not let in by the output yet; and whether the output dropped the start
    // instead (its server did not answer in time).
    bool isStarting() const noexcept;
    bool startWasDropped() const noexcept;

    // For tests: decoding threads still running, those of playbacks already gone included.
    static int runningThreads() noexcept;

private:
    // What the playback and its decoding thread share.
    struct Feed
    {
        std::unique_ptr<Decoder> decoder;
        std::shared_ptr<Voice> voice;
        std::vector<float> scratch;
        // Guards the decoder: held while decoding, which may wait on storage.
        std::mutex mutex;
        // Set as the playback goes: a fill on its way stops at its next look.
        std::atomic<bool> stop{false};
        // The decoding thread's wait, apart from the decoder's lock so that whoever wakes the
        // thread never waits for a read: waitMutex is held for microseconds only, and guards
        // rewound and handedOver.
        std::mutex waitMutex;
        std::condition_variable wake;
        // play() rewound the file: the thread decodes again.
        bool rewound = false;
        // The playback's share of the feed, handed over as it goes: the thread then ends, and
        // lets go of the feed last.
        std::shared_ptr<Feed> handedOver;
    };

    static void run(std::shared_ptr<Feed> feed) noexcept;
    // The file changed under the sound: it ends here, as if it had reached its end. What is
    // queued (read before the change) plays out, its last few milliseconds faded, and nothing
    // after it. Called while filling.
    static void endBecauseFileChanged(Voice &voice) noexcept;
    // Decodes into the voice's ring until limitFrames more are queued, the ring is full, stop is
    // set or the sound is over. The caller holds the feed's mutex, or is the constructor or
    // openStart().
    static void fill(Decoder &decoder, Voice &voice, std::vector<float> &scratch, int limitFrames,
                     const std::atomic<bool> &stop) noexcept;
    static void fill(Feed &feed, int limitFrames) noexcept;
    // What the first block holds at least, for an output keeping queuedFrames queued.
    static int firstBlockFrames(int queuedFrames, int capacity) noexcept;
    int firstBlockFrames() const noexcept;

    Mixer &m_mixer;
    std::shared_ptr<Feed> m_feed;
    // The feed's, kept here too for the window's questions.
    Voice *m_voice;
};
