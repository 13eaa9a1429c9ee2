/*
 * Polls a monitor recording, scanning forward for the first loud sample when a sound is due and
 * testing the newest stretch again and again when one should die away.
 */
#include "onset.h"

#include "soundserver.h"
#include "waitfor.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

std::optional<Onset> waitForOnset(const MonitorRecorder &recorder, qint64 from, qint64 triggerNs)
{
    const qint64 deadline = triggerNs + 3'000'000'000;
    qint64 scanned = from;
    while (MonitorRecorder::nowNs() < deadline) {
        const std::vector<float> got = recorder.samples(scanned);
        // Samples are interleaved in pairs and the first of each pair is tested: index 10 is frame
        // scanned + 5.
        for (size_t i = 0; i + 1 < got.size(); i += 2) {
            if (std::fabs(got[i]) > kOnsetLevel) {
                const qint64 frame = scanned + qint64(i / 2);
                return Onset{double(recorder.arrivalNs(frame) - triggerNs) / 1e6, got[i]};
            }
        }
        // Moves past the frames already tested, so the next look starts at new ones.
        scanned += qint64(got.size() / 2);
        QThread::usleep(200);
    }
    return std::nullopt;
}

void waitForSilence(const MonitorRecorder &recorder, int silenceMs)
{
    const qint64 window = qint64(silenceMs) * SoundServer::kRate / 1000;
    const auto silent = [&] {
        const std::vector<float> tail = recorder.latest(window);
        // A recording still shorter than the window does not count as silent.
        return tail.size() == size_t(window) * 2
            && std::all_of(tail.begin(), tail.end(), [](float s) { return std::fabs(s) < kSilentLevel; });
    };
    (void)testsupport::waitWithPause(silent, 10000, [] { QThread::msleep(10); });
}

} // namespace bench
