#include "ChunkJoin.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

namespace {

// Where a packet's frame began in the sound the instance was given, on the
// output's sample count: frame-based encoders stamp a packet with its
// frame's start less their delay.
int64_t PositionOf(const AVPacket *packet, const SoundChunk &chunk)
{
    return packet->pts + chunk.Delay;
}

// Reads bits from the front of a buffer, most significant first.
class BitReader
{
public:
    BitReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    unsigned Read(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            const size_t byte = m_at / 8;
            const unsigned bit = byte < m_size ? (m_data[byte] >> (7 - m_at % 8)) & 1u : 0u;
            value = (value << 1) | bit;
            ++m_at;
        }
        return value;
    }
    bool Overrun() const { return m_at > m_size * 8; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// --- Codecs whose frames follow each other one for one ----------------------------------

// The window an AAC frame's first channel uses (its sequence and shape), for
// the join to fall where both instances chose the same; 0 for codecs whose
// frames need no such agreement.
using WindowOf = std::function<int(const AVPacket *)>;

int AacWindow(const AVPacket *packet)
{
    BitReader bits(packet->data, static_cast<size_t>(packet->size));
    const unsigned element = bits.Read(3);
    bits.Read(4);
    if (element == 1 && bits.Read(1) == 0)  // a channel pair with windows of its own
        bits.Read(8);
    else if (element == 0)
        bits.Read(8);
    else if (element != 1)
        return -1;
    bits.Read(1);
    const int window = static_cast<int>(bits.Read(3));
    return bits.Overrun() ? -1 : window;
}

class FrameJoiner final : public ChunkJoiner
{
public:
    FrameJoiner(int frameSize, WindowOf window) : m_frameSize(frameSize), m_window(std::move(window)) {}

    void Take(SoundChunk &chunk, std::vector<PacketPtr> &out) override
    {
        int64_t join = INT64_MIN;
        if (chunk.Index > 0) {
            join = ChooseJoin(chunk);
            for (auto &packet : m_tail)
                if (packet->pts + m_tailDelay < join)
                    out.push_back(std::move(packet));
            m_tail.clear();
        }
        const int64_t end = chunk.First + chunk.Length;
        m_windows.clear();
        for (auto &packet : chunk.Packets) {
            const int64_t position = PositionOf(packet.get(), chunk);
            if (position < join)
                continue;
            if (!chunk.Last && position >= end - m_frameSize && m_window)
                m_windows[position] = m_window(packet.get());
            if (!chunk.Last && position >= end)
                m_tail.push_back(std::move(packet));
            else
                out.push_back(std::move(packet));
        }
        m_tailDelay = chunk.Delay;
        m_postEnd = end + chunk.PostRoll;
    }

    void Finish(std::vector<PacketPtr> &) override {}

private:
    // The first frame near the grid line before which both instances chose
    // the same window: the frames then overlap as either instance meant.
    int64_t ChooseJoin(const SoundChunk &chunk) const
    {
        if (!m_window)
            return chunk.First;
        std::map<int64_t, int> own;
        for (const auto &packet : chunk.Packets) {
            const int64_t position = PositionOf(packet.get(), chunk);
            if (position >= chunk.First - m_frameSize && position < chunk.First + JoinCandidates * m_frameSize)
                own[position] = m_window(packet.get());
        }
        for (int i = 0; i < JoinCandidates; ++i) {
            const int64_t join = chunk.First + int64_t{i} * m_frameSize;
            if (join + 2 * m_frameSize > m_postEnd)
                break;
            const auto before = m_windows.find(join - m_frameSize);
            const auto ownBefore = own.find(join - m_frameSize);
            const auto at = m_windows.find(join);
            const auto ownAt = own.find(join);
            if (before != m_windows.end() && ownBefore != own.end() && at != m_windows.end() && ownAt != own.end()
                && before->second >= 0 && before->second == ownBefore->second && at->second == ownAt->second)
                return join;
        }
        return chunk.First;
    }

    int m_frameSize;
    WindowOf m_window;
    std::vector<PacketPtr> m_tail;
    int64_t m_tailDelay = 0;
    int64_t m_postEnd = 0;
    // The windows of the previous chunk's last frame and post-roll.
    std::map<int64_t, int> m_windows;
};

// --- MP3 ------------------------------------------------------------------------------

// An MP3 frame takes its main data partly from the free room of the
// frames before it (the bit reservoir): main_data_begin says how many bytes
// before its own data area the main data begins. The frames of two
// instances are joined by taking every frame's main data out of its own
// instance's stream and placing it anew, as early as the frames' room
// allows; the frames' sizes, side information and main data are kept, only
// main_data_begin changes. The join goes where the new instance's first
// frame fits without pushing later frames out of their room.
struct Mp3Frame
{
    PacketPtr Packet;
    int HeadSize = 0;  // header, check word and side information
    int MaxBack = 511;
    bool Mpeg1 = true;
    std::vector<uint8_t> Main;
    int OwnBack = 0;  // main_data_begin in the instance's own stream
    int64_t Position = 0;

    int DataSize() const { return Packet->size - HeadSize; }
};

class Mp3Layout
{
public:
    // Parses the frames of one instance and takes out each one's main data.
    static std::vector<Mp3Frame> Parse(SoundChunk &chunk)
    {
        std::vector<Mp3Frame> frames;
        std::vector<uint8_t> stream;
        for (auto &packet : chunk.Packets) {
            if (av_packet_make_writable(packet.get()) < 0)
                throw std::runtime_error("out of memory");
            Mp3Frame frame;
            const uint8_t *data = packet->data;
            if (packet->size < 4 || data[0] != 0xff || (data[1] & 0xe0) != 0xe0)
                throw std::runtime_error("cannot join the MP3 frames (no frame header)");
            frame.Mpeg1 = ((data[1] >> 3) & 3) == 3;
            const bool checked = (data[1] & 1) == 0;
            const bool mono = ((data[3] >> 6) & 3) == 3;
            const int channels = mono ? 1 : 2;
            const int sideInfo = frame.Mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
            if (checked)
                throw std::runtime_error("cannot join the MP3 frames (check words)");
            frame.HeadSize = 4 + sideInfo;
            if (packet->size < frame.HeadSize)
                throw std::runtime_error("cannot join the MP3 frames (a frame is cut short)");
            frame.MaxBack = frame.Mpeg1 ? 511 : 255;
            BitReader bits(data + 4, static_cast<size_t>(sideInfo));
            frame.OwnBack = static_cast<int>(bits.Read(frame.Mpeg1 ? 9 : 8));
            bits.Read(frame.Mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));
            if (frame.Mpeg1)
                bits.Read(4 * channels);
            int64_t mainBits = 0;
            for (int granule = 0; granule < (frame.Mpeg1 ? 2 : 1); ++granule) {
                for (int channel = 0; channel < channels; ++channel) {
                    mainBits += bits.Read(12);
                    bits.Read(frame.Mpeg1 ? 47 : 51);
                }
            }
            const auto areaStart = static_cast<int64_t>(stream.size());
            stream.insert(stream.end(), data + frame.HeadSize, data + packet->size);
            const int64_t start = areaStart - frame.OwnBack;
            const int64_t length = (mainBits + 7) / 8;
            if (start < 0 || start + length > static_cast<int64_t>(stream.size()))
                throw std::runtime_error("cannot join the MP3 frames (main data out of place)");
            frame.Main.assign(stream.begin() + start, stream.begin() + start + length);
            frame.Position = PositionOf(packet.get(), chunk);
            frame.Packet = std::move(packet);
            frames.push_back(std::move(frame));
        }
        return frames;
    }
};

// Where the main data of the frames placed so far ends, and where their
// data areas end, in bytes of the joined stream's data areas.
struct ReservoirState
{
    int64_t MainEnd = 0;
    int64_t AreaEnd = 0;

