#pragma once

#include "filestamp.h"
#include "soundfile.h"
#include "wavchunkview.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVDictionary;
struct AVIOContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// Reads one sound file with FFmpeg and delivers it as interleaved stereo float frames at the
// rate it was asked for. The format is taken from the file's content, not from its name.
//
// Used from one thread at a time (the player's side guards it); never from the audio callback.
class Decoder
{
public:
    // Opens the file, ready to deliver its first frame. Throws EMCIDeviceError with a text for
    // the user when the file cannot be played. While opening (until endOpening()), giveUp set
    // from any thread makes FFmpeg's reads stop soon, as interrupt() does: a file opened ahead of
    // a press that may never come is let go of at once.
    Decoder(const QString &path, int outputRate, const std::atomic<bool> *giveUp = nullptr);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Writes up to maxFrames frames into out and returns how many. 0 means the sound is over:
    // its end, damage that cannot be read past, or a change of the file (see fileChanged()).
    int read(float *out, int maxFrames);

    // True once read() found the file changed since it was opened (rewritten in place, cut
    // short, replaced by another under its name). What FFmpeg reads from then on would be the
    // new bytes taken for the old format, which is noise: so each read() looks at the file's
    // stamp after decoding and, at a change, drops what it decoded and ends the sound. Frames it
    // handed out before were read before the change. rewind() refuses a changed file; opening
    // it anew reads it as it now is.
    bool fileChanged() const noexcept { return m_fileChanged; }
    // Looks at the file's stamp now (one stat()): false once it changed since it was opened, or
    // is gone. A file opened ahead of a press is looked at again at the press.
    bool isFileUnchanged() noexcept { return checkFileUnchanged(); }
    // Whether the file was opened as now is the one stamped (taken with FileStamp::of(path)
    // after whatever it must not predate): the same question without a look of its own.
    bool wasOpenedAs(const FileStamp &now) const noexcept { return !m_fileChanged && now == m_stamp; }

    // After read() has returned 0: true when the sound simply ended (the stream's end, with no
    // damage met on the way), false when damage or a read error stopped it. A file whose
    // header is sound but that holds no samples ends cleanly at once.
    bool endedCleanly() const noexcept;

    // Goes back to the start of the sound; false when the file does not allow it.
    bool rewind();

    // May be called from any thread: makes a read() or rewind() that is busy in FFmpeg return
    // soon, and every later one end the sound. For closing without waiting for a slow file.
    void interrupt() noexcept;
    // While opening, the decoder reads at most the first kOpeningReadLimit bytes of the file
    // looking for sound; a file with none there (gigabytes of zeros behind a sound-file name)
    // is given up instead of freezing the press. The player ends this once it has its first
    // block of sound.
    static constexpr long long kOpeningReadLimit = 64LL * 1024 * 1024;
    void endOpening() noexcept;

    // Sample rates outside these are refused: sound cards play from 8 kHz to 384 kHz, a few to
    // 768 kHz, and nothing records below 1 kHz. Beyond them the resampler's work grows with the
    // ratio (a header claiming 1.35 GHz has it build a filter of over a gigabyte for a minute),
    // and the sound would be noise or inaudible anyway.
    static constexpr int kMinSampleRate = 1000;
    static constexpr int kMaxSampleRate = 768000;
    // The most channels the resampler mixes into stereo.
    static constexpr int kMaxChannels = 64;

private:
    static int stopRequested(void *decoder);
    static int refuseOtherFile(AVFormatContext *format, AVIOContext **io, const char *url, int flags,
                               AVDictionary **options);
    bool searchedTooFar() const noexcept;
    bool checkFileUnchanged() noexcept;
    bool isStampCheckDue() const noexcept;
    int openInput(const std::string &url, bool frontToBack);
    void closeFile() noexcept;
    bool decodeMore();
    bool convert(const AVFrame *frame);
    bool setUpResampler(const AVFrame *frame);
    void release() noexcept;

    // What the demuxer reads: the file itself, or a view of it without its large chunks.
    std::unique_ptr<SoundFile> m_file;
    AVIOContext *m_io = nullptr;
    std::vector<WavChunkView::Range> m_largeChunks;
    std::unique_ptr<WavChunkView> m_view;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_resampler = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_stream = -1;
    int m_outputRate;

    // The file as it was when opening began, by its name in the file system's encoding.
    std::string m_encodedPath;
    FileStamp m_stamp;
    bool m_fileChanged = false;
    // Since the stamp was last looked at: frames handed out, and where the file's reading was.
    int m_framesSinceCheck = 0;
    std::int64_t m_fetchedAtCheck = 0;

    // What the resampler was set up for.
    int m_inRate = 0;
    int m_inFormat = -1;
    int m_inChannels = 0;
    int m_inChannelOrder = -1;
    unsigned long long m_inChannelMask = 0;

    // How much of m_frame, the decoded frame being converted, is converted already.
    int m_frameOffset = 0;

    enum class Stage { Reading, Draining, Done };
    Stage m_stage = Stage::Reading;
    int m_errorsInARow = 0;
    bool m_damaged = false;

    // Converted frames not handed out yet.
    std::vector<float> m_pending;
    int m_pendingFrames = 0;
    int m_pendingOffset = 0;

    // A format asked to open another file or address (and was refused).
    bool m_wantedOtherFile = false;

    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_opening{true};
    // Whoever opens the file ahead of a press may give it up; only while opening.
    std::atomic<const std::atomic<bool> *> m_giveUp{nullptr};
};
