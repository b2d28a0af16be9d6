/*
 * Turns the batch command line into RecBatchOptions and expands its file and folder arguments into
 * probed sources. Most option readers leave their target untouched when the option is absent,
 * store a value taken from one of the choice lists on success, and on a bad value fill the error
 * with the value, the option and what is allowed. ParseCommandLine applies them in a fixed order
 * over the start-up choices: type and quality, then the type's quality profile, then a custom
 * profile, then single fields that override it. GatherSources drops duplicate, missing,
 * unsupported and refused files into the skipped list, and ChoicesForSource gives each kept source
 * its segment, planned output name and track note.
 */
#include "BatchOptions.h"

#include <algorithm>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "AppErrors.h"
#include "Cores.h"
#include "FuncObjects.h"
#include "OriginalSound.h"
#include "ProfileStore.h"
#include "TextHelpers.h"
#include "TrackOptions.h"
#include "Unit_ConfigInfo.h"
#include "FileNameText.h"
#include "MediaProbe.h"
#include "TrackNote.h"
#include "SegmentLimits.h"

namespace {

// Joins the values with commas after a fixed lead, for the tail of an error message.
QString AllowedText(const QStringList &values)
{
    return QStringLiteral("allowed values: ") + values.join(QStringLiteral(", "));
}

// Example: option bitrate with value 999 gives "invalid value '999' for --bitrate; " followed by
// the allowed text.
QString BadValue(const QString &option, const QString &value, const QString &allowed)
{
    return QStringLiteral("invalid value '%1' for --%2; %3").arg(value, option, allowed);
}

// A value of one of the options dialog's lists, exactly as the list shows it.
bool ListValue(const QCommandLineParser &parser, const QString &option, const QStringList &choiceList,
               QString *choice, QString *error)
{
    // An absent option leaves *choice as set before, so a field set by the quality or custom
    // profile stays.
    if (!parser.isSet(option))
        return true;
    // Only surrounding blanks are trimmed; the match against the list's items is exact and
    // case-sensitive.
    const QString value = parser.value(option).trimmed();
    const QStringList items = ChoiceItems(choiceList);
    if (!items.contains(value)) {
        *error = BadValue(option, value, AllowedText(items));
        return false;
    }
    *choice = value;
    return true;
}

// A value matches a caption by its first character, by the whole caption ignoring case, or, for
// the first two captions only, by the word mono or stereo; the first caption to match is stored.
// Example: "Stereo" matches the second caption.
bool ChannelsValue(const QCommandLineParser &parser, QString *choice, QString *error)
{
    if (!parser.isSet(QStringLiteral("channels")))
        return true;
    const QString value = parser.value(QStringLiteral("channels")).trimmed();
    const QStringList captions = ChoiceItems(GetAudioChannelList());
    const QStringList words = {QStringLiteral("mono"), QStringLiteral("stereo")};
    for (int i = 0; i < captions.size(); ++i) {
        if (value == captions[i].left(1) || value.compare(captions[i], Qt::CaseInsensitive) == 0
            || (i < words.size() && value.compare(words[i], Qt::CaseInsensitive) == 0)) {
            *choice = captions[i];
            return true;
        }
    }
    *error = BadValue(QStringLiteral("channels"), value,
                      QStringLiteral("allowed values: 1 (mono), 2 (stereo)"));
    return false;
}

// Time text of the source list: hours of at least two digits, then minutes
// and seconds of two digits each, below 60.
bool TimeValue(const QCommandLineParser &parser, const QString &option, QString *time, QString *error)
{
    // An absent option leaves *time as it was, which the options start empty.
    if (!parser.isSet(option))
        return true;
    const QString value = parser.value(option).trimmed();
    // Hours of two or more digits are captured apart from the fixed ":MM:SS" part; the static
    // pattern is built once.
    static const QRegularExpression form(QStringLiteral("^(\\d{2,})(:[0-5]\\d:[0-5]\\d)$"));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch()) {
        *error = BadValue(option, value, QStringLiteral("allowed values: a time HH:MM:SS, such as 00:01:30"));
        return false;
    }
    // Hours are counted as far as the encoder takes them, and no further.
    bool ok = false;
    const qint64 hours = match.captured(1).toLongLong(&ok);
    // Hours beyond the longest segment's whole hours are refused; digits too many for qint64 fail
    // toLongLong and are refused the same way.
    if (!ok || hours > LongestSegmentSeconds / 3600) {
        *error = BadValue(option, value,
                          QStringLiteral("allowed values: a time HH:MM:SS up to %1")
                              .arg(TextHelpers::SecondsToTimeText(LongestSegmentSeconds)));
        return false;
    }
    // The second capture is ":MM:SS", so mid(1, 2) is the minutes and mid(4, 2) the seconds.
    // Example: "001:02:03" gives 3723 seconds, written back in the program's own time text.
    const qint64 seconds = hours * 3600 + match.captured(2).mid(1, 2).toInt() * 60 + match.captured(2).mid(4, 2).toInt();
    *time = TextHelpers::SecondsToTimeText(seconds);
    return true;
}

