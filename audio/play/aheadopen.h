#pragma once

#include "playback.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

// One file opened ahead of a press, shared by the StartCache's opening thread and the press that
// takes it: ready already, or still on its way. A press that comes while it is on its way adopts
// it and has its sound as soon as that opening is done, instead of giving it up and opening the
// file a second time (on a share, a second open costs as much as the first).
//
// Threads: the opening thread calls finish() once; the press's thread takeIfUnchanged(); giveUp()
// from any thread.
class AheadOpen
{
public:
    // Where a look at the file takes longer than kCheapCheck (a share: a round trip or two), a
    // start whose file was found unchanged by a look begun at most kCheckTrustedFor before the
    // press is taken as it is: the press then costs no round trip at all. A file replaced in
    // that last quarter second may play as it was. Where a look is cheap (a local disk) the
    // press always looks again.
    static constexpr std::chrono::milliseconds kCheapCheck{1};
    static constexpr std::chrono::milliseconds kCheckTrustedFor{250};

    AheadOpen(QString path, int sampleRate);
    // One whose start is ready.
    explicit AheadOpen(Playback::Start start);

    const QString &path() const noexcept { return m_path; }
    int sampleRate() const noexcept { return m_sampleRate; }

    // What the opening gives up on (Playback::openStart's giveUp): set by giveUp().
    const std::atomic<bool> *giveUpFlag() const noexcept { return &m_giveUp; }
    // Makes the opening stop soon, and a press waiting for it go on with nothing.
    void giveUp() noexcept;
    bool isGivenUp() const noexcept { return m_giveUp.load(); }

    // The opening is done: start is its result (none when the file did not open).
    void finish(std::optional<Playback::Start> start) noexcept;

    // For the press, on a thread that may wait for storage: the start, once the opening is done,
    // when the file is still the one it opened. What the file is now is looked at (a stat) while
    // the opening goes on, not after it; a ready start checked lately on slow storage is taken
    // without a look (see kCheckTrustedFor). None when the opening failed, was given up, or the file
    // changed or went since: the press then opens the file itself, and says what is wrong.
    std::optional<Playback::Start> takeIfUnchanged();

private:
    QString m_path;
    std::string m_encodedPath;
    int m_sampleRate;
    std::atomic<bool> m_giveUp{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    // Guarded by m_mutex.
    bool m_finished = false;
    std::optional<Playback::Start> m_start;
};
