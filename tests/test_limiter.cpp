// The block-wise limiter against the sample-by-sample limiter it replaced,
// kept here as the reference: the same output within one 16-bit step, the
// same loudness (+6 dB on quiet input) and no sample above full scale.
#include "Limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The earlier limiter, one frame at a time over deques.
class ReferenceLimiter
{
public:
    // The look-ahead is sampleRate / 200 frames but at least one, so 44100 Hz gives 220 frames and
    // 8000 Hz gives 40. m_release is the share of the remaining distance to unity gain that is
    // recovered each frame: at 44100 Hz it is 1 - exp(-1 / 2205), about 0.00045. One delay line is
    // made per channel.
    ReferenceLimiter(int channels, int sampleRate, double gain, double ceiling = 0.97)
        : m_channels(channels), m_gain(gain), m_ceiling(ceiling),
          m_lookAhead(static_cast<size_t>(std::max(1, sampleRate / 200))),
          m_release(1.0 - std::exp(-1.0 / (0.05 * sampleRate))), m_delayed(static_cast<size_t>(channels))
    {
    }

    // Each input frame is gathered across channels and pushed. A push writes a frame only once the
    // delay lines are full, so the first look-ahead frames of a stream return nothing and the
    // value returned can be smaller than count. written is both that value and the index of the
    // next output frame in out.
    size_t Process(const float *const *in, size_t count, float *const *out)
    {
        std::vector<float> frame(static_cast<size_t>(m_channels));
        size_t written = 0;
        for (size_t i = 0; i < count; ++i) {
            for (int c = 0; c < m_channels; ++c)
                frame[static_cast<size_t>(c)] = in[c][i];
            if (Push(frame.data(), out, written))
                ++written;
        }
        return written;
    }

    // Pushing look-ahead frames of silence drains every delayed input frame. With the 90-frame
    // input and a 220-frame look-ahead, Process returns 0 and pushes 131 to 220 here each write
    // one frame, 90 in all.
    size_t Flush(float *const *out)
    {
        const std::vector<float> silence(static_cast<size_t>(m_channels), 0.0f);
        size_t written = 0;
        for (size_t i = 0; i < m_lookAhead; ++i)
            if (Push(silence.data(), out, written))
                ++written;
        // What is left in the delay lines is the silence just pushed, which is dropped and not
        // written.
        for (auto &line : m_delayed)
            line.clear();
        return written;
    }

private:
    bool Push(const float *frame, float *const *out, size_t index)
    {
        // The peak is the largest scaled magnitude over all channels, so every channel of a frame
        // gets the same gain.
        double peak = 0;
        for (int c = 0; c < m_channels; ++c) {
            const float scaled = static_cast<float>(frame[c] * m_gain);
            peak = std::max(peak, static_cast<double>(std::fabs(scaled)));
            m_delayed[static_cast<size_t>(c)].push_back(scaled);
        }
        // This is the gain that brings the frame's peak down to the ceiling, or 1 if the peak is
        // already under it. A peak of 1.6 with the 0.97 ceiling needs 0.60625.
        const double required = peak > m_ceiling ? m_ceiling / peak : 1.0;
        // Entries at the back that ask for no more reduction can never be the minimum again.
        // Dropping them keeps the deque increasing from front to back, so its front is the
        // smallest required gain.
        while (!m_minWindow.empty() && m_minWindow.back().second >= required)
            m_minWindow.pop_back();
        m_minWindow.emplace_back(m_position, required);
        // Entries older than the look-ahead fall out, leaving the frames from m_position -
        // m_lookAhead to m_position.
        while (m_minWindow.front().first + m_lookAhead < m_position)
            m_minWindow.pop_front();
        const double minimum = m_minWindow.front().second;
        ++m_position;
        // The gain drops at once to the window's minimum, but it rises back toward 1 only by the
        // release fraction per frame.
        m_released = std::min(minimum, m_released + (1.0 - m_released) * m_release);
        // A running sum over the last look-ahead gains turns each drop into a ramp. The oldest
        // gain is subtracted as it leaves.
        m_average.push_back(m_released);
        m_averageSum += m_released;
        if (m_average.size() > m_lookAhead) {
            m_averageSum -= m_average.front();
            m_average.pop_front();
        }
        // A frame leaves the delay line look-ahead frames after it entered. While a loud frame
        // waits there, its required gain stays in the minimum window, so every gain in the average
        // that scales it is no larger than that required gain.
        if (m_delayed[0].size() <= m_lookAhead)
            return false;
        const double applied = m_averageSum / static_cast<double>(m_average.size());
        for (int c = 0; c < m_channels; ++c) {
            auto &line = m_delayed[static_cast<size_t>(c)];
            // The clamp keeps every written sample within full scale.
            out[c][index] = std::clamp(static_cast<float>(line.front() * applied), -1.0f, 1.0f);
            line.pop_front();
        }
        return true;
    }