// The type is required; a name matched ignoring case stores its index, so the order of
// OutputTypeNames is the numbering of OutputType.
bool TypeValue(const QCommandLineParser &parser, int *type, QString *error)
{
    const QStringList names = OutputTypeNames();
    if (!parser.isSet(QStringLiteral("type"))) {
        *error = QStringLiteral("--type is required; ") + AllowedText(names);
        return false;
    }
    const QString value = parser.value(QStringLiteral("type")).trimmed();
    for (int i = 0; i < names.size(); ++i) {
        if (value.compare(names[i], Qt::CaseInsensitive) == 0) {
            *type = i;
            return true;
        }
    }
    *error = BadValue(QStringLiteral("type"), value, AllowedText(names));
    return false;
}

// A quality level by number, by its caption or by the caption's first word;
// or Original Sound, by its word or its caption.
bool QualityValue(const QCommandLineParser &parser, RecConversionChoices *choices, QString *error)
{
    if (!parser.isSet(QStringLiteral("quality")))
        return true;
    const QString value = parser.value(QStringLiteral("quality")).trimmed();
    if (value.compare(OriginalSoundBatchName(), Qt::CaseInsensitive) == 0
        || value.compare(OriginalSoundText(), Qt::CaseInsensitive) == 0) {
        // Original Sound only sets the flag and leaves Quality at the start-up value.
        choices->OriginalSound = true;
        return true;
    }
    int *quality = &choices->Quality;
    const QStringList captions = ChoiceItems(GetQualityList());
    QStringList allowed;
    // A level matches by its index as text, by its full caption or by the caption's first word,
    // all but the index ignoring case. Example: "3" gives Quality 3. Captions passed over are
    // gathered only for the error.
    for (int i = 0; i < captions.size(); ++i) {
        if (value == QString::number(i) || value.compare(captions[i], Qt::CaseInsensitive) == 0
            || value.compare(captions[i].section(QLatin1Char(' '), 0, 0), Qt::CaseInsensitive) == 0) {
            *quality = i;
            return true;
        }
        allowed << QStringLiteral("%1 \"%2\"").arg(i).arg(captions[i]);
    }
    allowed << QStringLiteral("%1 \"%2\"").arg(OriginalSoundBatchName(), OriginalSoundText());
    *error = BadValue(QStringLiteral("quality"), value, AllowedText(allowed));
    return false;
}

// A custom profile of the program's Config/UserProfileInfo.ini, as the main
// window lists them after the quality levels.
bool ProfileValue(const QCommandLineParser &parser, RecConversionChoices *choices, QString *error)
{
    if (!parser.isSet(QStringLiteral("profile")))
        return true;
    // The name is not trimmed and must equal a stored name exactly, case included.
    const QString name = parser.value(QStringLiteral("profile"));
    try {
        // Reading the store can throw EAppError; its message becomes the error.
        const TProfileStore store;
        const QStringList names = store.Names();
        const int index = names.indexOf(name);
        if (index < 0) {
            QStringList shown;
            for (const QString &stored : names)
                shown << SettingsExcerpt(stored);
            *error = BadValue(QStringLiteral("profile"), SettingsExcerpt(name),
                              names.isEmpty() ? QStringLiteral("no custom profile is stored in %1").arg(store.Path())
                                              : AllowedText(shown) + QStringLiteral(" (stored in %1)").arg(store.Path()));
            return false;
        }
        // Custom profiles are numbered after the built-in levels, from FirstCustomProfile, in the
        // store's order.
        choices->Quality = FirstCustomProfile + index;
        choices->CustomProfileName = name;
        ApplyShownProfile(*choices, store);
    } catch (const EAppError &failure) {
        *error = failure.Message();
        return false;
    }
    return true;
}

