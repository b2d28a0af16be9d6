#include "Transcoder.h"

#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AvHandles.h"
#include "ChunkedEncoder.h"
#include "ConversionFailure.h"
#include "EncoderInstance.h"
#include "OutputFile.h"
#include "SampleChain.h"
#include "SoundTimeline.h"
#include "SourceReader.h"

namespace {

// Less audio than this from a longer source holds no complete frame.
constexpr double ShortestOutputSeconds = 0.1;
// In formats whose clock may start again (MPEG streams), a forward jump
// longer than this is a new clock rather than missing sound.
constexpr int64_t LongestGapWhereClocksJump = 10 * int64_t{AV_TIME_BASE};
// How near a segment's end must come to the file's stated end to be taken
// for it: the program gives the length to the millisecond.
constexpr int64_t StatedEndTolerance = AV_TIME_BASE / 1000;

// One conversion, step by step: the source is read and decoded on a thread
// of its own (SourceReader), the sound goes through the sample chain
// (SampleChain), is encoded in chunks on a pool of threads and joined
// (ChunkedEncoder), and the packets go to the output file (OutputFile).
class Transcoder final
{
public:
    Transcoder(const EncoderOptions &options, std::FILE *progress, const std::atomic<bool> *abandon,
               const std::atomic<int> *moreThreads)
        : m_options(options), m_progress(progress), m_moreThreads(moreThreads), m_source(options, abandon),
          m_output(options)
    {
    }

    void Run()
    {
        m_source.Open();
        OpenEncoder();
        OpenOutput();
        OpenSampleChain();
        SeekToStart();
        Convert();
        m_output.Finish();
    }

private:
    void OpenEncoder()
    {
        ChosenEncoder chosen = OpenFirstEncoder(m_options, m_source.Decoder());
        m_encoder = std::move(chosen.Encoder);
        m_instance = chosen.Setup;
        m_muxerName = chosen.MuxerName;
    }

    void OpenOutput()
    {
        m_output.Open(m_encoder.get(), m_source.Input(), m_source.StreamIndex(), m_muxerName, SerialNumber());
    }

    // A number from the source's size and length and the output's setup:
    // different for different conversions, the same for the same one.
    int64_t SerialNumber() const
    {
        const std::string key = std::to_string(m_source.SizeAtOpen()) + "/" + std::to_string(m_source.Input()->duration)
            + "/" + m_instance.CodecName + "/" + std::to_string(m_instance.Rate) + "/"
            + std::to_string(m_instance.Channels) + "/" + std::to_string(m_instance.Quality) + "/"
            + std::to_string(m_options.startSeconds.value_or(-1)) + "/" + std::to_string(m_options.lengthSeconds.value_or(-1))
            + "/" + std::to_string(m_options.volumePercent.value_or(100));
        uint32_t hash = 2166136261u;
        for (const unsigned char c : key)
            hash = (hash ^ c) * 16777619u;
        return hash & 0x7fffffff;
    }

    void OpenSampleChain()
    {
        m_frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;
        // The encoder opened first only showed how the chunks' instances are
        // set up: its settings stay, its working memory goes. Before the
        // pool starts: its threads read the settings.
        m_encoder = SettingsOnly(m_encoder.get());
        OpenEncoders();

        m_segmentStart = std::llround(m_options.startSeconds.value_or(0.0) * AV_TIME_BASE);
        m_segmentEnd = m_options.lengthSeconds ? m_segmentStart + std::llround(*m_options.lengthSeconds * AV_TIME_BASE)
                                               : INT64_MAX;
        // A segment that ends where the file's stated length does (the
        // program asks for a whole file so) takes all the sound the file
        // carries: a container's length can fall short of it. A length the
        // sound stream states itself is exact, and cuts the codec's padding.
        const int64_t statedEnd = m_source.Input()->duration;
        if (m_segmentEnd != INT64_MAX && !m_source.SoundStatesItsLength() && statedEnd != AV_NOPTS_VALUE && statedEnd > 0
            && m_segmentEnd >= statedEnd - StatedEndTolerance)
            m_segmentEnd = INT64_MAX;
        m_chain = std::make_unique<SampleChain>(*m_encoder, m_options.volumePercent.value_or(100), m_instance.Rule->LimiterCeiling,
                                                OpenTimeline(),
                                                [this](const float *const *planes, size_t count) { TakeSound(planes, count); });
    }

