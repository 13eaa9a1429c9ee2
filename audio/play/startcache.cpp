#include "startcache.h"

#include "mixer.h"

#include <algorithm>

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

StartCache::StartCache(Mixer &mixer) : m_mixer(mixer) {}

StartCache::~StartCache()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_giveUp = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StartCache::prepare(const QString &path)
{
    if (path.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_busyPath == path || isReadyLocked(path))
            return;
        std::erase_if(m_wanted, [&](const Wanted &wanted) { return wanted.path == path; });
        m_wanted.push_front({path, m_mixer.sampleRate(), m_mixer.queuedFrames()});
        // Only the latest few are worth opening: the pointer has moved on from the others.
        if (m_wanted.size() > std::size_t(kMaxStarts))
            m_wanted.resize(std::size_t(kMaxStarts));
        if (!m_thread.joinable())
            m_thread = std::thread(&StartCache::run, this);
    }
    m_wake.notify_one();
}

std::optional<Playback::Start> StartCache::take(const QString &path)
{
    std::optional<Playback::Start> found;
    {
        std::lock_guard lock(m_mutex);
        // The same file half opened would only take time from the press that opens it now.
        if (m_busyPath == path)
            m_giveUp = true;
        const auto start = std::find_if(m_ready.begin(), m_ready.end(),
                                        [&](const Playback::Start &ready) { return ready.path == path; });
        if (start == m_ready.end())
            return std::nullopt;
        found = std::move(*start);
        m_ready.erase(start);
    }
    // Opened a while ago: the file may have been rewritten, replaced or removed since. Then the
    // press opens it as it is now, and says so if it no longer plays.
    if (found->sampleRate != m_mixer.sampleRate() || !found->decoder->isFileUnchanged())
        return std::nullopt;
    return found;
}

void StartCache::clear()
{
    std::list<Playback::Start> gone;
    {
        std::lock_guard lock(m_mutex);
        m_wanted.clear();
        m_giveUp = true;
        gone.swap(m_ready);
    }
}

bool StartCache::isReady(const QString &path)
{
    std::lock_guard lock(m_mutex);
    return isReadyLocked(path);
}

bool StartCache::isIdle()
{
    std::lock_guard lock(m_mutex);
    return m_wanted.empty() && m_busyPath.isEmpty();
}

bool StartCache::isReadyLocked(const QString &path) const
{
    return std::any_of(m_ready.begin(), m_ready.end(), [&](const Playback::Start &ready) { return ready.path == path; });
}

std::list<Playback::Start> StartCache::trimLocked()
{
    std::list<Playback::Start> gone;
    while (m_ready.size() > std::size_t(kMaxStarts)) {
        gone.splice(gone.begin(), m_ready, std::prev(m_ready.end()));
    }
    return gone;
}

void StartCache::run() noexcept
{
    lowerThisThreadsPriority();
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_wanted.empty()) {
            m_wake.wait(lock, [this] { return m_stop || !m_wanted.empty(); });
            continue;
        }
        const Wanted wanted = m_wanted.front();
        m_wanted.pop_front();
        m_busyPath = wanted.path;
        m_giveUp = false;
        lock.unlock();

        std::optional<Playback::Start> start;
        try {
            start = Playback::prepare(wanted.path, wanted.sampleRate, wanted.queuedFrames, &m_giveUp);
        } catch (...) {
            // Whatever is wrong with the file, its press finds out again and says so.
        }

        std::list<Playback::Start> gone;
        lock.lock();
        m_busyPath.clear();
        // Given up on the way, a start may be cut short: it is not kept.
        if (start && !m_giveUp && !m_stop) {
            m_ready.push_front(std::move(*start));
            gone = trimLocked();
        }
        // What is let go of is freed without the lock, so that a press never waits for it.
        lock.unlock();
        gone.clear();
        start.reset();
        lock.lock();
    }
}