    // Places a frame; false when its main data cannot fit.
    bool Place(const Mp3Frame &frame, int64_t *start)
    {
        *start = std::max(MainEnd, AreaEnd - frame.MaxBack);
        const int64_t end = *start + static_cast<int64_t>(frame.Main.size());
        if (end > AreaEnd + frame.DataSize())
            return false;
        MainEnd = end;
        AreaEnd += frame.DataSize();
        return true;
    }
};

class Mp3Joiner final : public ChunkJoiner
{
public:
    Mp3Joiner(int frameSize, Reencode reencode) : m_frameSize(frameSize), m_reencode(std::move(reencode))
    {
    }

    void Take(SoundChunk &chunk, std::vector<PacketPtr> &out) override
    {
        // One instance from start to end: its frames stay as it made them.
        if (chunk.Index == 0 && chunk.Last) {
            for (auto &packet : chunk.Packets)
                out.push_back(std::move(packet));
            return;
        }
        std::vector<Mp3Frame> frames = Mp3Layout::Parse(chunk);
        size_t from = 0;
        if (chunk.Index > 0) {
            size_t tailCount = 0;
            if (!ChooseJoin(frames, chunk, &tailCount, &from)) {
                // No join point fits: this chunk is encoded again with every
                // frame in its own room, which always fits.
                m_reencode(chunk, chunk.SoundStart(), true);
                frames = Mp3Layout::Parse(chunk);
                if (!ChooseJoin(frames, chunk, &tailCount, &from))
                    throw std::runtime_error("cannot join the MP3 frames");
            }
            for (size_t i = 0; i < tailCount; ++i)
                Place(std::move(m_tail[i]), out);
            m_tail.clear();
        }
        const int64_t end = chunk.First + chunk.Length;
        for (size_t i = from; i < frames.size(); ++i) {
            if (!chunk.Last && frames[i].Position >= end)
                m_tail.push_back(std::move(frames[i]));
            else
                Place(std::move(frames[i]), out);
        }
        m_postEnd = end + chunk.PostRoll;
    }

