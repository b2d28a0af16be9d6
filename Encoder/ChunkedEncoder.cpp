#include "ChunkedEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ConversionFailure.h"
#include "EncoderOptions.h"

namespace {

// The first chunk's instance is sent sound ahead of what it has taken up
// to this much: a chunk of the default length never waits for it, a longer
// one (-chunk) keeps its memory bounded all the same.
constexpr double MostStreamedSeconds = DefaultChunkSeconds + 1;
// Where the sound of an instance that rises from silence begins, below its
// own level.
constexpr double RiseDecibels = 60;

} // namespace

// One encoder instance given its sound in pieces of any length: it is cut
// into frames exactly as a whole chunk's sound would be, so the instance
// makes the same packets either way. Its packets go to the chunk, stamped
// on the output's sample count from `soundStart` on. On lanes, it goes on
// with the next chunk of its lane.
class InstanceFeed final
{
public:
    InstanceFeed(const ChunkSetup &setup, SoundChunk &chunk, const std::atomic<bool> &cancelled, bool withoutReservoir,
                 int64_t soundStart)
        : m_frameSize(setup.FrameSize), m_codecName(setup.Instance.CodecName), m_chunk(&chunk),
          m_cancelled(cancelled), m_next(soundStart),
          m_packet(av_packet_alloc())
    {
        int result = 0;
        m_encoder = OpenInstance(setup.Instance, withoutReservoir, &result);
        Check(result, "cannot open the " + setup.Instance.CodecName + " encoder");
        // One global header serves every chunk: the instances must agree on it.
        const AVCodecContext *pattern = setup.Pattern;
        if (m_encoder->extradata_size != pattern->extradata_size
            || (m_encoder->extradata_size > 0
                && std::memcmp(m_encoder->extradata, pattern->extradata, static_cast<size_t>(m_encoder->extradata_size)) != 0))
            throw ConversionFailure("the " + setup.Instance.CodecName + " encoders of the chunks disagree on their setup");
        if (m_encoder->sample_fmt != ChainSampleFormat)
            m_converter = OpenConverter(m_encoder.get());
        if (!m_packet)
            throw ConversionFailure("out of memory");
        m_waiting.resize(static_cast<size_t>(m_encoder->ch_layout.nb_channels));
        m_chunk->Packets.clear();
        m_chunk->Delay = m_encoder->initial_padding;
    }

    // The instance goes on with the sound of another chunk, from
    // `soundStart` on; the frames it still held of the chunk before (their
    // packets come late) are no part of this one.
    void Continue(SoundChunk &chunk, int64_t soundStart)
    {
        m_chunk = &chunk;
        m_chunk->Packets.clear();
        m_chunk->Delay = m_encoder->initial_padding;
        m_next = soundStart;
        m_keepFrom = soundStart;
    }

    // Whether the sound given so far fills whole frames: only then can the
    // instance go on with another chunk.
    bool WholeFrames() const { return m_waiting[0].empty(); }

    // The chunk's sound is all given; the instance stays open for more.
    void Pause() const
    {
        if (!WholeFrames())
            throw ConversionFailure("a chunk of the " + m_codecName + " encoder is not whole frames");
    }

    void Feed(const float *const *planes, int64_t count)
    {
        const int64_t frame = m_frameSize;
        int64_t at = 0;
        // First the frame begun by the last piece.
        if (!m_waiting[0].empty()) {
            const int64_t more = std::min(count, frame - static_cast<int64_t>(m_waiting[0].size()));
            for (size_t c = 0; c < m_waiting.size(); ++c)
                m_waiting[c].insert(m_waiting[c].end(), planes[c], planes[c] + more);
            at = more;
            if (static_cast<int64_t>(m_waiting[0].size()) == frame)
                EncodeWaiting();
        }
        std::vector<const float *> source(m_waiting.size());
        for (; count - at >= frame; at += frame) {
            for (size_t c = 0; c < source.size(); ++c)
                source[c] = planes[c] + at;
            EncodeFrame(source.data(), static_cast<int>(frame));
        }
        for (size_t c = 0; c < m_waiting.size(); ++c)
            m_waiting[c].insert(m_waiting[c].end(), planes[c] + at, planes[c] + count);
    }

