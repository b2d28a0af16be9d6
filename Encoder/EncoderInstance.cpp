/*
 * Sets up the library encoders for an output and drives them. OpenFirstEncoder chooses the codec
 * and muxer from the options or the file's extension, and picks the supported rate and channel
 * count nearest the wish. It then fills an InstanceSetup and keeps the first bit rate candidate
 * that OpenInstance manages to open. Other instances are opened from that same setup.
 * SettingsOnly, OpenConverter, EncodeInto and PlainSamplesPacket work on an opened context: they
 * copy its settings, convert the chain's samples to its format, and collect its packets.
 */
#include "EncoderInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CodecRules.h"
#include "ConversionFailure.h"
#include "OutputTypes.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// Each byte goes through unsigned char, because a negative char is undefined input for
// std::tolower.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// The directory part is cut off before the dot is searched for, so "/a.b/Song.MP3" gives ".mp3"
// and "/a.b/song" gives an empty string. The dot stays in the result.
std::string ExtensionOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : Lower(name.substr(dot));
}

namespace {

// A null list means the codec takes any rate. Equally near rates go to the higher one: a wish of
// 46050 between 44100 and 48000 gives 48000, while 46000 gives 44100.
int NearestSampleRate(const AVCodec *codec, int wanted)
{
    if (!codec->supported_samplerates)
        return wanted;
    int best = codec->supported_samplerates[0];
    for (const int *rate = codec->supported_samplerates; *rate; ++rate)
        if (std::abs(*rate - wanted) < std::abs(best - wanted) || (std::abs(*rate - wanted) == std::abs(best - wanted) && *rate > best))
            best = *rate;
    return best;
}

// A null list takes any count. Because the comparison is strict, equally near counts keep the
// earlier entry in the codec's list.
int NearestChannelCount(const AVCodec *codec, int wanted)
{
    if (!codec->ch_layouts)
        return wanted;
    int best = codec->ch_layouts[0].nb_channels;
    for (const AVChannelLayout *layout = codec->ch_layouts; layout->nb_channels; ++layout)
        if (std::abs(layout->nb_channels - wanted) < std::abs(best - wanted))
            best = layout->nb_channels;
    return best;
}

// The chain works in planar float and can also hand over signed 16-bit
// interleaved samples; every encoder here takes one of the two.
AVSampleFormat PreferredSampleFormat(const AVCodec *codec)
{
    bool s16 = false;
    for (const AVSampleFormat *format = codec->sample_fmts; format && *format != AV_SAMPLE_FMT_NONE; ++format) {
        if (*format == AV_SAMPLE_FMT_FLTP)
            return AV_SAMPLE_FMT_FLTP;
        s16 = s16 || *format == AV_SAMPLE_FMT_S16;
    }
    if (!s16)
        throw ConversionFailure(std::string("no usable sample format for ") + codec->name);
    return AV_SAMPLE_FMT_S16;
}

// Bitrates to try, nearest to the wish first: where an encoder refuses a
// bitrate at the chosen rate and channel count, the nearest it takes is
// used. A codec in a quality mode, or with no bit rate, is tried once (0).
std::vector<int64_t> BitrateCandidates(const CodecRule &rule, int64_t wanted)
{
    // A quality mode, or plain samples with no list and no wish, yields the single candidate 0,
    // for which OpenInstance sets no bit rate.
    if (rule.QualityFor || (rule.Bitrates.empty() && !rule.WishFirst))
        return {0};
    std::vector<int64_t> valid = rule.Bitrates;
    // The sort is stable, so entries equally far from the wish keep their list order: a wish of
    // 120000 tries 112000 before 128000. An empty list with WishFirst yields only the wish.
    std::stable_sort(valid.begin(), valid.end(), [wanted](int64_t a, int64_t b) {
        return std::llabs(a - wanted) < std::llabs(b - wanted);
    });
    if (rule.WishFirst)
        valid.insert(valid.begin(), wanted);
    return valid;
}

} // namespace

