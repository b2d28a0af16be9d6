#include "SourceReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "ConversionFailure.h"
#include "SoundTracks.h"
#include "SourceEnd.h"

namespace {

// A conversion gives up after this many damaged audio packets in a row (a
// few seconds of audio): the source is then damaged throughout.
constexpr int MostDamagedPacketsInARow = 100;

} // namespace

// --- The frame queue ------------------------------------------------------------

bool FrameQueue::Push(Item item)
{
    // Frames the chain is done with go here, on this thread, once the
    // lock is let go.
    std::vector<FramePtr> done;
    std::unique_lock<std::mutex> lock(m_lock);
    done.swap(m_done);
    if (m_count >= Capacity && !m_stopped) {
        m_producerWaits = true;
        m_space.wait(lock, [this] { return m_count <= Capacity - Run || m_stopped; });
        m_producerWaits = false;
    }
    if (m_stopped)
        return false;
    const bool last = item.End || item.Failure;
    m_items[(m_first + m_count) % Capacity] = std::move(item);
    ++m_count;
    if (m_consumerWaits && (m_count >= Run || last))
        m_ready.notify_one();
    return true;
}

std::optional<FrameQueue::Item> FrameQueue::Pop(std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_count == 0) {
        m_consumerWaits = true;
        m_ready.wait_for(lock, patience, [this] {
            const Item &newest = m_items[(m_first + m_count + Capacity - 1) % Capacity];
            return m_count >= Run || (m_count > 0 && (newest.End || newest.Failure));
        });
        m_consumerWaits = false;
        if (m_count == 0)
            return std::nullopt;
    }
    Item item = std::move(m_items[m_first]);
    m_first = (m_first + 1) % Capacity;
    --m_count;
    if (m_producerWaits && m_count <= Capacity - Run)
        m_space.notify_one();
    return item;
}

void FrameQueue::GiveBack(FramePtr frame)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_done.push_back(std::move(frame));
}

void FrameQueue::Stop()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    m_space.notify_all();
}

bool FrameQueue::Stopped()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
}

// --- Opening the source ---------------------------------------------------------

SourceReader::SourceReader(const EncoderOptions &options, const std::atomic<bool> *abandon)
    : m_options(options), m_abandon(abandon)
{
}

void SourceReader::Open()
{
    m_input = OpenSource(m_options.input, &m_statedDurations, &m_sizeAtOpen);
    m_streamIndex = ChosenSoundStream(m_input.get(), m_options);
    m_decoderCodec = avcodec_find_decoder(m_input->streams[m_streamIndex]->codecpar->codec_id);
    if (!m_decoderCodec)
        throw ConversionFailure("no decoder for the audio of '" + m_options.input + "'");
    // Only the audio stream is read: video packets are not even parsed.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (static_cast<int>(i) != m_streamIndex)
            m_input->streams[i]->discard = AVDISCARD_ALL;
    WatchWhereTheFileEnds();
    OpenDecoder();
}

InputFormatPtr OpenSource(const std::string &path, std::vector<int64_t> *statedDurations, int64_t *sizeAtOpen)
{
    int result = 0;
    InputFormatPtr input = OpenInputFormat(path.c_str(), &result);
    Check(result, "cannot open input file '" + path + "'");
    // The probe decodes a little of every stream; one thread each keeps
    // the video decoders from allocating frames for a whole thread pool.
    std::vector<AVDictionary *> probeOptions(input->nb_streams, nullptr);
    for (AVDictionary *&options : probeOptions)
        av_dict_set(&options, "threads", "1", 0);
    // What the header itself states of each stream's length, before the
    // probe fills in the container's length for streams that state none.
    statedDurations->clear();
    for (unsigned i = 0; i < input->nb_streams; ++i)
        statedDurations->push_back(input->streams[i]->duration);
    *sizeAtOpen = input->pb ? avio_size(input->pb) : -1;
    const int probed = avformat_find_stream_info(input.get(), probeOptions.data());
    for (AVDictionary *&options : probeOptions)
        av_dict_free(&options);
    Check(probed, "cannot read stream information of '" + path + "'");
    return input;
}