    int m_channels;
    double m_gain;
    double m_ceiling;
    size_t m_lookAhead;
    double m_release;
    std::vector<std::deque<float>> m_delayed;
    // Pairs of frame position and required gain.
    std::deque<std::pair<size_t, double>> m_minWindow;
    std::deque<double> m_average;
    double m_averageSum = 0;
    double m_released = 1.0;
    size_t m_position = 0;
};

using Planes = std::vector<std::vector<float>>;

// Feeds the planes in the given block sizes (repeated), then flushes.
template <typename AnyLimiter>
Planes RunThrough(AnyLimiter &limiter, const Planes &input, const std::vector<size_t> &blocks, size_t delay)
{
    const size_t channels = input.size();
    const size_t frames = input[0].size();
    // Each plane is prefilled with -7, outside the range any limiter writes. It has delay spare
    // frames beyond the input as headroom.
    Planes output(channels, std::vector<float>(frames + delay, -7.0f));
    size_t read = 0, written = 0, block = 0;
    std::vector<const float *> in(channels);
    std::vector<float *> out(channels);
    while (read < frames) {
        // Block sizes are used in turn and cycle, and the last block is cut to the frames left.
        // For example, 3493 frames with blocks {1152, 1024, 1} are read as 1152, 1024, 1, 1152 and
        // a last 164.
        const size_t count = std::min(blocks[block++ % blocks.size()], frames - read);
        for (size_t c = 0; c < channels; ++c) {
            in[c] = input[c].data() + read;
            // Output pointers advance by the frames written, not read, because a limiter may hold
            // frames back.
            out[c] = output[c].data() + written;
        }
        written += limiter.Process(in.data(), count, out.data());
        read += count;
    }
    for (size_t c = 0; c < channels; ++c)
        out[c] = output[c].data() + written;
    written += limiter.Flush(out.data());
    // Planes are cut to what was actually written, so a lost or extra frame shows up in the size
    // checks.
    for (auto &plane : output)
        plane.resize(written);
    return output;
}

struct Signal {
    std::string name;
    size_t frames;
    // The sample of channel c at frame i.
    std::function<float(size_t c, size_t i)> sample;
};

struct LimiterCase {
    Signal signal;
    int channels;
    int sampleRate;
    double gain;
    std::vector<size_t> blocks;
};

std::string CaseName(const ::testing::TestParamInfo<LimiterCase> &info)
{
    // For example, the clicks at 6 channels, 48000 Hz and gain 1.5 are named click_6ch_48000_x150.
    return info.param.signal.name + "_" + std::to_string(info.param.channels) + "ch_"
        + std::to_string(info.param.sampleRate) + "_x" + std::to_string(static_cast<int>(info.param.gain * 100));
}

const Signal Silence{"silence", 30000, [](size_t, size_t) { return 0.0f; }};
// The half period is 50 + 7c frames, 50 for channel 0 and 57 for channel 1, so the channels drift
// apart.
const Signal Square{"fullScaleSquare", 30000,
                    [](size_t c, size_t i) { return ((i / (50 + 7 * c)) % 2) ? 1.0f : -1.0f; }};
const Signal QuietSine{"quietSine", 30000,
                       [](size_t c, size_t i) { return static_cast<float>(0.2 * std::sin(0.0627 * static_cast<double>(i) + static_cast<double>(c))); }};
// Quiet sound with single loud samples in it, and long enough after them
// for the gain to recover fully.
const Signal Click{"click", 120000,
                   [](size_t c, size_t i) {
                       // Loud samples sit at frames 10000 + c, 10001 and 25000, so channel 0 has
                       // two adjacent ones and channel 1 a single one there. Their sign alternates
                       // by channel.
                       if (i == 10000 + c || i == 10001 || i == 25000)
                           return c % 2 ? -0.95f : 0.95f;
                       return static_cast<float>(0.05 * std::sin(0.01 * static_cast<double>(i)));
                   }};