    void Finish(std::vector<PacketPtr> &out) override { Emit(INT64_MAX, out); }

private:
    // The first frame near the grid line from which the new instance's
    // frames fit after the previous chunk's; false when none does.
    bool ChooseJoin(const std::vector<Mp3Frame> &frames, const SoundChunk &chunk, size_t *tailCount, size_t *from) const
    {
        for (int i = 0; i < JoinCandidates; ++i) {
            const int64_t join = chunk.First + int64_t{i} * m_frameSize;
            if (i > 0 && join + 2 * m_frameSize > m_postEnd)
                break;
            ReservoirState state = m_state;
            size_t tail = 0;
            bool fits = true;
            for (; tail < m_tail.size() && m_tail[tail].Position < join && fits; ++tail) {
                int64_t start = 0;
                fits = state.Place(m_tail[tail], &start);
            }
            // The previous chunk's frames must reach the join without a hole.
            if (!fits || static_cast<int64_t>(tail) != i || (tail > 0 && m_tail[tail - 1].Position != join - m_frameSize))
                continue;
            size_t first = 0;
            while (first < frames.size() && frames[first].Position < join)
                ++first;
            if (first == frames.size() || frames[first].Position != join)
                continue;
            // Fits from there on when the first frame begins no later than
            // in its own stream: the frames after it then keep their room.
            // Else every frame is tried.
            bool allFit = true;
            for (size_t k = first; k < frames.size() && allFit; ++k) {
                const int64_t own = state.AreaEnd - frames[k].OwnBack;
                int64_t start = 0;
                allFit = state.Place(frames[k], &start);
                if (allFit && start <= own)
                    break;
            }
            if (!allFit)
                continue;
            *tailCount = tail;
            *from = first;
            return true;
        }
        return false;
    }

    void Place(Mp3Frame frame, std::vector<PacketPtr> &out)
    {
        const int64_t areaStart = m_state.AreaEnd;
        int64_t start = 0;
        if (!m_state.Place(frame, &start))
            throw std::runtime_error("cannot join the MP3 frames (a frame does not fit)");
        m_area.resize(static_cast<size_t>(m_state.AreaEnd - m_areaBase), 0);
        // Silence may take no main data at all.
        if (!frame.Main.empty())
            std::memcpy(m_area.data() + (start - m_areaBase), frame.Main.data(), frame.Main.size());
        const int back = static_cast<int>(areaStart - start);
        uint8_t *side = frame.Packet->data + 4;
        if (frame.Mpeg1) {
            side[0] = static_cast<uint8_t>(back >> 1);
            side[1] = static_cast<uint8_t>((side[1] & 0x7f) | ((back & 1) << 7));
        } else {
            side[0] = static_cast<uint8_t>(back);
        }
        const int maxBack = frame.MaxBack;
        m_pending.push_back({std::move(frame), areaStart});
        // Frames no later frame can reach back into are complete.
        Emit(std::max(m_state.MainEnd, m_state.AreaEnd - maxBack), out);
    }

