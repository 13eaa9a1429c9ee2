#include "decoder.h"

#include "downmixmatrix.h"
#include "emcideviceerror.h"
#include "filenames.h"
#include "soundfile.h"
#include "usertext.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

namespace {

constexpr int kChannels = 2;
// Damaged packets skipped one after the other before the rest of the file is given up.
constexpr int kMaxErrorsInARow = 32;
// Only the start of a file is ever sought, so the demuxer's seek index may stay small however
// long the file is.
constexpr int kMaxIndexBytes = 32 * 1024;
// How much of a stream's first data FFmpeg looks into to tell what it really holds.
constexpr int kContentProbeBytes = 4096;
// About how many frames one conversion hands out at most. A decoded frame is converted a piece at
// a time, so what a header claims (a block of 64 K samples at a rate of 1 kHz is over three
// million frames at the output's rate) never sets how much is converted at once.
constexpr int kConvertFrames = 8192;
// Once open, a file's stamp is looked at after reads that fetched new bytes from it (they may be
// another file's), and besides at least this many times a second of sound: a file read whole
// cannot turn into noise, but its sound still ends soon after the file changes, as a longer one's
// does. Not after every read: on a share each look is a round trip or two, and the decoding
// thread would spend more time looking than reading.
constexpr int kStampChecksPerSecond = 4;

// The formats that hold their sound inside the one file, by FFmpeg's demuxer names: whichever of
// these the content shows is played, whatever the file's name says. Everything else is refused
// before its header is read, above all the formats that are lists of other files or addresses
// (concatenation lists, HLS and DASH playlists, image sequences): reading such a list would open
// files nobody pressed, and a FIFO among them would block the window for good.
constexpr const char *kSoundFormats =
    "wav,w64,mp3,asf,asf_o,xwma,ogg,mov,matroska,flac,aac,ac3,eac3,dts,dtshd,truehd,mlp,aiff,au,"
    "caf,ape,wv,tta,tak,mpc,mpc8,shn,amr,amrnb,amrwb,gsm,voc,ircam,nistsphere,sox,oma,qcp,loas,"
    "spdif,dsf,iff,wsaud,avi,flv,rm,mpeg,mpegts,libopenmpt,libgme";
// The formats that are lists of other files or addresses, named as such when refused.
constexpr const char *kListFormats = "concat,hls,dash,imf,webm_dash_manifest,image2,ffmetadata";
// Our own codes for a refused format, in FFmpeg's style of negative tags.
constexpr int kNotASoundFormat = -MKTAG('Z', 'N', 'S', 'F');
constexpr int kAListOfFiles = -MKTAG('Z', 'L', 'S', 'T');

QString quoted(const QString &path)
{
    return FileNames::quoted(path);
}

[[noreturn]] void fail(const QString &text)
{
    throw EMCIDeviceError(text);
}

bool hasCompleteAudioStream(const AVFormatContext *format)
{
    bool found = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *parameters = format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (parameters->codec_id == AV_CODEC_ID_NONE || parameters->sample_rate <= 0
            || parameters->ch_layout.nb_channels <= 0)
            return false;
        found = true;
    }
    return found;
}

} // namespace

