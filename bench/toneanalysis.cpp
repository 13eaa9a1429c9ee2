/*
 * Measures interleaved stereo audio in two independent ways: the sharpest bend between
 * neighbouring samples, and the energy left over once steady tones are fitted. The fit is least
 * squares through the normal equations: one sweep over a channel accumulates them, solve() turns
 * them into coefficients, and a second sweep with the same basis sums what the fit misses. Nothing
 * is kept between calls.
 */
#include "toneanalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ToneAnalysis {

namespace {

constexpr int kChannels = 2;

// Solves a x = b for a small dense system, by Gaussian elimination with partial pivoting.
std::vector<double> solve(std::vector<double> a, std::vector<double> b)
{
    // Both arguments are copies because elimination overwrites them; a is row-major, n by n.
    const std::size_t n = b.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t pivot = i;
        for (std::size_t r = i + 1; r < n; ++r) {
            if (std::fabs(a[r * n + i]) > std::fabs(a[pivot * n + i]))
                pivot = r;
        }
        for (std::size_t c = 0; c < n; ++c)
            std::swap(a[i * n + c], a[pivot * n + c]);
        std::swap(b[i], b[pivot]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double factor = a[r * n + i] / a[i * n + i];
            // Columns left of i are already zero in both rows, so the subtraction starts at i.
            for (std::size_t c = i; c < n; ++c)
                a[r * n + c] -= factor * a[i * n + c];
            b[r] -= factor * b[i];
        }
    }
    std::vector<double> x(n);
    // Back substitution from the last row up, so each x[c] with c > i is known. The test before
    // the decrement lets the unsigned i reach 0 without wrapping.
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

double largestSecondDifference(const std::vector<float> &stereo, std::size_t from, std::size_t to)
{
    to = std::min(to, stereo.size() / kChannels);
    double largest = 0;
    // Each step needs both neighbours: from 0 to 4 visits frames 1 and 2. With from above 0, frame
    // from - 1 is read too.
    for (std::size_t n = std::max<std::size_t>(from, 1); n + 1 < to; ++n) {
        for (int c = 0; c < kChannels; ++c) {
            const double d = double(stereo[(n - 1) * kChannels + c]) - 2.0 * stereo[n * kChannels + c]
                + double(stereo[(n + 1) * kChannels + c]);
            largest = std::max(largest, std::fabs(d));
        }
    }
    return largest;
}

double residualDb(const std::vector<float> &stereo, const std::vector<double> &hz, int rate)
{
    const std::size_t frames = stereo.size() / kChannels;
    // Two frequencies give 5 unknowns. The frequencies must be distinct and non-zero, or basis
    // columns coincide or vanish and the system has no single solution.
    const std::size_t size = 2 * hz.size() + 1;
    std::vector<double> basis(size);
    double residual = 0, signal = 0;
    for (int c = 0; c < kChannels; ++c) {
        std::vector<double> normal(size * size), projected(size);
        for (std::size_t n = 0; n < frames; ++n) {
            basisAt(n, hz, rate, basis);
            const double x = stereo[n * kChannels + c];
            for (std::size_t i = 0; i < size; ++i) {
                projected[i] += basis[i] * x;
                for (std::size_t j = 0; j < size; ++j)
                    normal[i * size + j] += basis[i] * basis[j];
            }
        }
        const std::vector<double> fit = solve(normal, projected);
        for (std::size_t n = 0; n < frames; ++n) {
            basisAt(n, hz, rate, basis);
            double fitted = 0;
            for (std::size_t i = 0; i < size; ++i)
                fitted += fit[i] * basis[i];
            const double x = stereo[n * kChannels + c];
            residual += (x - fitted) * (x - fitted);
            signal += x * x;
        }
    }
    // Both sums are energies, hence 10 and not 20: a residual of a thousandth of the signal gives
    // -30 dB. The floor keeps the logarithm finite for a perfect fit, and silence gives 0.
    return signal > 0 ? 10 * std::log10(std::max(residual, 1e-30) / signal) : 0;
}

} // namespace ToneAnalysis
