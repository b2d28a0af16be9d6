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
