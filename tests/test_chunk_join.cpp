// The joiners, packets in and packets out: which packets of each chunk's
// instance are dropped (pre- and post-roll), which are kept, where the join
// falls and what is rewritten there.
#include "ChunkJoin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// A packet of an instance, named by `Id` (kept in the packet's `pos`, which
// no joiner touches).
struct PacketSpec
{
    int64_t Position;  // where its frame begins, on the output's sample count
    int64_t Duration;
    int Id;
    // The first byte of an AAC frame's single channel element carries its
    // window; -1: plain bytes.
    int Window = -1;
};

struct ChunkSpec
{
    int64_t First;
    int64_t Length;
    int64_t PreRoll;
    int64_t PostRoll;
    bool Last;
    int64_t Delay;  // the instance's delay: packets are stamped this much early
    std::vector<PacketSpec> Packets;
};

// An AAC single channel element whose first bits name `window` (sequence
// and shape), as the AAC joiner reads them.
std::vector<uint8_t> AacElement(int window)
{
    return {0x00, 0x00, static_cast<uint8_t>(window << 5), 0x00};
}

std::unique_ptr<SoundChunk> MakeChunk(int64_t index, const ChunkSpec &layout)
{
    auto chunk = std::make_unique<SoundChunk>();
    chunk->Index = index;
    chunk->First = layout.First;
    chunk->Length = layout.Length;
    chunk->PreRoll = layout.PreRoll;
    chunk->PostRoll = layout.PostRoll;
    chunk->Last = layout.Last;
    chunk->Delay = layout.Delay;
    for (const PacketSpec &p : layout.Packets) {
        PacketPtr packet(av_packet_alloc());
        const std::vector<uint8_t> data = p.Window >= 0 ? AacElement(p.Window) : std::vector<uint8_t>{0x5a};
        EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(data.size())), 0);
        std::memcpy(packet->data, data.data(), data.size());
        packet->pts = packet->dts = p.Position - layout.Delay;
        packet->duration = p.Duration;
        packet->pos = p.Id;
        chunk->Packets.push_back(std::move(packet));
    }
    return chunk;
}

// Packets every `step` samples from `from` (inclusive) to `to` (exclusive),
// numbered from `firstId`.
std::vector<PacketSpec> Run(int64_t from, int64_t to, int64_t step, int firstId, int window = -1)
{
    std::vector<PacketSpec> packets;
    for (int64_t at = from; at < to; at += step)
        packets.push_back({at, step, firstId++, window});
    return packets;
}

