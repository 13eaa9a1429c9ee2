#pragma once

// Sums the players' voices into the output. render() is called from the audio callback
// (or directly by tests) and never allocates, locks, logs or touches files.
class Mixer
{
public:
    explicit Mixer(int sampleRate);
    int sampleRate() const { return m_sampleRate; }

    // Writes frames stereo float frames (interleaved) into out.
    void render(float *out, int frames) noexcept;

private:
    int m_sampleRate;
};
