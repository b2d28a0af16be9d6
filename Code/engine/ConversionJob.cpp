/*
 * Turns one file's conversion choices into an encoder command line. Choice lists are read as their
 * items followed by a default index. Each option becomes a fragment that begins with a blank, with
 * a fixed fallback when nothing is chosen. ReserveConversion runs the steps in order: segment
 * length, fragments, output folder (created and logged), base name, an output path from FileFunc
 * and JoinCommandLine, which orders the fragments by extension. Malformed time texts reach the
 * caller as EConvertError.
 */
#include "ConversionJob.h"

#include <unistd.h>

#include <QDir>
#include <QFile>

#include "AppErrors.h"
#include "FuncObjects.h"
#include "OriginalSound.h"
#include "PartialOutput.h"
#include "Unit_ConfigInfo.h"
#include "TextHelpers.h"

namespace {

QString CatalogueEntryAt(const QStringList &list, int index)
{
    // Any index outside the list, -1 included, gives an empty string rather than failing.
    return index >= 0 && index < list.size() ? list[index] : QString();
}

QString FragmentOrFallback(const QString &option, const QString &value, const QString &fallback)
{
    // An empty choice gives the whole fallback, option included: AudioBitrateFragment("128") gives
    // " -ab 128", and an empty text gives " -ab 64".
    return value.isEmpty() ? fallback : option + value;
}

} // namespace

int ProfileFieldToIndex(const QString &field)
{
    bool ok = false;
    const int index = field.toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(field));
    return index;
}

// --- Catalogue look-ups ---------------------------------------------------------

QStringList ChoiceItems(const QStringList &choiceList)
{
    // Drops only the last entry: ["a", "b", "1"] gives a, b, and a list of one entry gives none.
    return choiceList.mid(0, choiceList.size() - 1);
}

QString ChoiceAt(const QStringList &choiceList, int index)
{
    return CatalogueEntryAt(ChoiceItems(choiceList), index);
}

int DefaultChoiceIndex(const QStringList &choiceList)
{
    // An empty list gives -1, which ChoiceAt turns into an empty item. A last entry that is not a
    // number reads as 0 through toInt.
    return choiceList.isEmpty() ? -1 : choiceList.last().toInt();
}

QString DefaultChoice(const QStringList &choiceList)
{
    return ChoiceAt(choiceList, DefaultChoiceIndex(choiceList));
}

QStringList OutputTypeNames()
{
    QStringList names;
    for (const QString &extension : GetExtensionList())
        names << extension.mid(1);
    return names;
}

QString DefaultOutputFolder()
{
    return QDir::homePath() + QStringLiteral("/sonabrix");
}

// --- Fragments ------------------------------------------------------------------

QString CodecArgsFragment(int outputType)
{
    return QLatin1Char(' ') + CatalogueEntryAt(GetCodecList(), outputType);
}

QString FormatFragment(int outputType)
{
    const QString format = CatalogueEntryAt(GetFormatList(), outputType);
    // A "none" entry leaves out the -f option entirely.
    return format == QLatin1String("none") ? QString() : QStringLiteral(" -f ") + format;
}

QString OutputExtension(int outputType)
{
    return CatalogueEntryAt(GetExtensionList(), outputType);
}

QString VideoBitrateFragment(const QString &value)
{
    return FragmentOrFallback(QStringLiteral(" -b "), value, QStringLiteral(" -b 512"));
}

QString VideoSizeFragment(const QString &value)
{
    return FragmentOrFallback(QStringLiteral(" -s "), value, QStringLiteral(" -s 320x240"));
}

QString AudioBitrateFragment(const QString &value)
{
    return FragmentOrFallback(QStringLiteral(" -ab "), value, QStringLiteral(" -ab 64"));
}

QString VolumeFragment(const QString &value)
{
    // With no volume chosen only a blank is added, so no -vol option reaches the encoder.
    return FragmentOrFallback(QStringLiteral(" -vol "), value, QStringLiteral(" "));
}