Decoder::Decoder(const QString &path, int outputRate, const std::atomic<bool> *giveUp)
    : m_outputRate(outputRate), m_encodedPath(FileNames::encode(path).toStdString()), m_giveUp(giveUp)
{
    // One open and one look at the file (whose stamp is taken before its first byte is read: a
    // change while opening shows at the first block); a short file is read whole here.
    m_file = std::make_unique<SoundFile>(path, m_encodedPath, AVIOInterruptCB{&Decoder::stopRequested, this});
    m_stamp = m_file->stamp();
    m_fetchedAtCheck = m_file->bytesFetched();
    try {
        m_largeChunks = WavChunkView::largeChunksBeforeTheSound(m_file->context());
        const std::string url = "file:" + m_encodedPath;
        // First as a stream that is read from front to back: a demuxer then stops at the sound
        // instead of searching the rest of the file for more header parts, which for a WAV
        // padded with gigabytes of zeros takes minutes. Formats that must look at the end of
        // the file get a second try with seeking allowed. (A WAV's large chunks before its sound
        // are not read at all: see WavChunkView.)
        int result = openInput(url, true);
        const bool systemError = result == AVERROR(EACCES) || result == AVERROR(EPERM) || result == AVERROR(ENOENT)
            || result == AVERROR(EIO) || result == AVERROR(ENOMEM) || result == AVERROR(EMFILE)
            || result == AVERROR(ENFILE) || result == AVERROR_EXIT;
        const bool refused = result == kNotASoundFormat || result == kAListOfFiles;
        if (result < 0 && !systemError && !refused)
            result = m_file->restart() ? openInput(url, false) : AVERROR(ENOMEM);
        if (result < 0) {
            if (result == kAListOfFiles)
                fail(UserText::tr("%1 is a list of other files, not a sound file that can be played")
                         .arg(quoted(path)));
            if (result == kNotASoundFormat)
                fail(UserText::tr("%1 is not a sound file that can be played").arg(quoted(path)));
            if (result == AVERROR_EXIT)
                fail(UserText::tr("%1 is not a sound file that can be played: its first %2 MB hold no sound")
                         .arg(quoted(path), QString::number(kOpeningReadLimit / (1024 * 1024))));
            if (result == AVERROR(EACCES) || result == AVERROR(EPERM))
                fail(UserText::tr("The file %1 may not be read (%2)").arg(quoted(path), SoundFile::describeError(result)));
            if (result == AVERROR(ENOENT))
                fail(UserText::tr("The file %1 could not be found").arg(quoted(path)));
            if (systemError)
                fail(UserText::tr("The file %1 could not be opened: %2").arg(quoted(path), SoundFile::describeError(result)));
            // Everything else means FFmpeg found nothing it could read in the content.
            fail(UserText::tr("%1 is not a sound file that can be played").arg(quoted(path)));
        }

        // Most formats describe their sound in the header; only when one does not is it worth
        // reading ahead to find out.
        if (!hasCompleteAudioStream(m_format) && avformat_find_stream_info(m_format, nullptr) < 0)
            fail(UserText::tr("%1 is not a sound file that can be played").arg(quoted(path)));

        // A 16-bit WAV may really carry MP3 or surround data, so FFmpeg looks into its first
        // packets before handing out the first; by default 32 of them, which costs several ms
        // before the first sound. The first packet tells just as well.
        m_format->probesize = kContentProbeBytes;

        const AVCodec *codec = nullptr;
        result = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (result == AVERROR_DECODER_NOT_FOUND) {
            QString kind = UserText::tr("unknown");
            for (unsigned i = 0; i < m_format->nb_streams; ++i) {
                if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                    kind = QString::fromUtf8(avcodec_get_name(m_format->streams[i]->codecpar->codec_id));
                    break;
                }
            }
            fail(UserText::tr("The sound in %1 is stored in a form (%2) that cannot be played")
                     .arg(quoted(path), kind));
        }
        if (result < 0)
            fail(UserText::tr("%1 is not a sound file that can be played").arg(quoted(path)));
        m_stream = result;
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            if (int(i) != m_stream)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        }

        const AVStream *stream = m_format->streams[m_stream];
        // Whatever the header claims must be something an output can play, before anything is
        // set up for it.
        const int rate = stream->codecpar->sample_rate;
        if (rate < kMinSampleRate || rate > kMaxSampleRate)
            fail(UserText::tr("The sound in %1 has a sample rate (%2 Hz) that no sound card plays")
                     .arg(quoted(path))
                     .arg(rate));
        const int channels = stream->codecpar->ch_layout.nb_channels;
        if (channels > kMaxChannels)
            fail(UserText::tr("The sound in %1 has %2 channels, more than can be played (at most %3)")
                     .arg(quoted(path))
                     .arg(channels)
                     .arg(kMaxChannels));
        // Tags are not shown anywhere; a WAV's text chunks can be megabytes.
        av_dict_free(&m_format->metadata);

        m_codec = avcodec_alloc_context3(codec);
        if (!m_codec)
            fail(UserText::tr("There is not enough memory to open %1").arg(quoted(path)));
        result = avcodec_parameters_to_context(m_codec, stream->codecpar);
        if (result >= 0) {
            m_codec->pkt_timebase = stream->time_base;
            m_codec->thread_count = 1;
            result = avcodec_open2(m_codec, codec, nullptr);
        }
        if (result < 0)
            fail(UserText::tr("The sound in %1 could not be decoded: %2")
                     .arg(quoted(path), SoundFile::describeError(result)));

        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_packet || !m_frame)
            fail(UserText::tr("There is not enough memory to open %1").arg(quoted(path)));
    } catch (...) {
        release();
        throw;
    }
}