int ChosenSoundStream(const AVFormatContext *input, const EncoderOptions &options)
{
    const std::vector<SoundTrack> tracks = SoundTracksOf(input);
    if (tracks.empty())
        throw ConversionFailure("input file '" + options.input + "' has no audio stream");
    if (!options.soundTrack)
        return tracks[static_cast<size_t>(MainSoundTrack(tracks))].StreamIndex;
    const size_t asked = static_cast<size_t>(*options.soundTrack);
    if (asked > tracks.size())
        throw ConversionFailure("input file '" + options.input + "' has no sound track " + std::to_string(asked)
                                + " (it has " + std::to_string(tracks.size()) + ")");
    return tracks[asked - 1].StreamIndex;
}

// Where the header states no length for the sound beside other streams,
// the sound may rightly end before the picture, and only where the last
// packet of any stream ends tells a whole file from a cut-short one: the
// other streams' packets are then read too (never decoded).
void SourceReader::WatchWhereTheFileEnds()
{
    if (!MustWatchFileEnd(m_input.get(), StatedSourceEnd()))
        return;
    m_watchFileEnd = true;
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        m_input->streams[i]->discard = AVDISCARD_DEFAULT;
}

void SourceReader::NoteFileEnd(const AVPacket *packet)
{
    const int64_t end = PacketEndOf(m_input.get(), packet);
    m_fileEnd = std::max(m_fileEnd, end);
}

void SourceReader::OpenDecoder()
{
    AVStream *stream = m_input->streams[m_streamIndex];
    m_decoder.reset(avcodec_alloc_context3(m_decoderCodec));
    if (!m_decoder)
        throw ConversionFailure("out of memory");
    Check(avcodec_parameters_to_context(m_decoder.get(), stream->codecpar), "cannot set up the audio decoder");
    m_decoder->pkt_timebase = stream->time_base;
    Check(avcodec_open2(m_decoder.get(), m_decoderCodec, nullptr), "cannot open the audio decoder");
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_decoder->ch_layout, m_decoder->ch_layout.nb_channels);
}

bool SourceReader::SeekToStart()
{
    const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
    const AVStream *stream = m_input->streams[m_streamIndex];
    m_originPts = av_rescale_q(origin, AV_TIME_BASE_Q, stream->time_base);
    if (!m_options.startSeconds || *m_options.startSeconds <= 0)
        return false;
    // Some containers land a little past the asked time; a second of
    // margin keeps the start inside what is decoded, and the first frame
    // is checked all the same.
    const int64_t target = origin + static_cast<int64_t>((*m_options.startSeconds - 1.0) * AV_TIME_BASE);
    if (target <= origin)
        return false;
    // A file that cannot seek is simply read from its start.
    if (avformat_seek_file(m_input.get(), -1, INT64_MIN, target, target, 0) < 0)
        return false;
    avcodec_flush_buffers(m_decoder.get());
    m_startPts = av_rescale_q(static_cast<int64_t>(*m_options.startSeconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                              stream->time_base);
    m_checkFirstFrame = true;
    return true;
}

// The seek went past the segment start: read the file from its beginning.
void SourceReader::RewindToOrigin()
{
    const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
    Check(avformat_seek_file(m_input.get(), -1, INT64_MIN, origin, origin, 0), "cannot read '" + m_options.input + "' from its start");
    avcodec_flush_buffers(m_decoder.get());
}

// --- Reading --------------------------------------------------------------------

void SourceReader::ReadAndDecode(FrameQueue &queue, const std::function<void()> &rewound)
{
    try {
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame)
            throw ConversionFailure("out of memory");
        for (;;) {
            if (queue.Stopped())
                return;
            if (m_abandon && m_abandon->load(std::memory_order_relaxed))
                throw ConversionFailure("the program that asked for '" + m_options.output + "' has ended");
            const int result = av_read_frame(m_input.get(), packet.get());
            if (result == AVERROR_EOF)
                break;
            // The demuxer resynchronises after damaged data; a long run of it
            // ends the conversion as damaged packets do.
            if (result == AVERROR_INVALIDDATA) {
                SkipDamagedPacket(result);
                continue;
            }
            if (result < 0)
                throw ConversionFailure("cannot read '" + m_options.input + "' (" + AvErrorText(result) + ")");
            if (m_watchFileEnd)
                NoteFileEnd(packet.get());
            const bool more = packet->stream_index != m_streamIndex || Decode(packet.get(), frame.get(), queue, rewound);
            av_packet_unref(packet.get());
            if (!more)
                return;
        }
        if (Decode(nullptr, frame.get(), queue, rewound))
            queue.Push({nullptr, m_skippedPackets, nullptr, true});
    } catch (...) {
        queue.Push({nullptr, m_skippedPackets, std::current_exception(), false});
    }
}

