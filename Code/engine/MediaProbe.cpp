// The media probe: QtCore and the FFmpeg libraries only.
#include "MediaProbe.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

#include "AvHandles.h"
#include "FileNameText.h"
#include "SoundTracks.h"

namespace {

bool HoldsAudio(const AVFormatContext *input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return true;
    return false;
}

bool HoldsVideo(const AVFormatContext *input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return true;
    return false;
}

qint64 DurationMilliseconds(const AVFormatContext *input)
{
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return 0;
    const qint64 milliseconds = (input->duration + 500) / 1000;
    // Beyond what a whole-seconds count holds the header is not believed.
    return milliseconds / 1000 > INT32_MAX ? 0 : milliseconds;
}

// Whether the header's duration is beyond what the file could hold: at the
// lowest bit rate its sound streams state, the file's bytes last far
// shorter. A damaged header can state days for a clip of a second. The
// bound is loose, as a stated rate may be only nominal.
bool DurationIsAbsurd(const AVFormatContext *input, qint64 milliseconds, qint64 fileBytes)
{
    int64_t lowestRate = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *codec = input->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->bit_rate > 0
            && (lowestRate == 0 || codec->bit_rate < lowestRate))
            lowestRate = codec->bit_rate;
    }
    if (lowestRate == 0 || fileBytes <= 0)
        return false;
    const double holdsSeconds = static_cast<double>(fileBytes) * 8 / static_cast<double>(lowestRate);
    return static_cast<double>(milliseconds) / 1000 > 4 * holdsSeconds + 10;
}

// The length of the sound as its packets give it, from the file's start to
// the end of its last sound packet; 0 when they give none.
qint64 SoundMilliseconds(AVFormatContext *input)
{
    // Packets the stream search read are handed out again first: the
    // reading starts at the file's start.
    PacketPtr packet(av_packet_alloc());
    int64_t end = AV_NOPTS_VALUE;
    while (packet && av_read_frame(input, packet.get()) >= 0) {
        const AVStream *stream = input->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet->pts != AV_NOPTS_VALUE) {
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            const int64_t packetEnd = av_rescale_q(packet->pts - start + std::max<int64_t>(packet->duration, 0),
                                                   stream->time_base, AV_TIME_BASE_Q);
            end = end == AV_NOPTS_VALUE ? packetEnd : std::max(end, packetEnd);
        }
        av_packet_unref(packet.get());
    }
    return end == AV_NOPTS_VALUE || end <= 0 ? 0 : (end + 500) / 1000;
}

} // namespace

RecMediaProbe ProbeMedia(const QString &fileName)
{
    RecMediaProbe probe;
    // Only regular files: opening a named pipe or a device could block the
    // window for good.
    if (!QFileInfo(fileName).isFile())
        return probe;
    const QByteArray path = QFile::encodeName(fileName);
    InputFormatPtr input = OpenInputFormat(path.constData());
    if (!input)
        return probe;
    // Most containers state their streams and duration in the header; the
    // others need the streams read to find them.
    bool streamsRead = false;
    if (!HoldsAudio(input.get()) || DurationMilliseconds(input.get()) == 0) {
        avformat_find_stream_info(input.get(), nullptr);
        streamsRead = true;
    }
    std::vector<SoundTrack> tracks = SoundTracksOf(input.get());
    // The main track of several is chosen by channels too, which some
    // containers tell only in their packets; the encoder reads them so
    // before it chooses, and the probe must choose as it will.
    if (!streamsRead && tracks.size() > 1
        && std::any_of(tracks.begin(), tracks.end(), [](const SoundTrack &track) { return track.Channels == 0; })) {
        avformat_find_stream_info(input.get(), nullptr);
        tracks = SoundTracksOf(input.get());
    }
    // A file in which no stream at all is found is no media file.
    probe.Opened = input->nb_streams > 0;
    probe.HasAudio = HoldsAudio(input.get());
    probe.HasVideo = HoldsVideo(input.get());
    probe.Milliseconds = DurationMilliseconds(input.get());
    // The conversion goes by the sound, whatever the header says; the row
    // then shows what it will convert.
    if (probe.HasAudio && DurationIsAbsurd(input.get(), probe.Milliseconds, QFileInfo(fileName).size()))
        probe.Milliseconds = SoundMilliseconds(input.get());
    for (const SoundTrack &track : tracks)
        probe.SoundTracks << QString::fromStdString(SoundTrackText(track));
    probe.MainSoundTrack = MainSoundTrack(tracks);
    return probe;
}

QString SourceRefusal(const QString &fileName, RecMediaProbe *probe)
{
    *probe = RecMediaProbe();
    if (IsUndecodablePath(fileName))
        return NotUtf8Reason();
    *probe = ProbeMedia(fileName);
    if (!probe->Opened)
        return QStringLiteral("cannot be opened as a media file");
    if (!probe->HasAudio)
        return QStringLiteral("has no audio track");
    return {};
}
