#include "SoundCompare.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "AvHandles.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

struct ConverterDeleter
{
    void operator()(SwrContext *context) const { swr_free(&context); }
};

// The windows, in the source's count, that lie inside both decoded sounds.
size_t CommonWindows(const DecodedSound &source, const DecodedSound &decoded, long lag)
{
    const long frames = std::min(long(source.Frames()), long(decoded.Frames()) - lag);
    return frames > 0 ? size_t(frames) / CompareWindow : 0;
}

// Squared error of the decoded sound against the source, window by window,
// with the decoded sound `lag` samples later than the source.
std::vector<double> WindowErrors(const DecodedSound &source, const DecodedSound &decoded, long lag)
{
    const size_t channels = size_t(source.Channels);
    const size_t windows = CommonWindows(source, decoded, lag);
    std::vector<double> errors(windows, 0.0);
    for (size_t w = 0; w < windows; ++w) {
        const size_t begin = w * CompareWindow;
        double sum = 0;
        for (size_t i = begin; i < begin + CompareWindow; ++i) {
            if (long(i) + lag < 0)
                continue;
            for (size_t c = 0; c < channels; ++c) {
                const double d = double(decoded.Samples[(size_t(long(i) + lag)) * channels + c])
                    - source.Samples[i * channels + c];
                sum += d * d;
            }
        }
        errors[w] = sum;
    }
    return errors;
}

// The channels of a sound mixed to one.
std::vector<float> Mono(const DecodedSound &sound)
{
    std::vector<float> mono(sound.Frames());
    const size_t channels = size_t(sound.Channels);
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c)
            sum += sound.Samples[i * channels + c];
        mono[i] = sum;
    }
    return mono;
}

// The error of `probe` source samples from `at` against the decoded sound
// `lag` samples later; infinity where the decoded sound does not reach.
double ProbeError(const std::vector<float> &source, const std::vector<float> &decoded, size_t at, size_t probe, long lag)
{
    const long from = long(at) + lag;
    if (from < 0 || size_t(from) + probe > decoded.size())
        return INFINITY;
    double sum = 0;
    for (size_t i = 0; i < probe; ++i) {
        const double d = double(decoded[size_t(from) + i]) - source[at + i];
        sum += d * d;
    }
    return sum;
}

// Where the decoded sound sits against the source in each 2-s stretch: the
// lag of least error over a probe in the stretch's middle. The lag is looked
// for near the one before it; only where nothing near fits (the sound moved)
// is it looked for far and wide.
std::vector<long> StretchLags(const DecodedSound &source, const DecodedSound &decoded)
{
    const std::vector<float> src = Mono(source);
    const std::vector<float> dec = Mono(decoded);
    const size_t stretch = size_t(source.Rate) * 2;
    constexpr size_t Probe = 4096;
    constexpr long Near = 16;
    constexpr long Far = 4096;
    std::vector<long> lags;
    long previous = 0;
    bool known = false;
    for (size_t start = 0; start + stretch <= src.size(); start += stretch) {
        const size_t at = start + stretch / 2 - Probe / 2;
        double energy = 0;
        for (size_t i = at; i < at + Probe; ++i)
            energy += double(src[i]) * src[i];
        long best = previous;
        double bestError = INFINITY;
        const auto search = [&](long from, long to) {
            for (long lag = from; lag <= to; ++lag) {
                const double error = ProbeError(src, dec, at, Probe, lag);
                if (error < bestError) {
                    bestError = error;
                    best = lag;
                }
            }
        };
        if (known)
            search(previous - Near, previous + Near);
        if (!known || !(bestError < 0.3 * energy))
            search(-Far, Far);
        if (!std::isfinite(bestError))
            break;
        lags.push_back(best);
        previous = best;
        known = true;
    }
    return lags;
}

// The median and the 99.9th percentile.
void Spread(std::vector<double> values, double *median, double *high)
{
    if (values.empty()) {
        *median = *high = 0;
        return;
    }
    std::sort(values.begin(), values.end());
    *median = values[values.size() / 2];
    *high = values[size_t(std::floor(0.999 * double(values.size() - 1)))];
}

} // namespace

