#pragma once

// Every buffer of sound inside the program is interleaved stereo float: the decoder turns mono
// and multichannel files into two channels, and the output is opened with two.
inline constexpr int kStereoChannels = 2;
