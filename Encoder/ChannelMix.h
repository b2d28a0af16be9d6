#pragma once

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

// How the channels of the source are folded into the output's: the same law
// for every output type, so that one source comes out equally loud as WAV or
// AMR as it does as MP3. Centre and surrounds join the fronts at -3 dB, the
// LFE is left out; a mono output is the mean of the stereo mix, and a mono
// source feeds both sides at its own level. Nothing is scaled down to make
// room: where the sum passes full scale the limiter takes it back.
struct ChannelMix
{
    // Weight of input channel i in output channel o at [o * Inputs + i];
    // empty when the channels pass as they are (or the resampler's own mix
    // is the best there is for an unusual layout).
    std::vector<double> Weights;
    int Inputs = 0;
    // How loud the mix can make a full-scale source: the largest sum of
    // weights on one output channel (1 for a plain copy).
    double Reach = 1.0;
};

ChannelMix ChannelMixFor(const AVChannelLayout &input, const AVChannelLayout &output);
