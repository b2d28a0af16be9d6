#include "CopyRules.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "CodecRules.h"

// The sound's codec as the user knows it.
std::string SoundName(const AVCodecParameters *sound)
{
    switch (sound->codec_id) {
    case AV_CODEC_ID_AAC:
        if (sound->profile == FF_PROFILE_AAC_HE)
            return "HE-AAC";
        if (sound->profile == FF_PROFILE_AAC_HE_V2)
            return "HE-AAC v2";
        return sound->profile == FF_PROFILE_AAC_LOW || sound->profile == FF_PROFILE_UNKNOWN ? "AAC" : "AAC of another profile";
    case AV_CODEC_ID_MP3: return "MP3";
    case AV_CODEC_ID_MP2: return "MP2";
    case AV_CODEC_ID_AC3: return "AC3";
    case AV_CODEC_ID_EAC3: return "E-AC3";
    case AV_CODEC_ID_DTS: return "DTS";
    case AV_CODEC_ID_VORBIS: return "Vorbis";
    case AV_CODEC_ID_OPUS: return "Opus";
    case AV_CODEC_ID_FLAC: return "FLAC";
    case AV_CODEC_ID_ALAC: return "ALAC";
    case AV_CODEC_ID_AMR_NB: return "AMR-NB";
    case AV_CODEC_ID_AMR_WB: return "AMR-WB";
    case AV_CODEC_ID_PCM_S16LE: return "16-bit PCM";
    case AV_CODEC_ID_PCM_S16BE: return "big-endian 16-bit PCM";
    default: break;
    }
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(sound->codec_id);
    if (!descriptor)
        return "of an unknown kind";
    if (std::strncmp(descriptor->name, "pcm_", 4) == 0)
        return std::to_string(av_get_bits_per_sample(sound->codec_id)) + "-bit PCM of another kind";
    std::string name = descriptor->name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

// AAC-LC by its stated profile, else by the object type that the setup
// it carries begins with.
bool IsAacLowComplexity(const AVCodecParameters *sound)
{
    if (sound->profile != FF_PROFILE_UNKNOWN)
        return sound->profile == FF_PROFILE_AAC_LOW;
    if (sound->extradata_size >= 1)
        return (sound->extradata[0] >> 3) == 2;
    return true;
}

// The type's own codec, the one its files hold: the codec of the encoder
// the type's row names.
AVCodecID CodecOfType(const RecOutputType &type)
{
    const CodecRule *rule = CodecRuleFor(type.Codec);
    const AVCodec *encoder = rule ? avcodec_find_encoder_by_name(rule->Encoder) : nullptr;
    return encoder ? encoder->id : AV_CODEC_ID_NONE;
}

// The type as the user names it: "MP3", "M4A" ...
std::string TypeName(const RecOutputType &type)
{
    std::string name = type.Extension + 1;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}
