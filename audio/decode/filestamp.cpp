/*
 * Condenses a stat() result into a stamp compared by value, keeping times in nanoseconds so that
 * changes within one second still show.
 */
#include "filestamp.h"

#include <sys/stat.h>

namespace {

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

FileStamp FileStamp::of(const std::string &path) noexcept
{
    struct stat status = {};
    // The empty stamp's size of -1 keeps it from equalling a regular file's.
    if (::stat(path.c_str(), &status) != 0)
        return FileStamp();
    return of(status);
}

FileStamp FileStamp::of(const struct stat &status) noexcept
{
    FileStamp stamp;
    stamp.m_device = status.st_dev;
    stamp.m_inode = status.st_ino;
    stamp.m_size = status.st_size;
    stamp.m_modifiedNs = nanoseconds(status.st_mtim);
    stamp.m_changedNs = nanoseconds(status.st_ctim);
    return stamp;
}
