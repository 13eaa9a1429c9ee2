/*
 * Measures known tones in recorded stereo sound, mixed down to mono first. For steady sound,
 * listen() takes a fresh stretch and measures each frequency slice by slice, mismatch() holds the
 * levels against the two thresholds, and soundsExactly() repeats both until they agree. For short
 * sounds, burstLevels() fits all tones and the probe over sliding windows, and loudestBurst() and
 * silentFrom() read its table. Those two do not wait for frames themselves, so a range still being
 * recorded needs waitForFrames() first.
 */
#include "tonelistener.h"

#include "monitorrecorder.h"
#include "soundmeasure.h"
#include "soundserver.h"
#include "waitfor.h"

#include <QDeadlineTimer>
#include <QtDebug>

#include <algorithm>
#include <span>

namespace {

constexpr int kRate = SoundServer::kRate;
constexpr int kSliceMs = 50;
// Every so many fruitless listens, what was heard is logged, so that a test that times out
// tells why.
constexpr int kReportEvery = 10;
// Bursts: windows long enough to tell the tones apart by a fit, short enough that a burst of a
// few milliseconds fills a good part of one.
constexpr int kBurstWindowMs = 10;
// Half a window, so that a burst of up to 5 ms away from the range's end lies whole in at least
// one window.
constexpr int kBurstHopMs = 5;

std::vector<float> mono(const std::vector<float> &stereo)
{
    // Both channels as one, as the sink's monitor would give them in mono.
    std::vector<float> samples(stereo.size() / 2);
    // A tone in one channel only comes out at half its level: 0.5 on the left and 0 on the right
    // give 0.25.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
    return samples;
}

} // namespace

ToneListener::ToneListener(const MonitorRecorder &recorder, std::vector<double> frequencies, double amplitude,
                           double probe)
    : m_recorder(recorder), m_frequencies(std::move(frequencies)), m_amplitude(amplitude), m_probe(probe)
{
}

bool ToneListener::waitForFrames(qint64 endFrame) const
{
    // The wait may also end because the recording did, so the frame count decides the result.
    return testsupport::waitFor([&] { return m_recorder.hasRecorded(endFrame); }, kPatienceMs)
        && m_recorder.frames() >= endFrame;
}

std::map<double, ToneListener::Level> ToneListener::listen() const
{
    // What was recorded before now is the past.
    const qint64 from = m_recorder.frames();
    // 400 ms are 19200 frames, which make 8 slices of 2400. If the recording ends early, fewer
    // slices are measured, and with none the level is 0.
    const qint64 until = from + qint64(kRate) * kListenMs / 1000;
    (void)waitForFrames(until);
    const std::vector<float> samples = mono(m_recorder.samples(from, until));

    const size_t slice = size_t(kRate) * kSliceMs / 1000;
    std::map<double, Level> levels;
    for (double frequency : m_frequencies) {
        std::vector<double> perSlice;
        for (size_t start = 0; start + slice <= samples.size(); start += slice)
            perSlice.push_back(soundmeasure::amplitudeAt(std::span(samples).subspan(start, slice), frequency, kRate,
                                                          soundmeasure::Window::Hann));
        std::sort(perSlice.begin(), perSlice.end());
        if (perSlice.empty())
            perSlice.push_back(0);
        // Of 8 sorted slices this takes index 4, the upper of the two middle ones: a wanted tone
        // keeps its level with up to four slices spoilt, an unwanted one stays silent with up to
        // three clicks.
        levels[frequency] = {perSlice[perSlice.size() / 2], perSlice.back()};
    }
    return levels;
}

