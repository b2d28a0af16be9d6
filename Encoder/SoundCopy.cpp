#include "SoundCopy.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <optional>

#include "AvHandles.h"
#include "ConversionFailure.h"
#include "CopyRules.h"
#include "EncoderInstance.h"
#include "OutputFile.h"
#include "OutputTypes.h"
#include "SoundCopyNote.h"
#include "SoundTracks.h"
#include "SourceEnd.h"
#include "SourceReader.h"
#include "SourceTags.h"
#include "Transcoder.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}

namespace {

// A packet of the sound and where its samples lie, counted from the file's
// start.
struct Piece
{
    PacketPtr Packet;
    int64_t Start = 0;
    int64_t Length = 0;
};

class SoundCopier final
{
public:
    SoundCopier(const EncoderOptions &options, std::FILE *progress, const std::atomic<bool> *abandon)
        : m_options(options), m_progress(progress), m_abandon(abandon)
    {
    }
    ~SoundCopier()
    {
        if (m_vorbis)
            av_vorbis_parse_free(&m_vorbis);
    }
    SoundCopier(const SoundCopier &) = delete;
    SoundCopier &operator=(const SoundCopier &) = delete;

    // Copies the sound and publishes the output; returns what the user is
    // told besides "copied". Throws CannotCopy when the source must be
    // encoded instead, ConversionFailure when it cannot be converted at all.
    std::string Run()
    {
        OpenInput();
        CheckCodec();
        ChooseCut();
        CheckStart();
        OpenOutput();
        Copy();
        Finish();
        return m_cut == Cut::Frames && !m_whole ? ", whole frames inside the segment" : std::string();
    }

private:
    void OpenInput()
    {
        m_input = OpenSource(m_options.input, &m_facts.StatedDurations, &m_facts.SizeAtOpen);
        m_stream = ChosenSoundStream(m_input.get(), m_options);
        m_sound = m_input->streams[m_stream];
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            if (static_cast<int>(i) != m_stream)
                m_input->streams[i]->discard = AVDISCARD_ALL;
        m_facts.Input = m_input.get();
        m_facts.SoundStream = m_stream;
        m_facts.Path = m_options.input;
        if (MustWatchFileEnd(m_input.get(), StatedSoundEnd(m_input.get(), m_stream, m_facts.StatedDurations))) {
            m_facts.WatchFileEnd = true;
            for (unsigned i = 0; i < m_input->nb_streams; ++i)
                m_input->streams[i]->discard = AVDISCARD_DEFAULT;
        }
        const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        m_originPts = av_rescale_q(origin, AV_TIME_BASE_Q, m_sound->time_base);
    }

    void CheckCodec()
    {
        const std::string extension = ExtensionOf(m_options.output);
        m_type = OutputTypeOfExtension(extension.c_str());
        if (!m_type)
            throw ConversionFailure("unsupported output file type '" + extension + "'");
        const AVCodecParameters *sound = m_sound->codecpar;
        // 16-bit PCM of the other byte order (a MOV's "twos") is the same
        // samples: its bytes are turned, not its values.
        m_turnBytes = sound->codec_id == AV_CODEC_ID_PCM_S16BE && CodecOfType(*m_type) == AV_CODEC_ID_PCM_S16LE;
        if ((sound->codec_id != CodecOfType(*m_type) && !m_turnBytes)
            || (sound->codec_id == AV_CODEC_ID_AAC && !IsAacLowComplexity(sound)))
            throw CannotCopy{"the sound is " + SoundName(sound)};
        if (sound->sample_rate <= 0 || sound->ch_layout.nb_channels <= 0)
            throw CannotCopy{"the sound states no rate or channels"};
        // AAC in ADTS (a raw .aac, an MPEG-TS) states its setup in the
        // header of every frame: the copy takes it from the first and
        // unwraps the frames, and the container states it once.
        if (sound->codec_id == AV_CODEC_ID_AAC && sound->extradata_size < 2)
            TakeSetupFromAdts();
        if (sound->codec_id == AV_CODEC_ID_VORBIS) {
            m_vorbis = av_vorbis_parse_init(sound->extradata, sound->extradata_size);
            if (!m_vorbis)
                throw CannotCopy{"the Vorbis sound carries no setup to copy"};
        }
    }