Decoder::~Decoder()
{
    release();
}

int Decoder::stopRequested(void *decoder)
{
    const auto *self = static_cast<Decoder *>(decoder);
    if (self->m_interrupted.load(std::memory_order_relaxed))
        return 1;
    const std::atomic<bool> *giveUp = self->m_giveUp.load(std::memory_order_relaxed);
    if (giveUp && giveUp->load(std::memory_order_relaxed))
        return 1;
    return self->searchedTooFar() ? 1 : 0;
}

// Counts what was read, not how far: a seek over a large chunk costs nothing.
bool Decoder::searchedTooFar() const noexcept
{
    return m_opening.load(std::memory_order_relaxed) && m_file && m_file->context()
        && m_file->context()->bytes_read > kOpeningReadLimit;
}

void Decoder::endOpening() noexcept
{
    m_giveUp.store(nullptr, std::memory_order_relaxed);
    m_opening.store(false, std::memory_order_relaxed);
}

void Decoder::interrupt() noexcept
{
    m_interrupted.store(true, std::memory_order_relaxed);
}

// Opens the demuxer on the file from its start; on failure leaves no demuxer and returns FFmpeg's
// code.
int Decoder::openInput(const std::string &url, bool frontToBack)
{
    const AVIOInterruptCB interrupt{&Decoder::stopRequested, this};
    int result = 0;
    m_io = m_file->context();
    if (!m_largeChunks.empty()) {
        m_view = std::make_unique<WavChunkView>(m_io, m_largeChunks);
        m_io = m_view->context();
    }

    m_format = m_io ? avformat_alloc_context() : nullptr;
    if (!m_format) {
        closeFile();
        return AVERROR(ENOMEM);
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->interrupt_callback = interrupt;
    m_format->max_index_size = kMaxIndexBytes;
    av_opt_set(m_format, "protocol_whitelist", "file", 0);
    // Only the pressed file is read: a format that asks for another file or address is refused.
    m_format->opaque = this;
    m_format->io_open = &Decoder::refuseOtherFile;
    m_format->format_whitelist = av_strdup(kSoundFormats);

    const int seekable = m_io->seekable;
    if (frontToBack)
        m_io->seekable = 0;
    // The content decides the format; it must be one that holds its sound itself.
    const AVInputFormat *format = nullptr;
    result = av_probe_input_buffer2(m_io, &format, url.c_str(), nullptr, 0, 0);
    if (result >= 0 && av_match_list(format->name, kSoundFormats, ',') <= 0)
        result = av_match_list(format->name, kListFormats, ',') > 0 ? kAListOfFiles : kNotASoundFormat;
    if (result >= 0) {
        result = avformat_open_input(&m_format, url.c_str(), format, nullptr);
        if (result < 0 && m_wantedOtherFile)
            result = kAListOfFiles;
    } else {
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    m_io->seekable = seekable;
    if (result < 0) // m_format is freed; the view is ours to close
        closeFile();
    return result;
}

void Decoder::closeFile() noexcept
{
    m_io = nullptr;
    m_view.reset();
}

int Decoder::refuseOtherFile(AVFormatContext *format, AVIOContext **, const char *, int, AVDictionary **)
{
    static_cast<Decoder *>(format->opaque)->m_wantedOtherFile = true;
    return AVERROR(EPERM);
}

void Decoder::release() noexcept
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_resampler);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    closeFile();
    m_file.reset();
}

