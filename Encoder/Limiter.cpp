#include "Limiter.h"

#include <algorithm>
#include <cmath>

namespace {

// Within this of 1 a gain changes no sample by a 16-bit step, nor a float
// sample by more than rounding.
constexpr double FullGainFrom = 1.0 - 1e-9;

// Four running maxima instead of one keep the loop from waiting on itself.
float LargestMagnitude(const float *samples, size_t count)
{
    float m[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (size_t k = 0; k < 4; ++k)
            m[k] = std::max(m[k], std::fabs(samples[i + k]));
    for (; i < count; ++i)
        m[0] = std::max(m[0], std::fabs(samples[i]));
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

} // namespace

Limiter::Limiter(int channels, int sampleRate, double gain, double ceiling)
    : m_channels(static_cast<size_t>(std::max(channels, 0))), m_gain(gain),
      m_floatGain(static_cast<double>(static_cast<float>(gain)) == gain), m_ceiling(ceiling),
      m_lookAhead(static_cast<size_t>(std::max(1, sampleRate / 200))),  // 5 ms
      m_release(1.0 - std::exp(-1.0 / (0.05 * sampleRate))),             // 50 ms
      m_lines(m_channels, std::vector<float>(m_lookAhead + BlockFrames)),
      m_peaks(BlockFrames), m_applied(BlockFrames), m_silence(BlockFrames, 0.0f),
      m_sources(m_channels), m_targets(m_channels),
      // The window holds look-ahead + 1 positions, one more while a new gain
      // is taken in and before the oldest leaves.
      m_minPositions(m_lookAhead + 2), m_minGains(m_lookAhead + 2), m_average(m_lookAhead, 1.0)
{
}

// The gain that reaches a frame is the average of the last look-ahead
// windowed minima, each of which covers that frame, so it never exceeds the
// gain the frame needs, and it changes smoothly.
double Limiter::NextGain(double required)
{
    const size_t capacity = m_minPositions.size();
    // Gains not below the new one can never be the minimum again.
    while (m_minCount > 0) {
        size_t back = m_minHead + m_minCount - 1;
        if (back >= capacity)
            back -= capacity;
        if (m_minGains[back] < required)
            break;
        --m_minCount;
    }
    size_t slot = m_minHead + m_minCount;
    if (slot >= capacity)
        slot -= capacity;
    m_minPositions[slot] = m_position;
    m_minGains[slot] = required;
    ++m_minCount;
    while (m_minPositions[m_minHead] + m_lookAhead < m_position) {
        if (++m_minHead == capacity)
            m_minHead = 0;
        --m_minCount;
    }
    const double minimum = m_minGains[m_minHead];
    ++m_position;

    m_released = std::min(minimum, m_released + (1.0 - m_released) * m_release);
    // The recovery only nears full gain; once it is closer than any sample
    // could show, it is full gain, and quiet blocks take the short way again.
    if (minimum == 1.0 && m_released > FullGainFrom)
        m_released = 1.0;
    m_averageSum += m_released;
    if (m_averageCount == m_lookAhead)
        m_averageSum -= m_average[m_averageNext];
    else
        ++m_averageCount;
    if (m_average[m_averageNext] < 1.0)
        --m_averageBelowFull;
    if (m_released < 1.0)
        ++m_averageBelowFull;
    m_average[m_averageNext] = m_released;
    if (++m_averageNext == m_lookAhead)
        m_averageNext = 0;
    return m_averageSum / static_cast<double>(m_averageCount);
}

size_t Limiter::ProcessBlock(const float *const *in, size_t count, float *const *out)
{
    // Scale into the line after the held samples.
    float loudest = 0.0f;
    for (size_t c = 0; c < m_channels; ++c) {
        const float *__restrict source = in[c];
        float *__restrict line = m_lines[c].data() + m_held;
        if (m_floatGain) {
            // The same products, rounded once: the gain is a float exactly.
            const float gain = static_cast<float>(m_gain);
            for (size_t i = 0; i < count; ++i)
                line[i] = source[i] * gain;
        } else {
            for (size_t i = 0; i < count; ++i)
                line[i] = static_cast<float>(source[i] * m_gain);
        }
        loudest = std::max(loudest, LargestMagnitude(line, count));
    }
    if (loudest <= m_ceiling && AtFullGain())
        return PassBlock(count, out);

    // Each frame's peak over its channels decides the gain it needs.
    std::fill_n(m_peaks.begin(), count, 0.0f);
    for (size_t c = 0; c < m_channels; ++c) {
        const float *__restrict line = m_lines[c].data() + m_held;
        float *__restrict peaks = m_peaks.data();
        for (size_t i = 0; i < count; ++i)
            peaks[i] = std::max(peaks[i], std::fabs(line[i]));
    }
    for (size_t i = 0; i < count; ++i) {
        const double peak = m_peaks[i];
        m_applied[i] = NextGain(peak > m_ceiling ? m_ceiling / peak : 1.0);
    }

    // The frame leaving the line when frame i comes in is look-ahead frames
    // older; nothing leaves until the line holds more than the look-ahead.
    const size_t total = m_held + count;
    const size_t leaving = total > m_lookAhead ? total - m_lookAhead : 0;
    const size_t lag = m_lookAhead - m_held;
    for (size_t c = 0; c < m_channels; ++c) {
        float *line = m_lines[c].data();
        float *target = out[c];
        const double *applied = m_applied.data();
        for (size_t k = 0; k < leaving; ++k)
            target[k] = std::clamp(static_cast<float>(line[k] * applied[k + lag]), -1.0f, 1.0f);
        if (leaving > 0)
            std::copy(line + leaving, line + total, line);
    }
    m_held = total - leaving;
    return leaving;
}

// Full gain throughout: every gain in the look-ahead window and in the
// averaging window is 1, and so is the recovering gain.
bool Limiter::AtFullGain() const
{
    return m_released == 1.0 && m_averageBelowFull == 0 && (m_minCount == 0 || m_minGains[m_minHead] == 1.0);
}

// A block that needs no limiting at full gain: every frame gets gain 1, so
// the windows stay all ones and the samples leave the line unchanged.
size_t Limiter::PassBlock(size_t count, float *const *out)
{
    // The newest frame is the only minimum the window needs to keep.
    m_position += count;
    m_minHead = 0;
    m_minCount = 1;
    m_minPositions[0] = m_position - 1;
    m_minGains[0] = 1.0;
    m_averageCount = std::min(m_lookAhead, m_averageCount + count);
    m_averageNext = (m_averageNext + count) % m_lookAhead;
    m_averageSum = static_cast<double>(m_averageCount);

    const size_t total = m_held + count;
    const size_t leaving = total > m_lookAhead ? total - m_lookAhead : 0;
    for (size_t c = 0; c < m_channels; ++c) {
        float *line = m_lines[c].data();
        std::copy(line, line + leaving, out[c]);
        if (leaving > 0)
            std::copy(line + leaving, line + total, line);
    }
    m_held = total - leaving;
    return leaving;
}

size_t Limiter::Process(const float *const *in, size_t count, float *const *out)
{
    size_t written = 0;
    for (size_t start = 0; start < count; start += BlockFrames) {
        const size_t frames = std::min(BlockFrames, count - start);
        for (size_t c = 0; c < m_channels; ++c) {
            m_sources[c] = in[c] + start;
            m_targets[c] = out[c] + written;
        }
        written += ProcessBlock(m_sources.data(), frames, m_targets.data());
    }
    return written;
}

size_t Limiter::Flush(float *const *out)
{
    // Silence pushes the held frames out; the silence itself stays behind.
    size_t written = 0;
    for (size_t left = m_lookAhead; left > 0;) {
        const size_t frames = std::min(BlockFrames, left);
        for (size_t c = 0; c < m_channels; ++c) {
            m_sources[c] = m_silence.data();
            m_targets[c] = out[c] + written;
        }
        written += ProcessBlock(m_sources.data(), frames, m_targets.data());
        left -= frames;
    }
    m_held = 0;
    return written;
}
