#pragma once

#include <cstdint>
#include <string>

struct stat;

// What tells whether a file is still the one that was opened: where it lies on its disk (device
// and inode), its size, and its modification and change times. A file rewritten in place, cut
// short, or replaced under the same name by another has a different stamp from then on.
//
// Taking a stamp is one stat() of the name: cheap on a local disk, a round trip or two on a share.
class FileStamp
{
public:
    // The stamp of the file at path (in the file system's encoding) now. A file that cannot be
    // looked at (gone, no longer reachable) gets the empty stamp, which matches no real file.
    static FileStamp of(const std::string &path) noexcept;
    // The stamp of a file already looked at (stat() or fstat()).
    static FileStamp of(const struct stat &status) noexcept;

    bool operator==(const FileStamp &) const = default;

private:
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::int64_t m_size = -1;
    std::int64_t m_modifiedNs = 0;
    std::int64_t m_changedNs = 0;
};