    void Emit(int64_t reachable, std::vector<PacketPtr> &out)
    {
        while (!m_pending.empty()) {
            Pending &front = m_pending.front();
            const int64_t areaEnd = front.AreaStart + front.Frame.DataSize();
            if (areaEnd > reachable)
                return;
            AVPacket *packet = front.Frame.Packet.get();
            if (front.Frame.DataSize() > 0)
                std::memcpy(packet->data + front.Frame.HeadSize, m_area.data() + (front.AreaStart - m_areaBase),
                            static_cast<size_t>(front.Frame.DataSize()));
            m_area.erase(m_area.begin(), m_area.begin() + (areaEnd - m_areaBase));
            m_areaBase = areaEnd;
            out.push_back(std::move(front.Frame.Packet));
            m_pending.pop_front();
        }
    }

    struct Pending
    {
        Mp3Frame Frame;
        int64_t AreaStart;
    };

    int m_frameSize;
    Reencode m_reencode;
    ReservoirState m_state;
    std::vector<uint8_t> m_area;
    int64_t m_areaBase = 0;
    std::deque<Pending> m_pending;
    std::vector<Mp3Frame> m_tail;
    int64_t m_postEnd = 0;
};

// --- Vorbis ---------------------------------------------------------------------------

// Vorbis blocks are long or short as the sound asks, and each packet
// finishes the samples between the middles of two blocks, so the packets of
// two instances line up only where their blocks do. The join goes after a
// packet that both instances made over the same samples with the same block,
// followed in both by the same block. Instances begin on a common grid,
// which lines their blocks up wherever both had the same run of blocks. A
// run of short blocks moves the long blocks after it by a multiple of the
// short step, so a chunk whose long blocks fall between the previous
// instance's is encoded again from a start moved by just that much: an
// instance's blocks lie where its start puts them. The join never falls
// where the two disagree, which would add or drop samples.
class VorbisJoiner final : public ChunkJoiner
{
    // How many times a chunk is encoded again, each time from a start that
    // lines its blocks up with the previous instance's as they then fell.
    static constexpr int MostRealigns = 4;

public:
    VorbisJoiner(const uint8_t *setup, int setupSize, Reencode reencode)
        : m_parser(av_vorbis_parse_init(setup, setupSize)), m_reencode(std::move(reencode))
    {
    }
    ~VorbisJoiner() override { av_vorbis_parse_free(&m_parser); }
    VorbisJoiner(const VorbisJoiner &) = delete;
    VorbisJoiner &operator=(const VorbisJoiner &) = delete;

    void Take(SoundChunk &chunk, std::vector<PacketPtr> &out) override
    {
        // The sound ended inside the previous chunk's post-roll: its
        // instance was given all of the last chunk's sound and ended with
        // it, so its packets end the stream as one instance would.
        if (chunk.Index > 0 && chunk.Last && chunk.First + chunk.Length <= m_postEnd) {
            for (auto &packet : m_tail)
                out.push_back(std::move(packet));
            m_tail.clear();
            return;
        }
        size_t from = 0;
        if (chunk.Index > 0) {
            size_t tailCount = 0;
            int64_t start = chunk.SoundStart();
            bool agree = ChooseJoin(chunk, &tailCount, &from);
            for (int i = 0; !agree && i < MostRealigns && Realign(chunk, &start); ++i)
                agree = ChooseJoin(chunk, &tailCount, &from);
            if (!agree)
                throw std::runtime_error("cannot join the Vorbis blocks");
            for (size_t i = 0; i < tailCount; ++i)
                out.push_back(std::move(m_tail[i]));
            m_tail.clear();
        }
        const int64_t end = chunk.First + chunk.Length;
        for (size_t i = from; i < chunk.Packets.size(); ++i) {
            PacketPtr &packet = chunk.Packets[i];
            if (!chunk.Last && packet->pts >= end)
                m_tail.push_back(std::move(packet));
            else
                out.push_back(std::move(packet));
        }
        m_postEnd = end + chunk.PostRoll;
    }

