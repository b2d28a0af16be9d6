#pragma once

#include <cstddef>
#include <vector>

// Applies a volume gain to planar float audio and holds the result below a
// ceiling with a look-ahead peak limiter: the gain falls smoothly before a
// loud passage arrives and recovers slowly after it, so nothing is clipped
// or wrapped. The output is delayed by the look-ahead; Flush() gives back the
// samples still held, so the output has exactly as many samples as the input.
//
// The work is done a block at a time over buffers sized once, when the
// limiter is made: the look-ahead minimum is a sliding-window minimum over a
// ring, and nothing is allocated while audio passes.
class Limiter final
{
public:
    Limiter(int channels, int sampleRate, double gain, double ceiling = 0.97);

    // Processes frames of planar samples; returns how many were written to
    // out (which needs room for count samples per channel).
    size_t Process(const float *const *in, size_t count, float *const *out);
    // Writes the held samples; returns how many.
    size_t Flush(float *const *out);
    size_t Delay() const { return m_lookAhead; }

private:
    // Frames handled in one pass; longer inputs are cut into such blocks.
    static constexpr size_t BlockFrames = 1024;

    size_t ProcessBlock(const float *const *in, size_t count, float *const *out);
    bool AtFullGain() const;
    size_t PassBlock(size_t count, float *const *out);
    // The gain for the frame whose required gain is given, as the frame that
    // leaves the delay line now receives it.
    double NextGain(double required);

    size_t m_channels;
    double m_gain;
    bool m_floatGain;
    double m_ceiling;
    size_t m_lookAhead;
    double m_release;

    // Per channel: the held samples (first m_held) followed by the block
    // being processed, already scaled by the gain.
    std::vector<std::vector<float>> m_lines;
    size_t m_held = 0;
    // Per frame of the block: the loudest scaled sample, then the gain to apply.
    std::vector<float> m_peaks;
    std::vector<double> m_applied;
    std::vector<float> m_silence;
    std::vector<const float *> m_sources;
    std::vector<float *> m_targets;

    // Sliding-window minimum of the required gains over the look-ahead:
    // a ring of (position, gain) with increasing gains, oldest first.
    std::vector<size_t> m_minPositions;
    std::vector<double> m_minGains;
    size_t m_minHead = 0;
    size_t m_minCount = 0;
    size_t m_position = 0;

    // The released minimum gains over the averaging window, as a ring.
    std::vector<double> m_average;
    size_t m_averageNext = 0;
    size_t m_averageCount = 0;
    // How many of the window's gains are below 1.
    size_t m_averageBelowFull = 0;
    double m_averageSum = 0;
    double m_released = 1.0;
};