// The usable core count is written before the option is read, so *jobs is set even when the option
// is absent; a given count must parse as an int from 1 to 256.
bool JobsValue(const QCommandLineParser &parser, int *jobs, QString *error)
{
    *jobs = UsableCores();
    if (!parser.isSet(QStringLiteral("jobs")))
        return true;
    const QString value = parser.value(QStringLiteral("jobs")).trimmed();
    bool ok = false;
    const int count = value.toInt(&ok);
    if (!ok || count < 1 || count > 256) {
        *error = BadValue(QStringLiteral("jobs"), value, QStringLiteral("allowed values: a whole number from 1 to 256"));
        return false;
    }
    *jobs = count;
    return true;
}

// Relative paths become absolute against the current folder; the result is the key for duplicate
// checks.
QString Clean(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

namespace {

// Declared ahead so the public wrapper below can call it.
bool ParseCommandLine(const QStringList &arguments, RecBatchOptions *options, QString *error,
                      const QList<QByteArray> &rawArguments);

} // namespace

bool ParseBatchCommandLine(const QStringList &arguments, RecBatchOptions *options, QString *error,
                           const QList<QByteArray> &rawArguments)
{
    // Every failure to read the command line is a bad command line, with a
    // message, never an error that ends the program from inside.
    try {
        // Any std::exception raised inside becomes the error, its what() text read as UTF-8.
        return ParseCommandLine(arguments, options, error, rawArguments);
    } catch (const std::exception &failure) {
        *error = QString::fromUtf8(failure.what());
        return false;
    }
}

namespace {

bool ParseCommandLine(const QStringList &arguments, RecBatchOptions *options, QString *error,
                      const QList<QByteArray> &rawArguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts the sound of media files into audio files with the Sonabrix encoder, several at once.\n"
        "Choices not given are those of a fresh start of Sonabrix (quality \"Normal Quality\", volume 200).\n"
        "Tags and the cover picture are kept where the type holds them: MP3, M4A and OGG hold both, WAV\n"
        "the common tags only; AMR, AAC and AC3 hold no tags. Of several sound tracks the main one is\n"
        "converted (the one marked default, else the most channels not marked commentary or impaired).\n"
        "Exit status: 0 when every file converted, 1 when any failed or could not be read, 2 for a bad\n"
        "command line, 128 plus the signal when stopped by one (130 for Ctrl-C, 143 for SIGTERM)."));
    // Help and version are only registered here; they act after the undecodable-value check below.
    parser.addHelpOption();
    parser.addVersionOption();
    const auto types = OutputTypeNames().join(QLatin1Char('|'));
    parser.addOptions({
        {QStringLiteral("type"), QStringLiteral("Output type (required): %1.").arg(types), QStringLiteral("TYPE")},
        {QStringLiteral("quality"), QStringLiteral("Quality level 0 to 4 or its name (default 2, \"Normal Quality\"), or \"original\": "
                                               "the source's own sound where the type holds it, else \"Superb Quality\" at volume 100."),
         QStringLiteral("LEVEL")},
        {QStringLiteral("profile"), QStringLiteral("A custom profile from Config/UserProfileInfo.ini; --bitrate, --sample-rate,\n"
                                                   "--channels or --volume given beside it overrides that field."),
         QStringLiteral("NAME")},
        {QStringLiteral("bitrate"), QStringLiteral("Audio bitrate in kbit/s: %1.")
                                        .arg(ChoiceItems(GetAudioBitrateList()).join(QLatin1Char('|'))),
         QStringLiteral("KBPS")},
        {QStringLiteral("sample-rate"), QStringLiteral("Sample rate in Hz: %1.")
                                            .arg(ChoiceItems(GetAudioSampleList()).join(QLatin1Char('|'))),
         QStringLiteral("HZ")},
        {QStringLiteral("channels"), QStringLiteral("Channels: 1 (mono) or 2 (stereo)."), QStringLiteral("N")},
        {QStringLiteral("volume"), QStringLiteral("Volume in percent: 0 to 500 in steps of 25 (default 200)."),
         QStringLiteral("PERCENT")},
        {QStringLiteral("start"), QStringLiteral("Start of the segment to convert (default: the beginning)."),
         QStringLiteral("HH:MM:SS")},
        {QStringLiteral("end"), QStringLiteral("End of the segment to convert (default: the end of each file)."),
         QStringLiteral("HH:MM:SS")},
        {QStringLiteral("output"), QStringLiteral("Output folder (default %1).").arg(DefaultOutputFolder()),
         QStringLiteral("DIR")},
        {QStringLiteral("jobs"), QStringLiteral("Files converted at once (default: the number of cores)."),
         QStringLiteral("N")},
        {QStringLiteral("dry-run"), QStringLiteral("Print each encoder command line; convert nothing.")},
        {QStringLiteral("R"), QStringLiteral("Search folders recursively.")},
    });
    // Worker and track options come from their own modules and are read back by ReadWorkerOptions
    // and ReadTrackOptions.
    parser.addOptions(WorkerCommandLineOptions());
    parser.addOptions(TrackCommandLineOptions());
    parser.addPositionalArgument(QStringLiteral("FILE|FOLDER"),
                                 QStringLiteral("Media files, or folders searched for the supported types."),
                                 QStringLiteral("FILE|FOLDER..."));

    // parse, unlike process, does not exit on an unknown option; its error text goes back to the
    // caller.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Paths are used as the bytes given, or not at all.
    *error = UndecodableValueProblem(parser, rawArguments);
    // An empty text means every value decoded.
    if (!error->isEmpty())
        return false;
    // showHelp and showVersion end the program, so help wins over version and nothing further is
    // read.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    // Track options are read first, so a track listing needs neither --type nor any file.
    int soundTrack = 0;
    if (!ReadTrackOptions(parser, &soundTrack, &options->ListTracksFile, error))
        return false;
    // A listing converts nothing and needs no conversion choices.
    if (!options->ListTracksFile.isEmpty())
        return true;

    // Choices start from those of a fresh start of the program; each reader below overwrites only
    // its own field.
    RecConversionChoices choices = StartUpChoices();
    choices.SoundTrack = soundTrack;
    if (!TypeValue(parser, &choices.OutputType, error) || !QualityValue(parser, &choices, error))
        return false;
    // The conflict is checked after quality was read, so a bad quality value is reported before
    // it.
    if (parser.isSet(QStringLiteral("quality")) && parser.isSet(QStringLiteral("profile"))) {
        *error = QStringLiteral("--quality and --profile exclude each other: a profile sets the quality");
        return false;
    }
    // The chosen type brings its quality profile and a custom profile then
    // sets the options, as in the main window. Beyond the window, an option
    // given here beside a profile overrides that field of it, as options on
    // a command line do.
    ApplyQualityProfile(choices);
    // ProfileValue runs after the type's profile and before the single-field readers, so bitrate,
    // sample rate, channels and volume given beside a profile override it. The chain stops at the
    // first failure and reports only that error.
    if (!ProfileValue(parser, &choices, error)
        || !ListValue(parser, QStringLiteral("bitrate"), GetAudioBitrateList(), &choices.AudioBitrate, error)
        || !ListValue(parser, QStringLiteral("sample-rate"), GetAudioSampleList(), &choices.AudioSample, error)
        || !ChannelsValue(parser, &choices.AudioChannels, error)
        || !ListValue(parser, QStringLiteral("volume"), GetVolumeList(), &choices.Volume, error)
        || !TimeValue(parser, QStringLiteral("start"), &options->SegmentStart, error)
        || !TimeValue(parser, QStringLiteral("end"), &options->SegmentEnd, error)
        || !JobsValue(parser, &options->Jobs, error))
        return false;
    // Both bounds are compared only when both are given, and equal times are refused: --start
    // 00:01:00 --end 00:01:00 fails. A single bound is checked per file in ChoicesForSource.
    if (!options->SegmentStart.isEmpty() && !options->SegmentEnd.isEmpty()
        && TextHelpers::TimeTextToSeconds(options->SegmentEnd) <= TextHelpers::TimeTextToSeconds(options->SegmentStart)) {
        *error = QStringLiteral("--end %1 does not lie after --start %2").arg(options->SegmentEnd, options->SegmentStart);
        return false;
    }
    if (parser.isSet(QStringLiteral("output"))) {
        // An option given as an empty string is refused, not made absolute.
        if (parser.value(QStringLiteral("output")).isEmpty()) {
            *error = QStringLiteral("--output needs a folder");
            return false;
        }
        // The encoder runs in the program's folder: a relative folder would
        // name another place there.
        choices.OutputFolder = QFileInfo(parser.value(QStringLiteral("output"))).absoluteFilePath();
    }
    options->Arguments = parser.positionalArguments();
    // Worker options are read before the check below, since files may come from their FilesFrom
    // list instead of arguments.
    if (!ReadWorkerOptions(parser, &options->Worker, error))
        return false;
    if (options->Arguments.isEmpty() && options->Worker.FilesFrom.isEmpty()) {
        *error = QStringLiteral("no FILE or FOLDER given");
        return false;
    }
    // Choices reach options only once every check has passed; other fields of options may already
    // be written when a check fails.
    options->Choices = choices;
    options->DryRun = parser.isSet(QStringLiteral("dry-run"));
    options->Recursive = parser.isSet(QStringLiteral("R"));
    return true;
}

} // namespace

