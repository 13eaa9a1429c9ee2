#pragma once

// Measures of sound, for the tests and the benchmarks alike: samples as the mixer renders them
// or as a sink's monitor records them (float, channels interleaved). How loud, at which
// frequency, how strongly one frequency sounds, how sharp the sharpest bend is (a cut shows as
// one), and how much is left once the tones that should sound are fitted and taken away.
// Plain functions on samples: no Qt, no device, no thread of their own.

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace soundmeasure {

constexpr int kStereo = 2;

// One channel (0 left, 1 right) of interleaved stereo, from frame first on.
std::vector<float> channel(std::span<const float> stereo, int which, std::size_t first = 0);

double rms(std::span<const float> samples);
float peak(std::span<const float> samples);

// The frequency of a steady tone, from its upward crossings through a band around zero (so that
// codec noise near zero does not count as extra cycles); 0 when it crosses fewer than twice.
double frequency(std::span<const float> samples, int rate);

// How the samples are weighed before a frequency is measured in them. Rectangular is exact for a
// tone of a whole number of cycles; Hann keeps a tone at another frequency from leaking into the
// measure when the span holds a broken number of cycles (short slices of a recording).
enum class Window { Rectangular, Hann };

// The peak amplitude of the component at hz (Goertzel over the whole of samples): a sine of
// amplitude 0.5 at that frequency gives 0.5, silence 0.
double amplitudeAt(std::span<const float> samples, double hz, int rate, Window window = Window::Rectangular);

// The sharpest bend: the largest |x[n-1] - 2 x[n] + x[n+1]| of any channel over frames
// [from, to), and the frame where it is (the first, should several be as sharp). A steady sine of
// amplitude A and frequency f stays below A (2 sin(pi f / rate))^2; a cut to silence reaches about
// the level it cut from.
struct Bend
{
    double size = 0;
    std::size_t frame = 0;
};
Bend sharpestBend(std::span<const float> samples, int channels, std::size_t from = 0,
                  std::size_t to = std::numeric_limits<std::size_t>::max());

// The least-squares fit of a sine and a cosine at each of the frequencies, and a constant, to
// frames [first, first + count) of one channel. The phases count from frame 0 of samples, so the
// fit can be compared with the samples anywhere.
struct SineFit
{
    std::vector<double> hz;
    int rate = 0;
    std::vector<double> sinParts, cosParts;
    double constant = 0;

    // The fitted sound at frame n.
    double at(std::size_t n) const;
    // The amplitude of the k-th frequency's sine.
    double amplitude(std::size_t k = 0) const;
};
SineFit fitSines(std::span<const float> samples, const std::vector<double> &hz, int rate, std::size_t first,
                 std::size_t count);

// What is left of each channel of interleaved stereo once the fit of the frequencies over the whole
// of it is taken away, relative to the whole signal, in dB.
double residualDb(std::span<const float> stereo, const std::vector<double> &hz, int rate);

} // namespace soundmeasure