int Decoder::read(float *out, int maxFrames)
{
    if (m_fileChanged)
        return 0;
    int done = 0;
    while (done < maxFrames) {
        if (m_pendingFrames == 0 && !decodeMore())
            break;
        const int count = std::min(m_pendingFrames, maxFrames - done);
        std::memcpy(out + std::size_t(done) * kChannels,
                    m_pending.data() + std::size_t(m_pendingOffset) * kChannels,
                    sizeof(float) * kChannels * count);
        m_pendingOffset += count;
        m_pendingFrames -= count;
        done += count;
    }
    // After decoding, not before: whatever FFmpeg read of new bytes was read after the change,
    // so the stamp taken now shows it.
    m_framesSinceCheck += done;
    if (isStampCheckDue() && !checkFileUnchanged())
        return 0;
    return done;
}

bool Decoder::isStampCheckDue() const noexcept
{
    if (m_file->bytesFetched() != m_fetchedAtCheck)
        return true;
    // What was opened is decoded from what was read then, at its stamp, until the first sound.
    return !m_opening.load(std::memory_order_relaxed) && m_framesSinceCheck >= m_outputRate / kStampChecksPerSecond;
}

bool Decoder::checkFileUnchanged() noexcept
{
    m_framesSinceCheck = 0;
    m_fetchedAtCheck = m_file ? m_file->bytesFetched() : 0;
    if (!m_fileChanged && FileStamp::of(m_encodedPath) != m_stamp) {
        m_fileChanged = true;
        m_stage = Stage::Done;
        m_pendingFrames = 0;
        m_pendingOffset = 0;
    }
    return !m_fileChanged;
}