    void TakeSetupFromAdts()
    {
        const AVPacket *first = PeekFirstPacket();
        if (!first || first->size < 7 || first->data[0] != 0xFF || (first->data[1] & 0xF6) != 0xF0)
            throw CannotCopy{"the AAC sound carries no setup to copy"};
        const int profile = first->data[2] >> 6;
        const int rateIndex = (first->data[2] >> 2) & 0x0F;
        const int channels = ((first->data[2] & 0x01) << 2) | (first->data[3] >> 6);
        // A layout stated inside the frames has no two-byte setup.
        if (channels == 0 || rateIndex > 12)
            throw CannotCopy{"the AAC sound's layout cannot be stated"};
        const int objectType = profile + 1;
        m_adtsSetup = {static_cast<uint8_t>((objectType << 3) | (rateIndex >> 1)),
                       static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3))};
        m_unwrapAdts = true;
    }

    // Takes off a frame's ADTS header (and its checksum); the frame must
    // hold one block, as the setup states.
    void UnwrapAdts(AVPacket &packet) const
    {
        if (packet.size < 7 || packet.data[0] != 0xFF || (packet.data[1] & 0xF6) != 0xF0 || (packet.data[6] & 0x03) != 0)
            throw CannotCopy{"the AAC sound's frames cannot be unwrapped"};
        const int header = (packet.data[1] & 0x01) ? 7 : 9;
        if (packet.size <= header)
            throw CannotCopy{"the AAC sound's frames cannot be unwrapped"};
        packet.data += header;
        packet.size -= header;
    }

    static void TurnBytes(AVPacket &packet)
    {
        Check(av_packet_make_writable(&packet), "out of memory");
        for (int i = 0; i + 1 < packet.size; i += 2)
            std::swap(packet.data[i], packet.data[i + 1]);
    }

    // The sound's first packet, read ahead for the copy to take first.
    const AVPacket *PeekFirstPacket()
    {
        if (m_ahead || m_peeked)
            return m_ahead.get();
        m_peeked = true;
        m_ahead.reset(av_packet_alloc());
        if (!m_ahead)
            throw ConversionFailure("out of memory");
        while (av_read_frame(m_input.get(), m_ahead.get()) >= 0) {
            if (m_ahead->stream_index == m_stream)
                return m_ahead.get();
            if (m_facts.WatchFileEnd)
                m_facts.FileEnd = std::max(m_facts.FileEnd, PacketEndOf(m_input.get(), m_ahead.get()));
            av_packet_unref(m_ahead.get());
        }
        m_ahead.reset();
        return nullptr;
    }

    // Microseconds from the file's start to a stamp of the sound.
    int64_t Microseconds(int64_t pts) const
    {
        return av_rescale_q(pts - m_originPts, m_sound->time_base, AV_TIME_BASE_Q);
    }
    // A stamp of the sound, in samples from the file's start.
    int64_t Samples(int64_t pts) const
    {
        return av_rescale_q(pts - m_originPts, m_sound->time_base, AVRational{1, m_sound->codecpar->sample_rate});
    }

    void ChooseCut()
    {
        m_segmentStart = std::llround(m_options.startSeconds.value_or(0.0) * AV_TIME_BASE);
        m_segmentEnd = m_options.lengthSeconds ? m_segmentStart + std::llround(*m_options.lengthSeconds * AV_TIME_BASE)
                                               : INT64_MAX;
        const int64_t soundEnd = StatedSoundEnd(m_input.get(), m_stream, m_facts.StatedDurations, StatedBy::HeaderOnly);
        const int64_t fileEnd = m_input->duration > 0 ? m_input->duration : 0;
        const bool fromStart = m_segmentStart <= StampSlackMicroseconds;
        const bool toEnd = m_segmentEnd == INT64_MAX || (soundEnd > 0 && m_segmentEnd >= soundEnd - StampSlackMicroseconds)
            || (fileEnd > 0 && m_segmentEnd >= fileEnd - StampSlackMicroseconds);
        m_whole = fromStart && toEnd;
        const std::string muxer = m_type->Muxer;
        if (m_whole) {
            m_cut = Cut::Whole;
        } else if (muxer == "wav") {
            m_cut = Cut::Samples;
        } else if (muxer == "ipod") {
            m_cut = Cut::EditList;
        } else if (muxer == "mp3") {
            m_cut = Cut::Gapless;
        } else if (muxer == "ogg") {
            if (!fromStart)
                throw CannotCopy{"an OGG copy cannot start inside the sound"};
            m_cut = Cut::Granule;
        } else {
            m_cut = Cut::Frames;
        }
        // Vorbis stamps are counted anew, whatever the cut, so that the
        // granule positions state the length.
        if (muxer == "ogg")
            m_cut = Cut::Granule;
        if (m_segmentEnd != INT64_MAX && !toEnd)
            m_cutEnd = m_segmentEnd;
        else if (soundEnd > 0 && muxer == "ogg")
            m_cutEnd = soundEnd;
    }

    // Sound that starts after the segment's start needs silence before it,
    // which a copy cannot give.
    void CheckStart() const
    {
        if (m_sound->start_time == AV_NOPTS_VALUE)
            return;
        const int64_t first = Microseconds(m_sound->start_time);
        if (first > std::max(m_segmentStart, int64_t{0}) + LongestSlack())
            throw CannotCopy{"the sound starts late"};
    }

    // Half a frame, at least the stamps' own slack.
    int64_t LongestSlack() const
    {
        const AVCodecParameters *sound = m_sound->codecpar;
        const int frame = sound->frame_size > 0 ? sound->frame_size : 1024;
        const int64_t half = std::llround(GapShareOfFrame * frame * AV_TIME_BASE / sound->sample_rate);
        return std::max(half, StampSlackMicroseconds);
    }

    void OpenOutput()
    {
        // The source's own sound as the output stream states it, counted in
        // samples: every cut is stated to the sample.
        CodecContextPtr sound(avcodec_alloc_context3(nullptr));
        if (!sound)
            throw ConversionFailure("out of memory");
        Check(avcodec_parameters_to_context(sound.get(), m_sound->codecpar), "cannot set up the output stream");
        sound->codec_tag = 0;
        sound->time_base = AVRational{1, sound->sample_rate};
        if (m_turnBytes)
            sound->codec_id = AV_CODEC_ID_PCM_S16LE;
        if (m_unwrapAdts) {
            av_freep(&sound->extradata);
            sound->extradata = static_cast<uint8_t *>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!sound->extradata)
                throw ConversionFailure("out of memory");
            std::memcpy(sound->extradata, m_adtsSetup.data(), 2);
            sound->extradata_size = 2;
        }
        if (m_cut == Cut::Gapless)
            sound->initial_padding = 0;
        const std::string muxer = m_type->Muxer;
        std::vector<std::pair<const char *, int64_t>> settings;
        // An MP3 source that states no delay and padding of its own (as in
        // an AVI) decodes with the decoder's delay: so does its copy, which
        // then has no LAME header to state them either.
        if (m_cut == Cut::Whole && muxer == "mp3" && !FirstPacketStatesSkip())
            settings.emplace_back("write_xing", 0);
        try {
            m_file.Open(sound.get(), m_input.get(), m_stream, muxer, SerialNumber(), settings);
        } catch (const ConversionFailure &) {
            // Encoding says why, where the output itself is the trouble.
            throw CannotCopy{"an " + TypeName(*m_type) + " file cannot state this sound"};
        }
    }

    bool FirstPacketStatesSkip()
    {
        const AVPacket *first = PeekFirstPacket();
        return first && av_packet_get_side_data(first, AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
    }

    int64_t SerialNumber() const
    {
        const std::string key = std::to_string(m_facts.SizeAtOpen) + "/" + std::to_string(m_input->duration) + "/copy/"
            + std::to_string(m_segmentStart) + "/" + std::to_string(m_segmentEnd);
        uint32_t hash = 2166136261u;
        for (const unsigned char c : key)
            hash = (hash ^ c) * 16777619u;
        return hash & 0x7fffffff;
    }

    void Copy()
    {
        PacketPtr packet(av_packet_alloc());
        if (!packet)
            throw ConversionFailure("out of memory");
        ProgressReporter reporter(m_progress);
        m_reporter = &reporter;
        if (m_ahead && Take(std::move(m_ahead)))
            m_segmentOver = true;
        while (!m_segmentOver) {
            if (m_abandon && m_abandon->load(std::memory_order_relaxed))
                throw ConversionFailure("the program that asked for '" + m_options.output + "' has ended");
            const int result = av_read_frame(m_input.get(), packet.get());
            if (result == AVERROR_EOF)
                break;
            if (result == AVERROR_INVALIDDATA)
                throw CannotCopy{"the sound is damaged"};
            if (result < 0)
                throw ConversionFailure("cannot read '" + m_options.input + "' (" + AvErrorText(result) + ")");
            if (m_facts.WatchFileEnd)
                m_facts.FileEnd = std::max(m_facts.FileEnd, PacketEndOf(m_input.get(), packet.get()));
            bool ended = false;
            if (packet->stream_index == m_stream)
                ended = Take(std::move(packet));
            if (!packet) {
                packet.reset(av_packet_alloc());
                if (!packet)
                    throw ConversionFailure("out of memory");
            } else {
                av_packet_unref(packet.get());
            }
            if (ended)
                break;
        }
        WriteHeld(true);
        // Encoding finds what sound there is, or says why there is none.
        if (m_written == 0)
            throw CannotCopy{"no whole frame lies inside the segment"};
        m_facts.SegmentStart = m_segmentStart;
        m_facts.SegmentEnd = m_segmentEnd;
        m_facts.Reached = m_reached;
        CheckEndedEarly(m_facts);
        m_file.WriteTrailer();
        reporter.Report(m_file.Size(), OutputSeconds());
    }

    // One packet of the sound: checked against the timeline, then kept,
    // cut or left out as the segment asks. True once the segment has ended.
    bool Take(PacketPtr packet)
    {
        const AVCodecParameters *sound = m_sound->codecpar;
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        if (packet->pts == AV_NOPTS_VALUE) {
            if (m_nextPts == AV_NOPTS_VALUE)
                throw CannotCopy{"the sound has no time stamps"};
            packet->pts = m_nextPts;
        }
        if (packet->duration <= 0) {
            const bool pcm = sound->codec_id == AV_CODEC_ID_PCM_S16LE || sound->codec_id == AV_CODEC_ID_PCM_S16BE;
            const int samples = pcm && sound->block_align > 0
                ? packet->size / sound->block_align
                : av_get_audio_frame_duration2(m_sound->codecpar, packet->size);
            packet->duration = av_rescale_q(samples > 0 ? samples : sound->frame_size, AVRational{1, sound->sample_rate},
                                            m_sound->time_base);
        }
        if (m_unwrapAdts)
            UnwrapAdts(*packet);
        if (m_turnBytes)
            TurnBytes(*packet);
        const int64_t start = Microseconds(packet->pts);
        const int64_t end = Microseconds(packet->pts + packet->duration);
        // A jump forward is sound that is missing: only silence could fill it.
        if (m_nextPts != AV_NOPTS_VALUE && start - Microseconds(m_nextPts) > LongestSlack()
            && Microseconds(m_nextPts) < m_segmentEnd)
            throw CannotCopy{"the sound has a gap"};
        m_nextPts = std::max(m_nextPts == AV_NOPTS_VALUE ? packet->pts : m_nextPts, packet->pts + packet->duration);
        m_reached = std::max(m_reached, end);
        if (start >= m_segmentEnd)
            return true;
        Piece piece;
        piece.Start = Samples(packet->pts);
        piece.Length = av_rescale_q(packet->duration, m_sound->time_base, AVRational{1, sound->sample_rate});
        if (m_vorbis)
            CountVorbisSamples(piece, *packet);
        piece.Packet = std::move(packet);
        switch (m_cut) {
        case Cut::Whole: Keep(std::move(piece)); break;
        case Cut::Frames:
            if (start >= m_segmentStart - StampSlackMicroseconds && end <= m_segmentEnd + StampSlackMicroseconds)
                Keep(std::move(piece));
            break;
        case Cut::Samples: KeepSamples(std::move(piece)); break;
        case Cut::EditList: KeepWithPreRoll(std::move(piece), 1); break;
        case Cut::Gapless: KeepMp3(std::move(piece)); break;
        case Cut::Granule: Keep(std::move(piece)); break;
        }
        return false;
    }

    // Vorbis stamps count the samples each packet completes: the first
    // packet none, every later one a quarter of each of its two blocks.
    void CountVorbisSamples(Piece &piece, const AVPacket &packet)
    {
        int flags = 0;
        const int samples = av_vorbis_parse_frame_flags(m_vorbis, packet.data, packet.size, &flags);
        piece.Length = m_vorbisPackets++ == 0 || samples < 0 ? 0 : samples;
        piece.Start = m_vorbisSamples;
        m_vorbisSamples += piece.Length;
    }

    // Plain samples: the packet's part inside the segment, to the sample.
    void KeepSamples(Piece piece)
    {
        AVPacket *packet = piece.Packet.get();
        const int blockAlign = m_sound->codecpar->block_align;
        const int64_t first = piece.Start;
        const int64_t count = packet->size / blockAlign;
        const int64_t from = std::clamp<int64_t>(SampleAt(m_segmentStart) - first, 0, count);
        const int64_t to = m_segmentEnd == INT64_MAX ? count : std::clamp<int64_t>(SampleAt(m_segmentEnd) - first, 0, count);
        if (to <= from)
            return;
        if (from > 0 || to < count) {
            std::memmove(packet->data, packet->data + from * blockAlign, static_cast<size_t>((to - from) * blockAlign));
            av_shrink_packet(packet, static_cast<int>((to - from) * blockAlign));
        }
        piece.Start = first + from;
        piece.Length = to - from;
        Keep(std::move(piece));
    }

    // The sample at a moment of the file, counted from its start.
    int64_t SampleAt(int64_t microseconds) const
    {
        return av_rescale_q(microseconds, AV_TIME_BASE_Q, AVRational{1, m_sound->codecpar->sample_rate});
    }

    // Keeps the packets that hold the segment's sound and `preRoll` before
    // the first of them, whose sound the decoder needs to give the first
    // samples right; the container is told to drop what lies outside.
    void KeepWithPreRoll(Piece piece, size_t preRoll)
    {
        if (piece.Start + piece.Length <= SampleAt(m_segmentStart)) {
            m_before.push_back(std::move(piece));
            while (m_before.size() > preRoll)
                m_before.pop_front();
            return;
        }
        while (!m_before.empty()) {
            Keep(std::move(m_before.front()));
            m_before.pop_front();
        }
        Keep(std::move(piece));
    }

    // An MP3 frame needs the frames its bit reservoir reaches into, and the
    // frame before it for the overlap of its blocks.
    void KeepMp3(Piece piece)
    {
        if (piece.Start + piece.Length <= SampleAt(m_segmentStart)) {
            m_before.push_back(std::move(piece));
            // The frame before the first kept one must decode right: it
            // stays with the frames that hold its reservoir.
            for (;;) {
                int bytes = 0;
                for (size_t i = 0; i + 1 < m_before.size(); ++i)
                    bytes += m_before[i].Packet->size;
                if (m_before.size() <= 2 || bytes - m_before.front().Packet->size < LongestBitReservoir)
                    break;
                m_before.pop_front();
            }
            return;
        }
        if (!m_mp3Started) {
            m_mp3Started = true;
            const Piece &first = m_before.empty() ? piece : m_before.front();
            // Counted, as the stamps are, in decoded samples, the decoder's
            // own delay included; the header states the rest.
            const int64_t skip = SampleAt(m_segmentStart) - first.Start;
            if (skip - Mp3DecoderDelay > LongestMp3Delay || skip < Mp3DecoderDelay)
                throw CannotCopy{"the MP3 segment cannot be cut exactly"};
            uint8_t *side = av_packet_new_side_data(first.Packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
            if (!side)
                throw ConversionFailure("out of memory");
            AV_WL32(side, static_cast<uint32_t>(skip));
        }
        while (!m_before.empty()) {
            Keep(std::move(m_before.front()));
            m_before.pop_front();
        }
        Keep(std::move(piece));
    }

    // Keeps a packet: held back by one, so that the last one can be told
    // where the sound ends.
    void Keep(Piece piece)
    {
        if (m_held.Packet)
            WriteHeld(false);
        m_held = std::move(piece);
    }

    void WriteHeld(bool last)
    {
        if (!m_held.Packet)
            return;
        PacketPtr packet = std::move(m_held.Packet);
        const int64_t pts = m_held.Start;
        int64_t duration = m_held.Length;
        if (m_firstSample == INT64_MIN) {
            // Stamps from the segment's start on: what is before it is the
            // pre-roll the container drops (an M4A's edit list) or stamps
            // below zero that the source had already (encoder priming).
            m_firstSample = m_cut == Cut::Whole ? 0 : SampleAt(std::max<int64_t>(m_segmentStart, 0));
            if (m_cut == Cut::Frames || m_cut == Cut::Samples || m_cut == Cut::Gapless)
                m_firstSample = pts;
        }
        if (last && m_cutEnd != INT64_MAX) {
            const int64_t end = SampleAt(m_cutEnd);
            if (pts + duration > end && end > pts) {
                const int64_t dropped = pts + duration - end;
                if (m_cut == Cut::Gapless) {
                    uint8_t *side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, nullptr);
                    if (!side)
                        side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
                    if (!side)
                        throw ConversionFailure("out of memory");
                    AV_WL32(side + 4, static_cast<uint32_t>(dropped));
                }
                if (m_cut == Cut::EditList || m_cut == Cut::Granule)
                    duration -= dropped;
            }
        }
        packet->pts = pts - m_firstSample;
        packet->dts = packet->pts;
        packet->duration = duration;
        packet->stream_index = 0;
        packet->pos = -1;
        // What is left of the source's own cut marks no longer applies
        // where the copy is cut anew.
        if (m_cut != Cut::Whole && m_cut != Cut::Gapless)
            av_packet_free_side_data(packet.get());
        m_outputEnd = std::max(m_outputEnd, packet->pts + packet->duration);
        m_writing.clear();
        m_writing.push_back(std::move(packet));
        m_file.Write(m_writing);
        ++m_written;
        m_reporter->ReportIfDue(m_file.Bytes(), OutputSeconds());
    }

    double OutputSeconds() const
    {
        return m_outputEnd <= 0 ? 0.0 : static_cast<double>(m_outputEnd) / m_sound->codecpar->sample_rate;
    }

    void Finish() { m_file.Finish(); }

    const EncoderOptions &m_options;
    std::FILE *m_progress;
    const std::atomic<bool> *m_abandon;
    InputFormatPtr m_input;
    int m_stream = -1;
    AVStream *m_sound = nullptr;
    int64_t m_originPts = 0;
    const RecOutputType *m_type = nullptr;
    AVVorbisParseContext *m_vorbis = nullptr;
    int64_t m_vorbisPackets = 0;
    int64_t m_vorbisSamples = 0;
    EarlyEndFacts m_facts;
    int64_t m_segmentStart = 0;
    int64_t m_segmentEnd = INT64_MAX;
    // Where the copy's sound is cut off at the end; INT64_MAX for nowhere.
    int64_t m_cutEnd = INT64_MAX;
    bool m_whole = true;
    Cut m_cut = Cut::Whole;
    OutputFile m_file{m_options};
    std::vector<PacketPtr> m_writing;
    int64_t m_nextPts = AV_NOPTS_VALUE;
    int64_t m_reached = 0;
    std::deque<Piece> m_before;
    bool m_mp3Started = false;
    PacketPtr m_ahead;
    bool m_peeked = false;
    bool m_segmentOver = false;
    bool m_unwrapAdts = false;
    bool m_turnBytes = false;
    std::array<uint8_t, 2> m_adtsSetup{};
    Piece m_held;
    int64_t m_firstSample = INT64_MIN;
    int64_t m_outputEnd = 0;
    long long m_written = 0;
    ProgressReporter *m_reporter = nullptr;
};

void SayOutcome(std::FILE *progress, const std::string &outcome)
{
    if (!progress)
        return;
    std::fprintf(progress, "%s%s\n", SoundCopyNotePrefix, outcome.c_str());
    std::fflush(progress);
}

} // namespace

bool CopyOrTranscode(const EncoderOptions &options, std::FILE *progress, std::string *error, bool *nameTaken,
                     const std::atomic<bool> *abandon, const std::atomic<int> *moreThreads)
{
    std::optional<std::string> why;
    std::string remark;
    const auto copy = [&] {
        try {
            remark = SoundCopier(options, progress, abandon).Run();
        } catch (const CannotCopy &cannot) {
            why = cannot.Why;
        }
    };
    if (!FailureAsMessage(copy, error, nameTaken))
        return false;
    if (!why) {
        SayOutcome(progress, "copied" + remark);
        return true;
    }
    EncoderOptions encoding = options;
    encoding.copySound = false;
    if (!Transcode(encoding, progress, error, nameTaken, abandon, moreThreads))
        return false;
    SayOutcome(progress, "encoded: " + *why);
    return true;
}
