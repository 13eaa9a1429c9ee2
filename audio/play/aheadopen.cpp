#include "aheadopen.h"

#include "filenames.h"
#include "filestamp.h"

AheadOpen::AheadOpen(QString path, int sampleRate)
    : m_path(std::move(path)), m_encodedPath(FileNames::encode(m_path).toStdString()), m_sampleRate(sampleRate)
{
}

AheadOpen::AheadOpen(Playback::Start start) : AheadOpen(start.path, start.sampleRate)
{
    m_finished = true;
    m_start = std::move(start);
}

void AheadOpen::giveUp() noexcept
{
    {
        const std::lock_guard lock(m_mutex);
        m_giveUp = true;
    }
    m_done.notify_all();
}

void AheadOpen::finish(std::optional<Playback::Start> start) noexcept
{
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        // Given up, no press takes it: it is closed here, on the opening thread, not wherever
        // this is let go of last.
        if (!m_giveUp.load())
            m_start = std::move(start);
    }
    m_done.notify_all();
}

std::optional<Playback::Start> AheadOpen::takeIfUnchanged()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished && m_start && !m_giveUp.load() && m_start->checkTook >= kCheapCheck
            && std::chrono::steady_clock::now() - m_start->checkedAt <= kCheckTrustedFor) {
            std::optional<Playback::Start> start;
            start.swap(m_start);
            return start;
        }
    }
    // After the press, and side by side with the opening: the file as it is now, which the start
    // must have been opened from. A file changed after its opening looked at it differs.
    const FileStamp now = FileStamp::of(m_encodedPath);
    std::optional<Playback::Start> start;
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_finished || m_giveUp.load(); });
        start.swap(m_start);
    }
    if (m_giveUp.load()) {
        start.reset(); // closed here, on the press's thread
        return std::nullopt;
    }
    if (start && !start->decoder->wasOpenedAs(now))
        start.reset(); // freed here, on the press's thread
    return start;
}