const Signal Dc{"dc", 30000, [](size_t c, size_t) { return c % 2 ? -0.8f : 0.8f; }};
// A loud passage ends the file; the last block is a few frames only.
const Signal ShortEnd{"shortBufferAtEnd", 3 * 1152 + 37,
                      [](size_t, size_t i) { return static_cast<float>(0.9 * std::sin(0.3 * static_cast<double>(i))); }};
// A whole file shorter than the look-ahead.
const Signal Tiny{"shorterThanLookAhead", 90,
                  [](size_t, size_t i) { return static_cast<float>(0.7 * std::sin(0.2 * static_cast<double>(i))); }};

class LimiterMatch : public ::testing::TestWithParam<LimiterCase> {};

TEST_P(LimiterMatch, SameOutputAsTheReference)
{
    const LimiterCase &c = GetParam();
    Planes input(static_cast<size_t>(c.channels), std::vector<float>(c.signal.frames));
    for (size_t ch = 0; ch < input.size(); ++ch)
        for (size_t i = 0; i < c.signal.frames; ++i)
            input[ch][i] = c.signal.sample(ch, i);

    Limiter limiter(c.channels, c.sampleRate, c.gain);
    ReferenceLimiter reference(c.channels, c.sampleRate, c.gain);
    const Planes got = RunThrough(limiter, input, c.blocks, limiter.Delay());
    const Planes want = RunThrough(reference, input, c.blocks, limiter.Delay());

    ASSERT_EQ(got[0].size(), c.signal.frames);
    ASSERT_EQ(want[0].size(), c.signal.frames);
    float loudest = 0;
    for (const auto &plane : input)
        for (float sample : plane)
            loudest = std::max(loudest, std::fabs(sample));
    // Quiet means no scaled sample exceeds the ceiling, so no gain reduction ever happens.
    const bool quiet = loudest * c.gain <= 0.97;
    // At gains up to 2, the 0.2 sine peaks at 0.4 at most, so the exact-gain check below must run
    // for it. At gain 5 it reaches 1.0 and is limited.
    if (c.signal.name == "quietSine" && c.gain <= 2.0) {
        ASSERT_TRUE(quiet);
    }
    // One step of 16-bit audio, the largest gap allowed from the reference.
    const float step = 1.0f / 32767.0f;
    for (size_t ch = 0; ch < got.size(); ++ch) {
        for (size_t i = 0; i < got[ch].size(); ++i) {
            ASSERT_NEAR(got[ch][i], want[ch][i], step) << "channel " << ch << ", frame " << i;
            // Never above full scale, and held to the ceiling.
            ASSERT_LE(std::fabs(got[ch][i]), 0.97f + 1e-6f) << "channel " << ch << ", frame " << i;
            // Quiet input comes out exactly at the gain: +6 dB at 200 %.
            if (quiet) {
                // With no reduction the applied gain is exactly 1, so each output is the scaled
                // input itself.
                ASSERT_FLOAT_EQ(got[ch][i], static_cast<float>(input[ch][i] * c.gain)) << ch << " " << i;
            }
        }
    }
}

std::vector<LimiterCase> Cases()
{
    std::vector<LimiterCase> cases;
    // Seven signals times three setups give 21 cases.
    for (const Signal &signal : {Silence, Square, QuietSine, Click, Dc, ShortEnd, Tiny}) {
        // The encoder's frame sizes, single frames and more than a block at once.
        cases.push_back({signal, 2, 44100, 2.0, {1152, 1024, 1}});
        // At gain 5, every signal but silence goes over the ceiling.
        cases.push_back({signal, 1, 8000, 5.0, {4096, 160, 3}});
        // Six channels at 48000 Hz give a 240-frame look-ahead, and a 7000-frame block takes the
        // 90-frame input whole.
        cases.push_back({signal, 6, 48000, 1.5, {1536, 7000}});
    }
    return cases;
}

// Each case is named by CaseName.
INSTANTIATE_TEST_SUITE_P(Signals, LimiterMatch, ::testing::ValuesIn(Cases()), CaseName);

} // namespace
