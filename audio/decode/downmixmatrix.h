#pragma once

#include <vector>

struct AVChannelLayout;

// How a sound of three or more channels is mixed into stereo: every channel goes to the side its
// name puts it on (left, right, or both at -3 dB for the centre, the low-frequency and unnamed
// channels), and the whole matrix is scaled so that neither side's coefficients add up to more
// than 1. So every channel stays audible, and a file whose channels all reach full scale at once
// still comes out within full scale: the downmix never clips, whatever the count (up to the
// resampler's limit).
//
// Channels without names (a WAV with no speaker mask) are taken in the order WAV files give
// their speakers: front left, front right, front centre, low frequency, back left, ...
class DownmixMatrix
{
public:
    explicit DownmixMatrix(const AVChannelLayout &in);

    // Row-major, two rows (left, right) of inputChannels() coefficients each, as
    // swr_set_matrix() takes it with a stride of inputChannels().
    const double *data() const noexcept { return m_coefficients.data(); }
    int inputChannels() const noexcept { return m_inputChannels; }

private:
    int m_inputChannels;
    std::vector<double> m_coefficients;
};
