#include "Transcoder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AvHandles.h"

#include "ChannelMix.h"
#include "ChunkJoin.h"
#include "EncoderPool.h"
#include "Limiter.h"
#include "OutputTypes.h"
#include "PartialOutput.h"
#include "SoundTracks.h"
#include "SourceTags.h"
#include "SoundTimeline.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// A conversion gives up after this many damaged audio packets in a row (a
// few seconds of audio): the source is then damaged throughout.
constexpr int MostDamagedPacketsInARow = 100;
// Less audio than this from a longer source holds no complete frame.
constexpr double ShortestOutputSeconds = 0.1;
// The first chunk's instance is sent sound ahead of what it has taken up
// to this much: a chunk of the default length never waits for it, a longer
// one (-chunk) keeps its memory bounded all the same.
constexpr double MostStreamedSeconds = DefaultChunkSeconds + 1;
// In formats whose clock may start again (MPEG streams), a forward jump
// longer than this is a new clock rather than missing sound.
constexpr int64_t LongestGapWhereClocksJump = 10 * int64_t{AV_TIME_BASE};
// Silence is made in pieces of at most this many samples.
constexpr int SilencePiece = 4096;

// A failure that ends the conversion, with the message the user sees.
class ConversionFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The finished file could not be published: its name was taken meanwhile.
class OutputNameTaken : public ConversionFailure
{
public:
    using ConversionFailure::ConversionFailure;
};


void Check(int result, const std::string &what)
{
    if (result < 0)
        throw ConversionFailure(what + " (" + AvErrorText(result) + ")");
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string ExtensionOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : Lower(name.substr(dot));
}

// The quality encoders behind the codec names of the command line.
const char *EncoderNameFor(const std::string &codec)
{
    static const std::map<std::string, const char *> encoders = {
        {"amr_nb", "libopencore_amrnb"}, {"aac", "aac"},       {"mp3", "libmp3lame"},
        {"ac3", "ac3"},                  {"vorbis", "libvorbis"}, {"pcm_s16le", "pcm_s16le"},
    };
    const auto found = encoders.find(codec);
    return found == encoders.end() ? nullptr : found->second;
}

int NearestSampleRate(const AVCodec *codec, int wanted)
{
    if (!codec->supported_samplerates)
        return wanted;
    int best = codec->supported_samplerates[0];
    for (const int *rate = codec->supported_samplerates; *rate; ++rate)
        if (std::abs(*rate - wanted) < std::abs(best - wanted) || (std::abs(*rate - wanted) == std::abs(best - wanted) && *rate > best))
            best = *rate;
    return best;
}

int NearestChannelCount(const AVCodec *codec, int wanted)
{
    if (!codec->ch_layouts)
        return wanted;
    int best = codec->ch_layouts[0].nb_channels;
    for (const AVChannelLayout *layout = codec->ch_layouts; layout->nb_channels; ++layout)
        if (std::abs(layout->nb_channels - wanted) < std::abs(best - wanted))
            best = layout->nb_channels;
    return best;
}

// The chain works in planar float and can also hand over signed 16-bit
// interleaved samples; every encoder here takes one of the two.
AVSampleFormat PreferredSampleFormat(const AVCodec *codec)
{
    bool s16 = false;
    for (const AVSampleFormat *format = codec->sample_fmts; format && *format != AV_SAMPLE_FMT_NONE; ++format) {
        if (*format == AV_SAMPLE_FMT_FLTP)
            return AV_SAMPLE_FMT_FLTP;
        s16 = s16 || *format == AV_SAMPLE_FMT_S16;
    }
    if (!s16)
        throw ConversionFailure(std::string("no usable sample format for ") + codec->name);
    return AV_SAMPLE_FMT_S16;
}

// Bitrates to try, nearest to the wish first: where an encoder refuses a
// bitrate at the chosen rate and channel count, the nearest it takes is used.
std::vector<int64_t> BitrateCandidates(const std::string &codec, int64_t wanted)
{
    std::vector<int64_t> valid;
    if (codec == "amr_nb")
        valid = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    else if (codec == "ac3")
        valid = {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
                 320000, 384000, 448000, 512000, 576000, 640000};
    else if (codec == "mp3")
        valid = {8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000,
                 192000, 224000, 256000, 320000};
    std::stable_sort(valid.begin(), valid.end(), [wanted](int64_t a, int64_t b) {
        return std::llabs(a - wanted) < std::llabs(b - wanted);
    });
    if (codec != "amr_nb" && codec != "ac3")
        valid.insert(valid.begin(), wanted);
    return valid;
}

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

// The hidden file the output is written to until it is complete. A signal
// that ends the encoder removes it on the way out; only SIGKILL cannot be
// caught, and then the program that started the encoder removes it.
char g_partialPath[PATH_MAX + 256];
volatile sig_atomic_t g_partialArmed = 0;

extern "C" void RemovePartialAndDie(int signalNumber)
{
    if (g_partialArmed)
        ::unlink(g_partialPath);
    // The handler was reset on entry: the signal, raised again, ends the
    // process as it would have without it once this handler returns.
    ::raise(signalNumber);
}

void CatchEndingSignals()
{
    struct sigaction action {};
    action.sa_handler = RemovePartialAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
        ::sigaction(signalNumber, &action, nullptr);
}

class PartialOutput final
{
public:
    PartialOutput() = default;
    ~PartialOutput()
    {
        if (g_partialArmed) {
            g_partialArmed = 0;
            ::unlink(g_partialPath);
        }
        if (m_lock >= 0)
            ::close(m_lock);
    }
    PartialOutput(const PartialOutput &) = delete;
    PartialOutput &operator=(const PartialOutput &) = delete;

    // Creates the hidden file, new and empty.
    void Create(const std::string &finalPath)
    {
        m_path = PartialOutputPath(finalPath, ::getpid());
        if (m_path.size() >= sizeof g_partialPath)
            throw ConversionFailure("output path '" + finalPath + "' is too long");
        CatchEndingSignals();
        std::memcpy(g_partialPath, m_path.c_str(), m_path.size() + 1);
        g_partialArmed = 1;
        // An entry of this name can only be left over by an earlier process
        // that had the same id.
        ::unlink(m_path.c_str());
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            g_partialArmed = 0;
            throw ConversionFailure("cannot create output file '" + finalPath + "' (" + std::strerror(errno) + ")");
        }
        // Held locked while the file is being written: a program that finds
        // it unlocked knows that no encoder is writing it any more.
        ::flock(fd, LOCK_EX | LOCK_NB);
        m_lock = fd;
    }

    const std::string &Path() const { return m_path; }

    // Puts the complete file under its final name in one step. An existing
    // file there is replaced only when it stood there already when the
    // conversion began and replacing was asked for ("-y"); a file that
    // appeared meanwhile is someone else's and is never replaced: then the
    // finished file stays under its hidden name and OutputNameTaken says so.
    void Commit(const std::string &finalPath, bool replace)
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced)
            throw ConversionFailure("cannot write '" + finalPath + "' (" + std::strerror(errno) + ")");
        if (replace) {
            struct stat existing {};
            if (::stat(finalPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                ::chmod(m_path.c_str(), existing.st_mode & 07777);
            if (::rename(m_path.c_str(), finalPath.c_str()) != 0)
                throw ConversionFailure("cannot write '" + finalPath + "' (" + std::strerror(errno) + ")");
            g_partialArmed = 0;
            return;
        }
        const int failure = PublishWithoutReplacing(m_path.c_str(), finalPath.c_str());
        if (failure == EEXIST) {
            g_partialArmed = 0;
            throw OutputNameTaken("output file '" + finalPath + "' was created by another program meanwhile; "
                                  "the finished file is kept as '" + m_path + "'");
        }
        if (failure != 0)
            throw ConversionFailure("cannot write '" + finalPath + "' (" + std::strerror(failure) + ")");
        g_partialArmed = 0;
    }

private:
    std::string m_path;
    int m_lock = -1;
};