bool Decoder::rewind()
{
    if (!checkFileUnchanged())
        return false;
    const AVStream *stream = m_format->streams[m_stream];
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int result = avformat_seek_file(m_format, m_stream, INT64_MIN, start, start, 0);
    if (result < 0)
        result = av_seek_frame(m_format, m_stream, start, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        return false;
    avcodec_flush_buffers(m_codec);
    av_frame_unref(m_frame);
    m_frameOffset = 0;
    swr_free(&m_resampler);
    m_stage = Stage::Reading;
    m_errorsInARow = 0;
    m_damaged = false;
    m_pendingFrames = 0;
    m_pendingOffset = 0;
    return true;
}

// Fills m_pending with the next converted frames; false when the sound is over.
bool Decoder::decodeMore()
{
    while (m_stage != Stage::Done) {
        if (m_frameOffset < m_frame->nb_samples) {
            // The decoded frame's next piece.
            const bool converted = convert(m_frame);
            if (!converted || m_frameOffset >= m_frame->nb_samples)
                av_frame_unref(m_frame);
            if (!converted)
                break;
            if (m_pendingFrames > 0)
                return true;
            continue;
        }
        int result = avcodec_receive_frame(m_codec, m_frame);
        if (result >= 0) {
            m_errorsInARow = 0;
            m_frameOffset = 0;
            continue;
        }
        if (result == AVERROR_EOF) {
            // The decoder is empty; what the resampler still holds is the sound's last bit.
            m_stage = Stage::Done;
            return m_resampler && convert(nullptr) && m_pendingFrames > 0;
        }
        if (result != AVERROR(EAGAIN)) {
            m_damaged = true;
            if (++m_errorsInARow > kMaxErrorsInARow)
                break;
            continue;
        }
        if (m_stage == Stage::Draining)
            break;

        result = av_read_frame(m_format, m_packet);
        if (result < 0) {
            // The end of the file, or a read error: play out what the decoder holds.
            if (result != AVERROR_EOF)
                m_damaged = true;
            avcodec_send_packet(m_codec, nullptr);
            m_stage = Stage::Draining;
            continue;
        }
        if (m_packet->stream_index == m_stream) {
            result = avcodec_send_packet(m_codec, m_packet);
            if (result < 0 && result != AVERROR(EAGAIN)) {
                m_damaged = true;
                if (++m_errorsInARow > kMaxErrorsInARow) {
                    av_packet_unref(m_packet);
                    break;
                }
            }
        }
        av_packet_unref(m_packet);
    }
    // Given up before the end of the stream.
    m_stage = Stage::Done;
    m_damaged = true;
    return false;
}

bool Decoder::endedCleanly() const noexcept
{
    return m_stage == Stage::Done && !m_damaged;
}

bool Decoder::setUpResampler(const AVFrame *frame)
{
    swr_free(&m_resampler);
    // A stream may change its rate or channels part-way; the new ones face the same limits as
    // the header's.
    if (frame->sample_rate < kMinSampleRate || frame->sample_rate > kMaxSampleRate
        || frame->ch_layout.nb_channels <= 0 || frame->ch_layout.nb_channels > kMaxChannels)
        return false;
    AVChannelLayout in{};
    // Channels without names get the usual layout for their count where there is one (5.1 for
    // six); counts with none stay unnamed, which the downmix takes in WAV speaker order.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return false;
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    int result = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_FLT, m_outputRate, &in,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    if (result >= 0 && in.nb_channels == 1) {
        // A mono sound plays at full level on both sides, as it would on one speaker.
        const double bothSides[kChannels] = {1.0, 1.0};
        result = swr_set_matrix(m_resampler, bothSides, 1);
    } else if (result >= 0 && in.nb_channels > kChannels) {
        const DownmixMatrix downmix(in);
        result = swr_set_matrix(m_resampler, downmix.data(), downmix.inputChannels());
    }
    av_channel_layout_uninit(&in);
    if (result >= 0)
        result = swr_init(m_resampler);
    if (result < 0) {
        swr_free(&m_resampler);
        return false;
    }
    m_inRate = frame->sample_rate;
    m_inFormat = frame->format;
    m_inChannels = frame->ch_layout.nb_channels;
    m_inChannelOrder = frame->ch_layout.order;
    m_inChannelMask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    return true;
}

// Converts the next piece of a decoded frame, from m_frameOffset on (or, with nullptr, what the
// resampler still holds) into m_pending, which is empty when this is called.
bool Decoder::convert(const AVFrame *frame)
{
    if (frame) {
        const unsigned long long mask =
            frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
        const bool sameInput = m_resampler && frame->sample_rate == m_inRate && frame->format == m_inFormat
            && frame->ch_layout.nb_channels == m_inChannels && frame->ch_layout.order == m_inChannelOrder
            && mask == m_inChannelMask;
        if (!sameInput && !setUpResampler(frame))
            return false;
    }
    int inFrames = 0;
    std::array<const uint8_t *, kMaxChannels> in{};
    if (frame) {
        const auto piece = std::max<long long>(1, (long long)kConvertFrames * frame->sample_rate / m_outputRate);
        inFrames = int(std::min<long long>(piece, frame->nb_samples - m_frameOffset));
        // setUpResampler() made sure of the channel count.
        const auto format = AVSampleFormat(frame->format);
        const bool planar = av_sample_fmt_is_planar(format);
        const int channels = frame->ch_layout.nb_channels;
        const std::size_t step = std::size_t(av_get_bytes_per_sample(format)) * (planar ? 1 : channels);
        for (int plane = 0; plane < (planar ? channels : 1); ++plane)
            in[plane] = frame->extended_data[plane] + step * std::size_t(m_frameOffset);
        m_frameOffset += inFrames;
    }
    const int capacity = swr_get_out_samples(m_resampler, inFrames);
    if (capacity <= 0) {
        m_pendingFrames = 0;
        return capacity == 0;
    }
    if (m_pending.size() < std::size_t(capacity) * kChannels)
        m_pending.resize(std::size_t(capacity) * kChannels);
    auto *out = reinterpret_cast<uint8_t *>(m_pending.data());
    const int converted = swr_convert(m_resampler, &out, capacity, frame ? in.data() : nullptr, inFrames);
    if (converted < 0)
        return false;
    // A damaged float file may hold NaN or infinite samples (and a resampler spreads them to
    // their neighbours). Left in, one would survive the mixer's limiter and spoil the sum of all
    // sounds; here they become silence, on the decoding thread rather than the audio one.
    for (float &sample : std::span(m_pending.data(), std::size_t(converted) * kChannels)) {
        if (!std::isfinite(sample))
            sample = 0.0f;
    }
    m_pendingFrames = converted;
    m_pendingOffset = 0;
    return true;
}