    // The sound leaves the chain in chunks for a pool of encoder instances
    // and comes back joined, in order, for the output. Plain samples need
    // no instances: each sample converts alone, so the chain writes them
    // itself as they come, the same bytes at any number of threads.
    void OpenEncoders()
    {
        if (!m_instance.Rule->MakeJoiner) {
            m_sampleWriter = OpenConverter(m_encoder.get());
            return;
        }
        ChunkSetup setup;
        setup.Instance = m_instance;
        setup.Pattern = m_encoder.get();
        setup.FrameSize = m_frameSize;
        setup.MuxerName = m_muxerName;
        setup.ChunkSeconds = m_options.chunkSeconds.value_or(DefaultChunkSeconds);
        m_chunks = std::make_unique<ChunkedEncoder>(setup, m_options.threads.value_or(DefaultThreadCount()), m_moreThreads,
                                                    [this](std::vector<PacketPtr> &packets, int64_t samplesWritten) {
                                                        m_samplesWritten = samplesWritten;
                                                        WritePackets(packets);
                                                    });
    }

    // Clocks that may start again anywhere make a long jump a new clock; a
    // jump past the file's own end is one in any container, and where the
    // file states no end, a long jump is one too.
    std::unique_ptr<SoundTimeline> OpenTimeline() const
    {
        const AVFormatContext *input = m_source.Input();
        const bool clockMayJump = (input->iformat->flags & AVFMT_TS_DISCONT) != 0;
        const int64_t fileEnd = input->duration == AV_NOPTS_VALUE || input->duration <= 0
                                        || input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE
            ? 0
            : input->duration;
        const int64_t longestGap = clockMayJump || fileEnd == 0 ? LongestGapWhereClocksJump : INT64_MAX;
        return std::make_unique<SoundTimeline>(m_segmentStart, m_segmentEnd, longestGap, fileEnd);
    }

    // Reading starts near the segment start, or at the file's.
    void SeekToStart() { m_chain->Timeline().Restart(!m_source.SeekToStart()); }

    void Convert()
    {
        ProgressReporter reporter(m_progress);
        m_reporter = &reporter;

        // Reading and decoding run on a thread of their own, beside the
        // chain: the chain takes the frames in the order they were decoded,
        // so the sound is the same as if one thread did both.
        const AVRational timeBase = m_source.TimeBase();
        FrameQueue queue;
        ReaderThread reader(queue, [this, &queue] {
            m_source.ReadAndDecode(queue, [this] { m_chain->Timeline().Restart(true); });
        });
        bool segmentDone = false;
        long long skippedAtEnd = 0;
        for (;;) {
            std::optional<FrameQueue::Item> item = queue.Pop(ReportInterval);
            if (!item) {
                WhileReadingStalls();
                continue;
            }
            if (item->Failure)
                std::rethrow_exception(item->Failure);
            if (item->End)
                break;
            if (m_chain->TakeFrame(item->Frame.get(), timeBase)) {
                segmentDone = true;
                skippedAtEnd = item->Skipped;
                break;
            }
            queue.GiveBack(std::move(item->Frame));
        }
        reader.Join();
        if (segmentDone)
            m_source.CountSkippedUpTo(skippedAtEnd);
        FinishSamples();
        if (m_samplesWritten == 0)
            throw ConversionFailure("no audio could be decoded from '" + m_options.input + "'" + m_source.SkippedText());
        // A few bytes of output from a longer source are no conversion.
        const double wanted = m_source.SegmentSeconds();
        const double sound = static_cast<double>(m_soundSamples) / m_encoder->sample_rate;
        if (sound < ShortestOutputSeconds && wanted > ShortestOutputSeconds)
            throw ConversionFailure("only " + std::to_string(sound) + " s of audio could be decoded from '"
                                    + m_options.input + "'" + m_source.SkippedText());
        if (!segmentDone)
            m_source.CheckEndedEarly(m_segmentStart, m_segmentEnd, m_chain->Timeline().Position());
        m_output.WriteTrailer();
        reporter.Report(m_output.Size(), OutputSeconds(), m_source.SkippedText());
    }