    // The last, shorter frame and the instance's end.
    void Finish()
    {
        if (!m_waiting[0].empty())
            EncodeWaiting();
        Encode(nullptr);
    }

private:
    void EncodeWaiting()
    {
        std::vector<const float *> source;
        for (const auto &plane : m_waiting)
            source.push_back(plane.data());
        EncodeFrame(source.data(), static_cast<int>(m_waiting[0].size()));
        for (auto &plane : m_waiting)
            plane.clear();
    }

    void EncodeFrame(const float *const *planes, int count)
    {
        if (m_cancelled.load(std::memory_order_relaxed))
            throw ConversionFailure("the conversion was given up");
        AVCodecContext *encoder = m_encoder.get();
        const int channels = encoder->ch_layout.nb_channels;
        FramePtr frame(av_frame_alloc());
        if (!frame)
            throw ConversionFailure("out of memory");
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        Check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "out of memory");
        Check(av_frame_get_buffer(frame.get(), 0), "out of memory");
        if (!m_converter) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(frame->extended_data[c], planes[c], static_cast<size_t>(count) * sizeof(float));
        } else {
            // Planar float to the encoder's format (signed 16-bit
            // interleaved), clipped at full scale, by the library's converter.
            const int converted = swr_convert(m_converter.get(), frame->extended_data, count,
                                              const_cast<const uint8_t **>(reinterpret_cast<const uint8_t *const *>(planes)),
                                              count);
            Check(converted, "cannot convert the audio");
            if (converted != count)
                throw ConversionFailure("cannot convert the audio");
        }
        frame->pts = m_next;
        m_next += count;
        Encode(frame.get());
    }

    void Encode(const AVFrame *frame)
    {
        const size_t before = m_chunk->Packets.size();
        EncodeInto(m_encoder.get(), frame, m_packet.get(), m_chunk->Packets);
        const int64_t delay = m_encoder->initial_padding;
        const auto stale = [this, delay](const PacketPtr &packet) { return packet->pts + delay < m_keepFrom; };
        m_chunk->Packets.erase(std::remove_if(m_chunk->Packets.begin() + static_cast<std::ptrdiff_t>(before),
                                              m_chunk->Packets.end(), stale),
                               m_chunk->Packets.end());
    }

    const int64_t m_frameSize;
    const std::string m_codecName;
    SoundChunk *m_chunk;
    const std::atomic<bool> &m_cancelled;
    int64_t m_next;
    // Packets of frames that began before this go to no chunk.
    int64_t m_keepFrom = INT64_MIN;
    CodecContextPtr m_encoder;
    ResamplerPtr m_converter;
    PacketPtr m_packet;
    // The start of a frame that the next piece completes.
    std::vector<std::vector<float>> m_waiting;
};

// The sound leaves the chain in chunks for a pool of encoder instances and
// comes back joined, in order, for the output.
ChunkedEncoder::ChunkedEncoder(const ChunkSetup &setup, int threads, const std::atomic<int> *moreThreads,
                               PacketSink write)
    : m_setup(setup), m_write(std::move(write))
{
    m_cutter = std::make_unique<ChunkCutter>(m_setup.Instance.Channels, Grid());
    JoinerSetup joining;
    joining.FrameSize = m_setup.FrameSize;
    joining.Setup = m_setup.Pattern->extradata;
    joining.SetupSize = m_setup.Pattern->extradata_size;
    // A chunk encoded again at its join is encoded on the writing thread,
    // given up as the pool's chunks are.
    joining.EncodeAgain = [this](SoundChunk &chunk, int64_t soundStart, bool withoutReservoir) {
        EncodeChunk(chunk, m_pool->Cancelled(), withoutReservoir, soundStart);
    };
    m_joiner = m_setup.Instance.Rule->MakeJoiner(joining);
    m_lanes.resize(static_cast<size_t>(m_cutter->Grid().Lanes));
    m_pool = std::make_unique<EncoderPool>(threads,
                                           [this](SoundChunk &chunk, const std::atomic<bool> &cancelled) {
                                               EncodePooled(chunk, cancelled);
                                           },
                                           moreThreads, m_cutter->Grid().Lanes);
    // The first chunk's instance encodes on a thread of the pool as the
    // sound comes, beside the chain: a short output is done when its sound
    // is, and a long one keeps every core busy from its start.
    auto first = std::make_unique<SoundChunk>();
    m_firstStream = std::make_shared<SoundStream>(static_cast<size_t>(
        std::min<int64_t>(m_cutter->StreamedFirstEnd(), std::llround(MostStreamedSeconds * m_setup.Instance.Rate))));
    first->Stream = m_firstStream;
    m_pool->Submit(std::move(first));
}

