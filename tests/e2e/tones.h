#pragma once

// Measuring how strongly a frequency sounds in recorded samples, for the end-to-end tests (they
// write their tones with tests/support/wavfile.h).

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace tones {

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
