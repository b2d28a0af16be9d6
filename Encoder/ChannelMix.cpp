#include "ChannelMix.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

// The level of the centre and of the surrounds in the fronts.
constexpr double SideLevel = M_SQRT1_2;

// The mix of any layout into the output, by the law above, with no room
// made: an empty matrix when the library has no rule for the layouts.
std::vector<double> LibraryMix(const AVChannelLayout &input, const AVChannelLayout &output)
{
    const size_t inputs = static_cast<size_t>(input.nb_channels);
    std::vector<double> weights(inputs * static_cast<size_t>(output.nb_channels), 0.0);
    // A ceiling no mix reaches: the matrix is never normalised.
    const double noCeiling = 1e9;
    if (swr_build_matrix2(&input, &output, SideLevel, SideLevel, 0.0, noCeiling, 1.0, weights.data(),
                          static_cast<ptrdiff_t>(inputs), AV_MATRIX_ENCODING_NONE, nullptr) < 0)
        return {};
    return weights;
}

double ReachOf(const std::vector<double> &weights, size_t inputs)
{
    double reach = 0;
    for (size_t row = 0; inputs > 0 && row < weights.size() / inputs; ++row) {
        double sum = 0;
        for (size_t i = 0; i < inputs; ++i)
            sum += std::fabs(weights[row * inputs + i]);
        reach = std::max(reach, sum);
    }
    return reach;
}

} // namespace

ChannelMix ChannelMixFor(const AVChannelLayout &input, const AVChannelLayout &output)
{
    ChannelMix mix;
    mix.Inputs = input.nb_channels;
    if (input.nb_channels <= 0 || output.nb_channels <= 0 || av_channel_layout_compare(&input, &output) == 0)
        return mix;
    const size_t inputs = static_cast<size_t>(input.nb_channels);
    const size_t outputs = static_cast<size_t>(output.nb_channels);
    if (input.nb_channels == 1) {
        // One channel is the same sound everywhere, at its own level.
        mix.Weights.assign(outputs, 1.0);
    } else if (outputs <= 2) {
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        std::vector<double> sides = LibraryMix(input, stereo);
        if (sides.empty())
            return mix;
        if (outputs == 2) {
            mix.Weights = std::move(sides);
        } else {
            // Mono is the mean of the two sides: a sound in the middle keeps
            // the level it has in each of them.
            mix.Weights.resize(inputs);
            for (size_t i = 0; i < inputs; ++i)
                mix.Weights[i] = 0.5 * (sides[i] + sides[inputs + i]);
        }
    } else {
        mix.Weights = LibraryMix(input, output);
    }
    if (!mix.Weights.empty())
        mix.Reach = ReachOf(mix.Weights, inputs);
    return mix;
}