ChunkedEncoder::~ChunkedEncoder() = default;

// Chunks of the asked length in whole frames, with the pre- and post-roll
// each codec needs for its joins to be as good as its frames.
ChunkGrid ChunkedEncoder::Grid() const
{
    const CodecRule &rule = *m_setup.Instance.Rule;
    const double rate = m_setup.Instance.Rate;
    const int frameSize = m_setup.FrameSize;
    const auto frames = [frameSize, rate](double seconds) {
        return static_cast<int64_t>(std::ceil(seconds * rate / frameSize));
    };
    const int64_t pre = std::max<int64_t>(rule.PreRollFrames, frames(rule.PreRollSeconds));
    const int64_t post = std::max({int64_t{rule.PostRollFrames}, frames(rule.PostRollSeconds), rule.PostRollSamples / frameSize});
    ChunkGrid grid;
    grid.ChunkSamples = std::max<int64_t>(1, std::llround(m_setup.ChunkSeconds * rate / frameSize)) * frameSize;
    grid.PreRollSamples = pre * frameSize;
    grid.PostRollSamples = post * frameSize;
    grid.PreRollAlignment = rule.PreRollAlignment;
    grid.Lanes = rule.Lanes;
    grid.SettlingSamples = frames(rule.SettlingSeconds) * frameSize;
    return grid;
}

// Sound for the chunks: the streamed first chunk's instance is sent its
// part at once. A chunk that the sound completes is handed on before the
// next takes any, so that while the pool is full the chain holds one
// chunk's sound and no more.
void ChunkedEncoder::AddSound(const float *const *planes, int64_t count)
{
    const auto channels = static_cast<size_t>(m_setup.Instance.Channels);
    std::vector<const float *> at(planes, planes + channels);
    while (count > 0) {
        const int64_t piece = std::min(count, m_cutter->Room());
        if (piece == 0 && !m_cutter->Ready())
            throw ConversionFailure("the sound cannot be cut into chunks");
        const int64_t from = m_cutter->Total();
        const int64_t firstEnd = m_cutter->StreamedFirstEnd();
        if (m_firstStream && from < firstEnd && piece > 0)
            m_firstStream->Put(at.data(), channels, static_cast<size_t>(std::min(piece, firstEnd - from)));
        m_cutter->Add(at.data(), static_cast<size_t>(piece));
        for (const float *&plane : at)
            plane += piece;
        count -= piece;
        Dispatch();
    }
}

void ChunkedEncoder::Finish(int64_t soundSamples)
{
    PadToShortestPlayable(soundSamples);
    m_cutter->Finish();
    Dispatch();
    while (auto chunk = m_pool->TakeOldest(true))
        WriteChunk(std::move(chunk));
    std::vector<PacketPtr> packets;
    FailAsConversion([&] { m_joiner->Finish(packets); });
    m_write(packets, m_samplesWritten);
}

