#include "SourceCheck.h"

#include <QFile>
#include <QFileInfo>

#include "AvHandles.h"

namespace {

// Opens the file with its streams read; null when it is no media file.
InputFormatPtr OpenWithStreams(const QString &fileName)
{
    // Only regular files: a named pipe or a device could block for good.
    if (!QFileInfo(fileName).isFile())
        return {};
    const QByteArray path = QFile::encodeName(fileName);
    InputFormatPtr input = OpenInputFormat(path.constData());
    if (input && avformat_find_stream_info(input.get(), nullptr) < 0)
        return {};
    return input;
}

} // namespace

QString NoAudioTrackReason()
{
    return QStringLiteral("has no audio track");
}

bool HasAudioTrack(const QString &fileName)
{
    const InputFormatPtr input = OpenWithStreams(fileName);
    if (!input)
        return false;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return true;
    return false;
}

QString UnmeasuredFileReason(const QString &fileName)
{
    const InputFormatPtr input = OpenWithStreams(fileName);
    if (!input)
        return QStringLiteral("cannot be opened as a media file");
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0 && input->duration < AV_TIME_BASE)
        return QStringLiteral("is shorter than one second");
    return QStringLiteral("its length cannot be read");
}