// Throws ConversionFailure for an unknown type, muxer or encoder, for a pairing the muxer refuses,
// or when no candidate opens. The result holds the opened context and the setup that every later
// instance repeats.
ChosenEncoder OpenFirstEncoder(const EncoderOptions &options, const AVCodecContext *decoder)
{
    ChosenEncoder chosen;
    InstanceSetup &setup = chosen.Setup;
    const std::string extension = ExtensionOf(options.output);
    const RecOutputType *type = OutputTypeOfExtension(extension.c_str());
    // An unknown extension needs both the container and the codec named.
    if (!type && (options.format.empty() || options.codec.empty()))
        throw ConversionFailure("unsupported output file type '" + extension + "'");
    setup.CodecName = !options.codec.empty() ? options.codec : type->Codec;
    chosen.MuxerName = !options.format.empty() ? options.format : type->Muxer;

    const AVOutputFormat *muxer = av_guess_format(chosen.MuxerName.c_str(), nullptr, nullptr);
    if (!muxer)
        throw ConversionFailure("unknown output format '" + chosen.MuxerName + "'");
    const CodecRule *rule = CodecRuleFor(setup.CodecName);
    const AVCodec *encoder = rule ? avcodec_find_encoder_by_name(rule->Encoder) : nullptr;
    if (!encoder)
        throw ConversionFailure("no encoder for '" + setup.CodecName + "'");
    // Only a definite 0 is refused; a negative answer, meaning the muxer does not know, is let
    // through.
    if (avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
        throw ConversionFailure("codec '" + setup.CodecName + "' cannot be written to a '" + extension + "' file");

    const int rate = NearestSampleRate(encoder, options.sampleRate.value_or(decoder->sample_rate));
    // By default the source's channel count is capped at two, then moved to the nearest count the
    // encoder supports.
    const int channels = NearestChannelCount(encoder, options.channels.value_or(std::min(decoder->ch_layout.nb_channels, 2)));
    const int64_t bitrate = int64_t{options.bitrateKbps.value_or(128)} * 1000;

    const std::vector<int64_t> candidates = BitrateCandidates(*rule, bitrate);
    setup.Rule = rule;
    setup.Codec = encoder;
    setup.Rate = rate;
    setup.Channels = channels;
    setup.GlobalHeader = (muxer->flags & AVFMT_GLOBALHEADER) != 0;
    // The quality comes from the wish itself, not from a candidate, so every candidate carries the
    // same quality.
    setup.Quality = rule->QualityFor ? rule->QualityFor(bitrate, channels) : 0;
    std::string lastError;
    // The list is never empty, so at least one open is tried. lastError keeps the text of the last
    // refusal for the message.
    for (const int64_t candidate : candidates) {
        setup.Bitrate = candidate;
        int result = 0;
        CodecContextPtr context = OpenInstance(setup, false, &result);
        if (context) {
            chosen.Encoder = std::move(context);
            return chosen;
        }
        lastError = AvErrorText(result);
    }
    throw ConversionFailure("cannot open the " + setup.CodecName + " encoder (" + lastError + ")");
}

// Returns null with *result set when the open fails, and throws only when allocation fails. The
// time base is one sample, so stamps count samples.
CodecContextPtr OpenInstance(const InstanceSetup &setup, bool withoutReservoir, int *result)
{
    CodecContextPtr context(avcodec_alloc_context3(setup.Codec));
    if (!context)
        throw ConversionFailure("out of memory");
    context->sample_rate = setup.Rate;
    av_channel_layout_default(&context->ch_layout, setup.Channels);
    context->sample_fmt = PreferredSampleFormat(setup.Codec);
    context->time_base = AVRational{1, setup.Rate};
    // In quality mode the bit rate is never set. For example, a quality of 4 becomes a
    // global_quality of 4 × FF_QP2LAMBDA.
    if (setup.Rule->QualityFor) {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = static_cast<int>(setup.Quality * FF_QP2LAMBDA);
    } else if (setup.Bitrate > 0) {
        context->bit_rate = setup.Bitrate;
    }
    if (setup.GlobalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The return value of av_opt_set_int is not checked.
    if (withoutReservoir)
        av_opt_set_int(context->priv_data, "reservoir", 0, 0);
    *result = avcodec_open2(context.get(), setup.Codec, nullptr);
    return *result >= 0 ? std::move(context) : nullptr;
}

// The round trip through AVCodecParameters gives an unopened context carrying the opened encoder's
// parameters, including its extradata.
CodecContextPtr SettingsOnly(const AVCodecContext *encoder)
{
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters *)> settings(
        avcodec_parameters_alloc(), [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
    CodecContextPtr pattern(avcodec_alloc_context3(encoder->codec));
    if (!settings || !pattern)
        throw ConversionFailure("out of memory");
    Check(avcodec_parameters_from_context(settings.get(), encoder), "out of memory");
    Check(avcodec_parameters_to_context(pattern.get(), settings.get()), "out of memory");
    return pattern;
}

// Both sides share the encoder's rate and layout, so the converter changes only the sample format
// and layout of planes, and the sample count stays the same.
ResamplerPtr OpenConverter(AVCodecContext *encoder)
{
    SwrContext *raw = nullptr;
    Check(swr_alloc_set_opts2(&raw, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                              &encoder->ch_layout, ChainSampleFormat, encoder->sample_rate, 0, nullptr),
          "cannot set up the sample converter");
    ResamplerPtr converter(raw);
    Check(swr_init(converter.get()), "cannot set up the sample converter");
    return converter;
}

// Drains every packet ready after one frame. EAGAIN means the encoder needs more input; EOF
// follows a flush. Each packet is moved into a fresh allocation, so `packet` is left empty for
// reuse.
void EncodeInto(AVCodecContext *encoder, const AVFrame *frame, AVPacket *packet, std::vector<PacketPtr> &packets)
{
    Check(avcodec_send_frame(encoder, frame), "cannot encode the audio");
    for (;;) {
        const int result = avcodec_receive_packet(encoder, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        Check(result, "cannot encode the audio");
        PacketPtr kept(av_packet_alloc());
        if (!kept)
            throw ConversionFailure("out of memory");
        av_packet_move_ref(kept.get(), packet);
        packets.push_back(std::move(kept));
    }
}

// The size is bytes per sample × channels × count, so 1024 stereo s16 samples take 4096 bytes in
// the single interleaved plane. The stamp and duration are counted in samples.
PacketPtr PlainSamplesPacket(SwrContext *converter, const AVCodecContext *encoder, const float *const *planes,
                             size_t count, int64_t pts)
{
    const int channels = encoder->ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(encoder->sample_fmt) * channels * static_cast<int>(count);
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw ConversionFailure("out of memory");
    Check(av_new_packet(packet.get(), bytes), "out of memory");
    uint8_t *output[] = {packet->data};
    const int converted = swr_convert(converter, output, static_cast<int>(count),
                                      const_cast<const uint8_t **>(reinterpret_cast<const uint8_t *const *>(planes)),
                                      static_cast<int>(count));
    // At equal rates the whole count should come out at once; anything short throws.
    if (converted != static_cast<int>(count))
        throw ConversionFailure("cannot convert the audio");
    packet->pts = packet->dts = pts;
    packet->duration = static_cast<int64_t>(count);
    return packet;
}
