#pragma once

// Small helpers the end-to-end tests share: writing a sine tone as a WAV file, and measuring how
// strongly a frequency sounds in recorded samples.

#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace tones {

// Writes a 16-bit mono PCM WAV file holding a sine of the given frequency and peak amplitude
// (1.0 is full scale).
inline bool writeToneWav(const QString &path, double frequency, double seconds, double amplitude,
                         int rate = 44100)
{
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const uint32_t dataBytes = frames * 2;
    QByteArray bytes;
    bytes.reserve(44 + int(dataBytes));
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](uint16_t v) { bytes.append(char(v & 0xff)); bytes.append(char(v >> 8)); };
    bytes.append("RIFF");
    u32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    bytes.append("data");
    u32(dataBytes);
    for (uint32_t n = 0; n < frames; ++n) {
        const double s = amplitude * std::sin(2 * std::numbers::pi * frequency * n / rate);
        u16(uint16_t(int16_t(std::lround(s * 32767))));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The peak amplitude of the sine at frequency in samples (Goertzel over a Hann window):
// a full-scale sine gives 1.0, a sine of peak 0.25 gives 0.25, silence 0.
inline double toneLevel(std::span<const float> samples, int rate, double frequency)
{
    if (samples.empty())
        return 0;
    const size_t n = samples.size();
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        windowSum += hann;
        const double s0 = hann * samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / windowSum;
}

} // namespace tones
