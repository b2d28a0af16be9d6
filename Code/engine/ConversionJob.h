#pragma once

#include <iterator>

#include <QString>
#include <QStringList>

#include "OutputTypes.h"

// The output type whose command lines take the narrow-band form and which
// takes only its own quality levels.
inline constexpr int AmrOutputType = 0;
// How many output types the catalogue offers (0 AMR ... 6 WAV).
inline constexpr int OutputTypeCount = static_cast<int>(std::size(OutputTypeTable));
// The first Quality that stands for a custom profile: the main window's
// profile box lists the custom profiles after the five quality levels.
inline constexpr int FirstCustomProfile = 5;

// The user's choices for a conversion as plain values. The main window and
// the options dialog read their controls into one; the batch command fills
// one from its options. Both hand it to the same code, so the same choices
// give the same command line.
struct RecConversionChoices
{
    // Output type index: 0 AMR, 1 AAC, 2 MP3, 3 AC3, 4 M4A, 5 OGG, 6 WAV.
    int OutputType = 0;
    // Quality level 0 to 4; FirstCustomProfile and above stand for a custom
    // profile.
    int Quality = 2;
    // "Original Sound": the source's own sound where the output type holds
    // it, else the type's "Superb Quality" at volume 100 (OriginalSound.h).
    // The quality level and the option choices are then not used.
    bool OriginalSound = false;
    // The name and the profile string of the chosen custom profile, if any.
    QString CustomProfileName;
    QString CustomProfile;

    // The option choices: the item texts of the options dialog's lists. An
    // empty text stands for a list with no selection.
    QString VideoSize;
    QString FrameRate;
    QString VideoBitrate;
    QString AudioBitrate;
    QString AudioChannels;
    QString AudioSample;
    QString Volume;
    QString AspectRatio;

    // The output folder as typed; a trailing "/" is added when missing.
    QString OutputFolder;
    // The output's name without extension; empty for the source's own.
    QString OutputBaseName;

    // The segment of the file, as the source list's row holds it; without a
    // segment the whole file is converted.
    bool HasSegment = false;
    QString SegmentStart;
    QString SegmentEnd;
    // The source's exact length in milliseconds; 0 when unknown. A segment
    // whose end stands at the source's end (in the whole seconds the list
    // shows) then runs to the true end of the sound.
    qint64 SourceMilliseconds = 0;
    // The sound track to convert, from 1 among the file's sound tracks; 0
    // for the file's main track. The window always leaves it at 0, so its
    // command lines never name a track.
    int SoundTrack = 0;
    // How the log names the sound track taken, from the probe made when the
    // file was listed (see TrackTakenNote); empty for a file of one track.
    QString SoundTrackNote;
};

// Every piece of the encoder command line for one source file. The fragments
// begin with a blank when they are not empty.
struct RecConversionJob
{
    QString EncoderPath;
    QString SourceFile;
    QString CodecArgs;
    QString VideoBitrateArg;
    QString VideoSizeArg;
    QString AudioBitrateArg;
    QString VolumeArg;
    QString ChannelsArg;
    QString SampleRateArg;
    QString FormatArg;
    QString SegmentStart;
    // Seconds as decimal text, whole unless the segment runs to the true
    // end of the source (then up to three decimals); empty without a segment.
    QString SegmentLength;
    QString SegmentArg;
    // " -track N" when a sound track was chosen; empty for the main one.
    QString TrackArg;
    // " -threads N" when a dispatcher shares the cores out; empty for the
    // encoder's own choice (the window's lines never carry it).
    QString ThreadsArg;
    QString OutputFolder;
    QString OutputBaseName;
    QString OutputExt;
    QString OutputPath;
    QString CommandLine;
};

// --- Catalogue look-ups -------------------------------------------------------

// The items of a choice list, without its trailing default index.
QStringList ChoiceItems(const QStringList &choiceList);
// The index a choice list selects by default: its last entry.
int DefaultChoiceIndex(const QStringList &choiceList);
// The item a choice list selects by default; empty when it names none.
QString DefaultChoice(const QStringList &choiceList);
// The item at an index of a choice list; empty outside its items.
QString ChoiceAt(const QStringList &choiceList, int index);
// Short names of the output types, in index order ("amr", "aac", ...).
QStringList OutputTypeNames();

// The home folder + "/sonabrix".
QString DefaultOutputFolder();

// --- Fragments ------------------------------------------------------------------

QString CodecArgsFragment(int outputType);
QString FormatFragment(int outputType);
QString OutputExtension(int outputType);
QString VideoBitrateFragment(const QString &value);
QString VideoSizeFragment(const QString &value);
QString AudioBitrateFragment(const QString &value);
QString VolumeFragment(const QString &value);
// Takes the first character of the channel caption as the channel count.
QString AudioChannelsFragment(const QString &caption);
QString AudioSampleFragment(const QString &value);
// A path in double quotes, with '"' and '\' escaped by a backslash.
QString QuotedPath(const QString &path);
// The program's path as a command line names it: as it stands, or quoted
// when it holds a blank, a tab or a quote, so that the runner reads back
// exactly this path and no shorter one.
QString CommandLineProgram(const QString &path);

// --- Segment, output folder, command line ------------------------------------

// End minus start in whole seconds; throws EConvertError for a time text
// whose pieces are not integers.
QString SegmentLengthText(const QString &start, const QString &end);
// The length of the choices' segment: whole seconds as marked, or, when the
// end stands at the end of a source of known length, the exact rest of the
// source from the start, with up to three decimals (a source of a whole
// number of seconds gives the same text as SegmentLengthText).
QString SegmentLengthFor(const RecConversionChoices &choices);
// Why a conversion of the choices' segment is refused before any encoder
// starts: a segment that holds nothing (its end at or before its start).
// Empty when the segment may be converted, or when the choices mark none.
// The window and sonabrix-batch refuse with these same words.
QString SegmentRefusal(const RecConversionChoices &choices);
// The segment a source is listed with unless one is chosen: the whole file,
// from its start to its length in the whole seconds the list shows. With
// the exact length beside it (SourceMilliseconds) it runs to the true end
// of the sound.
struct RecWholeFileSegment
{
    QString Start;
    QString End;
};
RecWholeFileSegment WholeFileSegment(qint64 sourceMilliseconds);
// Milliseconds as seconds with up to three decimals, without trailing zeros.
QString MillisecondsText(qint64 milliseconds);
// The folder with a trailing "/", created with its parents; the outcome is
// logged. Returned also when it could not be created.
QString PrepareOutputFolder(const QString &folderText, bool *created = nullptr);
// A field of a profile string as a choice index; throws EConvertError for a
// field that is not an integer.
int ProfileFieldToIndex(const QString &field);
// Removes what an encoder ended by force left under its hidden name beside
// the output; a kill cannot be caught, so the encoder cannot do it itself.
void RemovePartialOutput(const QString &outputPath, qint64 processId);

// Forms the conversion of one source file and takes on disk what it needs,
// in the order the program always has: segment, fragments, the output
// folder (created, and the outcome logged), base name, extension, then an
// output path that clashes with no file of the output folder, its name
// reserved against every other conversion (ReleaseOutputName gives it
// back), and the command line.
RecConversionJob ReserveConversion(const RecConversionChoices &choices, const QString &sourceFile,
                                   const QString &appFolder);
// The output's path before numbering: the folder, the base name and the
// output type's extension.
QString OutputPathOf(const QString &folder, const QString &baseName, int outputType);
// Joins the pieces of a formed conversion into the encoder command line, in
// the narrow-band form for ".amr" and the audio form for every other type.
QString JoinCommandLine(const RecConversionJob &job);
