#pragma once

// When a sound starts and ends at a sink's monitor, as the benchmarks that listen to the real
// program hear it.

#include "monitorrecorder.h"

#include <optional>

namespace bench {

// Above this a sample counts as sound: a sound's first sample this loud is its onset.
constexpr float kOnsetLevel = 0.02f;
// Below this a sample counts as silence.
constexpr float kSilentLevel = 1e-4f;

struct Onset
{
    double ms = 0;   // from the trigger to the arrival of the first sample above kOnsetLevel
    float level = 0; // that sample
};

// Waits, up to 3 s after triggerNs (CLOCK_MONOTONIC), for the first sample above kOnsetLevel at
// or after frame from.
std::optional<Onset> waitForOnset(const MonitorRecorder &recorder, qint64 from, qint64 triggerNs);
// Waits (up to 10 s) until the last silenceMs of the recording are silent.
void waitForSilence(const MonitorRecorder &recorder, int silenceMs);

} // namespace bench
