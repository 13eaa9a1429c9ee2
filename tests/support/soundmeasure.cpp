/*
 * Computes levels, frequencies and deviations from plain sample arrays, keeping no state between
 * calls. The fitting path builds normal equations from the sine and cosine basis, solves them by
 * elimination, and rebuilds the sound from the solution. The residual measure runs that fit on
 * both channels and compares what is left with the whole signal.
 */
#include "soundmeasure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace soundmeasure {

namespace {

// Solves a x = b for a small dense system, by Gaussian elimination with partial pivoting.
std::vector<double> solve(std::vector<double> a, std::vector<double> b)
{
    const std::size_t n = b.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t pivot = i;
        for (std::size_t r = i + 1; r < n; ++r) {
            // Taking the largest entry in the column as pivot keeps each elimination factor at 1
            // or below in size, which limits rounding errors.
            if (std::fabs(a[r * n + i]) > std::fabs(a[pivot * n + i]))
                pivot = r;
        }
        for (std::size_t c = 0; c < n; ++c)
            std::swap(a[i * n + c], a[pivot * n + c]);
        std::swap(b[i], b[pivot]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double factor = a[r * n + i] / a[i * n + i];
            for (std::size_t c = i; c < n; ++c)
                a[r * n + c] -= factor * a[i * n + c];
            b[r] -= factor * b[i];
        }
    }
    std::vector<double> x(n);
    // Back substitution runs from the last unknown up, as each row needs the ones after it. The
    // decrement sits in the condition because an unsigned i could never fall below zero.
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t c = i + 1; c < n; ++c)
            sum -= a[i * n + c] * x[c];
        x[i] = sum / a[i * n + i];
    }
    return x;
}

// The fit's basis at frame n: sin and cos of each frequency, then 1.
void basisAt(std::size_t n, const std::vector<double> &hz, int rate, std::vector<double> &basis)
{
    for (std::size_t k = 0; k < hz.size(); ++k) {
        const double phase = 2 * std::numbers::pi * hz[k] * double(n) / rate;
        basis[2 * k] = std::sin(phase);
        basis[2 * k + 1] = std::cos(phase);
    }
    basis.back() = 1;
}

} // namespace

std::vector<float> channel(std::span<const float> stereo, int which, std::size_t first)
{
    std::vector<float> out;
    // Offsets count samples, not frames: first = 10 with which = 1 starts at index 21, then steps
    // by 2.
    for (std::size_t i = first * kStereo + std::size_t(which); i < stereo.size(); i += kStereo)
        out.push_back(stereo[i]);
    return out;
}

double rms(std::span<const float> samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

float peak(std::span<const float> samples)
{
    float top = 0;
    for (float s : samples)
        top = std::max(top, std::fabs(s));
    return top;
}

double frequency(std::span<const float> samples, int rate)
{
    const float band = 0.05f;
    int crossings = 0;
    int first = -1, last = -1;
    bool low = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A crossing counts only after the signal has been below -0.05; values inside the band
        // change nothing, so jitter around zero adds no cycles. A tone that stays within the band
        // gives 0.
        if (samples[i] < -band) {
            low = true;
        } else if (low && samples[i] > band) {
            low = false;
            if (first < 0)
                first = int(i);
            else
                ++crossings;
            last = int(i);
        }
    }
    if (crossings == 0)
        return 0;
    // The first crossing only opens the span, so crossings counts whole cycles between first and
    // last. Crossings at frames 100, 148 and 196 make 2 cycles in 96 frames: 1000 Hz at a rate of
    // 48000.
    return crossings * double(rate) / (last - first);
}

double amplitudeAt(std::span<const float> samples, double hz, int rate, Window window)
{
    if (samples.empty())
        return 0;
    const std::size_t n = samples.size();
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, weights = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double weight = window == Window::Hann
            ? 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1))
            : 1.0;
        weights += weight;
        // The Goertzel recurrence: two past values are enough to gather one frequency's component
        // in a single pass, without a sine or cosine per sample for that frequency.
        const double s0 = weight * samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A sine of amplitude A yields a magnitude of about A times half the summed weights, hence the
    // 2 and the division; this also makes up for what the Hann window takes away. Rounding can
    // push the power slightly below zero, so it is clamped before the root.
    return 2 * std::sqrt(std::max(power, 0.0)) / weights;
}