    // Sound out of the chain.
    void TakeSound(const float *const *planes, size_t count)
    {
        // The first report says at once that the conversion has begun.
        if (!m_started && m_reporter)
            m_reporter->Report(m_output.Bytes(), 0);
        m_started = true;
        if (m_sampleWriter) {
            WriteSamples(planes, count);
            return;
        }
        m_chunks->AddSound(planes, static_cast<int64_t>(count));
    }

    // Plain samples straight to the output, converted to its format as a
    // one-chunk conversion's instance converts them.
    void WriteSamples(const float *const *planes, size_t count)
    {
        std::vector<PacketPtr> packets;
        packets.push_back(PlainSamplesPacket(m_sampleWriter.get(), m_encoder.get(), planes, count, m_samplesWritten));
        m_samplesWritten += static_cast<int64_t>(count);
        WritePackets(packets);
    }

    // The end of the input: drains the chain, cuts the last chunks and
    // writes everything still in work.
    void FinishSamples()
    {
        m_chain->Finish();
        m_soundSamples = m_chain->Samples();
        if (m_sampleWriter)
            return;
        m_chunks->Finish(m_soundSamples);
        m_samplesWritten = m_chunks->Total();
    }

    // The source gives nothing for a while: the chunks encoded meanwhile
    // are written and the progress is told, so that a caller sees how far
    // the output has come rather than a stale report.
    void WhileReadingStalls()
    {
        if (m_chunks)
            m_chunks->WriteEncoded();
        if (m_reporter && m_started)
            m_reporter->ReportIfDue(m_output.Bytes(), ProgressSeconds());
    }

    void WritePackets(std::vector<PacketPtr> &packets)
    {
        m_output.Write(packets);
        if (m_reporter)
            m_reporter->ReportIfDue(m_output.Bytes(), ProgressSeconds());
    }

    double OutputSeconds() const { return static_cast<double>(m_samplesWritten) / m_encoder->sample_rate; }

    // How far the conversion has come while it runs: the sound handed to
    // the encoders. The part written lags it by the chunks in work, and
    // while the source stalls that can be a whole chunk's sound.
    double ProgressSeconds() const
    {
        const int64_t handed = m_chain ? m_chain->Samples() : 0;
        return std::max(OutputSeconds(), static_cast<double>(handed) / m_encoder->sample_rate);
    }

    const EncoderOptions &m_options;
    std::FILE *m_progress;
    const std::atomic<int> *m_moreThreads;
    SourceReader m_source;
    // The encoder opened first; once the chain opens, its settings only.
    CodecContextPtr m_encoder;
    InstanceSetup m_instance;
    std::string m_muxerName;
    int m_frameSize = 1024;
    OutputFile m_output;
    int64_t m_segmentStart = 0;
    int64_t m_segmentEnd = INT64_MAX;
    std::unique_ptr<SampleChain> m_chain;
    ProgressReporter *m_reporter = nullptr;
    bool m_started = false;
    int64_t m_samplesWritten = 0;
    // The samples of sound, before any silence that makes a tiny output playable.
    int64_t m_soundSamples = 0;
    ResamplerPtr m_sampleWriter;
    // Last, so that its threads end before anything they read goes.
    std::unique_ptr<ChunkedEncoder> m_chunks;
};

} // namespace

bool Transcode(const EncoderOptions &options, std::FILE *progress, std::string *error, bool *nameTaken,
               const std::atomic<bool> *abandon, const std::atomic<int> *moreThreads)
{
    return FailureAsMessage([&] { Transcoder(options, progress, abandon, moreThreads).Run(); }, error, nameTaken);
}
