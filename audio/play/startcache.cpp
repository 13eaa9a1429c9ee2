#include "startcache.h"

#include "filenames.h"
#include "filestamp.h"
#include "mixer.h"

#include <algorithm>
#include <utility>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// The opening thread runs a little behind ordinary work: a press, the window and the sounds that
// play come first. It still gets its few milliseconds of work done in the time a pointer rests.
constexpr int kNiceness = 5;

void lowerThisThreadsPriority()
{
#ifdef __linux__
    // On Linux a thread's niceness is its own.
    setpriority(PRIO_PROCESS, id_t(gettid()), kNiceness);
#endif
}

} // namespace

StartCache::StartCache(Mixer &mixer) : m_mixer(mixer), m_state(std::make_shared<State>()) {}

StartCache::~StartCache()
{
    bool busy = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        giveUpBusyLocked(*m_state);
        m_state->wanted.clear();
        m_state->toClose.splice(m_state->toClose.end(), m_state->ready);
        busy = m_state->busy != nullptr || !m_state->toClose.empty() || m_state->closing;
    }
    m_state->wake.notify_all();
    if (!m_thread.joinable())
        return;
    // Waiting, it only has to wake and end; opening or closing a file, it may wait on storage for
    // good.
    if (busy)
        m_thread.detach();
    else
        m_thread.join();
}

void StartCache::openAhead(const QString &path)
{
    if (path.isEmpty())
        return;
    State &state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        state.recheckPath = path;
        state.recheckSince = std::chrono::steady_clock::now();
        // A start on its way is not asked for again, unless it was given up: then it will not be
        // kept, and the file is opened once more.
        if ((state.busy && state.busy->path() == path && !state.busy->isGivenUp()) || isReadyLocked(state, path))
            return;
        std::erase(state.asked, path);
        state.asked.push_front(path);
        if (state.asked.size() > std::size_t(kMaxStarts))
            state.asked.resize(std::size_t(kMaxStarts));
        std::erase_if(state.wanted, [&](const Wanted &wanted) { return wanted.path == path; });
        state.wanted.push_front({path, m_mixer.sampleRate(), m_mixer.queuedFrames()});
        // Only the latest few are worth opening: the pointer has moved on from the others.
        if (state.wanted.size() > std::size_t(kMaxStarts))
            state.wanted.resize(std::size_t(kMaxStarts));
        if (!m_thread.joinable())
            m_thread = std::thread(&StartCache::run, m_state);
    }
    state.wake.notify_one();
}

std::shared_ptr<AheadOpen> StartCache::take(const QString &path)
{
    std::optional<Playback::Start> found;
    {
        State &state = *m_state;
        std::lock_guard lock(state.mutex);
        // Not begun yet: the press opens it itself, once.
        std::erase_if(state.wanted, [&](const Wanted &wanted) { return wanted.path == path; });
        if (state.busy && state.busy->path() == path && !state.busy->isGivenUp() && !state.busyAdopted) {
            // Half opened: the press has its sound soonest from this opening.
            if (state.busy->sampleRate() == m_mixer.sampleRate()) {
                state.busyAdopted = true;
                std::erase(state.asked, path);
                return state.busy;
            }
            state.busy->giveUp(); // of no use to anyone
        }
        const auto start = std::find_if(state.ready.begin(), state.ready.end(),
                                        [&](const Playback::Start &ready) { return ready.path == path; });
        if (start == state.ready.end())
            return nullptr;
        if (start->sampleRate != m_mixer.sampleRate()) {
            state.toClose.splice(state.toClose.end(), state.ready, start);
            state.wake.notify_one();
            return nullptr;
        }
        found = std::move(*start);
        state.ready.erase(start);
    }
    return std::make_shared<AheadOpen>(std::move(*found));
}

void StartCache::clear()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->wanted.clear();
        m_state->asked.clear();
        giveUpBusyLocked(*m_state);
        m_state->toClose.splice(m_state->toClose.end(), m_state->ready);
    }
    m_state->wake.notify_all();
}

bool StartCache::isReady(const QString &path)
{
    std::lock_guard lock(m_state->mutex);
    return isReadyLocked(*m_state, path);
}

bool StartCache::isIdle()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->wanted.empty() && !m_state->busy && m_state->toClose.empty() && !m_state->closing;
}

bool StartCache::isOpening(const QString &path)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->busy && m_state->busy->path() == path;
}