QString AudioChannelsFragment(const QString &caption)
{
    // Only the caption's first character is used, so a caption starting with "1" gives " -ac 1".
    // An empty caption falls back to two channels.
    return FragmentOrFallback(QStringLiteral(" -ac "), caption.left(1), QStringLiteral(" -ac 2"));
}

QString AudioSampleFragment(const QString &value)
{
    return FragmentOrFallback(QStringLiteral(" -ar "), value, QStringLiteral(" -ar 44100"));
}

QString QuotedPath(const QString &path)
{
    // Escapes exactly the two characters that SplitCommandLine unescapes inside quotes: the path
    // a"b\c becomes "a\"b\\c".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString CommandLineProgram(const QString &path)
{
    // Quotes only where SplitCommandLine would otherwise split or group. Any other path is left
    // bare and reads back unchanged.
    for (const QChar c : path)
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('"'))
            return QuotedPath(path);
    return path;
}

// --- Segment, output folder, command line --------------------------------------

QString SegmentLengthText(const QString &start, const QString &end)
{
    // The result is zero or negative when the end is not after the start, which SegmentRefusal
    // catches. "00:01:00" to "00:02:30" gives "90".
    return QString::number(TextHelpers::TimeTextToSeconds(end) - TextHelpers::TimeTextToSeconds(start));
}

RecWholeFileSegment WholeFileSegment(qint64 sourceMilliseconds)
{
    // The end is cut to whole seconds: 125900 ms gives "00:02:05".
    return {QStringLiteral("00:00:00"), TextHelpers::SecondsToTimeText(sourceMilliseconds / 1000)};
}

