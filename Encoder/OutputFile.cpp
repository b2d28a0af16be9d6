#include "OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "ConversionFailure.h"
#include "PartialOutput.h"
#include "ProgressLine.h"
#include "SourceTags.h"

extern "C" {
#include <libavutil/opt.h>
}

// --- Progress -------------------------------------------------------------------

void ProgressReporter::ReportIfDue(int64_t bytes, double seconds)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < ReportInterval || (bytes == m_bytes && seconds == m_seconds))
        return;
    m_last = now;
    Report(bytes, seconds);
}

void ProgressReporter::Report(int64_t bytes, double seconds, const std::string &note)
{
    if (!m_stream)
        return;
    m_bytes = bytes;
    m_seconds = seconds;
    std::fprintf(m_stream, "%s\n", FormatProgressLine(bytes, seconds, note).c_str());
    std::fflush(m_stream);
}

// --- The hidden file ------------------------------------------------------------

namespace {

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

} // namespace

class OutputFile::Partial final
{
public:
    Partial() = default;
    ~Partial()
    {
        if (g_partialArmed) {
            g_partialArmed = 0;
            ::unlink(g_partialPath);
        }
        if (m_lock >= 0)
            ::close(m_lock);
    }
    Partial(const Partial &) = delete;
    Partial &operator=(const Partial &) = delete;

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

// --- The output file ------------------------------------------------------------

OutputFile::OutputFile(const EncoderOptions &options) : m_options(options), m_partial(std::make_unique<Partial>()) {}

OutputFile::~OutputFile() = default;

void OutputFile::Open(const AVCodecContext *encoder, const AVFormatContext *input, int soundStream,
                      const std::string &muxerName, int64_t serialNumber,
                      const std::vector<std::pair<const char *, int64_t>> &muxerSettings)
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
    Check(avformat_alloc_output_context2(&context, nullptr, muxerName.c_str(), m_options.output.c_str()),
          "cannot create output format");
    m_output.reset(context);
    AVStream *stream = avformat_new_stream(m_output.get(), nullptr);
    if (!stream)
        throw ConversionFailure("out of memory");
    Check(avcodec_parameters_from_context(stream->codecpar, encoder), "cannot set up the output stream");
    stream->time_base = encoder->time_base;
    m_encoderBase = AVRational{1, encoder->sample_rate};
    m_tags = GatherSourceTags(input, soundStream);
    if (m_tags.CoverDropped)
        std::fprintf(stderr, "evc: the cover of '%s' is not a picture and is left out\n", m_options.input.c_str());
    m_muxerName = muxerName;
    const SourceTags &tags = m_tags;
    PlaceSourceTags(tags, m_output.get(), stream, muxerName);
    if (muxerName == "ogg") {
        // The muxer would draw the stream's serial number at random; one
        // drawn from the source and the choices instead makes the same
        // conversion give the same bytes every time, on every machine.
        m_output->flags |= AVFMT_FLAG_BITEXACT;
        av_opt_set_int(m_output->priv_data, "serial_offset", serialNumber, 0);
    }

    for (const auto &[name, value] : muxerSettings)
        av_opt_set_int(m_output->priv_data, name, value, 0);

    m_partial->Create(m_options.output);
    Check(avio_open(&m_output->pb, m_partial->Path().c_str(), AVIO_FLAG_WRITE),
          "cannot create output file '" + m_options.output + "'");
    Check(WriteHeaderWithTags(tags, m_output.get(), muxerName), "cannot write the header of '" + m_options.output + "'");
}

void OutputFile::Write(std::vector<PacketPtr> &packets)
{
    AVStream *stream = m_output->streams[0];
    for (PacketPtr &packet : packets) {
        av_packet_rescale_ts(packet.get(), m_encoderBase, stream->time_base);
        packet->stream_index = 0;
        Check(av_write_frame(m_output.get(), packet.get()), "cannot write '" + m_options.output + "'");
    }
}

int64_t OutputFile::Bytes() const
{
    return avio_tell(m_output->pb);
}

int64_t OutputFile::Size() const
{
    return avio_size(m_output->pb);
}

void OutputFile::WriteTrailer()
{
    Check(av_write_trailer(m_output.get()), "cannot finish '" + m_options.output + "'");
}

void OutputFile::Finish()
{
    avio_flush(m_output->pb);
    const int written = m_output->pb->error;
    const int closed = avio_closep(&m_output->pb);
    Check(written < 0 ? written : closed, "cannot write '" + m_options.output + "'");
    Check(RestoreZeroNumbers(m_tags, m_partial->Path(), m_muxerName), "cannot write '" + m_options.output + "'");
    m_partial->Commit(m_options.output, m_replaceExisting);
}
