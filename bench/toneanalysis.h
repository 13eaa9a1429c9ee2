#pragma once

// Measures on recorded or computed interleaved stereo float audio: how sharp its sharpest corner
// is, and how much of it is not the steady tones it should be.

#include <vector>

namespace ToneAnalysis {

// The largest |x[n-1] - 2 x[n] + x[n+1]| of either channel over frames [from, to): a steady sine
// of amplitude A and frequency f stays below A (2 sin(pi f / rate))^2, a cut to silence reaches
// about the level it cut from.
double largestSecondDifference(const std::vector<float> &stereo, std::size_t from, std::size_t to);

// What is left of each channel after removing the least-squares fit of a sine and a cosine at
// each of the given frequencies (and a constant), relative to the whole signal, in dB.
double residualDb(const std::vector<float> &stereo, const std::vector<double> &hz, int rate);

} // namespace ToneAnalysis
