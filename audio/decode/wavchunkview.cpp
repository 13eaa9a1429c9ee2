/*
 * Finds oversized chunks ahead of a WAV's sound and presents the file to FFmpeg as if they were
 * absent. The scan yields ranges in file order, and the view's callbacks use them to translate
 * between view and file positions. Seeking only records a view position; the underlying file is
 * moved by the next read.
 */
#include "wavchunkview.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int kBufferBytes = 32 * 1024;
// A WAV has a handful of chunks before its sound; a file with more is not searched further.
constexpr int kMaxChunks = 1024;

// The cast to unsigned matters where char is signed: a byte of 0x80 or more would otherwise be
// sign-extended and set all the higher bits.
std::uint32_t le32(const char *bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[i]);
    return value;
}

} // namespace

std::vector<WavChunkView::Range> WavChunkView::largeChunksBeforeTheSound(AVIOContext *file)
{
    std::vector<Range> ranges;
    // A short read counts as failure, so a file that ends inside a header ends the scan.
    const auto readFully = [&](auto &bytes) {
        return avio_read(file, reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) == int(bytes.size());
    };
    std::array<char, 12> riff{};
    if (!readFully(riff) || std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        avio_seek(file, 0, SEEK_SET);
        return ranges;
    }
    std::int64_t position = 12;
    std::array<char, 8> header{};
    for (int chunk = 0; chunk < kMaxChunks && readFully(header); ++chunk) {
        if (std::memcmp(header.data(), "data", 4) == 0)
            break;
        const std::int64_t size = le32(header.data() + 4);
        // Chunks are padded to an even length: a size of 1048577 gives 8 + 1048577 + 1 = 1048586.
        // The 64-bit sum cannot wrap, even for a size near 4 GB.
        const std::int64_t length = 8 + size + (size & 1);
        // The format chunk is kept whatever its size, since the sound cannot be decoded without
        // it.
        if (size >= kLargeChunkBytes && std::memcmp(header.data(), "fmt ", 4) != 0)
            ranges.push_back({position, length});
        position += length;
        if (avio_seek(file, position, SEEK_SET) < 0)
            break;
    }
    avio_seek(file, 0, SEEK_SET);
    return ranges;
}

// The file is borrowed and must outlive the view.
WavChunkView::WavChunkView(AVIOContext *file, std::vector<Range> ranges) : m_file(file), m_ranges(std::move(ranges))
{
    for (const Range &range : m_ranges)
        m_leftOut += range.length;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferBytes));
    if (!buffer)
        return;
    m_context = avio_alloc_context(buffer, kBufferBytes, 0, this, &WavChunkView::read, nullptr, &WavChunkView::seek);
    if (!m_context) {
        av_free(buffer);
        return;
    }
    m_context->seekable = file->seekable;
}

WavChunkView::~WavChunkView()
{
    // The buffer is freed through the context because FFmpeg may have replaced the one allocated
    // here, and avio_context_free() does not free it.
    if (m_context)
        av_freep(&m_context->buffer);
    avio_context_free(&m_context);
}

int WavChunkView::read(void *view, std::uint8_t *buffer, int size)
{
    auto *self = static_cast<WavChunkView *>(view);
    // Where the view's position lies in the file, and how much may be read there before the next
    // range left out.
    std::int64_t position = self->m_position;
    std::int64_t untilLeftOut = size;
    // Each range at or before the position pushes it further on, which works only with ranges in
    // file order. With one range {36, 2000000}, view position 20 stays at 20 with 16 bytes
    // readable, while 36 becomes 2000036.
    for (const Range &range : self->m_ranges) {
        if (position < range.start) {
            untilLeftOut = range.start - position;
            break;
        }
        position += range.length;
    }
    // Sequential reads already stand at the right place and need no seek.
    if (avio_tell(self->m_file) != position) {
        const std::int64_t result = avio_seek(self->m_file, position, SEEK_SET);
        if (result < 0)
            return int(result);
    }
    const int count = avio_read(self->m_file, buffer, int(std::min<std::int64_t>(size, untilLeftOut)));
    if (count <= 0)
        return count == 0 ? AVERROR_EOF : count;
    self->m_position += count;
    return count;
}

std::int64_t WavChunkView::seek(void *view, std::int64_t offset, int whence)
{
    auto *self = static_cast<WavChunkView *>(view);
    whence &= ~AVSEEK_FORCE;
    // Sizes and end-relative offsets count in the view: a 5000000-byte file with 2000000 left out
    // reports 3000000.
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        const std::int64_t size = avio_size(self->m_file);
        if (size < 0)
            return size;
        if (whence == AVSEEK_SIZE)
            return size - self->m_leftOut;
        offset += size - self->m_leftOut;
    } else if (whence == SEEK_CUR) {
        offset += self->m_position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    self->m_position = offset;
    return offset;
}