DecodedSound DecodeSound(const std::string &path)
{
    DecodedSound sound;
    // No format is named: the file must tell what it is, as to any player.
    InputFormatPtr input = OpenInputFormat(path.c_str());
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return sound;
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return sound;
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), input->streams[index]->codecpar) < 0
        || avcodec_open2(context.get(), decoder, nullptr) < 0)
        return sound;
    sound.Opened = true;
    sound.Rate = context->sample_rate;
    sound.Channels = context->ch_layout.nb_channels;
    std::unique_ptr<SwrContext, ConverterDeleter> converter;
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    const auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            if (!converter) {
                SwrContext *raw = nullptr;
                swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                converter.reset(raw);
                swr_init(converter.get());
            }
            const size_t at = sound.Samples.size();
            sound.Samples.resize(at + size_t(frame->nb_samples) * size_t(sound.Channels));
            uint8_t *out = reinterpret_cast<uint8_t *>(sound.Samples.data() + at);
            const int got = swr_convert(converter.get(), &out, frame->nb_samples,
                                        const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            sound.Samples.resize(at + size_t(std::max(got, 0)) * size_t(sound.Channels));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(context.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return sound;
}

double ChunkComparison::WorstMedianRatio() const
{
    double worst = 0;
    for (const PlaceErrors &place : Places)
        worst = std::max(worst, place.MedianRatio());
    return worst;
}

double ChunkComparison::WorstHighRatio() const
{
    double worst = 0;
    for (const PlaceErrors &place : Places)
        worst = std::max(worst, place.HighRatio());
    return worst;
}

size_t ChunkComparison::Misaligned(long tolerance, long *first) const
{
    size_t count = 0;
    if (first)
        *first = -1;
    for (size_t i = 0; i < std::max(PieceLags.size(), ChunkedLags.size()); ++i) {
        // A stretch one of them does not reach counts as out of place.
        const bool out = i >= PieceLags.size() || i >= ChunkedLags.size()
            || std::labs(PieceLags[i] - ChunkedLags[i]) > tolerance;
        if (out && count++ == 0 && first)
            *first = long(i);
    }
    return count;
}

ChunkComparison CompareChunked(const DecodedSound &source, const DecodedSound &piece, const DecodedSound &chunked,
                               size_t chunkSamples)
{
    ChunkComparison result;
    if (!source.Opened || !piece.Opened || !chunked.Opened) {
        result.Problem = "a sound does not decode";
        return result;
    }
    if (piece.Rate != source.Rate || chunked.Rate != source.Rate || piece.Channels != source.Channels
        || chunked.Channels != source.Channels) {
        result.Problem = "the sounds differ in rate or channels";
        return result;
    }
    result.PieceFrames = piece.Frames();
    result.ChunkedFrames = chunked.Frames();
    result.PieceLags = StretchLags(source, piece);
    result.ChunkedLags = StretchLags(source, chunked);
    if (result.PieceLags.empty() || result.ChunkedLags.empty()) {
        result.Problem = "the sound is too short to compare";
        return result;
    }
    // Both are measured where the one-piece encode sits: a chunked encode
    // that moved the sound errs by as much as it moved it.
    const long lag = result.PieceLags.front();
    const std::vector<double> pieceErrors = WindowErrors(source, piece, lag);
    const std::vector<double> chunkedErrors = WindowErrors(source, chunked, lag);
    const size_t windows = std::min(pieceErrors.size(), chunkedErrors.size());
    const size_t rate = size_t(source.Rate);
    const size_t places = (chunkSamples + rate - 1) / rate;
    std::vector<std::vector<double>> ownByPlace(places);
    std::vector<std::vector<double>> pieceByPlace(places);
    // Every chunk but the first, whose instance starts as one piece does;
    // the last half second aside, where the codecs end their own way.
    const size_t end = windows > size_t(source.Rate) / 2 / CompareWindow ? windows - rate / 2 / CompareWindow : 0;
    for (size_t w = chunkSamples / CompareWindow + 1; w < end; ++w) {
        const size_t place = (w * CompareWindow % chunkSamples) / rate;
        ownByPlace[place].push_back(chunkedErrors[w]);
        pieceByPlace[place].push_back(pieceErrors[w]);
    }
    for (size_t p = 0; p < places; ++p) {
        if (ownByPlace[p].empty())
            continue;
        PlaceErrors errors;
        errors.Second = int(p);
        errors.Windows = ownByPlace[p].size();
        Spread(ownByPlace[p], &errors.Median, &errors.High);
        Spread(pieceByPlace[p], &errors.PieceMedian, &errors.PieceHigh);
        result.Places.push_back(errors);
    }
    result.Valid = !result.Places.empty();
    if (!result.Valid)
        result.Problem = "the sound is too short to compare";
    return result;
}

size_t ChunkSamplesFor(double seconds, int rate, int frameSize)
{
    const long frames = std::max(1L, std::lround(seconds * rate / frameSize));
    return size_t(frames) * size_t(frameSize);
}

int FrameSizeOf(const std::string &type)
{
    if (type == "aac" || type == "m4a")
        return 1024;
    if (type == "mp3")
        return 1152;
    if (type == "ac3")
        return 1536;
    if (type == "amr")
        return 160;
    if (type == "ogg")
        return 64;
    return 1;
}