struct ResamplerDeleter {
    void operator()(SwrContext *context) const { swr_free(&context); }
};

struct OutputFormatDeleter {
    void operator()(AVFormatContext *context) const
    {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;

// Progress reports: "size=    1234kB time=12.34 bitrate= 128.0kbits/s", at
// most one an interval.
constexpr std::chrono::milliseconds ReportInterval{500};

class ProgressReporter final
{
public:
    explicit ProgressReporter(std::FILE *stream) : m_stream(stream), m_last(std::chrono::steady_clock::now()) {}

    // A report when the interval has passed and there is news.
    void Maybe(int64_t bytes, double seconds)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < ReportInterval || (bytes == m_bytes && seconds == m_seconds))
            return;
        m_last = now;
        Report(bytes, seconds);
    }
    void Report(int64_t bytes, double seconds, const std::string &note = std::string())
    {
        if (!m_stream)
            return;
        m_bytes = bytes;
        m_seconds = seconds;
        const double kbits = seconds > 0 ? bytes * 8.0 / 1000.0 / seconds : 0.0;
        std::fprintf(m_stream, "size=%8lldkB time=%.2f bitrate=%6.1fkbits/s%s\n",
                     static_cast<long long>((bytes + 1023) / 1024), seconds, kbits, note.c_str());
        std::fflush(m_stream);
    }

private:
    std::FILE *m_stream;
    std::chrono::steady_clock::time_point m_last;
    int64_t m_bytes = -1;
    double m_seconds = -1;
};

// Buffers for `samples` samples of `channels` channels in `format` (one a
// channel when planar, else one for all), kept in `store` for the next call;
// returns where each plane begins.
std::vector<uint8_t *> SamplePlanes(std::vector<std::vector<uint8_t>> &store, AVSampleFormat format, int channels,
                                    int samples)
{
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t planeBytes = static_cast<size_t>(samples) * static_cast<size_t>(av_get_bytes_per_sample(format))
        * static_cast<size_t>(planar ? 1 : channels);
    store.resize(static_cast<size_t>(planar ? channels : 1));
    std::vector<uint8_t *> planes;
    for (auto &plane : store) {
        plane.resize(planeBytes);
        planes.push_back(plane.data());
    }
    return planes;
}

// Decoded frames on their way, in order, from the thread that reads and
// decodes the source to the chain; bounded, so that reading runs only a
// little ahead of the chain. A side that has to wait is woken only once
// the other has filled or emptied a good part of the queue: frames cross
// in runs, not one wake-up each.
class FrameQueue final
{
public:
    struct Item
    {
        FramePtr Frame;
        // The damaged packets skipped up to this frame.
        long long Skipped = 0;
        std::exception_ptr Failure;
        bool End = false;
    };

    // False once the chain wants no more.
    bool Push(Item item)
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
    // The next frame; none when `patience` passes without one. When the
    // reading stalls (a pipe, a slow disk), the frames that came are taken
    // after that wait rather than held back for a full run.
    std::optional<Item> Pop(std::chrono::milliseconds patience)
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
    // A frame the chain is done with goes back to be freed by the thread
    // that made it: its memory returns to that thread's heap and the
    // decoder's buffer pool, so neither thread waits on the other's locks.
    void GiveBack(FramePtr frame)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_done.push_back(std::move(frame));
    }
    void Stop()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        m_space.notify_all();
    }
    bool Stopped()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_stopped;
    }

private:
    static constexpr size_t Capacity = 128;
    static constexpr size_t Run = 48;
    std::mutex m_lock;
    std::condition_variable m_space;
    std::condition_variable m_ready;
    // A ring: nothing is allocated on one thread and freed on the other.
    std::array<Item, Capacity> m_items;
    size_t m_first = 0;
    size_t m_count = 0;
    std::vector<FramePtr> m_done;
    bool m_producerWaits = false;
    bool m_consumerWaits = false;
    bool m_stopped = false;
};

// Ends the reading thread on every way out of the chain.
class ReaderThread final
{
public:
    ReaderThread(FrameQueue &queue, std::function<void()> read) : m_queue(queue), m_thread(std::move(read)) {}
    ~ReaderThread() { Join(); }
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;
    void Join()
    {
        m_queue.Stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    FrameQueue &m_queue;
    std::thread m_thread;
};

class Transcoder final
{
public:
    Transcoder(const EncoderOptions &options, std::FILE *progress, const std::atomic<bool> *abandon,
               const std::atomic<int> *moreThreads)
        : m_options(options), m_progress(progress), m_abandon(abandon), m_moreThreads(moreThreads)
    {
    }
    ~Transcoder() { av_channel_layout_uninit(&m_inputLayout); }
    Transcoder(const Transcoder &) = delete;
    Transcoder &operator=(const Transcoder &) = delete;

    void Run()
    {
        OpenInput();
        WatchWhereTheFileEnds();
        OpenDecoder();
        OpenEncoder();
        OpenOutput();
        OpenSampleChain();
        SeekToStart();
        Convert();
        Finish();
    }

private:
    void OpenInput()
    {
        int result = 0;
        m_input = OpenInputFormat(m_options.input.c_str(), &result);
        Check(result, "cannot open input file '" + m_options.input + "'");
        // The probe decodes a little of every stream; one thread each keeps
        // the video decoders from allocating frames for a whole thread pool.
        std::vector<AVDictionary *> probeOptions(m_input->nb_streams, nullptr);
        for (AVDictionary *&options : probeOptions)
            av_dict_set(&options, "threads", "1", 0);
        // What the header itself states of each stream's length, before the
        // probe fills in the container's length for streams that state none.
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            m_statedDurations.push_back(m_input->streams[i]->duration);
        m_sizeAtOpen = m_input->pb ? avio_size(m_input->pb) : -1;
        const int probed = avformat_find_stream_info(m_input.get(), probeOptions.data());
        for (AVDictionary *&options : probeOptions)
            av_dict_free(&options);
        Check(probed, "cannot read stream information of '" + m_options.input + "'");
        m_streamIndex = ChosenSoundStream();
        m_decoderCodec = avcodec_find_decoder(m_input->streams[m_streamIndex]->codecpar->codec_id);
        if (!m_decoderCodec)
            throw ConversionFailure("no decoder for the audio of '" + m_options.input + "'");
        // Only the audio stream is read: video packets are not even parsed.
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            if (static_cast<int>(i) != m_streamIndex)
                m_input->streams[i]->discard = AVDISCARD_ALL;
    }

