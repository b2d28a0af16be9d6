#include "CodecRules.h"

#include <algorithm>
#include <iterator>

namespace {

// libvorbis in managed-bitrate mode refuses many rate and bitrate pairs; its
// quality mode opens everywhere. The quality is chosen so that the nominal
// bitrate comes near the wish (the table is for stereo at 44.1 kHz).
double VorbisQualityFor(int64_t bitrate, int channels)
{
    static const double table[][2] = {{45000, -1}, {64000, 0}, {80000, 1}, {96000, 2},  {112000, 3}, {128000, 4},
                                      {160000, 5}, {192000, 6}, {224000, 7}, {256000, 8}, {320000, 9}, {500000, 10}};
    const double stereoEquivalent = channels == 1 ? bitrate * 1.6 : bitrate * 2.0 / std::max(channels, 2);
    if (stereoEquivalent <= table[0][0])
        return -1;
    for (size_t i = 1; i < std::size(table); ++i) {
        if (stereoEquivalent <= table[i][0]) {
            const double share = (stereoEquivalent - table[i - 1][0]) / (table[i][0] - table[i - 1][0]);
            return table[i - 1][1] + share * (table[i][1] - table[i - 1][1]);
        }
    }
    return 10;
}

// The columns, row by row as in CodecRule: codec, encoder; bit rates, wish
// first, quality; pre-roll frames and seconds, post-roll frames, seconds
// and samples, alignment, rise; lanes and their settling seconds; re-encoding
// join, joiner; limiter ceiling; raw muxer and its shortest run of frames.
// A bit rate list is the list the encoder takes at every rate; the others
// take any bit rate near enough.
const CodecRule Rules[] = {
    // clang-format off
    {"amr_nb", "libopencore_amrnb",
     {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200}, false, nullptr,
     0, 0.1, 2, 0, 0, 1, 0,
     0, 0,
     false, MakeFrameJoiner, 0.89, nullptr, 0},
    // An AAC instance errs about twice as much at its start as once it has
    // settled, which takes it 15 to 20 s of sound: two lanes, each lane's
    // first chunk encoded from at most 20 s before it (at the default chunk
    // length, from the file's start).
    {"aac", "aac",
     {}, true, nullptr,
     0, 0.5, JoinCandidates + 4, 0.1, 0, 1, 0,
     2, 20,
     false, MakeAacJoiner, 0.94, "adts", 3},
    {"mp3", "libmp3lame",
     {8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 192000,
      224000, 256000, 320000}, true, nullptr,
     0, 0.25, JoinCandidates + 4, 0, 0, 1, 0,
     0, 0,
     true, MakeMp3Joiner, 0.94, nullptr, 0},
    {"ac3", "ac3",
     {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
      384000, 448000, 512000, 576000, 640000}, false, nullptr,
     2, 0, 2, 0, 0, 1, 0,
     0, 0,
     false, MakeFrameJoiner, 0.94, "ac3", 4},
    // Vorbis instances start on a common grid of long blocks, so that their
    // blocks line up where the sound gives them the same run. A fresh
    // instance answers sound that begins abruptly with short blocks, as
    // many as the sound there asks, which would lay its long blocks on a
    // grid of its own: its sound rises from silence over its first long
    // blocks instead, in the pre-roll that the join drops.
    {"vorbis", "libvorbis",
     {}, false, VorbisQualityFor,
     0, 0.25, 0, 0.5, 16384, 4096, 4096,
     0, 0,
     true, MakeVorbisJoiner, 0.94, nullptr, 0},
    {"pcm_s16le", "pcm_s16le",
     {}, false, nullptr,
     0, 0, 0, 0, 0, 1, 0,
     0, 0,
     false, nullptr, 0.97, nullptr, 0},
    // clang-format on
};

} // namespace

const CodecRule *CodecRuleFor(const std::string &codec)
{
    for (const CodecRule &rule : Rules)
        if (codec == rule.Codec)
            return &rule;
    return nullptr;
}