Bend sharpestBend(std::span<const float> samples, int channels, std::size_t from, std::size_t to)
{
    const auto c = std::size_t(channels);
    to = std::min(to, samples.size() / c);
    Bend sharpest;
    // Each bend needs a neighbour on both sides, so frame 0 and the last frame before the end are
    // never centres. Writing n + 1 < to avoids the unsigned wrap that to - 1 would give for an
    // empty span.
    for (std::size_t n = std::max<std::size_t>(from, 1); n + 1 < to; ++n) {
        for (std::size_t k = 0; k < c; ++k) {
            const double bend = std::fabs(double(samples[(n - 1) * c + k]) - 2.0 * samples[n * c + k]
                                          + double(samples[(n + 1) * c + k]));
            // Strictly greater, so the earliest of equally sharp bends is kept.
            if (bend > sharpest.size)
                sharpest = {bend, n};
        }
    }
    return sharpest;
}

double SineFit::at(std::size_t n) const
{
    double sum = constant;
    for (std::size_t k = 0; k < hz.size(); ++k) {
        const double phase = 2 * std::numbers::pi * hz[k] * double(n) / rate;
        sum += sinParts[k] * std::sin(phase) + cosParts[k] * std::cos(phase);
    }
    return sum;
}

double SineFit::amplitude(std::size_t k) const
{
    // A sine part and a cosine part of one frequency add up to a single shifted sine: parts 0.3
    // and 0.4 give amplitude 0.5.
    return std::hypot(sinParts[k], cosParts[k]);
}

SineFit fitSines(std::span<const float> samples, const std::vector<double> &hz, int rate, std::size_t first,
                 std::size_t count)
{
    // Two unknowns per frequency and one for the constant: two frequencies make a 5 by 5 system.
    const std::size_t size = 2 * hz.size() + 1;
    std::vector<double> basis(size), normal(size * size), projected(size);
    const std::size_t end = std::min(samples.size(), first + count);
    for (std::size_t n = first; n < end; ++n) {
        basisAt(n, hz, rate, basis);
        const double x = samples[n];
        for (std::size_t i = 0; i < size; ++i) {
            // Only the sums of products are kept, so the system's size depends on the number of
            // frequencies and not on the length of the recording.
            projected[i] += basis[i] * x;
            for (std::size_t j = 0; j < size; ++j)
                normal[i * size + j] += basis[i] * basis[j];
        }
    }
    const std::vector<double> solution = solve(normal, projected);
    SineFit fit{hz, rate, {}, {}, solution.back()};
    // The solution follows the order basisAt() lays down: sine, cosine for each frequency, the
    // constant last.
    for (std::size_t k = 0; k < hz.size(); ++k) {
        fit.sinParts.push_back(solution[2 * k]);
        fit.cosParts.push_back(solution[2 * k + 1]);
    }
    return fit;
}

double residualDb(std::span<const float> stereo, const std::vector<double> &hz, int rate)
{
    double residual = 0, signal = 0;
    for (int c = 0; c < kStereo; ++c) {
        const std::vector<float> x = channel(stereo, c);
        const SineFit fit = fitSines(x, hz, rate, 0, x.size());
        for (std::size_t n = 0; n < x.size(); ++n) {
            const double left = x[n] - fit.at(n);
            residual += left * left;
            signal += double(x[n]) * x[n];
        }
    }
    // Both channels share one ratio, so a quiet channel weighs little. A residual of a hundredth
    // of the signal's energy gives -20 dB; the floor of 1e-30 keeps the logarithm finite for a
    // perfect fit, and silence gives 0.
    return signal > 0 ? 10 * std::log10(std::max(residual, 1e-30) / signal) : 0;
}

} // namespace soundmeasure