// The first pass expands arguments into candidates and marks in named which were given directly.
// The second cleans each path, skips repeats, checks directly named files for existence and type,
// and probes every candidate. Files found in folders skip those two checks, having been found by
// the search with the supported extensions.
QList<RecBatchSource> GatherSources(const RecBatchOptions &options, QList<RecSkippedFile> *skipped)
{
    QStringList candidates;
    QList<bool> named;
    for (const QString &argument : options.Arguments) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            QStringList found, undecodable;
            FindMediaFiles(argument, options.Recursive, SupportedExtensions(), &found, &undecodable);
            for (const QString &name : std::as_const(undecodable))
                skipped->append({name, NotUtf8Reason()});
            candidates << found;
            for (int i = 0; i < found.size(); ++i)
                named << false;
        } else {
            candidates << argument;
            named << true;
        }
    }

    QList<RecBatchSource> sources;
    QSet<QString> seen;
    for (int i = 0; i < candidates.size(); ++i) {
        const QString path = Clean(candidates[i]);
        if (seen.contains(path)) {
            // A repeat is skipped with a third field set true, unlike the other skips.
            skipped->append({path, QStringLiteral("listed more than once"), true});
            continue;
        }
        seen.insert(path);
        if (named[i] && !QFileInfo::exists(path)) {
            // A missing path whose name does not decode is reported as such rather than as absent.
            skipped->append({path, IsUndecodablePath(path) ? NotUtf8Reason() : QStringLiteral("no such file")});
            continue;
        }
        if (named[i] && !IsSupportedSourceType(path)) {
            skipped->append({path, QStringLiteral("not a supported file type")});
            continue;
        }
        RecMediaProbe probe;
        const QString refusal = SourceRefusal(path, &probe);
        if (!refusal.isEmpty()) {
            skipped->append({path, refusal});
            continue;
        }
        // DurationSeconds truncates: 90999 ms gives 90 seconds; the exact milliseconds are kept
        // beside it.
        sources.append({path, static_cast<int>(probe.Milliseconds / 1000), probe.Milliseconds,
                        TrackTakenNote(probe, options.Choices.SoundTrack)});
    }
    return sources;
}

