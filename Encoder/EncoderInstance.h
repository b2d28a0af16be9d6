#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AvHandles.h"
#include "CodecRules.h"
#include "EncoderOptions.h"

// The chain hands its sound on in planar float, at the output's rate and
// layout; every encoder instance is given it in this format.
constexpr AVSampleFormat ChainSampleFormat = AV_SAMPLE_FMT_FLTP;

// How every encoder instance of a conversion is set up: chosen once, when
// the first encoder opens, and read-only while the chunks encode.
struct InstanceSetup
{
    // The codec's name on the command line, and its row of rules.
    std::string CodecName;
    const CodecRule *Rule = nullptr;
    const AVCodec *Codec = nullptr;
    int Rate = 0;
    int Channels = 0;
    int64_t Bitrate = 0;
    // The setting of a codec that runs in a quality mode.
    double Quality = 0;
    bool GlobalHeader = false;
};

// The output's codec and container, chosen from the output's extension or
// named on the command line, and the encoder that shows how its instances
// are set up.
struct ChosenEncoder
{
    CodecContextPtr Encoder;
    InstanceSetup Setup;
    std::string MuxerName;
};

// The extension of a path's file name, lower case, dot included; empty
// for a name without one. It names the output's type.
std::string ExtensionOf(const std::string &path);

// Chooses the encoder for the options and the decoded sound and opens it,
// at the bit rate nearest the wish that it takes.
ChosenEncoder OpenFirstEncoder(const EncoderOptions &options, const AVCodecContext *decoder);

// An encoder set up as the conversion chose; every chunk of a long output
// gets one of its own, opened exactly alike. Null on failure, with the
// library's code in `result`.
CodecContextPtr OpenInstance(const InstanceSetup &setup, bool withoutReservoir, int *result);

// The settings of an opened encoder in a context that holds no working
// memory: it shows the output stream and the instances how they are set up.
CodecContextPtr SettingsOnly(const AVCodecContext *encoder);

// Converts the chain's planar float into the encoder's sample format, at
// the same rate and layout: no resampling, no dither, so every sample
// converts alike whichever chunk it is in.
ResamplerPtr OpenConverter(AVCodecContext *encoder);

// Sends one frame (none: the end) to the encoder and adds the packets it
// gives to `packets`.
void EncodeInto(AVCodecContext *encoder, const AVFrame *frame, AVPacket *packet, std::vector<PacketPtr> &packets);

// Plain samples made into one packet of the encoder's format, stamped `pts`.
PacketPtr PlainSamplesPacket(SwrContext *converter, const AVCodecContext *encoder, const float *const *planes,
                             size_t count, int64_t pts);
