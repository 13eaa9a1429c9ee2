#include "soundfile.h"

#include "emcideviceerror.h"
#include "filenames.h"
#include "usertext.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// FFmpeg's reads through a short file's memory: its usual buffer, nothing is gained by more.
constexpr int kMemoryBufferBytes = 32 * 1024;

std::atomic<int> g_filesOpened{0};

[[noreturn]] void fail(const QString &text)
{
    throw EMCIDeviceError(text);
}

// What the name is, told by looking at it (a stat): for a file that could not be opened, so that
// a missing file, a folder, a FIFO or a device is named as such.
void checkIsPlainFile(const QString &path, const std::string &encodedPath)
{
    namespace fs = std::filesystem;
    if (path.isEmpty())
        fail(UserText::tr("No sound file was chosen"));
    const fs::path file(encodedPath);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found)
        fail(UserText::tr("The file %1 could not be found").arg(FileNames::quoted(path)));
    if (error)
        fail(UserText::tr("The file %1 could not be opened: %2")
                 .arg(FileNames::quoted(path), QString::fromStdString(error.message())));
    if (fs::is_directory(status))
        fail(UserText::tr("%1 is a folder, not a sound file").arg(FileNames::quoted(path)));
    if (!fs::is_regular_file(status))
        fail(UserText::tr("%1 is not an ordinary file and cannot be played").arg(FileNames::quoted(path)));
    const auto size = fs::file_size(file, error);
    if (!error && size == 0)
        fail(UserText::tr("The file %1 is empty").arg(FileNames::quoted(path)));
}

} // namespace

SoundFile::SoundFile(const QString &path, const std::string &encodedPath, const AVIOInterruptCB &interrupt)
    : m_interrupt(interrupt.callback), m_interruptOpaque(interrupt.opaque)
{
    if (path.isEmpty())
        fail(UserText::tr("No sound file was chosen"));
    // Not blocking: a FIFO under a sound file's name opens at once, and is refused below.
    m_fd = ::open(encodedPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        const int code = AVERROR(errno);
        checkIsPlainFile(path, encodedPath); // names what the name is, when that is why
        if (code == AVERROR(EACCES) || code == AVERROR(EPERM))
            fail(UserText::tr("The file %1 may not be read (%2)").arg(FileNames::quoted(path), SoundFile::describeError(code)));
        if (code == AVERROR(ENOENT))
            fail(UserText::tr("The file %1 could not be found").arg(FileNames::quoted(path)));
        fail(UserText::tr("The file %1 could not be opened: %2").arg(FileNames::quoted(path), SoundFile::describeError(code)));
    }
    ++g_filesOpened;
    try {
        struct stat status = {};
        if (::fstat(m_fd, &status) != 0)
            fail(UserText::tr("The file %1 could not be opened: %2").arg(FileNames::quoted(path), SoundFile::describeError(AVERROR(errno))));
        if (S_ISDIR(status.st_mode))
            fail(UserText::tr("%1 is a folder, not a sound file").arg(FileNames::quoted(path)));
        if (!S_ISREG(status.st_mode))
            fail(UserText::tr("%1 is not an ordinary file and cannot be played").arg(FileNames::quoted(path)));
        if (status.st_size == 0)
            fail(UserText::tr("The file %1 is empty").arg(FileNames::quoted(path)));
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        m_stamp = FileStamp::of(status);
        m_size = status.st_size;
        if (m_size <= kWholeFileBytes)
            readWhole();
        if (!restart())
            fail(UserText::tr("There is not enough memory to open %1").arg(FileNames::quoted(path)));
    } catch (...) {
        freeContext();
        if (m_fd >= 0)
            ::close(m_fd);
        throw;
    }
}

SoundFile::~SoundFile()
{
    freeContext();
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SoundFile::describeError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0 || text[0] == '\0')
        return UserText::tr("Unknown error code");
    return QString::fromUtf8(text);
}

void SoundFile::silenceLibraryLog()
{
    av_log_set_level(AV_LOG_QUIET);
}

int SoundFile::filesOpened() noexcept
{
    return g_filesOpened.load();
}