    // The sound track asked for, else the file's main one.
    int ChosenSoundStream() const
    {
        const std::vector<SoundTrack> tracks = SoundTracksOf(m_input.get());
        if (tracks.empty())
            throw ConversionFailure("input file '" + m_options.input + "' has no audio stream");
        if (!m_options.soundTrack)
            return tracks[static_cast<size_t>(MainSoundTrack(tracks))].StreamIndex;
        const size_t asked = static_cast<size_t>(*m_options.soundTrack);
        if (asked > tracks.size())
            throw ConversionFailure("input file '" + m_options.input + "' has no sound track " + std::to_string(asked)
                                    + " (it has " + std::to_string(tracks.size()) + ")");
        return tracks[asked - 1].StreamIndex;
    }

    // Where the header states no length for the sound beside other streams,
    // the sound may rightly end before the picture, and only where the last
    // packet of any stream ends tells a whole file from a cut-short one: the
    // other streams' packets are then read too (never decoded).
    void WatchWhereTheFileEnds()
    {
        if (m_input->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || m_input->duration == AV_NOPTS_VALUE
            || m_input->duration <= 0 || StatedSourceEnd() != 0)
            return;
        m_watchFileEnd = true;
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            m_input->streams[i]->discard = AVDISCARD_DEFAULT;
    }

    void NoteFileEnd(const AVPacket *packet)
    {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp == AV_NOPTS_VALUE || packet->stream_index < 0
            || static_cast<unsigned>(packet->stream_index) >= m_input->nb_streams)
            return;
        const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        const int64_t end = av_rescale_q(stamp + std::max<int64_t>(packet->duration, 0),
                                         m_input->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q) - origin;
        m_fileEnd = std::max(m_fileEnd, end);
    }

    void OpenDecoder()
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

    void OpenEncoder()
    {
        const std::string extension = ExtensionOf(m_options.output);
        const RecOutputType *type = OutputTypeOfExtension(extension.c_str());
        // An unknown extension needs both the container and the codec named.
        if (!type && (m_options.format.empty() || m_options.codec.empty()))
            throw ConversionFailure("unsupported output file type '" + extension + "'");
        m_codecName = !m_options.codec.empty() ? m_options.codec : type->Codec;
        m_muxerName = !m_options.format.empty() ? m_options.format : type->Muxer;

        const AVOutputFormat *muxer = av_guess_format(m_muxerName.c_str(), nullptr, nullptr);
        if (!muxer)
            throw ConversionFailure("unknown output format '" + m_muxerName + "'");
        const char *encoderName = EncoderNameFor(m_codecName);
        const AVCodec *encoder = encoderName ? avcodec_find_encoder_by_name(encoderName) : nullptr;
        if (!encoder)
            throw ConversionFailure("no encoder for '" + m_codecName + "'");
        if (avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
            throw ConversionFailure("codec '" + m_codecName + "' cannot be written to a '" + extension + "' file");

        const int rate = NearestSampleRate(encoder, m_options.sampleRate.value_or(m_decoder->sample_rate));
        const int channels = NearestChannelCount(encoder, m_options.channels.value_or(std::min(m_decoder->ch_layout.nb_channels, 2)));
        const int64_t bitrate = int64_t{m_options.bitrateKbps.value_or(128)} * 1000;

        std::vector<int64_t> candidates = {0};
        if (m_codecName != "pcm_s16le" && m_codecName != "vorbis")
            candidates = BitrateCandidates(m_codecName, bitrate);
        m_instance.Codec = encoder;
        m_instance.Rate = rate;
        m_instance.Channels = channels;
        m_instance.GlobalHeader = (muxer->flags & AVFMT_GLOBALHEADER) != 0;
        m_instance.VorbisQuality = VorbisQualityFor(bitrate, channels);
        std::string lastError;
        for (const int64_t candidate : candidates) {
            m_instance.Bitrate = candidate;
            int result = 0;
            CodecContextPtr context = OpenInstance(false, &result);
            if (context) {
                m_encoder = std::move(context);
                return;
            }
            lastError = AvErrorText(result);
        }
        throw ConversionFailure("cannot open the " + m_codecName + " encoder (" + lastError + ")");
    }

    // An encoder set up as the conversion chose; every chunk of a long
    // output gets one of its own, opened exactly alike. Null on failure,
    // with the library's code in `result`.
    CodecContextPtr OpenInstance(bool withoutReservoir, int *result) const
    {
        CodecContextPtr context(avcodec_alloc_context3(m_instance.Codec));
        if (!context)
            throw ConversionFailure("out of memory");
        context->sample_rate = m_instance.Rate;
        av_channel_layout_default(&context->ch_layout, m_instance.Channels);
        context->sample_fmt = PreferredSampleFormat(m_instance.Codec);
        context->time_base = AVRational{1, m_instance.Rate};
        if (m_codecName == "vorbis") {
            context->flags |= AV_CODEC_FLAG_QSCALE;
            context->global_quality = static_cast<int>(m_instance.VorbisQuality * FF_QP2LAMBDA);
        } else if (m_instance.Bitrate > 0) {
            context->bit_rate = m_instance.Bitrate;
        }
        if (m_instance.GlobalHeader)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (withoutReservoir)
            av_opt_set_int(context->priv_data, "reservoir", 0, 0);
        *result = avcodec_open2(context.get(), m_instance.Codec, nullptr);
        return *result >= 0 ? std::move(context) : nullptr;
    }

    void OpenOutput()
    {
        struct stat existing {};
        const bool exists = ::stat(m_options.output.c_str(), &existing) == 0;
        if (exists && !m_options.overwrite)
            throw ConversionFailure("output file '" + m_options.output + "' already exists");
        m_replaceExisting = exists;
        struct stat source {};
        if (exists && ::stat(m_options.input.c_str(), &source) == 0 && source.st_dev == existing.st_dev
            && source.st_ino == existing.st_ino)
            throw ConversionFailure("output file '" + m_options.output + "' is the input file");

        AVFormatContext *context = nullptr;
        Check(avformat_alloc_output_context2(&context, nullptr, m_muxerName.c_str(), m_options.output.c_str()),
              "cannot create output format");
        m_output.reset(context);
        AVStream *stream = avformat_new_stream(m_output.get(), nullptr);
        if (!stream)
            throw ConversionFailure("out of memory");
        Check(avcodec_parameters_from_context(stream->codecpar, m_encoder.get()), "cannot set up the output stream");
        stream->time_base = m_encoder->time_base;
        const SourceTags tags = GatherSourceTags(m_input.get(), m_streamIndex);
        PlaceSourceTags(tags, m_output.get(), stream, m_muxerName);
        if (m_muxerName == "ogg") {
            // The muxer would draw the stream's serial number at random; one
            // drawn from the source and the choices instead makes the same
            // conversion give the same bytes every time, on every machine.
            m_output->flags |= AVFMT_FLAG_BITEXACT;
            av_opt_set_int(m_output->priv_data, "serial_offset", SerialNumber(), 0);
        }

        m_partial.Create(m_options.output);
        Check(avio_open(&m_output->pb, m_partial.Path().c_str(), AVIO_FLAG_WRITE),
              "cannot create output file '" + m_options.output + "'");
        Check(WriteHeaderWithTags(tags, m_output.get(), m_muxerName),
              "cannot write the header of '" + m_options.output + "'");
    }

    // A number from the source's size and length and the output's setup:
    // different for different conversions, the same for the same one.
    int64_t SerialNumber() const
    {
        const std::string key = std::to_string(m_sizeAtOpen) + "/" + std::to_string(m_input->duration) + "/"
            + m_codecName + "/" + std::to_string(m_instance.Rate) + "/" + std::to_string(m_instance.Channels) + "/"
            + std::to_string(m_instance.VorbisQuality) + "/" + std::to_string(m_options.startSeconds.value_or(-1)) + "/"
            + std::to_string(m_options.lengthSeconds.value_or(-1)) + "/" + std::to_string(m_options.volumePercent.value_or(100));
        uint32_t hash = 2166136261u;
        for (const unsigned char c : key)
            hash = (hash ^ c) * 16777619u;
        return hash & 0x7fffffff;
    }

    // The resampler turns decoded audio into the output's rate and layout,
    // in planar float at every volume: a mix or a volume that passes full
    // scale is then still whole, and the limiter brings it back. The FIFO
    // cuts it into frames of exactly the encoder's frame size.
    void OpenSampleChain()
    {
        const int volume = m_options.volumePercent.value_or(100);
        m_chainFormat = AV_SAMPLE_FMT_FLTP;

        const int channels = m_encoder->ch_layout.nb_channels;
        m_gain = volume / 100.0f;
        if (volume > 100)
            StartLimiter();
        m_frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;
        // Before the pool starts: its threads read the settings.
        KeepOnlyEncoderSettings();
        OpenEncoderPool(channels);

        m_segmentStart = std::llround(m_options.startSeconds.value_or(0.0) * AV_TIME_BASE);
        m_segmentEnd = m_options.lengthSeconds ? m_segmentStart + std::llround(*m_options.lengthSeconds * AV_TIME_BASE)
                                               : INT64_MAX;
        OpenTimeline();
    }

    // The sound leaves the chain in chunks for a pool of encoder instances
    // and comes back joined, in order, for the output. Plain samples need
    // no instances: each sample converts alone, so the chain writes them
    // itself as they come, the same bytes at any number of threads.
    void OpenEncoderPool(int channels)
    {
        if (m_codecName == "pcm_s16le") {
            m_sampleWriter = OpenConverter(m_encoder.get());
            return;
        }
        m_cutter = std::make_unique<ChunkCutter>(channels, Grid());
        m_joiner = JoinerFor(m_codecName, m_frameSize, m_encoder->extradata, m_encoder->extradata_size,
                             [this](SoundChunk &chunk, int64_t soundStart, bool withoutReservoir) {
                                 const std::atomic<bool> going{false};
                                 EncodeChunk(chunk, going, withoutReservoir, soundStart);
                             });
        m_pool = std::make_unique<EncoderPool>(m_options.threads.value_or(DefaultThreadCount()),
                                               [this](SoundChunk &chunk, const std::atomic<bool> &cancelled) {
                                                   EncodeChunk(chunk, cancelled, false, chunk.SoundStart());
                                               },
                                               m_moreThreads);
        // The first chunk's instance encodes on a thread of the pool as the
        // sound comes, beside the chain: a short output is done when its
        // sound is, and a long one keeps every core busy from its start.
        auto first = std::make_unique<SoundChunk>();
        m_firstStream = std::make_shared<SoundStream>(static_cast<size_t>(
            std::min<int64_t>(m_cutter->StreamedFirstEnd(), std::llround(MostStreamedSeconds * m_encoder->sample_rate))));
        first->Stream = m_firstStream;
        m_pool->Submit(std::move(first));
    }

    // The encoder opened first only showed how the chunks' instances are
    // set up: its settings stay, its working memory goes.
    void KeepOnlyEncoderSettings()
    {
        std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters *)> settings(
            avcodec_parameters_alloc(), [](AVCodecParameters *p) { avcodec_parameters_free(&p); });
        CodecContextPtr pattern(avcodec_alloc_context3(m_instance.Codec));
        if (!settings || !pattern)
            throw ConversionFailure("out of memory");
        Check(avcodec_parameters_from_context(settings.get(), m_encoder.get()), "out of memory");
        Check(avcodec_parameters_to_context(pattern.get(), settings.get()), "out of memory");
        m_encoder = std::move(pattern);
    }

