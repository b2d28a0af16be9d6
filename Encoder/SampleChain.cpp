#include "SampleChain.h"

#include <algorithm>

#include "ChannelMix.h"
#include "ConversionFailure.h"
#include "EncoderInstance.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Silence is made in pieces of at most this many samples.
constexpr int SilencePiece = 4096;

// Buffers for `samples` samples of `channels` channels in `format` (one a
// channel when planar, else one for all), kept in `store` for the next call;
// returns where each plane begins.
std::vector<uint8_t *> SamplePlanes(std::vector<std::vector<uint8_t>> &store, AVSampleFormat format, int channels,
                                    int samples)
{
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t planeBytes = static_cast<size_t>(samples) * static_cast<size_t>(av_get_bytes_per_sample(format))
        * static_cast<size_t>(planar ? 1 : channels);
    store.resize(static_cast<size_t>(planar ? channels : 1));
    std::vector<uint8_t *> planes;
    for (auto &plane : store) {
        plane.resize(planeBytes);
        planes.push_back(plane.data());
    }
    return planes;
}

} // namespace

// The resampler turns decoded audio into the output's rate and layout, in
// planar float at every volume: a mix or a volume that passes full scale is
// then still whole, and the limiter brings it back. The sound leaves in
// pieces of any length: each encoder instance cuts what it is given into
// frames of exactly its frame size.
SampleChain::SampleChain(const AVCodecContext &output, int volumePercent, double ceiling,
                         std::unique_ptr<SoundTimeline> timeline, Sink sink)
    : m_rate(output.sample_rate), m_ceiling(ceiling), m_gain(volumePercent / 100.0f), m_timeline(std::move(timeline)),
      m_sink(std::move(sink))
{
    Check(av_channel_layout_copy(&m_layout, &output.ch_layout), "out of memory");
    if (volumePercent > 100)
        StartLimiter();
}

SampleChain::~SampleChain()
{
    av_channel_layout_uninit(&m_inputLayout);
    av_channel_layout_uninit(&m_layout);
}

// From here on the volume goes through the limiter. It passes what stays
// below its ceiling unchanged, so at 100 and below it acts only on the
// peaks a mix makes.
void SampleChain::StartLimiter()
{
    if (!m_limiter)
        m_limiter = std::make_unique<Limiter>(m_layout.nb_channels, m_rate, m_gain, m_ceiling);
}

bool SampleChain::TakeFrame(const AVFrame *frame, AVRational timeBase)
{
    const int rate = frame->sample_rate;
    if (rate <= 0 || frame->nb_samples <= 0)
        return false;
    const int64_t at = frame->pts == AV_NOPTS_VALUE ? SoundTimeline::NoStamp
                                                    : av_rescale_q(frame->pts, timeBase, AV_TIME_BASE_Q);
    const SoundTimeline::Placement placement = m_timeline->Place(at, frame->nb_samples, rate);
    if (placement.Silence > 0 || placement.Take > 0)
        MatchResamplerTo(frame);
    if (placement.Silence > 0)
        AddSilence(frame, placement.Silence);
    if (placement.Take > 0) {
        const auto format = static_cast<AVSampleFormat>(frame->format);
        const int bytesPerSample = av_get_bytes_per_sample(format);
        const bool planar = av_sample_fmt_is_planar(format);
        const int channels = frame->ch_layout.nb_channels;
        std::vector<const uint8_t *> planes(static_cast<size_t>(planar ? channels : 1));
        for (size_t p = 0; p < planes.size(); ++p)
            planes[p] = frame->extended_data[p] + placement.Skip * bytesPerSample * (planar ? 1 : channels);
        Resample(planes.data(), static_cast<int>(placement.Take));
    }
    return placement.SegmentEnded;
}

// Silence in the frame's own format, through the resampler as sound goes,
// so that it lands exactly between the sound around it.
void SampleChain::AddSilence(const AVFrame *like, int64_t count)
{
    const auto format = static_cast<AVSampleFormat>(like->format);
    const int channels = like->ch_layout.nb_channels;
    std::vector<uint8_t *> planes = SamplePlanes(m_silence, format, channels, SilencePiece);
    av_samples_set_silence(planes.data(), 0, SilencePiece, channels, format);
    for (int64_t left = count; left > 0;) {
        const int piece = static_cast<int>(std::min<int64_t>(left, SilencePiece));
        Resample(const_cast<const uint8_t **>(planes.data()), piece);
        left -= piece;
    }
}

