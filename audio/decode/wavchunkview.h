#pragma once

#include <cstdint>
#include <vector>

struct AVIOContext;

// A WAV file as FFmpeg is given it: with the large chunks before its sound left out. A WAV may
// carry chunks of any size ahead of its format and sound (cue lists, text, room left for later
// edits). FFmpeg reads a LIST of text into memory whole, and reading past any of them from front
// to back costs as long as reading the chunk; none of them is needed to play the sound. The view
// reads through the opened file and steps over them, so FFmpeg never sees them.
class WavChunkView
{
public:
    struct Range
    {
        std::int64_t start;
        std::int64_t length;
    };

    // Chunks at least this large are left out.
    static constexpr std::int64_t kLargeChunkBytes = 1024 * 1024;

    // The large chunks before the sound of the WAV that file reads, in file order; none for a
    // file that is not a WAV, or has no such chunk. Reads only the chunks' headers, and leaves
    // file at its start.
    static std::vector<Range> largeChunksBeforeTheSound(AVIOContext *file);

    // Reads through file (which stays the caller's), leaving out ranges.
    WavChunkView(AVIOContext *file, std::vector<Range> ranges);
    ~WavChunkView();
    WavChunkView(const WavChunkView &) = delete;
    WavChunkView &operator=(const WavChunkView &) = delete;

    // What FFmpeg reads from; null when there was no memory for it.
    AVIOContext *context() const noexcept { return m_context; }

private:
    static int read(void *view, std::uint8_t *buffer, int size);
    static std::int64_t seek(void *view, std::int64_t offset, int whence);

    AVIOContext *m_file;
    std::vector<Range> m_ranges;
    std::int64_t m_leftOut = 0;
    // Where the next read starts, counted in the view.
    std::int64_t m_position = 0;
    AVIOContext *m_context = nullptr;
};
