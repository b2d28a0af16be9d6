/*
 * Supplies what the tests need around the built programs: clips made once with ffmpeg and cached
 * by their arguments, ffmpeg argument lists for audio conversion, decoding and measuring of a
 * file's audio, and running the batch program as a child process. Decoding goes through
 * DecodeStream, which feeds each decoded frame to a callback; AnalyseAudio and ToneFrequency
 * convert the frames with swresample and measure levels or pitch from them. ProgramFolderTest
 * gives each test a temporary program folder and a work folder, points the path override at the
 * program folder and makes the service objects afresh.
 */
#include "TestEnvironment.h"

#include <cmath>
#include <functional>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QProcess>

#include "AvHandles.h"
#include "FakePlatform.h"
#include "FuncObjects.h"

extern "C" {
#include <libswresample/swresample.h>
#include <libavutil/opt.h>
}

QString BuiltProgramFolder()
{
    // The folder is fixed when the tests are built, as a compile-time string.
    return QStringLiteral(SONABRIX_BIN_DIR);
}

bool InOwnPidNamespace()
{
    // /proc/self/stat starts with the process id as this namespace's /proc
    // sees it; with the namespace's own /proc mounted that is 1 for us.
    QFile stat(QStringLiteral("/proc/self/stat"));
    // A process that is not pid 1 never opens the file, and an unreadable stat counts as not being
    // in its own namespace.
    if (::getpid() != 1 || !stat.open(QIODevice::ReadOnly))
        return false;
    // The first space-separated field of the line is the process id.
    return stat.readLine().split(' ').value(0) == "1";
}