// Raw AC-3 and ADTS streams have no header of their own: players and probes
// know them by a run of frames, and two or three frames of AC-3 pass for
// another format. Shorter sound is made up to the shortest run they know
// with silence after it.
int64_t ChunkedEncoder::ShortestPlayableSamples() const
{
    const CodecRule &rule = *m_setup.Instance.Rule;
    if (rule.RawMuxer && m_setup.MuxerName == rule.RawMuxer)
        return int64_t{rule.ShortestRawFrames} * m_setup.FrameSize;
    return 0;
}

void ChunkedEncoder::PadToShortestPlayable(int64_t soundSamples)
{
    const int64_t missing = ShortestPlayableSamples() - soundSamples;
    if (soundSamples == 0 || missing <= 0)
        return;
    const int channels = m_setup.Instance.Channels;
    const std::vector<float> silence(static_cast<size_t>(missing), 0.0f);
    const std::vector<const float *> planes(static_cast<size_t>(channels), silence.data());
    AddSound(planes.data(), missing);
}

// Hands the chunks that are complete to the pool; while it is full, the
// oldest is waited for and written, so memory stays bounded.
void ChunkedEncoder::Dispatch()
{
    while (m_cutter->Ready()) {
        // The first chunk, cut: its instance is sent the sound beyond what
        // it had (for sound that is one chunk) and ends.
        if (m_firstStream) {
            m_firstStream->End(m_cutter->Next());
            m_firstStream.reset();
            continue;
        }
        while (m_pool->Full())
            WriteChunk(m_pool->TakeOldest(true));
        m_pool->Submit(m_cutter->Next());
        while (auto done = m_pool->TakeOldest(false))
            WriteChunk(std::move(done));
    }
}

void ChunkedEncoder::WriteEncoded()
{
    while (auto done = m_pool->TakeOldest(false))
        WriteChunk(std::move(done));
}

void ChunkedEncoder::WriteChunk(std::unique_ptr<SoundChunk> chunk)
{
    if (!chunk->Failure.empty())
        throw ConversionFailure(chunk->Failure);
    std::vector<PacketPtr> packets;
    FailAsConversion([&] { m_joiner->Take(*chunk, packets); });
    m_cutter->Recycle(std::move(chunk->Planes));
    m_samplesWritten = chunk->First + chunk->Length;
    m_write(packets, m_samplesWritten);
}

// Runs a step of the joiner: its failures end the conversion with their
// own message.
template <typename Step> void ChunkedEncoder::FailAsConversion(Step step)
{
    try {
        step();
    } catch (const ConversionFailure &) {
        throw;
    } catch (const std::runtime_error &failure) {
        throw ConversionFailure(failure.what());
    }
}

// Encodes one chunk with an instance of its own: the pre-roll, the chunk
// and the post-roll, in frames stamped on the output's sample count, then
// the instance's end. Runs on the pool's threads: it reads the setup and
// nothing else.
void ChunkedEncoder::EncodeChunk(SoundChunk &chunk, const std::atomic<bool> &cancelled, bool withoutReservoir,
                                 int64_t soundStart) const
{
    InstanceFeed feed(m_setup, chunk, cancelled, withoutReservoir, soundStart);
    const int64_t skip = soundStart - chunk.SoundStart();
    const int64_t total = chunk.Planes.empty() ? 0 : static_cast<int64_t>(chunk.Planes[0].size()) - skip;
    std::vector<const float *> planes;
    for (const auto &plane : chunk.Planes)
        planes.push_back(plane.data() + skip);
    // The rise lies in the pre-roll; the file's own start keeps its sound
    // as it is. It is even in decibels, from near silence: a rise that
    // grows by much from one short step to the next is an onset too.
    const int64_t rise = soundStart > 0
        ? std::min({total, m_setup.Instance.Rule->RiseSamples, m_cutter->Grid().PreRollSamples / 2})
        : 0;
    if (rise > 0) {
        std::vector<std::vector<float>> rising(planes.size());
        std::vector<const float *> risen;
        for (size_t c = 0; c < planes.size(); ++c) {
            rising[c].resize(static_cast<size_t>(rise));
            for (int64_t i = 0; i < rise; ++i)
                rising[c][static_cast<size_t>(i)] = planes[c][i]
                    * static_cast<float>(std::pow(10.0, -RiseDecibels / 20 * (1 - static_cast<double>(i) / static_cast<double>(rise))));
            risen.push_back(rising[c].data());
        }
        feed.Feed(risen.data(), rise);
        for (auto &plane : planes)
            plane += rise;
    }
    feed.Feed(planes.data(), total - rise);
    feed.Finish();
    // A chunk that its join may encode again keeps its sound until then.
    if (!m_setup.Instance.Rule->JoinMayReencode)
        m_cutter->Recycle(std::move(chunk.Planes));
}