std::vector<PacketSpec> operator+(std::vector<PacketSpec> a, const std::vector<PacketSpec> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> Ids(int from, int to)
{
    std::vector<int> ids;
    for (int id = from; id < to; ++id)
        ids.push_back(id);
    return ids;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

enum class Kind { Frames, Aac, Vorbis };

struct JoinCase
{
    const char *name;
    Kind kind;
    int frameSize;
    std::vector<ChunkSpec> chunks;
    std::vector<int> expected;  // the ids of the packets written, in order
    // Vorbis: where a chunk is encoded again, the packets it then gives.
    std::vector<PacketSpec> reencoded = {};
    int64_t reencodedFrom = -1;  // the sound start it is encoded again from; -1: never
};

std::unique_ptr<ChunkJoiner> JoinerOf(Kind kind, const JoinerSetup &setup)
{
    switch (kind) {
    case Kind::Frames:
        return MakeFrameJoiner(setup);
    case Kind::Aac:
        return MakeAacJoiner(setup);
    case Kind::Vorbis:
        return MakeVorbisJoiner(setup);
    }
    return nullptr;
}

class Joiners : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(Joiners, DropKeepAndJoinAsTheCodecNeeds)
{
    const JoinCase &c = GetParam();
    // No Vorbis headers: the blocks are unknown to both sides alike, and the
    // packets line up by their spans alone.
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::pair<int64_t, bool>> reencodings;
    JoinerSetup setup;
    setup.FrameSize = c.frameSize;
    setup.EncodeAgain = [&](SoundChunk &chunk, int64_t soundStart, bool withoutReservoir) {
        reencodings.emplace_back(soundStart, withoutReservoir);
        ChunkSpec layout{chunk.First, chunk.Length, chunk.PreRoll, chunk.PostRoll, chunk.Last, chunk.Delay, c.reencoded};
        chunk.Packets = std::move(MakeChunk(chunk.Index, layout)->Packets);
    };
    const std::unique_ptr<ChunkJoiner> joiner = JoinerOf(c.kind, setup);
    std::vector<PacketPtr> out;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        const std::unique_ptr<SoundChunk> chunk = MakeChunk(static_cast<int64_t>(i), c.chunks[i]);
        joiner->Take(*chunk, out);
    }
    joiner->Finish(out);

    std::vector<int> ids;
    for (const PacketPtr &packet : out)
        ids.push_back(static_cast<int>(packet->pos));
    EXPECT_EQ(ids, c.expected);
    if (c.reencodedFrom < 0) {
        EXPECT_TRUE(reencodings.empty());
    } else {
        ASSERT_EQ(reencodings.size(), 1u);
        EXPECT_EQ(reencodings[0].first, c.reencodedFrom);
        EXPECT_FALSE(reencodings[0].second);
    }
}

// Frames of 1024 samples; chunks of 4 frames with 2 frames of pre-roll and
// 10 of post-roll, as AAC's are cut. Ids: 100 * chunk + frame of the sound.
constexpr int64_t F = 1024;

INSTANTIATE_TEST_SUITE_P(
    ChunkJoin, Joiners,
    ::testing::Values(
        // Frames that stand alone join at the grid line: the post-roll of
        // one instance and the pre-roll of the next are dropped, whatever
        // the instances' delay; the last chunk keeps all it gives.
        JoinCase{"frames at the grid line",
                 Kind::Frames,
                 1536,
                 {{0, 2 * 1536, 0, 2 * 1536, false, 256, Run(0, 4 * 1536, 1536, 0)},
                  {2 * 1536, 2 * 1536, 2 * 1536, 2 * 1536, false, 256, Run(0, 6 * 1536, 1536, 100)},
                  {4 * 1536, 1536, 2 * 1536, 0, true, 256, Run(2 * 1536, 6 * 1536, 1536, 202)}},
                 Ids(0, 2) + Ids(102, 104) + Ids(204, 206)},
        JoinCase{"frames of one chunk",
                 Kind::Frames,
                 160,
                 {{0, 10 * 160, 0, 0, true, 0, Run(0, 11 * 160, 160, 0)}},
                 Ids(0, 11)},
        // AAC frames overlap: the join stays at the grid line where both
        // instances chose the same windows around it...
        JoinCase{"AAC windows agree at the grid line",
                 Kind::Aac,
                 1024,
                 {{0, 4 * F, 0, 10 * F, false, F, Run(0, 14 * F, F, 0, 0)},
                  {4 * F, 4 * F, 2 * F, 0, true, F, Run(2 * F, 9 * F, F, 102, 0)}},
                 Ids(0, 4) + Ids(104, 109)},
        // ...and moves on to the first frame where they did, keeping the
        // earlier instance's frames up to it...
        JoinCase{"AAC windows agree a frame later",
                 Kind::Aac,
                 1024,
                 {{0, 4 * F, 0, 10 * F, false, F, Run(0, 14 * F, F, 0, 0)},
                  {4 * F, 4 * F, 2 * F, 0, true, F,
                   Run(2 * F, 3 * F, F, 102, 0) + Run(3 * F, 4 * F, F, 103, 2) + Run(4 * F, 9 * F, F, 104, 0)}},
                 Ids(0, 5) + Ids(105, 109)},
        // ...but stays at the line where they never agree.
        JoinCase{"AAC windows never agree",
                 Kind::Aac,
                 1024,
                 {{0, 4 * F, 0, 10 * F, false, F, Run(0, 14 * F, F, 0, 0)},
                  {4 * F, 4 * F, 2 * F, 0, true, F, Run(2 * F, 9 * F, F, 102, 2)}},
                 Ids(0, 4) + Ids(104, 109)},
        // Vorbis packets join after the first one both instances made over
        // the same samples, followed in both by the same one.
        JoinCase{"Vorbis packets agree",
                 Kind::Vorbis,
                 64,
                 {{0, 8 * F, 0, 8 * F, false, 0, Run(0, 16 * F, F, 0)},
                  {8 * F, 12 * F, 8 * F, 0, true, 0, Run(0, 20 * F, F, 100)}},
                 Ids(0, 9) + Ids(109, 120)},
        // Blocks that do not line up: the chunk is encoded again from a
        // start moved by as much as its blocks fall beside the earlier
        // instance's, and then joins.
        JoinCase{"Vorbis blocks realigned",
                 Kind::Vorbis,
                 64,
                 {{0, 8 * F, 0, 8 * F, false, 0, Run(0, 16 * F, F, 0)},
                  {8 * F, 12 * F, 8 * F, 0, true, 0, Run(F / 2, 19 * F, F, 100)}},
                 Ids(0, 9) + Ids(209, 220),
                 Run(F, 20 * F, F, 201),
                 F / 2},
        // The sound ends inside the earlier chunk's post-roll: its instance
        // had all of the last chunk's sound and ended with it, so its own
        // packets end the stream, however the last instance's fall.
        JoinCase{"Vorbis sound ends in the post-roll",
                 Kind::Vorbis,
                 64,
                 {{0, 8 * F, 0, 8 * F, false, 0, Run(0, 16 * F, F, 0)},
                  {8 * F, 8 * F, 8 * F, 0, true, 0, Run(8 * F - F / 2, 16 * F, F, 100)}},
                 Ids(0, 16)}),
    [](const ::testing::TestParamInfo<JoinCase> &info) {
        std::string name = info.param.name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Vorbis blocks that never line up, however often the chunk is encoded
// again: the join fails rather than fall where the two instances disagree,
// which would add or drop samples.
TEST(VorbisJoin, NeverJoinsWhereTheInstancesDisagree)
{
    av_log_set_level(AV_LOG_QUIET);
    int reencodings = 0;
    JoinerSetup setup;
    setup.FrameSize = 64;
    const ChunkSpec astray{8 * F, 12 * F, 8 * F, 0, true, 0, ::Run(F / 2, 19 * F, F, 100)};
    setup.EncodeAgain = [&](SoundChunk &chunk, int64_t, bool) {
        ++reencodings;
        chunk.Packets = std::move(MakeChunk(chunk.Index, astray)->Packets);
    };
    const std::unique_ptr<ChunkJoiner> joiner = MakeVorbisJoiner(setup);
    std::vector<PacketPtr> out;
    joiner->Take(*MakeChunk(0, ChunkSpec{0, 8 * F, 0, 8 * F, false, 0, ::Run(0, 16 * F, F, 0)}), out);
    EXPECT_THROW(joiner->Take(*MakeChunk(1, astray), out), std::runtime_error);
    EXPECT_GE(reencodings, 1);
    EXPECT_LE(reencodings, 4);
}

// --- MP3 --------------------------------------------------------------------------

// An MPEG-1 Layer III stereo frame with `area` bytes of data area whose main
// data (`main` bytes of `fill`) begins `back` bytes before its area.
std::vector<uint8_t> Mp3Frame(int area, int main, int back)
{
    std::vector<uint8_t> frame(4 + 32 + static_cast<size_t>(area), 0);
    frame[0] = 0xff;
    frame[1] = 0xfb;  // MPEG-1, Layer III, no check word
    frame[2] = 0x90;
    frame[3] = 0x00;  // stereo
    // Side information: main_data_begin (9 bits), private bits (3), scfsi
    // (8), then each granule's channels: part2_3_length (12) and 47 more.
    std::vector<bool> bits;
    const auto put = [&bits](uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bits.push_back((value >> i) & 1u);
    };
    put(static_cast<uint64_t>(back), 9);
    put(0, 3 + 8);
    for (int part = 0; part < 4; ++part) {
        put(part == 0 ? static_cast<uint64_t>(main * 8) : 0u, 12);
        put(0, 47);
    }
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            frame[4 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return frame;
}

struct Mp3Spec
{
    int64_t Position;
    int Area;
    int Main;
    int Back;
    int Id;
};

// The frames of one instance: each frame's main data is filled with its id,
// placed in the instance's own stream as `Back` says.
std::vector<PacketPtr> Mp3Packets(const std::vector<Mp3Spec> &specs)
{
    std::vector<PacketPtr> packets;
    std::vector<uint8_t> stream;
    std::vector<size_t> areaStarts;
    std::vector<std::vector<uint8_t>> frames;
    for (const Mp3Spec &layout : specs) {
        frames.push_back(Mp3Frame(layout.Area, layout.Main, layout.Back));
        areaStarts.push_back(stream.size());
        stream.resize(stream.size() + static_cast<size_t>(layout.Area), 0);
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        const size_t start = areaStarts[i] - static_cast<size_t>(specs[i].Back);
        std::memset(stream.data() + start, specs[i].Id, static_cast<size_t>(specs[i].Main));
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        std::memcpy(frames[i].data() + 36, stream.data() + areaStarts[i], static_cast<size_t>(specs[i].Area));
        PacketPtr packet(av_packet_alloc());
        EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(frames[i].size())), 0);
        std::memcpy(packet->data, frames[i].data(), frames[i].size());
        packet->pts = specs[i].Position;
        packet->duration = 1152;
        packet->pos = specs[i].Id;
        packets.push_back(std::move(packet));
    }
    return packets;
}

struct Mp3Out
{
    int Id;
    int Back;  // main_data_begin as written
};

// Reads the joined stream back as a decoder would: every frame must find
// its own main data, whole, where its main_data_begin points.
std::vector<Mp3Out> ReadBack(const std::vector<PacketPtr> &out, const std::vector<int> &mains)
{
    std::vector<Mp3Out> read;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < out.size(); ++i) {
        const AVPacket *packet = out[i].get();
        const int back = (packet->data[4] << 1) | (packet->data[5] >> 7);
        const size_t areaStart = stream.size();
        stream.insert(stream.end(), packet->data + 36, packet->data + packet->size);
        read.push_back({static_cast<int>(packet->pos), back});
        const int id = static_cast<int>(packet->pos);
        const size_t main = static_cast<size_t>(mains[i]);
        EXPECT_LE(static_cast<size_t>(back), areaStart) << "frame " << id;
        if (static_cast<size_t>(back) > areaStart)
            continue;
        const size_t start = areaStart - static_cast<size_t>(back);
        EXPECT_LE(start + main, stream.size()) << "frame " << id;
        for (size_t k = 0; k < main && start + k < stream.size(); ++k)
            EXPECT_EQ(stream[start + k], id) << "frame " << id << " byte " << k;
    }
    return read;
}

constexpr int64_t M = 1152;

std::unique_ptr<SoundChunk> Mp3Chunk(int64_t index, int64_t first, int64_t length, int64_t preRoll, int64_t postRoll,
                                     bool last, const std::vector<Mp3Spec> &frames)
{
    auto chunk = std::make_unique<SoundChunk>();
    chunk->Index = index;
    chunk->First = first;
    chunk->Length = length;
    chunk->PreRoll = preRoll;
    chunk->PostRoll = postRoll;
    chunk->Last = last;
    chunk->Packets = Mp3Packets(frames);
    return chunk;
}

// One instance from start to end: its frames go out as it made them.
TEST(Mp3Joiner, KeepsTheFramesOfOneChunkAsTheyAre)
{
    JoinerSetup setup;
    setup.FrameSize = static_cast<int>(M);
    setup.EncodeAgain = [](SoundChunk &, int64_t, bool) { ADD_FAILURE() << "encoded again"; };
    const auto joiner = MakeMp3Joiner(setup);
    const auto chunk = Mp3Chunk(0, 0, 3 * M, 0, 0, true, {{0, 40, 30, 0, 1}, {M, 40, 50, 10, 2}, {2 * M, 40, 20, 0, 3}});
    std::vector<std::vector<uint8_t>> before;
    for (const PacketPtr &packet : chunk->Packets)
        before.emplace_back(packet->data, packet->data + packet->size);
    std::vector<PacketPtr> out;
    joiner->Take(*chunk, out);
    joiner->Finish(out);
    ASSERT_EQ(out.size(), before.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(std::vector<uint8_t>(out[i]->data, out[i]->data + out[i]->size), before[i]) << i;
}

// Two instances: the first one's post-roll and the second one's pre-roll
// are dropped, and every frame's main data is placed anew as early as the
// room before it allows: main_data_begin is rewritten, the rest is kept.
TEST(Mp3Joiner, PlacesTheMainDataOfBothInstancesAnew)
{
    JoinerSetup setup;
    setup.FrameSize = static_cast<int>(M);
    setup.EncodeAgain = [](SoundChunk &, int64_t, bool) { ADD_FAILURE() << "encoded again"; };
    const auto joiner = MakeMp3Joiner(setup);
    std::vector<PacketPtr> out;
    joiner->Take(*Mp3Chunk(0, 0, 2 * M, 0, 2 * M, false,
                           {{0, 40, 30, 0, 1}, {M, 40, 30, 0, 2}, {2 * M, 40, 30, 0, 3}, {3 * M, 40, 30, 0, 4}}),
                 out);
    joiner->Take(*Mp3Chunk(1, 2 * M, 2 * M, M, 0, true, {{M, 40, 30, 0, 11}, {2 * M, 40, 30, 0, 12}, {3 * M, 40, 30, 0, 13}}),
                 out);
    joiner->Finish(out);
    const std::vector<Mp3Out> read = ReadBack(out, {30, 30, 30, 30});
    ASSERT_EQ(read.size(), 4u);
    const int expected[][2] = {{1, 0}, {2, 10}, {12, 20}, {13, 30}};
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].Id, expected[i][0]) << i;
        EXPECT_EQ(read[i].Back, expected[i][1]) << i;
    }
}

