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

// What a joiner is made from: the instances' frame size and global header
// (for Vorbis, its three headers), and the way to encode a chunk again
// that cannot be joined as its instance encoded it. Failures throw
// std::runtime_error. Each codec's row (CodecRules.h) names its joiner.
struct JoinerSetup
{
    int FrameSize = 0;
    const uint8_t *Setup = nullptr;
    int SetupSize = 0;
    Reencode EncodeAgain;
};

// Frames that stand alone (AC-3, AMR): joined at the grid line.
std::unique_ptr<ChunkJoiner> MakeFrameJoiner(const JoinerSetup &setup);
// AAC frames overlap: joined near the grid line where both instances chose
// the same window.
std::unique_ptr<ChunkJoiner> MakeAacJoiner(const JoinerSetup &setup);
// MP3 frames share a bit reservoir: each frame's main data is placed anew.
std::unique_ptr<ChunkJoiner> MakeMp3Joiner(const JoinerSetup &setup);
// Vorbis packets join where both instances' blocks line up.
std::unique_ptr<ChunkJoiner> MakeVorbisJoiner(const JoinerSetup &setup);

// How far into the post-roll the join may move from the grid line, in
// frames, so that the instances can agree.
constexpr int JoinCandidates = 6;
