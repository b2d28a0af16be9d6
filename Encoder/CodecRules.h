#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChunkJoin.h"

// What the encoder knows of each codec it writes, one row a codec: the
// command line's codec names (Code/shared/OutputTypes.h) and this table
// are the only places that name codecs.
struct CodecRule
{
    // The codec's name on the command line, and the library's encoder.
    const char *Codec;
    const char *Encoder;

    // How the wished bit rate is met. With `QualityFor`, the encoder runs in
    // a quality mode chosen from the wish; otherwise it is given one of
    // `Bitrates` (nearest to the wish first; the wish itself before them
    // when `WishFirst`), or none at all when the list is empty and the
    // wish is not tried either (plain samples).
    std::vector<int64_t> Bitrates;
    bool WishFirst;
    double (*QualityFor)(int64_t bitrate, int channels);

    // The sound each chunk's instance is given before and after the
    // chunk, for its joins to be as good as its frames: at least so many
    // frames, so many seconds and (post-roll only) so many samples, in
    // whole frames; instances begin on multiples of `PreRollAlignment`.
    int PreRollFrames;
    double PreRollSeconds;
    int PostRollFrames;
    double PostRollSeconds;
    int64_t PostRollSamples;
    int64_t PreRollAlignment;
    // An instance that begins after the file's start is given its first
    // samples (at most this many, at most half its pre-roll) rising from
    // silence, so that every instance begins alike whatever the sound there.
    int64_t RiseSamples;

    // For codecs whose instances settle only over many seconds of sound:
    // chunk k is encoded by the instance of lane k mod `Lanes`, which goes
    // on from that lane's chunk before, each lane's first chunk given
    // `SettlingSeconds` of sound before it. Zero lanes: a fresh instance
    // for every chunk. The number is fixed, never the number of threads,
    // so that the bytes do not depend on it.
    int Lanes;
    double SettlingSeconds;

    // The join may encode a chunk again, so a chunk keeps its sound until
    // it is joined.
    bool JoinMayReencode;
    // Joins the chunks' packets; null where the samples are written as
    // they come, with no instances (plain samples).
    std::unique_ptr<ChunkJoiner> (*MakeJoiner)(const JoinerSetup &setup);

    // Lossy codecs give back peaks a little beyond what they were given,
    // the speech codec most: limited sound keeps that much room below
    // full scale, so that it plays back unclipped.
    double LimiterCeiling;

    // Written as a raw stream in `RawMuxer`, which has no header of its
    // own, shorter sound is made up to this many frames with silence after
    // it: players and probes know such a stream by a run of frames.
    const char *RawMuxer;
    int ShortestRawFrames;
};

// The row of a codec named on the command line; null for none.
const CodecRule *CodecRuleFor(const std::string &codec);