// A chunk whose first frame takes more main data than the room after the
// earlier instance's frames holds cannot join: it is encoded again without
// the reservoir, from its own sound start, and then joins.
TEST(Mp3Joiner, EncodesAChunkAgainWithoutTheReservoirWhereNoJoinFits)
{
    std::vector<std::pair<int64_t, bool>> reencodings;
    JoinerSetup setup;
    setup.FrameSize = static_cast<int>(M);
    setup.EncodeAgain = [&](SoundChunk &chunk, int64_t soundStart, bool withoutReservoir) {
        reencodings.emplace_back(soundStart, withoutReservoir);
        chunk.Packets = Mp3Packets({{M, 40, 40, 0, 21}, {2 * M, 40, 40, 0, 22}, {3 * M, 40, 40, 0, 23}});
    };
    const auto joiner = MakeMp3Joiner(setup);
    std::vector<PacketPtr> out;
    joiner->Take(*Mp3Chunk(0, 0, 2 * M, 0, 2 * M, false,
                           {{0, 40, 40, 0, 1}, {M, 40, 40, 0, 2}, {2 * M, 40, 40, 0, 3}, {3 * M, 40, 40, 0, 4}}),
                 out);
    joiner->Take(*Mp3Chunk(1, 2 * M, 2 * M, M, 0, true, {{M, 40, 20, 0, 11}, {2 * M, 40, 60, 20, 12}, {3 * M, 40, 40, 0, 13}}),
                 out);
    joiner->Finish(out);
    ASSERT_EQ(reencodings.size(), 1u);
    EXPECT_EQ(reencodings[0].first, M);
    EXPECT_TRUE(reencodings[0].second);
    const std::vector<Mp3Out> read = ReadBack(out, {40, 40, 40, 40});
    std::vector<int> ids;
    for (const Mp3Out &frame : read)
        ids.push_back(frame.Id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 22, 23}));
}

} // namespace
