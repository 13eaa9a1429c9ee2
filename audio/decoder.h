#pragma once

#include <QString>

#include <atomic>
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
    // the user when the file cannot be played.
    Decoder(const QString &path, int outputRate);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Writes up to maxFrames frames into out and returns how many. 0 means the sound is over:
    // its end, or damage that cannot be read past.
    int read(float *out, int maxFrames);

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

private:
    static int stopRequested(void *decoder);
    static int refuseOtherFile(AVFormatContext *format, AVIOContext **io, const char *url, int flags,
                               AVDictionary **options);
    bool searchedTooFar() const noexcept;
    int openInput(const std::string &url, bool frontToBack);
    bool decodeMore();
    bool convert(const AVFrame *frame);
    bool setUpResampler(const AVFrame *frame);
    void release() noexcept;

    AVIOContext *m_io = nullptr;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_resampler = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_stream = -1;
    int m_outputRate;

    // What the resampler was set up for.
    int m_inRate = 0;
    int m_inFormat = -1;
    int m_inChannels = 0;
    int m_inChannelOrder = -1;
    unsigned long long m_inChannelMask = 0;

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
};
