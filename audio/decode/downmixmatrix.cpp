/*
 * Builds the gain table that folds a channel layout into stereo. The constructor resolves each
 * input index to a channel, sorts that channel to a side, and fills one column of the two-row
 * table. Both rows are then scaled together, so the balance between left and right is kept.
 */
#include "downmixmatrix.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

enum class Side { Left, Right, Both };

Side sideOf(AVChannel channel)
{
    switch (channel) {
    case AV_CHAN_FRONT_LEFT:
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_TOP_FRONT_LEFT:
    case AV_CHAN_TOP_BACK_LEFT:
    case AV_CHAN_STEREO_LEFT:
    case AV_CHAN_WIDE_LEFT:
    case AV_CHAN_SURROUND_DIRECT_LEFT:
    case AV_CHAN_TOP_SIDE_LEFT:
    case AV_CHAN_BOTTOM_FRONT_LEFT:
        return Side::Left;
    case AV_CHAN_FRONT_RIGHT:
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_TOP_FRONT_RIGHT:
    case AV_CHAN_TOP_BACK_RIGHT:
    case AV_CHAN_STEREO_RIGHT:
    case AV_CHAN_WIDE_RIGHT:
    case AV_CHAN_SURROUND_DIRECT_RIGHT:
    case AV_CHAN_TOP_SIDE_RIGHT:
    case AV_CHAN_BOTTOM_FRONT_RIGHT:
        return Side::Right;
    // Besides the centre and low-frequency channels, AV_CHAN_UNKNOWN lands here, so a channel that
    // cannot be placed is still heard on both sides.
    default:
        return Side::Both;
    }
}

// WAV files without a speaker mask give their channels in the order of the mask's bits, which
// are FFmpeg's first channel numbers (front left up to top back right).
constexpr int kWavSpeakerCount = AV_CHAN_TOP_BACK_RIGHT + 1;

AVChannel channelAt(const AVChannelLayout &layout, int index)
{
    // An unspecified order carries no names, so the index itself serves as the channel number;
    // from index 18 on there is no speaker left to assume.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        return index < kWavSpeakerCount ? AVChannel(index) : AV_CHAN_UNKNOWN;
    return av_channel_layout_channel_from_index(&layout, unsigned(index));
}

} // namespace

DownmixMatrix::DownmixMatrix(const AVChannelLayout &in)
    : m_inputChannels(in.nb_channels), m_coefficients(std::size_t(2) * std::max(in.nb_channels, 0), 0.0)
{
    const double centre = std::sqrt(0.5);
    double *left = m_coefficients.data();
    double *right = left + m_inputChannels;
    for (int i = 0; i < m_inputChannels; ++i) {
        switch (sideOf(channelAt(in, i))) {
        case Side::Left:
            left[i] = 1.0;
            break;
        case Side::Right:
            right[i] = 1.0;
            break;
        case Side::Both:
            left[i] = right[i] = centre;
            break;
        }
    }
    // For 5.1 the left row holds 1 + 1 + 0.707 + 0.707 = 3.414, so dividing turns 1 into 0.293 and
    // 0.707 into 0.207. Rows that sum to 1 or less, as for plain stereo, stay as they are.
    const double loudest = std::max(std::accumulate(left, right, 0.0),
                                    std::accumulate(right, right + m_inputChannels, 0.0));
    if (loudest > 1.0) {
        for (double &coefficient : m_coefficients)
            coefficient /= loudest;
    }
}
