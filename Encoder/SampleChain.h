#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AvHandles.h"
#include "Limiter.h"
#include "SoundTimeline.h"

// The decoded sound on its way to the encoder: placed on the timeline and
// cut to the segment, resampled to the output's rate and layout with the
// channel mix, the volume applied and, where it would pass full scale,
// limited. It leaves in planar float (ChainSampleFormat).
class SampleChain final
{
public:
    // Where the chain's sound goes, in pieces of any length.
    using Sink = std::function<void(const float *const *planes, size_t count)>;

    // `output` is the encoder's rate and layout; the limiter, when the
    // volume or a mix needs it, keeps `ceiling` below full scale.
    SampleChain(const AVCodecContext &output, int volumePercent, double ceiling, std::unique_ptr<SoundTimeline> timeline,
                Sink sink);
    ~SampleChain();
    SampleChain(const SampleChain &) = delete;
    SampleChain &operator=(const SampleChain &) = delete;

    // Places a decoded frame (stamped in `timeBase`) on the timeline, cut to
    // the segment, and passes it on, silence before it where the sound has
    // none; true once the segment has ended.
    bool TakeFrame(const AVFrame *frame, AVRational timeBase);
    // The end of the input: drains the resampler and the limiter.
    void Finish();

    SoundTimeline &Timeline() { return *m_timeline; }
    // The samples the chain has handed on.
    int64_t Samples() const { return m_chainSamples; }

private:
    void StartLimiter();
    void AddSilence(const AVFrame *like, int64_t count);
    void MatchResamplerTo(const AVFrame *frame);
    void Resample(const uint8_t *const *input, int count);
    void HandOn(int count);
    void FlushResampler();

    int m_rate;
    AVChannelLayout m_layout{};
    double m_ceiling;
    float m_gain = 1.0f;
    std::unique_ptr<SoundTimeline> m_timeline;
    Sink m_sink;
    ResamplerPtr m_resampler;
    std::unique_ptr<Limiter> m_limiter;
    // What the resampler is set up for.
    int m_inputRate = 0;
    int m_inputFormat = -1;
    AVChannelLayout m_inputLayout{};
    std::vector<std::vector<uint8_t>> m_planes;
    std::vector<std::vector<float>> m_limited;
    std::vector<std::vector<uint8_t>> m_silence;
    int64_t m_chainSamples = 0;
    // What the resampler now in use was given and gave back.
    int64_t m_resamplerIn = 0;
    int64_t m_resamplerOut = 0;
};