void StartCache::giveUpBusyLocked(State &state)
{
    if (state.busy && !state.busyAdopted)
        state.busy->giveUp();
}

std::optional<std::chrono::steady_clock::time_point> StartCache::recheckDueLocked(const State &state)
{
    if (state.recheckPath.isEmpty() || std::chrono::steady_clock::now() - state.recheckSince > kRecheckFor)
        return std::nullopt;
    const auto start = std::find_if(state.ready.begin(), state.ready.end(),
                                    [&](const Playback::Start &ready) { return ready.path == state.recheckPath; });
    if (start == state.ready.end())
        return std::nullopt;
    return start->checkedAt + kRecheckInterval;
}

void StartCache::recheck(State &state, std::unique_lock<std::mutex> &lock)
{
    const QString path = state.recheckPath;
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    const FileStamp now = FileStamp::of(FileNames::encode(path).toStdString());
    const auto took = std::chrono::steady_clock::now() - began;
    lock.lock();
    const auto start = std::find_if(state.ready.begin(), state.ready.end(),
                                    [&](const Playback::Start &ready) { return ready.path == path; });
    if (start == state.ready.end())
        return; // taken or let go of meanwhile
    if (start->decoder->wasOpenedAs(now)) {
        start->checkedAt = began;
        start->checkTook = took;
    } else {
        state.toClose.splice(state.toClose.end(), state.ready, start);
    }
}

bool StartCache::isReadyLocked(const State &state, const QString &path)
{
    return std::any_of(state.ready.begin(), state.ready.end(), [&](const Playback::Start &ready) { return ready.path == path; });
}

std::list<Playback::Start> StartCache::trimLocked(State &state)
{
    std::list<Playback::Start> gone;
    for (auto start = state.ready.begin(); start != state.ready.end();) {
        const auto next = std::next(start);
        if (std::find(state.asked.begin(), state.asked.end(), start->path) == state.asked.end())
            gone.splice(gone.end(), state.ready, start);
        start = next;
    }
    return gone;
}

void StartCache::run(std::shared_ptr<State> shared) noexcept
{
    lowerThisThreadsPriority();
    State &state = *shared;
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (!state.toClose.empty()) {
            // Freed without the lock: closing a file may wait on its storage.
            std::list<Playback::Start> gone;
            gone.swap(state.toClose);
            state.closing = true;
            lock.unlock();
            gone.clear();
            lock.lock();
            state.closing = false;
            continue;
        }
        if (state.stop)
            break;
        if (state.wanted.empty()) {
            const auto somethingToDo = [&] { return state.stop || !state.wanted.empty() || !state.toClose.empty(); };
            const auto due = recheckDueLocked(state);
            if (!due)
                state.wake.wait(lock, somethingToDo);
            else if (std::chrono::steady_clock::now() < *due)
                state.wake.wait_until(lock, *due, somethingToDo);
            else
                recheck(state, lock);
            continue;
        }
        const Wanted wanted = state.wanted.front();
        state.wanted.pop_front();
        const auto busy = std::make_shared<AheadOpen>(wanted.path, wanted.sampleRate);
        state.busy = busy;
        state.busyAdopted = false;
        lock.unlock();

        std::optional<Playback::Start> start;
        try {
            start = Playback::openStart(wanted.path, wanted.sampleRate, wanted.queuedFrames, busy->giveUpFlag());
        } catch (...) {
            // Whatever is wrong with the file, its press finds out again and says so.
        }

        std::list<Playback::Start> gone;
        lock.lock();
        state.busy.reset();
        const bool adopted = std::exchange(state.busyAdopted, false);
        if (adopted) {
            // The press that adopted it takes it from here (or lets it go, given up).
            state.closing = true;
            lock.unlock();
            busy->finish(std::move(start));
            start.reset();
            lock.lock();
            state.closing = false;
            continue;
        }
        // Given up on the way, a start may be cut short: it is not kept.
        if (start && !busy->isGivenUp() && !state.stop) {
            state.ready.push_front(std::move(*start));
            gone = trimLocked(state);
            if (wanted.path == state.recheckPath)
                state.recheckSince = std::chrono::steady_clock::now();
        }
        // What is let go of is freed without the lock, so that a press never waits for it.
        state.closing = true;
        lock.unlock();
        gone.clear();
        start.reset();
        lock.lock();
        state.closing = false;
    }
}
