#pragma once

// WAV files for tests, one writer for all of them: the sound a test makes (16-bit PCM or 32-bit
// float, any number of channels), and the raw pieces (little-endian fields, chunks, the RIFF
// header) for files built by hand, deliberately odd or broken ones among them:
//
//     wavfile::riff(wavfile::formatChunk(wavfile::Encoding::Pcm, 2, 1, 16) + wavfile::chunk("data", data))

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace wavfile {

// Fields as WAV stores them: little-endian.
inline QByteArray le16(quint16 v)
{
    const char bytes[2] = {char(v & 0xff), char(v >> 8)};
    return QByteArray(bytes, 2);
}

inline QByteArray le32(quint32 v)
{
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    return QByteArray(bytes, 4);
}

// One chunk: its four-letter id, the size of its body, its body.
inline QByteArray chunk(const char (&id)[5], const QByteArray &body)
{
    return QByteArray(id, 4) + le32(quint32(body.size())) + body;
}

// The sample encodings of the format chunk's first field.
enum class Encoding : quint16 { Pcm = 1, Float = 3, Extensible = 0xFFFE };

// A "fmt " chunk whose fields agree with each other. The extensible form carries a speaker
// mask and PCM as its sub-format.
inline QByteArray formatChunk(Encoding encoding, int channels, quint32 rate, int bits, quint32 speakerMask = 0)
{
    const int block = channels * bits / 8;
    QByteArray fields = le16(quint16(encoding)) + le16(quint16(channels)) + le32(rate)
                        + le32(quint32(quint64(rate) * block)) + le16(quint16(block)) + le16(quint16(bits));
    if (encoding == Encoding::Extensible)
        fields += le16(22) + le16(quint16(bits)) + le32(speakerMask)
                  + QByteArray::fromHex("0100000000001000800000aa00389b71");
    return chunk("fmt ", fields);
}

// A whole file: "RIFF", the size of the rest, "WAVE", and chunks.
inline QByteArray riff(const QByteArray &chunks)
{
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// Writes bytes as the whole of the file at path; whether all of them were written.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A WAV of 16-bit PCM samples, channels interleaved.
inline bool writePcm16(const QString &path, const std::vector<qint16> &samples, int channels, int rate)
{
    QByteArray data;
    data.reserve(qsizetype(samples.size() * 2));
    for (qint16 s : samples)
        data += le16(quint16(s));
    return writeFile(path, riff(formatChunk(Encoding::Pcm, channels, quint32(rate), 16) + chunk("data", data)));
}

// A WAV of 32-bit float samples, channels interleaved.
inline bool writeFloat(const QString &path, const std::vector<float> &samples, int channels, int rate)
{
    QByteArray data;
    data.reserve(qsizetype(samples.size() * 4));
    for (float s : samples) {
        quint32 bits;
        static_assert(sizeof bits == sizeof s);
        std::memcpy(&bits, &s, sizeof s);
        data += le32(bits);
    }
    return writeFile(path, riff(formatChunk(Encoding::Float, channels, quint32(rate), 32) + chunk("data", data)));
}

// A 16-bit sample of value in [-1, 1] (1.0 is full scale).
inline qint16 pcm16(double value)
{
    return qint16(std::lround(value * 32767));
}

// A 16-bit mono PCM WAV holding a sine of the given frequency and peak amplitude (1.0 is full
// scale).
inline bool writeTone(const QString &path, double frequency, double seconds, double amplitude, int rate = 44100)
{
    std::vector<qint16> samples(std::size_t(seconds * rate));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = pcm16(amplitude * std::sin(2 * std::numbers::pi * frequency * double(n) / rate));
    return writePcm16(path, samples, 1, rate);
}

} // namespace wavfile