    // Chunks of the asked length in whole frames, with the pre- and
    // post-roll each codec needs for its joins to be as good as its frames.
    ChunkGrid Grid() const
    {
        const double rate = m_encoder->sample_rate;
        const auto frames = [this, rate](double seconds) {
            return static_cast<int64_t>(std::ceil(seconds * rate / m_frameSize));
        };
        int64_t pre = 0;
        int64_t post = 0;
        if (m_codecName == "mp3") {
            pre = frames(0.25);
            post = JoinCandidates + 4;
        } else if (m_codecName == "aac") {
            pre = frames(0.5);
            post = std::max<int64_t>(JoinCandidates + 4, frames(0.1));
        } else if (m_codecName == "vorbis") {
            pre = frames(0.25);
            post = std::max(frames(0.5), int64_t{16384} / m_frameSize);
        } else if (m_codecName == "ac3") {
            pre = 2;
            post = 2;
        } else if (m_codecName == "amr_nb") {
            pre = frames(0.1);
            post = 2;
        }
        ChunkGrid grid;
        const double seconds = m_options.chunkSeconds.value_or(DefaultChunkSeconds);
        grid.ChunkSamples = std::max<int64_t>(1, std::llround(seconds * rate / m_frameSize)) * m_frameSize;
        grid.PreRollSamples = pre * m_frameSize;
        grid.PostRollSamples = post * m_frameSize;
        // Vorbis instances start on a common grid of long blocks, so that
        // their blocks line up where the sound gives them the same run.
        if (m_codecName == "vorbis")
            grid.PreRollAlignment = 4096;
        return grid;
    }

    // From here on the volume goes through the limiter. It passes what stays
    // below its ceiling unchanged, so at 100 and below it acts only on the
    // peaks a mix makes.
    void StartLimiter()
    {
        if (!m_limiter)
            m_limiter = std::make_unique<Limiter>(m_encoder->ch_layout.nb_channels, m_encoder->sample_rate, m_gain,
                                                  LimiterCeiling());
    }

    // Lossy codecs give back peaks a little beyond what they were given,
    // the speech codec most: limited sound keeps that much room below full
    // scale, so that it plays back unclipped.
    double LimiterCeiling() const
    {
        if (m_codecName == "pcm_s16le")
            return 0.97;
        if (m_codecName == "amr_nb")
            return 0.89;
        return 0.94;
    }

    // Clocks that may start again anywhere make a long jump a new clock; a
    // jump past the file's own end is one in any container, and where the
    // file states no end, a long jump is one too.
    void OpenTimeline()
    {
        const bool clockMayJump = (m_input->iformat->flags & AVFMT_TS_DISCONT) != 0;
        const int64_t fileEnd = m_input->duration == AV_NOPTS_VALUE || m_input->duration <= 0
                                        || m_input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE
            ? 0
            : m_input->duration;
        const int64_t longestGap = clockMayJump || fileEnd == 0 ? LongestGapWhereClocksJump : INT64_MAX;
        m_timeline = std::make_unique<SoundTimeline>(m_segmentStart, m_segmentEnd, longestGap, fileEnd);
    }

