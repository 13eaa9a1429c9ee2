#pragma once

// Small helpers the audio tests share: pulling a mixer faster than real time, and measuring
// what came out (level, frequency, the strength of one frequency).

#include "mixer.h"
#include "voice.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace soundcheck {

inline QString fixture(const QString &name)
{
    return QStringLiteral(ZIRVEL_FIXTURES_DIR "/") + name;
}

constexpr int kBlock = 256;

// Renders frames stereo frames. Before each block it gives the decoding threads time to queue
// it, as a real device's pace would; it waits at most a few seconds in all.
inline std::vector<float> pull(Mixer &mixer, int frames, int patienceMs = 5000)
{
    std::vector<float> out(std::size_t(frames) * 2);
    QElapsedTimer patience;
    patience.start();
    for (int done = 0; done < frames; done += kBlock) {
        while (!mixer.isBuffered(kBlock) && patience.elapsed() < patienceMs)
            QThread::usleep(200);
        const int count = std::min(kBlock, frames - done);
        mixer.pull(out.data() + std::size_t(done) * 2, count);
    }
    return out;
}

// Pulls past the fade-out of every sound just closed.
inline std::vector<float> pullFade(Mixer &mixer)
{
    return pull(mixer, Voice::kFadeFrames);
}

// One channel (0 left, 1 right) of interleaved stereo, from frame first on.
inline std::vector<float> channel(const std::vector<float> &stereo, int which, int first = 0)
{
    std::vector<float> out;
    for (std::size_t i = std::size_t(first) * 2 + which; i < stereo.size(); i += 2)
        out.push_back(stereo[i]);
    return out;
}

inline double rms(const std::vector<float> &samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

inline float peak(const std::vector<float> &samples)
{
    float top = 0;
    for (float s : samples)
        top = std::max(top, std::fabs(s));
    return top;
}

// Counts upward crossings through a band around zero, so that codec noise near zero does not
// count as extra cycles.
inline double frequency(const std::vector<float> &samples, int rate)
{
    const float band = 0.05f;
    int crossings = 0;
    int first = -1, last = -1;
    bool low = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] < -band)
            low = true;
        else if (low && samples[i] > band) {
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
    return crossings * double(rate) / (last - first);
}

// The amplitude of the component at hz (Goertzel over the whole of samples): 0.5 for a sine
// of amplitude 0.5 at that frequency.
inline double amplitudeAt(const std::vector<float> &samples, double hz, int rate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / samples.size();
}

} // namespace soundcheck