// Copies the command's choices and fills the per-file fields; the answer is true only when
// SegmentRefusal finds nothing against the segment, and FillQueue counts no length for false.
bool ChoicesForSource(const RecBatchOptions &options, const RecBatchSource &source, RecConversionChoices *choices)
{
    *choices = options.Choices;
    // Every row of the window's list carries a segment, the whole file by
    // default, so the same choices give the same command line.
    const RecWholeFileSegment whole = WholeFileSegment(source.Milliseconds);
    choices->HasSegment = true;
    // A bound not given takes the whole-file segment's bound, so --start alone runs from that time
    // to the file's end.
    choices->SegmentStart = options.SegmentStart.isEmpty() ? whole.Start : options.SegmentStart;
    choices->SegmentEnd = options.SegmentEnd.isEmpty() ? whole.End : options.SegmentEnd;
    choices->SoundTrackNote = source.TrackNote;
    // A planned folder and base name from the worker options, looked up by the source's cleaned
    // path, replace the command's own.
    const auto planned = options.Worker.Plan.constFind(source.FileName);
    if (planned != options.Worker.Plan.constEnd()) {
        choices->OutputFolder = planned->Folder;
        choices->OutputBaseName = planned->BaseName;
    }
    // Without --end the segment runs to the true end of the file; an end
    // that was given is converted exactly as given.
    if (options.SegmentEnd.isEmpty())
        choices->SourceMilliseconds = source.Milliseconds;
    return SegmentRefusal(*choices).isEmpty();
}
