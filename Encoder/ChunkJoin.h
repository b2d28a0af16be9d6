#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AvHandles.h"
#include "EncoderPool.h"

// Joins the packets of the chunks' encoder instances, chunk after chunk,
// into one stream with continuous stamps: the packets of the pre- and
// post-roll are dropped, and where the codec carries state across frames
// the join is placed, near the grid line, where both instances agree.
class ChunkJoiner
{
public:
    virtual ~ChunkJoiner() = default;
    // Takes the next chunk's packets; the packets to write go to `out`, in order.
    virtual void Take(SoundChunk &chunk, std::vector<PacketPtr> &out) = 0;
    // After the last chunk: the packets still held back.
    virtual void Finish(std::vector<PacketPtr> &out) = 0;
};

// Encodes a chunk again with a fresh instance, given its sound from
// `soundStart` on (no earlier than the chunk's own sound start); for MP3,
// `withoutReservoir` keeps every frame's main data in the frame's own room.
using Reencode = std::function<void(SoundChunk &, int64_t soundStart, bool withoutReservoir)>;

// The joiner for a codec, by its name on the command line; the setup data
// is the instances' global header (for Vorbis, its three headers). A chunk
// that cannot be joined as its instance encoded it is encoded again, in a
// way that can. Failures throw std::runtime_error.
std::unique_ptr<ChunkJoiner> JoinerFor(const std::string &codec, int frameSize, const uint8_t *setup, int setupSize,
                                       Reencode reencode);

// How far into the post-roll the join may move from the grid line, in
// frames, so that the instances can agree.
constexpr int JoinCandidates = 6;