namespace {

// A lane's instance is flushed at the last chunk, and where the sound ended
// inside the chunk's post-roll (no chunk follows on the lane); else it
// waits, open, for the lane's next chunk.
void EndOnLane(std::unique_ptr<InstanceFeed> &lane, const SoundChunk &chunk)
{
    if (chunk.Last || !lane->WholeFrames()) {
        lane->Finish();
        lane.reset();
    } else {
        lane->Pause();
    }
}

} // namespace

// A chunk handed to the pool: the first one as its sound comes; on lanes,
// by the instance that encoded the lane's chunk before it; else by a fresh
// instance.
void ChunkedEncoder::EncodePooled(SoundChunk &chunk, const std::atomic<bool> &cancelled) const
{
    if (chunk.Stream) {
        EncodeStreamed(chunk, cancelled);
        return;
    }
    if (m_lanes.empty()) {
        EncodeChunk(chunk, cancelled, false, chunk.SoundStart());
        return;
    }
    std::unique_ptr<InstanceFeed> &lane = m_lanes[static_cast<size_t>(m_cutter->Grid().LaneOf(chunk.Index))];
    if (lane)
        lane->Continue(chunk, chunk.SoundStart());
    else
        lane = std::make_unique<InstanceFeed>(m_setup, chunk, cancelled, false, chunk.SoundStart());
    std::vector<const float *> planes;
    for (const auto &plane : chunk.Planes)
        planes.push_back(plane.data());
    lane->Feed(planes.data(), chunk.Planes.empty() ? 0 : static_cast<int64_t>(chunk.Planes[0].size()));
    EndOnLane(lane, chunk);
    m_cutter->Recycle(std::move(chunk.Planes));
}

// The first chunk, encoded as its sound comes; where it ends is known when
// the stream ends. On lanes, its instance goes on with the first lane's
// next chunk.
void ChunkedEncoder::EncodeStreamed(SoundChunk &chunk, const std::atomic<bool> &cancelled) const
{
    SoundStream &stream = *chunk.Stream;
    auto feed = std::make_unique<InstanceFeed>(m_setup, chunk, cancelled, false, 0);
    try {
        std::vector<std::vector<float>> piece;
        std::vector<const float *> planes;
        while (stream.Take(piece)) {
            planes.clear();
            for (const auto &plane : piece)
                planes.push_back(plane.data());
            feed->Feed(planes.data(), static_cast<int64_t>(piece[0].size()));
        }
        if (stream.Abandoned())
            throw ConversionFailure("the conversion was given up");
    } catch (...) {
        // The chain must not wait for an instance that takes no more.
        stream.Abandon();
        throw;
    }
    const std::unique_ptr<SoundChunk> cut = stream.Cut();
    chunk.Index = cut->Index;
    chunk.First = cut->First;
    chunk.Length = cut->Length;
    chunk.PreRoll = cut->PreRoll;
    chunk.PostRoll = cut->PostRoll;
    chunk.Last = cut->Last;
    if (m_lanes.empty()) {
        feed->Finish();
        return;
    }
    std::unique_ptr<InstanceFeed> &lane = m_lanes[static_cast<size_t>(m_cutter->Grid().LaneOf(chunk.Index))];
    lane = std::move(feed);
    EndOnLane(lane, chunk);
}