    void Finish(std::vector<PacketPtr> &) override {}

private:
    int BlockOf(const AVPacket *packet)
    {
        if (!m_parser)
            return -1;
        av_vorbis_parse_reset(m_parser);
        av_vorbis_parse_frame(m_parser, packet->data, packet->size);
        return 2 * av_vorbis_parse_frame(m_parser, packet->data, packet->size);
    }

    bool Same(const AVPacket *a, const AVPacket *b)
    {
        return a->pts == b->pts && a->duration == b->duration && BlockOf(a) == BlockOf(b);
    }

    // Joins after m_tail[t] and before packets[j + 1], where the two agree;
    // failing that, where a packet of the previous chunk ends just where one
    // of the new chunk begins, else at the grid line. False unless the two agree.
    bool ChooseJoin(const SoundChunk &chunk, size_t *tailCount, size_t *from)
    {
        const auto &packets = chunk.Packets;
        const int64_t limit = m_postEnd - 4096;
        for (size_t t = 0; t + 1 < m_tail.size() && m_tail[t + 1]->pts + m_tail[t + 1]->duration <= limit; ++t) {
            for (size_t j = 0; j + 1 < packets.size() && packets[j]->pts <= m_tail[t]->pts; ++j) {
                if (Same(m_tail[t].get(), packets[j].get()) && Same(m_tail[t + 1].get(), packets[j + 1].get())) {
                    *tailCount = t + 1;
                    *from = j + 1;
                    return true;
                }
            }
        }
        *tailCount = 0;
        *from = packets.size();
        for (size_t j = 0; j < packets.size(); ++j) {
            if (packets[j]->pts >= chunk.First) {
                *from = j;
                break;
            }
        }
        while (*tailCount < m_tail.size() && *from < packets.size() && m_tail[*tailCount]->pts < packets[*from]->pts)
            ++*tailCount;
        return false;
    }

    // Encodes the chunk again from a start moved so that its long blocks
    // fall where the previous instance's do, in the part of the previous
    // chunk's post-roll where the join may go; `start` is where the chunk's
    // sound was given from, and becomes where it is given from now. False
    // when their long blocks already line up or none are found.
    bool Realign(SoundChunk &chunk, int64_t *start)
    {
        const auto &packets = chunk.Packets;
        const int64_t limit = m_postEnd - 4096;
        // A long block after a long block finishes the most samples.
        int64_t step = 0;
        for (const auto &packet : m_tail)
            step = std::max(step, packet->duration);
        if (step <= 0)
            return false;
        for (const auto &previous : m_tail) {
            if (previous->duration != step || previous->pts + step > limit)
                continue;
            for (const auto &own : packets) {
                if (own->duration != step || own->pts < previous->pts - step || own->pts > previous->pts + step)
                    continue;
                const int64_t shift = ((previous->pts - own->pts) % step + step) % step;
                if (shift == 0)
                    return false;
                // As much pre-roll as the chunk has: the start stays within
                // one long step of the chunk's own sound start.
                const int64_t moved = chunk.SoundStart() + (*start - chunk.SoundStart() + shift) % step;
                if (moved > chunk.First)
                    return false;
                m_reencode(chunk, moved, false);
                *start = moved;
                return true;
            }
        }
        return false;
    }

    AVVorbisParseContext *m_parser;
    Reencode m_reencode;
    std::vector<PacketPtr> m_tail;
    int64_t m_postEnd = 0;
};

} // namespace

std::unique_ptr<ChunkJoiner> MakeFrameJoiner(const JoinerSetup &setup)
{
    return std::make_unique<FrameJoiner>(setup.FrameSize, nullptr);
}

std::unique_ptr<ChunkJoiner> MakeAacJoiner(const JoinerSetup &setup)
{
    return std::make_unique<FrameJoiner>(setup.FrameSize, AacWindow);
}

std::unique_ptr<ChunkJoiner> MakeMp3Joiner(const JoinerSetup &setup)
{
    return std::make_unique<Mp3Joiner>(setup.FrameSize, setup.EncodeAgain);
}

std::unique_ptr<ChunkJoiner> MakeVorbisJoiner(const JoinerSetup &setup)
{
    return std::make_unique<VorbisJoiner>(setup.Setup, setup.SetupSize, setup.EncodeAgain);
}