// Reads the short file whole and lets go of it: everything from here on comes from memory. Its
// pieces are read side by side, one thread each: a network file system sends a read as requests
// of 128 KB, one after the other, each a round trip; pieces read at once cost one between them.
// A read error or a file cut short since it was looked at ends what there is; FFmpeg meets the
// error where the bytes end.
void SoundFile::readWhole()
{
    m_bytes.resize(std::size_t(m_size));
    const std::size_t pieces = (m_bytes.size() + kReadPieceBytes - 1) / kReadPieceBytes;
    std::vector<std::size_t> got(pieces, 0);
    std::vector<int> errors(pieces, 0);
    const auto readPiece = [&](std::size_t piece) {
        const std::size_t from = piece * kReadPieceBytes;
        const std::size_t length = std::min<std::size_t>(kReadPieceBytes, m_bytes.size() - from);
        while (got[piece] < length && !stopRequested()) {
            const ssize_t count = ::pread(m_fd, m_bytes.data() + from + got[piece], length - got[piece], off_t(from + got[piece]));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                errors[piece] = AVERROR(errno);
            if (count <= 0)
                break;
            got[piece] += std::size_t(count);
        }
    };
    std::vector<std::thread> readers;
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        try {
            readers.emplace_back(readPiece, piece);
        } catch (...) {
            readPiece(piece); // no thread to be had: read here
        }
    }
    readPiece(0);
    for (std::thread &reader : readers)
        reader.join();
    // What there is: up to the first piece that came short.
    std::size_t done = 0;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        done += got[piece];
        m_readError = errors[piece];
        if (got[piece] < std::min<std::size_t>(kReadPieceBytes, m_bytes.size() - piece * kReadPieceBytes))
            break;
    }
    m_bytes.resize(done);
    m_size = std::int64_t(done);
    m_fetched = m_size;
    ::close(m_fd);
    m_fd = -1;
}

AVIOContext *SoundFile::restart()
{
    freeContext();
    m_position = 0;
    if (m_fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) != 0)
        return nullptr;
    const int size = isInMemory() ? kMemoryBufferBytes : kStreamBufferBytes;
    auto *buffer = static_cast<unsigned char *>(av_malloc(std::size_t(size)));
    if (!buffer)
        return nullptr;
    m_context = avio_alloc_context(buffer, size, 0, this, &SoundFile::readPacket, nullptr, &SoundFile::seek);
    if (!m_context) {
        av_free(buffer);
        return nullptr;
    }
    m_context->seekable = AVIO_SEEKABLE_NORMAL;
    return m_context;
}

void SoundFile::freeContext() noexcept
{
    if (m_context)
        av_freep(&m_context->buffer);
    avio_context_free(&m_context);
}

bool SoundFile::stopRequested() const
{
    return m_interrupt && m_interrupt(m_interruptOpaque) != 0;
}

int SoundFile::readPacket(void *opaque, std::uint8_t *buffer, int size)
{
    auto *self = static_cast<SoundFile *>(opaque);
    if (self->stopRequested())
        return AVERROR_EXIT;
    if (self->isInMemory()) {
        const std::int64_t left = self->m_size - self->m_position;
        if (left <= 0)
            return self->m_readError != 0 ? self->m_readError : AVERROR_EOF;
        const int count = int(std::min<std::int64_t>(size, left));
        std::memcpy(buffer, self->m_bytes.data() + self->m_position, std::size_t(count));
        self->m_position += count;
        return count;
    }
    for (;;) {
        const ssize_t count = ::read(self->m_fd, buffer, std::size_t(size));
        if (count < 0 && errno == EINTR && !self->stopRequested())
            continue;
        if (count < 0)
            return AVERROR(errno);
        if (count == 0)
            return AVERROR_EOF;
        self->m_position += count;
        self->m_fetched += count;
        return int(count);
    }
}

std::int64_t SoundFile::seek(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<SoundFile *>(opaque);
    whence &= ~AVSEEK_FORCE;
    // The size as the file had it when opened: asking again would cost a round trip, and a file
    // whose size changed since ends its sound anyway (see Decoder::fileChanged()).
    if (whence == AVSEEK_SIZE)
        return self->m_size;
    if (whence == SEEK_CUR)
        offset += self->m_position;
    else if (whence == SEEK_END)
        offset += self->m_size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (offset < 0)
        return AVERROR(EINVAL);
    if (!self->isInMemory() && ::lseek(self->m_fd, offset, SEEK_SET) < 0)
        return AVERROR(errno);
    self->m_position = offset;
    return offset;
}