int RunProgram(const QString &program, const QStringList &arguments, QString *errors)
{
    QProcess process;
    process.start(program, arguments);
    // Waits up to 600000 ms; a run that times out or does not start gives -1 and leaves errors
    // untouched.
    if (!process.waitForFinished(600000))
        return -1;
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    // A crash gives -1, so it can never pass for a clean exit code of 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString MakeClip(const ClipSpec &clip)
{
    const QString extension = QFileInfo(clip.FileName).suffix().toLower();
    const QString seconds = QString::number(clip.Seconds);
    // Every run logs errors only and overwrites its output.
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    if (clip.WithVideo)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=size=176x144:rate=15:duration=") + seconds;
    // A 440 Hz sine at the asked rate; for anything but one channel, pan copies the first channel
    // to both, so a stereo clip carries identical channels.
    if (clip.WithAudio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2,volume=%3%4")
                    .arg(clip.SampleRate).arg(seconds).arg(clip.Amplitude * 8)
                    .arg(clip.Channels == 1 ? QString() : QStringLiteral(",pan=stereo|c0=c0|c1=c0"));

    // Extensions not listed, such as mp4, keep libx264 and aac; 3gp and 3g2 change only the video
    // codec.
    QString video = QStringLiteral("libx264"), audio = QStringLiteral("aac"), format;
    if (extension == QLatin1String("avi")) {
        video = QStringLiteral("mpeg4");
        audio = QStringLiteral("libmp3lame");
    } else if (extension == QLatin1String("wmv") || extension == QLatin1String("asf")) {
        video = QStringLiteral("wmv2");
        audio = QStringLiteral("wmav2");
    } else if (extension == QLatin1String("flv")) {
        video = QStringLiteral("flv");
        audio = QStringLiteral("libmp3lame");
    } else if (extension == QLatin1String("mpg") || extension == QLatin1String("mpeg")) {
        video = QStringLiteral("mpeg1video");
        audio = QStringLiteral("mp2");
    } else if (extension == QLatin1String("vob")) {
        video = QStringLiteral("mpeg2video");
        audio = QStringLiteral("ac3");
        format = QStringLiteral("vob");
    } else if (extension == QLatin1String("3gp") || extension == QLatin1String("3g2")) {
        video = QStringLiteral("h263");
    }
    if (clip.WithVideo)
        args << QStringLiteral("-c:v") << video << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    // MPEG video takes only the standard frame rates.
    if (clip.WithVideo && (video.startsWith(QLatin1String("mpeg1")) || video.startsWith(QLatin1String("mpeg2"))))
        args << QStringLiteral("-r") << QStringLiteral("25");
    if (clip.WithAudio)
        args << QStringLiteral("-c:a") << audio;
    // Only vob names its output format; for the rest ffmpeg picks the container from the output
    // file's extension.
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    // Extra arguments come after the codecs and before the output, and they feed the cache key.
    args << clip.ExtraArgs;

    // Clips are cached by what makes them, not by name alone: two tests that
    // ask for one name with different lengths must not get each other's clip.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(args.join(QChar(0)).toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    // The key is the first 16 hex digits of a SHA-1 over all arguments joined with NUL characters,
    // taken before the output path is added, so the same clip spec always maps to the same folder.
    const QString folder = QStringLiteral(SONABRIX_FIXTURE_DIR) + QLatin1Char('/') + key;
    const QString path = folder + QLatin1Char('/') + clip.FileName;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    // The lock is held until the function returns, so parallel test processes asking for one clip
    // wait for each other, and the later one finds the finished file instead of running ffmpeg
    // again.
    lock.lock();
    if (QFileInfo::exists(path))
        return path;

    // The temporary name still ends in the real extension, so ffmpeg picks the right container,
    // and the clip appears under its final name only after a finished run.
    const QString temporary = path + QStringLiteral(".part.") + extension;
    args << temporary;
    QString errors;
    if (RunProgram(QStringLiteral("ffmpeg"), args, &errors) != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << clip.FileName.toStdString() << ": " << errors.toStdString();
        // The path is returned even though no file exists there; the test is already marked
        // failed.
        return path;
    }
    QFile::rename(temporary, path);
    return path;
}

namespace {

struct SwrDeleter {
    void operator()(SwrContext *context) const { swr_free(&context); }
};

} // namespace

void DecodeStream(AVFormatContext *input, AVCodecContext *context, int index, AVFrame *frame,
                  const std::function<void(AVFrame *)> &consume)
{
    PacketPtr packet(av_packet_alloc());
    auto drain = [&] {
        // Each frame is unreferenced right after the callback, so a consumer must copy what it
        // wants to keep.
        while (avcodec_receive_frame(context, frame) >= 0) {
            consume(frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(context, packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet flushes the decoder, so frames it held back are still delivered by the last
    // drain.
    avcodec_send_packet(context, nullptr);
    drain();
}

QString CodecOf(const QString &extension)
{
    static const QMap<QString, QString> codecs = {
        {QStringLiteral("amr"), QStringLiteral("amr_nb")}, {QStringLiteral("aac"), QStringLiteral("aac")},
        {QStringLiteral("mp3"), QStringLiteral("mp3")},    {QStringLiteral("ac3"), QStringLiteral("ac3")},
        {QStringLiteral("m4a"), QStringLiteral("aac")},    {QStringLiteral("ogg"), QStringLiteral("vorbis")},
        {QStringLiteral("wav"), QStringLiteral("pcm_s16le")}};
    // An extension not in the table gives an empty codec name.
    return codecs.value(extension);
}

QStringList AudioArguments(const QString &source, const QString &extension, const QString &output,
                           const QString &bitrate, const QString &channels, const QString &rate, const QString &volume)
{
    QStringList args = {QStringLiteral("-y"), QStringLiteral("-i"), source, QStringLiteral("-acodec"), CodecOf(extension)};
    // AMR output is forced to one channel at 8000 Hz, ignoring the channels and rate passed in.
    if (extension == QLatin1String("amr"))
        args << QStringLiteral("-s") << QStringLiteral("176x144") << QStringLiteral("-b") << QStringLiteral("128")
             << QStringLiteral("-ab") << bitrate << QStringLiteral("-vol") << volume << QStringLiteral("-ac")
             << QStringLiteral("1") << QStringLiteral("-ar") << QStringLiteral("8000");
    else
        args << QStringLiteral("-vn") << QStringLiteral("-ab") << bitrate << QStringLiteral("-vol") << volume
             << QStringLiteral("-ac") << channels << QStringLiteral("-ar") << rate;
    // The output path stays the last argument; WithSegment relies on that.
    args << output;
    return args;
}

QStringList WithSegment(QStringList args, const QString &start, const QString &length)
{
    // Each insert goes just before the output, keeping the order: [..., out] becomes [..., -ss,
    // 10, -t, 5, out].
    args.insert(args.size() - 1, QStringLiteral("-ss"));
    args.insert(args.size() - 1, start);
    args.insert(args.size() - 1, QStringLiteral("-t"));
    args.insert(args.size() - 1, length);
    return args;
}

AudioInfo AnalyseAudio(const QString &path, double fromSeconds, double toSeconds)
{
    AudioInfo info;
    InputFormatPtr input = OpenInputFormat(QFile::encodeName(path).constData());
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return info;
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return info;
    // Opened is set before the decoder is opened, so an opened file whose decoder fails returns
    // with Channels and SampleRate still 0.
    info.Opened = true;
    info.FormatName = QString::fromUtf8(input->iformat->name);
    info.CodecName = QString::fromUtf8(avcodec_get_name(input->streams[index]->codecpar->codec_id));
    // A container-level tag wins over the stream's own tag, for title and artist alike.
    if (const AVDictionaryEntry *title = av_dict_get(input->metadata, "title", nullptr, 0))
        info.Title = QString::fromUtf8(title->value);
    else if (const AVDictionaryEntry *streamTitle = av_dict_get(input->streams[index]->metadata, "title", nullptr, 0))
        info.Title = QString::fromUtf8(streamTitle->value);
    if (const AVDictionaryEntry *artist = av_dict_get(input->metadata, "artist", nullptr, 0))
        info.Artist = QString::fromUtf8(artist->value);
    else if (const AVDictionaryEntry *streamArtist = av_dict_get(input->streams[index]->metadata, "artist", nullptr, 0))
        info.Artist = QString::fromUtf8(streamArtist->value);

    CodecContextPtr context(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(context.get(), input->streams[index]->codecpar);
    if (avcodec_open2(context.get(), decoder, nullptr) < 0)
        return info;
    info.Channels = context->ch_layout.nb_channels;
    info.SampleRate = context->sample_rate;

    // Levels are measured on the first channel, converted to float.
    SwrContext *raw = nullptr;
    // Converting to planar float with the same layout and rate leaves the first channel alone in
    // planes[0].
    swr_alloc_set_opts2(&raw, &context->ch_layout, AV_SAMPLE_FMT_FLTP, context->sample_rate, &context->ch_layout,
                        context->sample_fmt, context->sample_rate, 0, nullptr);
    std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
    swr_init(swr.get());

    FramePtr frame(av_frame_alloc());
    qint64 samples = 0;
    double sumSquares = 0;
    qint64 measured = 0;
    // At least one plane exists even if the layout reports no channels.
    std::vector<std::vector<float>> planes(static_cast<size_t>(std::max(1, context->ch_layout.nb_channels)));
    std::vector<uint8_t *> out(planes.size());
    auto consume = [&](AVFrame *decoded) {
        for (size_t p = 0; p < planes.size(); ++p) {
            planes[p].resize(static_cast<size_t>(decoded->nb_samples));
            out[p] = reinterpret_cast<uint8_t *>(planes[p].data());
        }
        const std::vector<float> &mixed = planes[0];
        const int got = swr_convert(swr.get(), out.data(), decoded->nb_samples,
                                    const_cast<const uint8_t **>(decoded->extended_data), decoded->nb_samples);
        for (int i = 0; i < got; ++i) {
            // Time comes from a running count of decoded input samples, and only samples in
            // [fromSeconds, toSeconds) enter the peak and RMS.
            const double t = static_cast<double>(samples + i) / context->sample_rate;
            if (t < fromSeconds || t >= toSeconds)
                continue;
            const double v = mixed[static_cast<size_t>(i)];
            sumSquares += v * v;
            info.Peak = std::max(info.Peak, std::abs(v));
            ++measured;
        }
        // The count advances by the frame's input samples, not by what the converter returned.
        samples += decoded->nb_samples;
    };
    DecodeStream(input.get(), context.get(), index, frame.get(), consume);
    // A zero sample rate gives 0 seconds instead of a division by zero.
    info.DecodedSeconds = context->sample_rate > 0 ? static_cast<double>(samples) / context->sample_rate : 0;
    info.Rms = measured > 0 ? std::sqrt(sumSquares / static_cast<double>(measured)) : 0;
    return info;
}

void ProgramFolderTest::SetUp()
{
    ASSERT_TRUE(m_programFolder.isValid());
    // The program folder gets an empty Config folder beside the copied program.
    ASSERT_TRUE(QDir(m_programFolder.path()).mkpath(QStringLiteral("Config")));
    QFile::copy(BuiltProgramFolder() + QStringLiteral("/evc.exe"), m_programFolder.filePath(QStringLiteral("evc.exe")));
    TAppFunc::SetAppPathOverride(m_programFolder.path());
    ResetFakePlatform();
    // The service objects are made last, after the path override and the fresh fake layer are in
    // place.
    CreateFuncObjects();
}

void ProgramFolderTest::TearDown()
{
    TAppFunc::SetAppPathOverride(QString());
}

QString ProgramFolderTest::AppFolder() const
{
    return m_programFolder.path() + QLatin1Char('/');
}

QString ProgramFolderTest::LogText() const
{
    QFile file(AppFolder() + QStringLiteral("log.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList ProgramFolderTest::LogMessages() const
{
    QStringList messages;
    // Lines are split on CRLF and only the text after the first '|' is kept; a line without '|' is
    // kept whole, since indexOf gives -1 and mid starts at 0.
    for (const QString &line : LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        messages << line.mid(line.indexOf(QLatin1Char('|')) + 1);
    return messages;
}

QString ProgramFolderTest::TempPath(const QString &name) const
{
    return m_work.filePath(name);
}

double ToneFrequency(const QString &path)
{
    InputFormatPtr input = OpenInputFormat(QFile::encodeName(path).constData());
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return 0;
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return 0;
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(context.get(), input->streams[index]->codecpar);
    if (avcodec_open2(context.get(), decoder, nullptr) < 0)
        return 0;
    SwrContext *raw = nullptr;
    // All channels are mixed into one float channel at the source rate.
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, context->sample_rate, &context->ch_layout,
                        context->sample_fmt, context->sample_rate, 0, nullptr);
    std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
    if (swr_init(swr.get()) < 0)
        return 0;
    std::vector<float> samples;
    FramePtr frame(av_frame_alloc());
    DecodeStream(input.get(), context.get(), index, frame.get(), [&](AVFrame *decoded) {
        const size_t start = samples.size();
        samples.resize(start + static_cast<size_t>(decoded->nb_samples));
        uint8_t *out[] = {reinterpret_cast<uint8_t *>(samples.data() + start)};
        const int got = swr_convert(swr.get(), out, decoded->nb_samples,
                                    const_cast<const uint8_t **>(decoded->extended_data), decoded->nb_samples);
        samples.resize(start + static_cast<size_t>(std::max(got, 0)));
    });
    // Rising zero crossings over the middle of the sound, away from the
    // encoders' ramps at either end.
    const size_t margin = samples.size() / 5;
    // The first and last fifth are skipped; too few samples or an unknown rate gives 0.
    if (samples.size() < 3 * margin + 2 || context->sample_rate <= 0)
        return 0;
    int crossings = 0;
    for (size_t i = margin + 1; i < samples.size() - margin; ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    // Frequency is rising crossings per second: a 440 Hz tone at 48000 Hz whose middle is 28800
    // samples long crosses 264 times, and 264 × 48000 / 28800 = 440.
    return crossings * static_cast<double>(context->sample_rate) / static_cast<double>(samples.size() - 2 * margin);
}

bool BatchProgram::Install(const QString &appFolder)
{
    // The folder is expected to end in '/', as AppFolder gives it.
    return QFile::copy(BuiltProgramFolder() + QStringLiteral("/sonabrix-batch"), appFolder + QStringLiteral("sonabrix-batch"));
}

BatchRun BatchProgram::Run(const QString &appFolder, const QStringList &arguments)
{
    QProcess process;
    process.start(appFolder + QStringLiteral("sonabrix-batch"), arguments);
    BatchRun run;
    // A run that times out or does not start returns the default BatchRun, with no output read.
    if (!process.waitForFinished(600000))
        return run;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Errors = QString::fromUtf8(process.readAllStandardError());
    // A crash gives exit code -1.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}