    // Starts reading near the segment start; the cut itself is exact to the sample.
    void SeekToStart()
    {
        const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        const AVStream *stream = m_input->streams[m_streamIndex];
        m_originPts = av_rescale_q(origin, AV_TIME_BASE_Q, stream->time_base);
        m_timeline->Restart(true);
        if (!m_options.startSeconds || *m_options.startSeconds <= 0)
            return;
        // Some containers land a little past the asked time; a second of
        // margin keeps the start inside what is decoded, and the first frame
        // is checked all the same.
        const int64_t target = origin + static_cast<int64_t>((*m_options.startSeconds - 1.0) * AV_TIME_BASE);
        if (target <= origin)
            return;
        // A file that cannot seek is simply read from its start.
        if (avformat_seek_file(m_input.get(), -1, INT64_MIN, target, target, 0) >= 0) {
            avcodec_flush_buffers(m_decoder.get());
            m_startPts = av_rescale_q(static_cast<int64_t>(*m_options.startSeconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                      stream->time_base);
            m_checkFirstFrame = true;
            m_timeline->Restart(false);
        }
    }

    // The seek went past the segment start: read the file from its beginning.
    void RewindToOrigin()
    {
        const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        Check(avformat_seek_file(m_input.get(), -1, INT64_MIN, origin, origin, 0), "cannot read '" + m_options.input + "' from its start");
        avcodec_flush_buffers(m_decoder.get());
        m_timeline->Restart(true);
    }

    void Convert()
    {
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame)
            throw ConversionFailure("out of memory");
        ProgressReporter reporter(m_progress);
        m_reporter = &reporter;

        // Reading and decoding run on a thread of their own, beside the
        // chain: the chain takes the frames in the order they were decoded,
        // so the sound is the same as if one thread did both.
        FrameQueue queue;
        ReaderThread reader(queue, [this, &queue, &packet, &frame] { ReadAndDecode(queue, packet.get(), frame.get()); });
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
            if (TakeFrame(item->Frame.get())) {
                segmentDone = true;
                skippedAtEnd = item->Skipped;
                break;
            }
            queue.GiveBack(std::move(item->Frame));
        }
        reader.Join();
        // What was read beyond the segment's end does not count.
        if (segmentDone)
            m_skippedPackets = skippedAtEnd;
        FinishSamples();
        if (m_samplesWritten == 0)
            throw ConversionFailure("no audio could be decoded from '" + m_options.input + "'" + SkippedText());
        // A few bytes of output from a longer source are no conversion.
        const double wanted = SourceSegmentSeconds();
        const double sound = static_cast<double>(m_soundSamples) / m_encoder->sample_rate;
        if (sound < ShortestOutputSeconds && wanted > ShortestOutputSeconds)
            throw ConversionFailure("only " + std::to_string(sound) + " s of audio could be decoded from '"
                                    + m_options.input + "'" + SkippedText());
        if (!segmentDone)
            CheckEndedEarly();
        Check(av_write_trailer(m_output.get()), "cannot finish '" + m_options.output + "'");
        reporter.Report(avio_size(m_output->pb), OutputSeconds(), SkippedText());
    }

    // Closes the hidden file and gives it the final name.
    void Finish()
    {
        avio_flush(m_output->pb);
        const int written = m_output->pb->error;
        const int closed = avio_closep(&m_output->pb);
        Check(written < 0 ? written : closed, "cannot write '" + m_options.output + "'");
        m_partial.Commit(m_options.output, m_replaceExisting);
    }

    // The length of the asked segment that the source holds; 0 when unknown.
    double SourceSegmentSeconds() const
    {
        if (m_input->duration == AV_NOPTS_VALUE || m_input->duration <= 0)
            return 0;
        double seconds = static_cast<double>(m_input->duration) / AV_TIME_BASE - m_options.startSeconds.value_or(0.0);
        if (m_options.lengthSeconds)
            seconds = std::min(seconds, *m_options.lengthSeconds);
        return std::max(seconds, 0.0);
    }

    // Where the audio of the source ends, in microseconds from its start,
    // as its header states it: the audio stream's own stated length, or the
    // container's when the file holds sound only. Unknown (0) when the
    // container's length is only a guess from its bit rate (a VBR MP3
    // without an index), and in a container that states no length for its
    // sound stream beside a video, where the sound may end well before the
    // picture.
    int64_t StatedSourceEnd() const
    {
        if (m_input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return 0;
        const int64_t origin = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        const AVStream *stream = m_input->streams[m_streamIndex];
        const int64_t stated = static_cast<size_t>(m_streamIndex) < m_statedDurations.size()
            ? m_statedDurations[static_cast<size_t>(m_streamIndex)]
            : AV_NOPTS_VALUE;
        if (stated != AV_NOPTS_VALUE && stated > 0) {
            const int64_t first = stream->start_time == AV_NOPTS_VALUE
                ? origin
                : av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
            return first - origin + av_rescale_q(stated, stream->time_base, AV_TIME_BASE_Q);
        }
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            if (m_input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                return 0;
        return m_input->duration == AV_NOPTS_VALUE || m_input->duration <= 0 ? 0 : m_input->duration;
    }

    // A source that shrinks while it converts, or is cut short of what its
    // header states, ends decoding early: that is a failure, not a short
    // file that looks converted. A second, and 2 % of the length, are
    // allowed for streams that end a little apart.
    void CheckEndedEarly() const
    {
        if (m_input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return;
        int64_t sourceEnd = StatedSourceEnd();
        // Without a stated length of the sound, a file whose streams all end
        // short of its stated length is cut short, whatever it holds.
        if (sourceEnd == 0 && m_watchFileEnd && IsShortOf(m_fileEnd, m_input->duration))
            sourceEnd = m_input->duration;
        // A file that is smaller now than when it was opened has shrunk
        // under the encoder, whatever its header states.
        struct stat now {};
        if (sourceEnd == 0 && m_sizeAtOpen > 0 && ::stat(m_options.input.c_str(), &now) == 0
            && now.st_size < m_sizeAtOpen && m_input->duration != AV_NOPTS_VALUE && m_input->duration > 0)
            sourceEnd = m_input->duration;
        if (sourceEnd == 0)
            return;
        const int64_t expectedEnd = std::min(m_segmentEnd, sourceEnd);
        const double expected = static_cast<double>(expectedEnd - m_segmentStart) / AV_TIME_BASE;
        const int64_t reached = m_timeline->Position();
        const double decoded = static_cast<double>(std::max<int64_t>(reached - m_segmentStart, 0)) / AV_TIME_BASE;
        if (IsShortOf(reached, expectedEnd)) {
            char text[128];
            std::snprintf(text, sizeof text, "ended early: %.1f s of %.1f s decoded", decoded, expected);
            throw ConversionFailure(text);
        }
    }

    // A second, and 2 % of the length, are allowed for streams that end a
    // little apart.
    bool IsShortOf(int64_t reached, int64_t end) const
    {
        const double expected = static_cast<double>(end - m_segmentStart) / AV_TIME_BASE;
        const double missing = static_cast<double>(end - reached) / AV_TIME_BASE;
        return missing > 1.0 && missing > 0.02 * expected;
    }

    std::string SkippedText() const
    {
        if (m_skippedPackets == 0)
            return {};
        return ", " + std::to_string(m_skippedPackets)
            + (m_skippedPackets == 1 ? " damaged audio packet skipped" : " damaged audio packets skipped");
    }

    // A packet the decoder refuses costs only its own samples; a long run of
    // them means the audio is damaged throughout, and the conversion ends.
    void SkipDamagedPacket(int result)
    {
        if (result == AVERROR(ENOMEM))
            throw ConversionFailure("out of memory");
        ++m_skippedPackets;
        if (++m_damagedInARow >= MostDamagedPacketsInARow)
            throw ConversionFailure("the audio of '" + m_options.input + "' is damaged throughout ("
                                    + std::to_string(m_damagedInARow) + " damaged packets in a row)" + SkippedText());
    }

    // The reading thread: reads the source's packets, decodes the sound's
    // and queues the frames, then the end or the failure that ended reading.
    void ReadAndDecode(FrameQueue &queue, AVPacket *packet, AVFrame *frame)
    {
        try {
            for (;;) {
                if (queue.Stopped())
                    return;
                if (m_abandon && m_abandon->load(std::memory_order_relaxed))
                    throw ConversionFailure("the program that asked for '" + m_options.output + "' has ended");
                const int result = av_read_frame(m_input.get(), packet);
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
                    NoteFileEnd(packet);
                const bool more = packet->stream_index != m_streamIndex || Decode(packet, frame, queue);
                av_packet_unref(packet);
                if (!more)
                    return;
            }
            if (Decode(nullptr, frame, queue))
                queue.Push({nullptr, m_skippedPackets, nullptr, true});
        } catch (...) {
            queue.Push({nullptr, m_skippedPackets, std::current_exception(), false});
        }
    }

    // Decodes one packet (or flushes with none) and queues its frames;
    // false once the chain wants no more.
    bool Decode(const AVPacket *packet, AVFrame *frame, FrameQueue &queue)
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

    // Places a decoded frame on the timeline, cut to the segment, and passes
    // it on, silence before it where the sound has none; true once the
    // segment has ended.
    bool TakeFrame(const AVFrame *frame)
    {
        const int rate = frame->sample_rate;
        if (rate <= 0 || frame->nb_samples <= 0)
            return false;
        const int64_t at = frame->pts == AV_NOPTS_VALUE
            ? SoundTimeline::NoStamp
            : av_rescale_q(frame->pts, m_input->streams[m_streamIndex]->time_base, AV_TIME_BASE_Q);
        const SoundTimeline::Placement placement = m_timeline->Place(at, frame->nb_samples, rate);
        if (placement.Silence > 0 || placement.Take > 0)
            MatchResamplerTo(frame);
        if (placement.Silence > 0)
            AddSilence(frame, placement.Silence);
        if (placement.Take > 0) {
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const int bytesPerSample = av_get_bytes_per_sample(format);
            const bool planar = av_sample_fmt_is_planar(format);
            const int channels = frame->ch_layout.nb_channels;
            std::vector<const uint8_t *> planes(static_cast<size_t>(planar ? channels : 1));
            for (size_t p = 0; p < planes.size(); ++p)
                planes[p] = frame->extended_data[p] + placement.Skip * bytesPerSample * (planar ? 1 : channels);
            Resample(planes.data(), static_cast<int>(placement.Take));
        }
        return placement.SegmentEnded;
    }

    // Silence in the frame's own format, through the resampler as sound goes,
    // so that it lands exactly between the sound around it.
    void AddSilence(const AVFrame *like, int64_t count)
    {
        const auto format = static_cast<AVSampleFormat>(like->format);
        const int channels = like->ch_layout.nb_channels;
        std::vector<uint8_t *> planes = SamplePlanes(m_silence, format, channels, SilencePiece);
        av_samples_set_silence(planes.data(), 0, SilencePiece, channels, format);
        for (int64_t left = count; left > 0;) {
            const int piece = static_cast<int>(std::min<int64_t>(left, SilencePiece));
            Resample(const_cast<const uint8_t **>(planes.data()), piece);
            left -= piece;
        }
    }

    // A stream may change its rate, layout or sample format on the way; the
    // resampler is then set up again for what the frames now carry.
    void MatchResamplerTo(const AVFrame *frame)
    {
        if (frame->sample_rate == m_inputRate && frame->format == m_inputFormat
            && av_channel_layout_compare(&frame->ch_layout, &m_inputLayout) == 0)
            return;
        if (m_resampler)
            Resample(nullptr, 0);
        // A layout that names only its channel count gets the usual one.
        AVChannelLayout input{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&input, frame->ch_layout.nb_channels);
        else
            Check(av_channel_layout_copy(&input, &frame->ch_layout), "out of memory");
        SwrContext *resampler = nullptr;
        const int result = swr_alloc_set_opts2(&resampler, &m_encoder->ch_layout, m_chainFormat, m_encoder->sample_rate,
                                               &input, static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                               0, nullptr);
        const ChannelMix mix = ChannelMixFor(input, m_encoder->ch_layout);
        av_channel_layout_uninit(&input);
        Check(result, "cannot set up the resampler");
        m_resampler.reset(resampler);
        if (!mix.Weights.empty())
            Check(swr_set_matrix(m_resampler.get(), mix.Weights.data(), mix.Inputs), "cannot set up the channel mix");
        Check(swr_init(m_resampler.get()), "cannot set up the resampler");
        // A mix that can pass full scale needs the limiter at any volume.
        if (mix.Reach * m_gain > 1.0 + 1e-6)
            StartLimiter();
        m_inputRate = frame->sample_rate;
        m_inputFormat = frame->format;
        av_channel_layout_uninit(&m_inputLayout);
        Check(av_channel_layout_copy(&m_inputLayout, &frame->ch_layout), "out of memory");
    }

    // Resamples (or, with no input, drains the resampler) into the FIFO.
    void Resample(const uint8_t *const *input, int count)
    {
        if (!m_resampler)
            return;
        const int room = swr_get_out_samples(m_resampler.get(), count);
        if (room <= 0)
            return;
        std::vector<uint8_t *> out = SamplePlanes(m_planes, m_chainFormat, m_encoder->ch_layout.nb_channels, room);
        const int got = swr_convert(m_resampler.get(), out.data(), room, const_cast<const uint8_t **>(input), count);
        Check(got, "cannot resample the audio");
        AddToFifo(got);
    }

    // Applies the volume and hands the samples on to be cut into chunks.
    void AddToFifo(int count)
    {
        std::vector<void *> source;
        for (auto &plane : m_planes)
            source.push_back(plane.data());
        size_t ready = static_cast<size_t>(count);
        if (m_limiter) {
            const int channels = m_encoder->ch_layout.nb_channels;
            m_limited.resize(static_cast<size_t>(channels));
            std::vector<float *> limited;
            for (auto &plane : m_limited) {
                plane.resize(std::max(ready, m_limiter->Delay()));
                limited.push_back(plane.data());
            }
            std::vector<const float *> input;
            for (void *plane : source)
                input.push_back(static_cast<const float *>(plane));
            ready = count > 0 ? m_limiter->Process(input.data(), ready, limited.data()) : m_limiter->Flush(limited.data());
            source.assign(limited.begin(), limited.end());
        } else if (m_gain != 1.0f) {
            for (void *plane : source)
                for (size_t i = 0; i < ready; ++i)
                    static_cast<float *>(plane)[i] *= m_gain;
        }
        if (ready == 0)
            return;
        // The first report says at once that the conversion has begun.
        if (!m_started && m_reporter)
            m_reporter->Report(avio_tell(m_output->pb), 0);
        m_started = true;
        std::vector<const float *> planes;
        for (void *plane : source)
            planes.push_back(static_cast<const float *>(plane));
        m_chainSamples += static_cast<int64_t>(ready);
        if (m_sampleWriter) {
            WriteSamples(planes.data(), ready);
            return;
        }
        AddSound(planes.data(), static_cast<int64_t>(ready));
    }

    // Sound for the chunks: the streamed first chunk's instance is sent its
    // part at once. A chunk that the sound completes is handed on before
    // the next takes any, so that while the pool is full the chain holds
    // one chunk's sound and no more.
    void AddSound(const float *const *planes, int64_t count)
    {
        const auto channels = static_cast<size_t>(m_encoder->ch_layout.nb_channels);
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

    // Plain samples straight to the output, converted to its format as a
    // one-chunk conversion's instance converts them.
    void WriteSamples(const float *const *planes, size_t count)
    {
        const int channels = m_encoder->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(m_encoder->sample_fmt) * channels * static_cast<int>(count);
        PacketPtr packet(av_packet_alloc());
        if (!packet)
            throw ConversionFailure("out of memory");
        Check(av_new_packet(packet.get(), bytes), "out of memory");
        uint8_t *output[] = {packet->data};
        const int converted = swr_convert(m_sampleWriter.get(), output, static_cast<int>(count),
                                          const_cast<const uint8_t **>(reinterpret_cast<const uint8_t *const *>(planes)),
                                          static_cast<int>(count));
        if (converted != static_cast<int>(count))
            throw ConversionFailure("cannot convert the audio");
        packet->pts = packet->dts = m_samplesWritten;
        packet->duration = static_cast<int64_t>(count);
        m_samplesWritten += static_cast<int64_t>(count);
        std::vector<PacketPtr> packets;
        packets.push_back(std::move(packet));
        WritePackets(packets);
    }

    // The end of the input: drains the resampler and the limiter, cuts the
    // last chunks and writes everything still in work.
    void FinishSamples()
    {
        Resample(nullptr, 0);
        if (m_limiter)
            AddToFifo(0);
        m_soundSamples = m_chainSamples;
        if (m_sampleWriter)
            return;
        PadToShortestPlayable();
        m_cutter->Finish();
        Dispatch();
        while (auto chunk = m_pool->TakeOldest(true))
            WriteChunk(std::move(chunk));
        std::vector<PacketPtr> packets;
        Join([&] { m_joiner->Finish(packets); });
        WritePackets(packets);
        m_samplesWritten = m_cutter->Total();
    }

    // Raw AC-3 and ADTS streams have no header of their own: players and
    // probes know them by a run of frames, and two or three frames of AC-3
    // pass for another format. Shorter sound is made up to the shortest run
    // they know with silence after it.
    int64_t ShortestPlayableSamples() const
    {
        if (m_muxerName == "ac3")
            return int64_t{4} * m_frameSize;
        if (m_muxerName == "adts")
            return int64_t{3} * m_frameSize;
        return 0;
    }

    void PadToShortestPlayable()
    {
        const int64_t missing = ShortestPlayableSamples() - m_soundSamples;
        if (m_soundSamples == 0 || missing <= 0)
            return;
        const int channels = m_encoder->ch_layout.nb_channels;
        const std::vector<float> silence(static_cast<size_t>(missing), 0.0f);
        const std::vector<const float *> planes(static_cast<size_t>(channels), silence.data());
        AddSound(planes.data(), missing);
    }

    // Hands the chunks that are complete to the pool; while it is full, the
    // oldest is waited for and written, so memory stays bounded.
    void Dispatch()
    {
        while (m_cutter->Ready()) {
            // The first chunk, cut: its instance is sent the sound beyond
            // what it had (for sound that is one chunk) and ends.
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

    // The source gives nothing for a while: the chunks encoded meanwhile
    // are written and the progress is told, so that a caller sees how far
    // the output has come rather than a stale report.
    void WhileReadingStalls()
    {
        if (m_pool) {
            while (auto done = m_pool->TakeOldest(false))
                WriteChunk(std::move(done));
        }
        if (m_reporter && m_started)
            m_reporter->Maybe(avio_tell(m_output->pb), OutputSeconds());
    }

    void WriteChunk(std::unique_ptr<SoundChunk> chunk)
    {
        if (!chunk->Failure.empty())
            throw ConversionFailure(chunk->Failure);
        std::vector<PacketPtr> packets;
        Join([&] { m_joiner->Take(*chunk, packets); });
        m_cutter->Recycle(std::move(chunk->Planes));
        m_samplesWritten = chunk->First + chunk->Length;
        WritePackets(packets);
    }

    template <typename Step> static void Join(Step step)
    {
        try {
            step();
        } catch (const ConversionFailure &) {
            throw;
        } catch (const std::runtime_error &failure) {
            throw ConversionFailure(failure.what());
        }
    }

    void WritePackets(std::vector<PacketPtr> &packets)
    {
        const AVRational encoderBase = AVRational{1, m_encoder->sample_rate};
        AVStream *stream = m_output->streams[0];
        for (PacketPtr &packet : packets) {
            av_packet_rescale_ts(packet.get(), encoderBase, stream->time_base);
            packet->stream_index = 0;
            Check(av_write_frame(m_output.get(), packet.get()), "cannot write '" + m_options.output + "'");
        }
        if (m_reporter)
            m_reporter->Maybe(avio_tell(m_output->pb), OutputSeconds());
    }

    // Encodes one chunk with an instance of its own: the pre-roll, the
    // chunk and the post-roll, in frames stamped on the output's sample
    // count, then the instance's end. Runs on the pool's threads: it reads
    // the conversion's settings and nothing else of it.
    void EncodeChunk(SoundChunk &chunk, const std::atomic<bool> &cancelled, bool withoutReservoir,
                     int64_t soundStart) const
    {
        if (chunk.Stream) {
            EncodeStreamed(chunk, cancelled);
            return;
        }
        InstanceFeed feed(*this, chunk, cancelled, withoutReservoir, soundStart);
        const int64_t skip = soundStart - chunk.SoundStart();
        const int64_t total = chunk.Planes.empty() ? 0 : static_cast<int64_t>(chunk.Planes[0].size()) - skip;
        std::vector<const float *> planes;
        for (const auto &plane : chunk.Planes)
            planes.push_back(plane.data() + skip);
        feed.Feed(planes.data(), total);
        feed.Finish();
        // An MP3 or Vorbis chunk may be encoded again at its join; others
        // need their sound no longer.
        if (m_codecName != "mp3" && m_codecName != "vorbis")
            m_cutter->Recycle(std::move(chunk.Planes));
    }

    // The first chunk, encoded as its sound comes; where it ends is known
    // when the stream ends.
    void EncodeStreamed(SoundChunk &chunk, const std::atomic<bool> &cancelled) const
    {
        SoundStream &stream = *chunk.Stream;
        try {
            InstanceFeed feed(*this, chunk, cancelled, false, 0);
            std::vector<std::vector<float>> piece;
            std::vector<const float *> planes;
            while (stream.Take(piece)) {
                planes.clear();
                for (const auto &plane : piece)
                    planes.push_back(plane.data());
                feed.Feed(planes.data(), static_cast<int64_t>(piece[0].size()));
            }
            if (stream.Abandoned())
                throw ConversionFailure("the conversion was given up");
            feed.Finish();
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
    }

    // One encoder instance given its sound in pieces of any length: it is
    // cut into frames exactly as a whole chunk's sound would be, so the
    // instance makes the same packets either way. Its packets go to the
    // chunk, stamped on the output's sample count from `soundStart` on.
    class InstanceFeed final
    {
    public:
        InstanceFeed(const Transcoder &owner, SoundChunk &chunk, const std::atomic<bool> &cancelled,
                     bool withoutReservoir, int64_t soundStart)
            : m_owner(owner), m_chunk(chunk), m_cancelled(cancelled), m_next(soundStart), m_packet(av_packet_alloc())
        {
            int result = 0;
            m_encoder = owner.OpenInstance(withoutReservoir, &result);
            Check(result, "cannot open the " + owner.m_codecName + " encoder");
            // One global header serves every chunk: the instances must agree on it.
            const AVCodecContext *pattern = owner.m_encoder.get();
            if (m_encoder->extradata_size != pattern->extradata_size
                || (m_encoder->extradata_size > 0
                    && std::memcmp(m_encoder->extradata, pattern->extradata, static_cast<size_t>(m_encoder->extradata_size)) != 0))
                throw ConversionFailure("the " + owner.m_codecName + " encoders of the chunks disagree on their setup");
            if (m_encoder->sample_fmt != owner.m_chainFormat)
                m_converter = owner.OpenConverter(m_encoder.get());
            if (!m_packet)
                throw ConversionFailure("out of memory");
            m_waiting.resize(static_cast<size_t>(m_encoder->ch_layout.nb_channels));
            m_chunk.Packets.clear();
        }

        void Feed(const float *const *planes, int64_t count)
        {
            const int64_t frame = m_owner.m_frameSize;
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
            Encode(m_encoder.get(), nullptr, m_packet.get(), m_chunk);
            m_chunk.Delay = m_encoder->initial_padding;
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
            Encode(encoder, frame.get(), m_packet.get(), m_chunk);
        }

        const Transcoder &m_owner;
        SoundChunk &m_chunk;
        const std::atomic<bool> &m_cancelled;
        int64_t m_next;
        CodecContextPtr m_encoder;
        std::unique_ptr<SwrContext, ResamplerDeleter> m_converter;
        PacketPtr m_packet;
        // The start of a frame that the next piece completes.
        std::vector<std::vector<float>> m_waiting;
    };

    static void Encode(AVCodecContext *encoder, const AVFrame *frame, AVPacket *packet, SoundChunk &chunk)
    {
        Check(avcodec_send_frame(encoder, frame), "cannot encode the audio");
        for (;;) {
            const int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                break;
            Check(result, "cannot encode the audio");
            PacketPtr kept(av_packet_alloc());
            if (!kept)
                throw ConversionFailure("out of memory");
            av_packet_move_ref(kept.get(), packet);
            chunk.Packets.push_back(std::move(kept));
        }
    }

    // Converts the volume chain's planar float into the encoder's sample
    // format, at the same rate and layout: no resampling, no dither, so
    // every sample converts alike whichever chunk it is in.
    std::unique_ptr<SwrContext, ResamplerDeleter> OpenConverter(AVCodecContext *encoder) const
    {
        SwrContext *raw = nullptr;
        Check(swr_alloc_set_opts2(&raw, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                  &encoder->ch_layout, m_chainFormat, encoder->sample_rate, 0, nullptr),
              "cannot set up the sample converter");
        std::unique_ptr<SwrContext, ResamplerDeleter> converter(raw);
        Check(swr_init(converter.get()), "cannot set up the sample converter");
        return converter;
    }

    double OutputSeconds() const { return static_cast<double>(m_samplesWritten) / m_encoder->sample_rate; }

    const EncoderOptions &m_options;
    std::FILE *m_progress;
    InputFormatPtr m_input;
    const AVCodec *m_decoderCodec = nullptr;
    CodecContextPtr m_decoder;
    CodecContextPtr m_encoder;
    std::string m_codecName;
    std::string m_muxerName;
    // Declared before the output so that the file is closed before a failed
    // conversion removes it.
    PartialOutput m_partial;
    // The output name held a file when the conversion began, and "-y" asked
    // to replace it.
    bool m_replaceExisting = false;
    OutputFormatPtr m_output;
    std::unique_ptr<SwrContext, ResamplerDeleter> m_resampler;
    std::unique_ptr<Limiter> m_limiter;
    float m_gain = 1.0f;
    int m_frameSize = 1024;
    int64_t m_segmentStart = 0;
    int64_t m_segmentEnd = INT64_MAX;
    std::unique_ptr<SoundTimeline> m_timeline;
    int m_inputRate = 0;
    int m_inputFormat = -1;
    AVChannelLayout m_inputLayout{};
    AVSampleFormat m_chainFormat = AV_SAMPLE_FMT_FLTP;
    std::vector<std::vector<uint8_t>> m_planes;
    std::vector<std::vector<float>> m_limited;
    std::vector<std::vector<uint8_t>> m_silence;
    int m_streamIndex = -1;
    int64_t m_originPts = 0;
    int64_t m_startPts = 0;
    bool m_checkFirstFrame = false;
    int64_t m_samplesWritten = 0;
    // The samples of sound, before any silence that makes a tiny output playable.
    int64_t m_soundSamples = 0;
    // Whether, and where, the file's last packet of any stream ends.
    bool m_watchFileEnd = false;
    int64_t m_fileEnd = 0;
    // Each stream's length as the header states it; AV_NOPTS_VALUE for none.
    std::vector<int64_t> m_statedDurations;
    int64_t m_sizeAtOpen = -1;
    ProgressReporter *m_reporter = nullptr;
    const std::atomic<bool> *m_abandon = nullptr;
    const std::atomic<int> *m_moreThreads = nullptr;
    long long m_skippedPackets = 0;
    int m_damagedInARow = 0;
    // How every encoder instance is set up.
    struct InstanceSetup
    {
        const AVCodec *Codec = nullptr;
        int Rate = 0;
        int Channels = 0;
        int64_t Bitrate = 0;
        double VorbisQuality = 0;
        bool GlobalHeader = false;
    } m_instance;
    bool m_started = false;
    int64_t m_chainSamples = 0;
    std::unique_ptr<SwrContext, ResamplerDeleter> m_sampleWriter;
    std::unique_ptr<ChunkCutter> m_cutter;
    // The first chunk's sound on its way to its instance, until it is cut.
    std::shared_ptr<SoundStream> m_firstStream;
    std::unique_ptr<ChunkJoiner> m_joiner;
    // Last, so that its threads end before anything they read goes.
    std::unique_ptr<EncoderPool> m_pool;
};

} // namespace

bool Transcode(const EncoderOptions &options, std::FILE *progress, std::string *error, bool *nameTaken,
               const std::atomic<bool> *abandon, const std::atomic<int> *moreThreads)
{
    if (nameTaken)
        *nameTaken = false;
    try {
        Transcoder transcoder(options, progress, abandon, moreThreads);
        transcoder.Run();
        return true;
    } catch (const OutputNameTaken &failure) {
        *error = failure.what();
        if (nameTaken)
            *nameTaken = true;
        return false;
    } catch (const ConversionFailure &failure) {
        *error = failure.what();
        return false;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
        return false;
    }
}