// Decodes one packet (or flushes with none) and queues its frames; false
// once the chain wants no more.
bool SourceReader::Decode(const AVPacket *packet, AVFrame *frame, FrameQueue &queue, const std::function<void()> &rewound)
{
    int result = avcodec_send_packet(m_decoder.get(), packet);
    // A damaged packet is skipped, as players do; the rest still converts.
    if (result < 0 && result != AVERROR_EOF)
        SkipDamagedPacket(result);
    for (;;) {
        result = avcodec_receive_frame(m_decoder.get(), frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            SkipDamagedPacket(result);
            continue;
        }
        m_damagedInARow = 0;
        const int64_t timestamp = frame->best_effort_timestamp;
        frame->pts = timestamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : timestamp - m_originPts;
        if (m_checkFirstFrame) {
            m_checkFirstFrame = false;
            if (frame->pts != AV_NOPTS_VALUE && frame->pts > m_startPts) {
                av_frame_unref(frame);
                RewindToOrigin();
                rewound();
                return true;
            }
        }
        FramePtr decoded(av_frame_alloc());
        if (!decoded)
            throw ConversionFailure("out of memory");
        av_frame_move_ref(decoded.get(), frame);
        if (!queue.Push({std::move(decoded), m_skippedPackets, nullptr, false}))
            return false;
    }
}

// A packet the decoder refuses costs only its own samples; a long run of
// them means the audio is damaged throughout, and the conversion ends.
void SourceReader::SkipDamagedPacket(int result)
{
    if (result == AVERROR(ENOMEM))
        throw ConversionFailure("out of memory");
    ++m_skippedPackets;
    if (++m_damagedInARow >= MostDamagedPacketsInARow)
        throw ConversionFailure("the audio of '" + m_options.input + "' is damaged throughout ("
                                + std::to_string(m_damagedInARow) + " damaged packets in a row)" + SkippedText());
}

std::string SourceReader::SkippedText() const
{
    if (m_skippedPackets == 0)
        return {};
    return ", " + std::to_string(m_skippedPackets)
        + (m_skippedPackets == 1 ? " damaged audio packet skipped" : " damaged audio packets skipped");
}

// --- Where the source ends ------------------------------------------------------

double SourceReader::SegmentSeconds() const
{
    if (m_input->duration == AV_NOPTS_VALUE || m_input->duration <= 0)
        return 0;
    double seconds = static_cast<double>(m_input->duration) / AV_TIME_BASE - m_options.startSeconds.value_or(0.0);
    if (m_options.lengthSeconds)
        seconds = std::min(seconds, *m_options.lengthSeconds);
    return std::max(seconds, 0.0);
}

// Where the audio of the source ends, in microseconds from its start, as
// its header states it; 0 when unknown.
int64_t SourceReader::StatedSourceEnd() const
{
    return StatedSoundEnd(m_input.get(), m_streamIndex, m_statedDurations);
}

bool SourceReader::SoundStatesItsLength() const
{
    const size_t stream = static_cast<size_t>(m_streamIndex);
    return stream < m_statedDurations.size() && m_statedDurations[stream] != AV_NOPTS_VALUE && m_statedDurations[stream] > 0;
}

void SourceReader::CheckEndedEarly(int64_t segmentStart, int64_t segmentEnd, int64_t reached) const
{
    EarlyEndFacts facts;
    facts.Input = m_input.get();
    facts.SoundStream = m_streamIndex;
    facts.StatedDurations = m_statedDurations;
    facts.Path = m_options.input;
    facts.SizeAtOpen = m_sizeAtOpen;
    facts.WatchFileEnd = m_watchFileEnd;
    facts.FileEnd = m_fileEnd;
    facts.SegmentStart = segmentStart;
    facts.SegmentEnd = segmentEnd;
    facts.Reached = reached;
    ::CheckEndedEarly(facts);
}
