#pragma once

#include "aheadopen.h"
#include "playback.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <memory>
#include <thread>

class Mixer;

// Sounds opened ahead of their press. While the pointer rests on an entry, or the keyboard
// focus is on one, the window asks for that file here; a thread of its own opens it and decodes
// its start (Playback::openStart), so that a press on it finds everything done that costs time
// before the first sound: no file to open, no decoder to set up, no block to decode.
//
// Bounded: at most kMaxStarts starts are kept (the latest asked for), each a voice (half a second
// of ring and its history, 320 KB at 48 kHz) and its decoder's state (demuxer, codec, resampler):
// about 0.7 MB each, and a short file's own bytes (read whole, up to 1 MB): 4.0 MB for four
// (bench_audio's start_cache_heap_mb, an MP3, a WMA and a WAV of 0.5 MB). Asked for more, the
// oldest goes.
//
// A start is taken once: a press takes it (take()), ready or still on its way, checks that the
// file is unchanged since it was opened (AheadOpen::takeIfUnchanged(), on the thread that opens
// the press's file), and plays on from it. A start on its way is adopted by the press, never
// opened a second time: it sounds as soon as its opening is done. A start made at another rate,
// one whose opening failed, or whose file changed or went since is not used: the press opens the
// file itself as it always did, so every error reaches the user exactly as without this cache.
// take() holds the cache's lock for a lookup only, never while a file is read.
//
// Threads: openAhead(), take() and clear() from the GUI thread; none of them reads or closes a
// file: the starts let go of (cleared, made at another rate, kept at the end) go back to the
// opening thread, which closes them. The opening thread shares the cache's state and is never
// waited for while it opens or closes a file: one stuck on storage that stopped answering is
// given up, and ends once the storage answers (or with the process). An idle one with nothing
// to close is joined at the end. The output's thread never touches the cache: no lock here is
// one it takes.
class StartCache
{
public:
    static constexpr int kMaxStarts = 4;
    // While the pointer rests, the start of the file it rests on is looked at again this often,
    // for this long after it was asked for: a press then finds it checked lately and, on slow
    // storage, costs no look of its own (AheadOpen::kCheckTrustedFor). Two round trips of a share
    // 40 ms away keep a look within a fifth of a second of any press.
    static constexpr std::chrono::milliseconds kRecheckInterval{100};
    static constexpr std::chrono::seconds kRecheckFor{5};

    explicit StartCache(Mixer &mixer);
    ~StartCache();
    StartCache(const StartCache &) = delete;
    StartCache &operator=(const StartCache &) = delete;

    // Opens path ahead of a press, unless its start is ready or on its way. Returns at once.
    void openAhead(const QString &path);
    // The start of path at the mixer's rate, ready or on its way (then adopted: the cache no longer
    // gives it up, the caller does); null when there is none. The file may have changed since:
    // the caller asks (takeIfUnchanged()) on a thread that may wait for storage.
    std::shared_ptr<AheadOpen> take(const QString &path);
    // Gives up what is on its way and lets go of every start: the window is neither pointed at
    // nor focused, and nothing is to be done meanwhile.
    void clear();

    // For tests: whether path's start is ready to be taken, and whether nothing is asked for, on
    // its way or waiting to be closed.
    bool isReady(const QString &path);
    bool isIdle();
    // For tests: whether path is being opened now.
    bool isOpening(const QString &path);

private:
    struct Wanted
    {
        QString path;
        int sampleRate;
        int queuedFrames;
    };
    // What the cache and its opening thread share; guarded by mutex.
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        // Newest first.
        std::deque<Wanted> wanted;
        std::list<Playback::Start> ready;
        // The paths asked for last, newest first, at most kMaxStarts: only their starts are kept,
        // whatever order the opening thread finished them in.
        std::deque<QString> asked;
        // Starts let go of, for the opening thread to close; and whether it is closing some now.
        std::list<Playback::Start> toClose;
        bool closing = false;
        // The file asked for last, and since when it is looked at again (asked for, or ready).
        QString recheckPath;
        std::chrono::steady_clock::time_point recheckSince;
        // The start on its way, and whether a press adopted it.
        std::shared_ptr<AheadOpen> busy;
        bool busyAdopted = false;
        bool stop = false;
    };

    static void run(std::shared_ptr<State> state) noexcept;
    // When the start asked for last is to be looked at again; none when not (not ready, or asked
    // for too long ago).
    static std::optional<std::chrono::steady_clock::time_point> recheckDueLocked(const State &state);
    // Looks at that start's file (unlocked meanwhile): unchanged, it counts as checked from when
    // the look began; changed, the start is let go of and the press opens the file as it is now.
    static void recheck(State &state, std::unique_lock<std::mutex> &lock);
    static bool isReadyLocked(const State &state, const QString &path);
    // Gives up the start on its way, unless a press adopted it.
    static void giveUpBusyLocked(State &state);
    // Lets go of the starts of paths no longer among the latest asked for; returns them to be
    // freed unlocked.
    static std::list<Playback::Start> trimLocked(State &state);

    Mixer &m_mixer;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