// A stream may change its rate, layout or sample format on the way; the
// resampler is then set up again for what the frames now carry.
void SampleChain::MatchResamplerTo(const AVFrame *frame)
{
    if (frame->sample_rate == m_inputRate && frame->format == m_inputFormat
        && av_channel_layout_compare(&frame->ch_layout, &m_inputLayout) == 0)
        return;
    if (m_resampler)
        Resample(nullptr, 0);
    // A layout that names only its channel count gets the usual one.
    AVChannelLayout input{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&input, frame->ch_layout.nb_channels);
    else
        Check(av_channel_layout_copy(&input, &frame->ch_layout), "out of memory");
    SwrContext *resampler = nullptr;
    const int result = swr_alloc_set_opts2(&resampler, &m_layout, ChainSampleFormat, m_rate, &input,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    const ChannelMix mix = ChannelMixFor(input, m_layout);
    av_channel_layout_uninit(&input);
    Check(result, "cannot set up the resampler");
    m_resampler.reset(resampler);
    m_resamplerIn = m_resamplerOut = 0;
    if (!mix.Weights.empty())
        Check(swr_set_matrix(m_resampler.get(), mix.Weights.data(), mix.Inputs), "cannot set up the channel mix");
    Check(swr_init(m_resampler.get()), "cannot set up the resampler");
    // A mix that can pass full scale needs the limiter at any volume.
    if (mix.Reach * m_gain > 1.0 + 1e-6)
        StartLimiter();
    m_inputRate = frame->sample_rate;
    m_inputFormat = frame->format;
    av_channel_layout_uninit(&m_inputLayout);
    Check(av_channel_layout_copy(&m_inputLayout, &frame->ch_layout), "out of memory");
}

// Resamples (or, with no input, drains the resampler) and hands the sound on.
void SampleChain::Resample(const uint8_t *const *input, int count)
{
    if (!m_resampler)
        return;
    const int room = swr_get_out_samples(m_resampler.get(), count);
    if (room <= 0)
        return;
    std::vector<uint8_t *> out = SamplePlanes(m_planes, ChainSampleFormat, m_layout.nb_channels, room);
    const int got = swr_convert(m_resampler.get(), out.data(), room, const_cast<const uint8_t **>(input), count);
    Check(got, "cannot resample the audio");
    m_resamplerIn += count;
    m_resamplerOut += got;
    HandOn(got);
}

// A resampler given less sound than its filter spans (a clip of a few
// milliseconds, taken down to a low rate) gives none of it back when it is
// flushed. Silence after the end then pushes the sound through, and only
// as much is kept as the sound that came in makes.
void SampleChain::FlushResampler()
{
    Resample(nullptr, 0);
    if (!m_resampler || m_resamplerOut > 0 || m_resamplerIn == 0)
        return;
    const int64_t expected = av_rescale_rnd(m_resamplerIn, m_rate, m_inputRate, AV_ROUND_NEAR_INF);
    const int pushing = static_cast<int>(swr_get_delay(m_resampler.get(), m_inputRate)) + 1;
    const auto format = static_cast<AVSampleFormat>(m_inputFormat);
    const int channels = m_inputLayout.nb_channels;
    std::vector<uint8_t *> silence = SamplePlanes(m_silence, format, channels, pushing);
    av_samples_set_silence(silence.data(), 0, pushing, channels, format);
    const int room = swr_get_out_samples(m_resampler.get(), pushing);
    if (room <= 0)
        return;
    std::vector<uint8_t *> out = SamplePlanes(m_planes, ChainSampleFormat, m_layout.nb_channels, room);
    const int got = swr_convert(m_resampler.get(), out.data(), room, const_cast<const uint8_t **>(silence.data()), pushing);
    Check(got, "cannot resample the audio");
    const int kept = static_cast<int>(std::min<int64_t>(got, expected));
    if (kept > 0)
        HandOn(kept);
}

// Applies the volume (through the limiter once it runs) to the resampled
// samples and hands them on; with none (0), drains the limiter.
void SampleChain::HandOn(int count)
{
    std::vector<void *> source;
    for (auto &plane : m_planes)
        source.push_back(plane.data());
    size_t ready = static_cast<size_t>(count);
    if (m_limiter) {
        const int channels = m_layout.nb_channels;
        m_limited.resize(static_cast<size_t>(channels));
        std::vector<float *> limited;
        for (auto &plane : m_limited) {
            plane.resize(std::max(ready, m_limiter->Delay()));
            limited.push_back(plane.data());
        }
        std::vector<const float *> input;
        for (void *plane : source)
            input.push_back(static_cast<const float *>(plane));
        ready = count > 0 ? m_limiter->Process(input.data(), ready, limited.data()) : m_limiter->Flush(limited.data());
        source.assign(limited.begin(), limited.end());
    } else if (m_gain != 1.0f) {
        for (void *plane : source)
            for (size_t i = 0; i < ready; ++i)
                static_cast<float *>(plane)[i] *= m_gain;
    }
    if (ready == 0)
        return;
    std::vector<const float *> planes;
    for (void *plane : source)
        planes.push_back(static_cast<const float *>(plane));
    m_chainSamples += static_cast<int64_t>(ready);
    m_sink(planes.data(), ready);
}

void SampleChain::Finish()
{
    FlushResampler();
    if (m_limiter)
        HandOn(0);
}