QString ToneListener::mismatch(const std::map<double, Level> &levels, const QList<double> &frequencies) const
{
    QString wrong;
    for (const auto &[frequency, level] : levels) {
        // Compared as exact doubles, and only frequencies in levels are judged: one the listener
        // was not built with is never reported as lacking.
        const bool wanted = frequencies.contains(frequency);
        // Levels between the thresholds are wrong either way: at amplitude 0.5, a level of 0.1 is
        // too weak for a wanted tone (0.25) and too loud for an unwanted one (0.05).
        if (wanted ? level.typical < sounding() : level.typical > silent())
            wrong += QStringLiteral(" %1 Hz at %2, at most %3 (%4);")
                         .arg(frequency)
                         .arg(level.typical, 0, 'f', 3)
                         .arg(level.loudest, 0, 'f', 3)
                         .arg(wanted ? "wanted" : "unwanted");
    }
    return wrong;
}

QString ToneListener::soundsExactly(const QList<double> &frequencies) const
{
    const QDeadlineTimer deadline(kPatienceMs);
    for (int attempt = 1;; ++attempt) {
        const QString wrong = mismatch(listen(), frequencies);
        if (wrong.isEmpty() || !m_recorder.isRecording())
            return wrong;
        // Tested only after a listen, so at least one takes place and the last may run past the
        // bound.
        if (deadline.hasExpired())
            return QString("%1 (still so after %2 s of listening)").arg(wrong).arg(kPatienceMs / 1000);
        if (attempt % kReportEvery == 0)
            qInfo("still waiting for the expected sound; heard:%s", qPrintable(wrong));
    }
}

std::vector<std::vector<double>> ToneListener::burstLevels(qint64 from, qint64 to) const
{
    const std::vector<float> samples = mono(m_recorder.samples(from, to));
    const size_t window = size_t(kRate) * kBurstWindowMs / 1000;
    const size_t hop = size_t(kRate) * kBurstHopMs / 1000;
    std::vector<double> fitted = m_frequencies;
    fitted.push_back(m_probe); // the last
    std::vector<std::vector<double>> levels;
    // Only full windows are fitted: 960 frames give three, starting at 0, 240 and 480, and fewer
    // than 480 frames give none.
    for (size_t start = 0; start + window <= samples.size(); start += hop) {
        const soundmeasure::SineFit fit = soundmeasure::fitSines(samples, fitted, kRate, start, window);
        std::vector<double> amplitudes;
        for (size_t k = 0; k < fitted.size(); ++k)
            amplitudes.push_back(fit.amplitude(k));
        levels.push_back(std::move(amplitudes));
    }
    return levels;
}

double ToneListener::loudestBurst(double frequency, qint64 from, qint64 to) const
{
    // The frequency must be the very value given to the constructor; its index there is also its
    // column in burstLevels().
    const size_t k = size_t(std::find(m_frequencies.begin(), m_frequencies.end(), frequency) - m_frequencies.begin());
    Q_ASSERT(k < m_frequencies.size());
    double loudest = 0;
    // A window at 0.04 counts beside a probe of 0.01 but not beside one of 0.03. If no window
    // qualifies, the result is 0.
    for (const std::vector<double> &window : burstLevels(from, to))
        if (window[k] > 2 * window.back())
            loudest = std::max(loudest, window[k]);
    return loudest;
}

qint64 ToneListener::silentFrom(double frequency, qint64 from, qint64 to) const
{
    const size_t k = size_t(std::find(m_frequencies.begin(), m_frequencies.end(), frequency) - m_frequencies.begin());
    Q_ASSERT(k < m_frequencies.size());
    const std::vector<std::vector<double>> levels = burstLevels(from, to);
    const qint64 hop = qint64(kRate) * kBurstHopMs / 1000;
    const qint64 window = qint64(kRate) * kBurstWindowMs / 1000;
    // Searching from the end finds the last window that still sounds, and the end of that window
    // is the answer: with from 0 and window 3, 3 * 240 + 480 = 1200. The tone may have stopped
    // earlier within that window, so the result leans late. Without any sounding window it is
    // from.
    for (size_t i = levels.size(); i-- > 0;)
        if (levels[i][k] > silent())
            return std::min(to, from + qint64(i) * hop + window);
    return from;
}
