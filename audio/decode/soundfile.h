#pragma once

#include "filestamp.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVIOContext;
struct AVIOInterruptCB;

// A sound file as the decoder reads it, opened with as few calls to its storage as can be: one
// open, one look at what it is (fstat), and large reads. On a network share every call costs a
// round trip, tens of milliseconds; FFmpeg's own file reading makes a call for every 32 KB and
// looks at the file's size more than once, which made a short MP3 cost twenty round trips.
//
// A short file is read whole when it is opened, in one read, and decoded from memory; a longer
// one is read through a large buffer, so that its memory stays bounded whatever its length.
//
// Used from one thread at a time, as the decoder is.
class SoundFile
{
public:
    // Files up to this size are short: read whole. A read of 1 MB costs a few round trips where
    // the kernel reads ahead (sshfs, rclone), and it holds six seconds of CD-quality WAV, or a
    // minute of MP3 or WMA: the sounds a board mostly plays. Four sounds playing and four opened
    // ahead keep 8 MB of them at most.
    static constexpr std::int64_t kWholeFileBytes = 1024 * 1024;
    // What a longer file is read through: one read of it every second and a half of CD-quality
    // WAV, every quarter minute of MP3.
    static constexpr int kStreamBufferBytes = 256 * 1024;
    // A short file is read in pieces of this size side by side (see readWhole()): the size of the
    // requests a FUSE share splits a read into, one round trip each. Measured on a share 40 ms
    // away (bench_share, read directly): a 353 KB WAV sounded 253 ms after the click in pieces
    // of 256 KB, 214 ms in pieces of 128 KB.
    static constexpr std::size_t kReadPieceBytes = 128 * 1024;

    // Opens the file at path (encodedPath: its name in the file system's encoding) and, when it
    // is short, reads it. Throws EMCIDeviceError with the text for the user when it is no
    // ordinary file, is empty, cannot be found or may not be read. interrupt is asked before
    // every read: once it says stop, reading ends (FFmpeg sees AVERROR_EXIT).
    SoundFile(const QString &path, const std::string &encodedPath, const AVIOInterruptCB &interrupt);
    ~SoundFile();
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    // What FFmpeg reads from, at the start of the file. restart() gives a fresh one there (the
    // one before is freed): for a second try at opening.
    AVIOContext *context() const noexcept { return m_context; }
    AVIOContext *restart();

    // The file as it was when opened, from the open file itself.
    const FileStamp &stamp() const noexcept { return m_stamp; }
    bool isInMemory() const noexcept { return m_fd < 0; }
    // Bytes read from the storage so far: grows while a long file is read.
    std::int64_t bytesFetched() const noexcept { return m_fetched; }

    // FFmpeg's own description of an error code (English: FFmpeg has no translations).
    static QString describeError(int code);
    // Keeps FFmpeg from writing its own messages to the terminal, for the whole process.
    static void silenceLibraryLog();

    // For tests: files opened so far by this process.
    static int filesOpened() noexcept;

private:
    static int readPacket(void *file, std::uint8_t *buffer, int size);
    static std::int64_t seek(void *file, std::int64_t offset, int whence);
    bool stopRequested() const;
    void readWhole();
    void freeContext() noexcept;

    int m_fd = -1;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
    std::int64_t m_fetched = 0;
    // A short file's bytes; and the error that cut its read short, if one did (0: none).
    std::vector<std::uint8_t> m_bytes;
    int m_readError = 0;
    FileStamp m_stamp;
    int (*m_interrupt)(void *) = nullptr;
    void *m_interruptOpaque = nullptr;
    AVIOContext *m_context = nullptr;
};