QString MillisecondsText(qint64 milliseconds)
{
    const qint64 whole = milliseconds / 1000;
    const qint64 fraction = milliseconds % 1000;
    if (fraction == 0)
        return QString::number(whole);
    QString text = QStringLiteral("%1.%2").arg(whole).arg(fraction, 3, 10, QLatin1Char('0'));
    // The fraction is nonzero here, so chopping stops at its last nonzero digit and never reaches
    // the point: 125900 gives "125.900", then "125.9".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

QString SegmentLengthFor(const RecConversionChoices &choices)
{
    // The exact rest is used only when the end equals the source length in whole seconds. With a
    // source of 125900 ms, start "00:01:00" and end "00:02:05", 125 matches and the rest is 65900,
    // giving "65.9". A rest of zero or less falls back to whole seconds.
    if (choices.SourceMilliseconds > 0
        && TextHelpers::TimeTextToSeconds(choices.SegmentEnd) == choices.SourceMilliseconds / 1000) {
        const qint64 rest = choices.SourceMilliseconds - qint64{TextHelpers::TimeTextToSeconds(choices.SegmentStart)} * 1000;
        if (rest > 0)
            return MillisecondsText(rest);
    }
    return SegmentLengthText(choices.SegmentStart, choices.SegmentEnd);
}

QString SegmentRefusal(const RecConversionChoices &choices)
{
    // A length that reads as zero or negative is refused, for example start "00:02:00" with end
    // "00:01:00", which gives "-60".
    if (!choices.HasSegment || SegmentLengthFor(choices).toDouble() > 0)
        return {};
    return QStringLiteral("the segment from %1 to %2 holds nothing of this file")
        .arg(choices.SegmentStart, choices.SegmentEnd);
}

void RemovePartialOutput(const QString &outputPath, qint64 processId)
{
    // The hidden name is formed from the path, in the file system's encoding, and the process id.
    // Without a positive id nothing is removed, and a failed unlink is ignored.
    if (processId > 0)
        ::unlink(PartialOutputPath(QFile::encodeName(outputPath).toStdString(), processId).c_str());
}

QString PrepareOutputFolder(const QString &folderText, bool *created)
{
    QString folder = folderText;
    // The encoder runs in the program's folder: a relative folder is made
    // absolute here, so that the output lands where the user asked.
    if (!folder.isEmpty() && QDir::isRelativePath(folder))
        folder = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // QDir::mkpath also succeeds for a folder that already exists, so an existing folder is logged
    // as an output directory too.
    const bool made = QDir().mkpath(folder);
    if (made)
        AppFunc->WriteLogOrReport(QStringLiteral("Output directory ") + folder);
    else
        AppFunc->WriteLogOrReport(QStringLiteral("Output directory error. ->") + folder);
    if (created)
        *created = made;
    return folder;
}

RecConversionJob ReserveConversion(const RecConversionChoices &asked, const QString &sourceFile,
                                   const QString &appFolder)
{
    // With Original Sound the line carries the settings the encoder falls
    // back to when it cannot copy.
    RecConversionChoices choices = asked;
    if (choices.OriginalSound)
        ApplyOriginalSoundFallback(choices);
    RecConversionJob job;
    // Segment arguments appear only when both start and length are non-empty, so choices without a
    // segment convert the whole file.
    if (choices.HasSegment) {
        job.SegmentStart = choices.SegmentStart;
        job.SegmentLength = SegmentLengthFor(choices);
    }
    job.SegmentArg = !job.SegmentStart.isEmpty() && !job.SegmentLength.isEmpty()
        ? QStringLiteral(" -ss ") + job.SegmentStart + QStringLiteral(" -t ") + job.SegmentLength
        : QString();
    if (choices.SoundTrack > 0)
        job.TrackArg = QStringLiteral(" -track ") + QString::number(choices.SoundTrack);
    // appFolder is joined without a separator, so it must already end in one.
    job.EncoderPath = appFolder + QStringLiteral("evc.exe");
    job.SourceFile = sourceFile;
    job.CodecArgs = choices.OriginalSound ? OriginalSoundCodecFragment(choices.OutputType)
                                          : CodecArgsFragment(choices.OutputType);
    job.VideoBitrateArg = VideoBitrateFragment(choices.VideoBitrate);
    job.VideoSizeArg = VideoSizeFragment(choices.VideoSize);
    job.AudioBitrateArg = AudioBitrateFragment(choices.AudioBitrate);
    job.VolumeArg = VolumeFragment(choices.Volume);
    job.ChannelsArg = AudioChannelsFragment(choices.AudioChannels);
    job.SampleRateArg = AudioSampleFragment(choices.AudioSample);
    job.FormatArg = FormatFragment(choices.OutputType);
    job.OutputFolder = PrepareOutputFolder(choices.OutputFolder);
    job.OutputBaseName =
        choices.OutputBaseName.isEmpty() ? FileFunc->GetFileNameNoExt(sourceFile) : choices.OutputBaseName;
    job.OutputExt = OutputExtension(choices.OutputType);
    job.OutputPath = FileFunc->GetUniqueFileName(OutputPathOf(job.OutputFolder, job.OutputBaseName, choices.OutputType));
    // ThreadsArg is never set here, so this line carries no -threads option.
    job.CommandLine = JoinCommandLine(job);
    return job;
}

QString OutputPathOf(const QString &folder, const QString &baseName, int outputType)
{
    // A slash goes only between a non-empty folder and the name, so an empty folder gives a bare
    // file name. ("out", "song", type) gives "out/song" plus the type's extension.
    const QString slash = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return folder + slash + baseName + OutputExtension(outputType);
}

QString JoinCommandLine(const RecConversionJob &job)
{
    QString options;
    // The .amr form adds the video size and bitrate fragments and fixes one channel at 8000 Hz in
    // place of the channel and sample-rate choices.
    if (job.OutputExt == QLatin1String(".amr")) {
        options = job.CodecArgs + job.VideoSizeArg + job.VideoBitrateArg + job.AudioBitrateArg + job.VolumeArg
            + QStringLiteral(" -ac 1 -ar 8000") + job.FormatArg + job.SegmentArg + job.TrackArg + job.ThreadsArg;
    } else {
        options = job.CodecArgs + job.AudioBitrateArg + job.VolumeArg + job.ChannelsArg + job.SampleRateArg
            + job.FormatArg + job.SegmentArg + job.TrackArg + job.ThreadsArg;
    }
    return CommandLineProgram(job.EncoderPath) + QStringLiteral(" -y -i ") + QuotedPath(job.SourceFile) + options + QLatin1Char(' ')
        + QuotedPath(job.OutputPath);
}
