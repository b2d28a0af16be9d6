// The catalogue and its choices, the source list with the media probe, and
// the encoder command line.
#include <condition_variable>
#include <mutex>

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AdvanceSystem.h"
#include "AppErrors.h"
#include "ConversionJob.h"
#include "FakePlatform.h"
#include "FuncObjects.h"
#include "SourceProbe.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_ConfigInfo.h"
#include "Unit_Convert.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"

namespace {

// Exercises the program's format catalogue, its encoder command line and its source-file list
// through the main and option windows that the WindowsTest fixture builds. Catalogue tests pick an
// output type and a quality as a user would, then read back the audio and video choices that the
// profile tables put into the option window. Command-line tests set a temporary output folder and
// add one listed row, then compare the line built for that source, or split it back into
// arguments. Source-list tests add real clips made on the fly, with the probe sometimes held
// through HeldProbe, and check rows, warnings, removal and the open-dialog filter.
class CatalogueTest : public WindowsTest {};

// Start-up state: AMR is the chosen type, so the profile box and the options button are disabled,
// and the option boxes hold the values checked below.
TEST_F(CatalogueTest, StartUpChoicesAreAmrAtNormalQuality)
{
    EXPECT_EQ(m_main->cbbOutputFiletype->currentText(), QStringLiteral("AMR Audio Files (*.amr)"));
    // Seven output types, matching the seven codecs and the seven profile lists checked in
    // EveryChoiceListEndsWithItsDefaultIndex.
    EXPECT_EQ(m_main->cbbOutputFiletype->count(), 7);
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Normal Quality"));
    EXPECT_FALSE(m_main->cbbProfile->isEnabled());
    EXPECT_FALSE(m_main->btnOptions->isEnabled());
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("128"));
    EXPECT_EQ(m_option->cbbAudioChannels->currentText(), QStringLiteral("1 channel, Mono"));
    EXPECT_EQ(m_option->cbbAudioSample->currentText(), QStringLiteral("22050"));
    EXPECT_EQ(m_option->cbbAudioVolumeGain->currentText(), QStringLiteral("200"));
    // The volume list offers 21 gains and starts on 200.
    EXPECT_EQ(m_option->cbbAudioVolumeGain->count(), 21);
    EXPECT_EQ(m_option->cbbVideoSize->currentText(), QStringLiteral("176x144"));
    EXPECT_EQ(m_option->cbbVideoBitrate->currentText(), QStringLiteral("128"));
    EXPECT_EQ(m_option->cbbFramerate->currentText(), QStringLiteral("15"));
    EXPECT_EQ(m_option->cbbAspectratio->currentText(), QStringLiteral("4:3"));
}

// One row of the profile table: the type and quality captions as shown to the user, then the
// bitrate, channel caption and sample rate that the pair is expected to produce in the option
// window.
struct ProfileCase { const char *type; const char *quality; const char *bitrate; const char *channels; const char *rate; };

// Runs the same selection check once for each ProfileCase listed in Profiles below.
class ProfileTableTest : public WindowsTest, public ::testing::WithParamInterface<ProfileCase> {};

// The type is chosen first because a non-AMR type is what enables the profile box; a quality
// picked while AMR is chosen would not be applied.
TEST_P(ProfileTableTest, ChoosingTypeAndQualitySetsTheAudioChoices)
{
    UserSelects(m_main->cbbOutputFiletype, QString::fromUtf8(GetParam().type));
    UserSelects(m_main->cbbProfile, QString::fromUtf8(GetParam().quality));
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QString::fromUtf8(GetParam().bitrate));
    EXPECT_EQ(m_option->cbbAudioChannels->currentText(), QString::fromUtf8(GetParam().channels));
    EXPECT_EQ(m_option->cbbAudioSample->currentText(), QString::fromUtf8(GetParam().rate));
}

// For example, MP3 at Superb Quality gives 224, stereo and 48000, while OGG and AC3 at Low Quality
// both give 48, mono and 22050.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTableTest, ::testing::Values(
    ProfileCase{"MP3 Files (*.mp3)", "Superb Quality", "224", "2 channels, Stereo", "48000"},
    ProfileCase{"OGG Audio Files (*.ogg)", "Low Quality", "48", "1 channel, Mono", "22050"},
    ProfileCase{"AAC Advanced Audio Coding (*.aac)", "Acceptable Quality", "80", "2 channels, Stereo", "32000"},
    ProfileCase{"WAV Audio Files", "Excellent Quality", "192", "2 channels, Stereo", "44100"},
    ProfileCase{"M4A MPEG Audio Files (*.m4a)", "Normal Quality", "128", "2 channels, Stereo", "44100"},
    ProfileCase{"AC3 Dolby Surround Audio Coding-3 (*.ac3)", "Low Quality", "48", "1 channel, Mono", "22050"}));

// Leaving AMR enables the profile and options; going back to AMR disables the profile again and
// puts mono back into the channel box.
TEST_F(CatalogueTest, NonAmrTypesEnableTheProfileAndOptions)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    EXPECT_TRUE(m_main->cbbProfile->isEnabled());
    EXPECT_TRUE(m_main->btnOptions->isEnabled());
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("AMR Audio Files (*.amr)"));
    EXPECT_FALSE(m_main->cbbProfile->isEnabled());
    EXPECT_EQ(m_option->cbbAudioChannels->currentText(), QStringLiteral("1 channel, Mono"));
}

// A type change reapplies only the audio bitrate, channels and sample rate; the volume gain and
// the video size set by hand are kept.
TEST_F(CatalogueTest, VolumeAndVideoChoicesSurviveAProfile)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    UserSelects(m_main->cbbProfile, QStringLiteral("Low Quality"));
    m_option->cbbAudioVolumeGain->setCurrentText(QStringLiteral("300"));
    m_option->cbbAudioBitrate->setCurrentText(QStringLiteral("224"));
    m_option->cbbVideoSize->setCurrentText(QStringLiteral("352x288"));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("OGG Audio Files (*.ogg)"));
    EXPECT_EQ(m_option->cbbAudioVolumeGain->currentText(), QStringLiteral("300"));
    // 48 is OGG's Low Quality bitrate, so the quality chosen under MP3 is carried over to the new
    // type and reapplied, overriding the 224 set by hand.
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("48"));
    EXPECT_EQ(m_option->cbbVideoSize->currentText(), QStringLiteral("352x288"));
}

// setCurrentIndex from code, unlike UserSelects, does not reach the change handler, so neither the
// enabled state nor the channels move.
TEST_F(CatalogueTest, SelectingFromCodeRaisesNoChangeHandler)
{
    // The type changes from code: no profile is applied, the profile box
    // stays as AMR left it.
    m_main->cbbOutputFiletype->setCurrentIndex(2);
    EXPECT_FALSE(m_main->cbbProfile->isEnabled());
    EXPECT_EQ(m_option->cbbAudioChannels->currentText(), QStringLiteral("1 channel, Mono"));
    // Refilling the profile box does not enable it either; enabling follows only the user's type
    // change.
    CustomProc->FillProfileCombo(m_main->cbbProfile);
    EXPECT_FALSE(m_main->cbbProfile->isEnabled());
}

// Each catalogue list stores its captions followed by the default index as text; for a list of
// three captions plus "1", the size is 4 and the index must be below 3 so it points at a caption,
// not at itself.
TEST(CatalogueLists, EveryChoiceListEndsWithItsDefaultIndex)
{
    const QList<QStringList> lists = {GetOutputTypeList(), GetQualityList(), GetAspectRatioList(), GetAudioBitrateList(),
                                      GetAudioChannelList(), GetFrameRateList(), GetAudioSampleList(),
                                      GetVideoBitrateList(), GetVideoSizeList(), GetVolumeList()};
    for (const QStringList &list : lists) {
        bool ok = false;
        const int index = list.last().toInt(&ok);
        ASSERT_TRUE(ok);
        EXPECT_LT(index, list.size() - 1) << list.join(QLatin1Char(',')).toStdString();
    }
    // The codec, format and per-type profile lists run in parallel, one entry per output type.
    EXPECT_EQ(GetCodecList().size(), 7);
    EXPECT_EQ(GetFormatList(), QStringList(7, QStringLiteral("none")));
    for (int type = 0; type < 7; ++type)
        EXPECT_EQ(GetProfileListOfType(type).size(), 5);
    // Profile entries are six fields joined by '|'; the fifth profile of AMR and of WAV differ
    // only in the last two fields.
    EXPECT_EQ(GetAMRProfileList()[4], QStringLiteral("none|none|none|8|0|0"));
    EXPECT_EQ(GetWAVProfileList()[4], QStringLiteral("none|none|none|8|1|3"));
}

// --- Encoder command line -------------------------------------------------------

class CommandLineTest : public WindowsTest
{
protected:
    // The base setup runs first so that m_main exists before the output folder box is filled.
    void SetUp() override
    {
        WindowsTest::SetUp();
        m_out = TempPath(QStringLiteral("sonabrix"));
        m_main->edtOutputFolder->setText(m_out);
        // The row runs from 10 s to 1:40, so its segment is 100 - 10 = 90 seconds, the -t value
        // the tests expect.
        AddRow(QStringLiteral("/clips/holiday.avi"), QStringLiteral("00:02:00"), QStringLiteral("00:00:10"),
               QStringLiteral("00:01:40"));
    }
    // Temporary output folder typed into the main window, without a trailing slash.
    QString m_out;
};

// MP3 gives the audio-only form: -vn and no video size or bitrate, -ss from the row's start and -t
// from its segment length.
TEST_F(CommandLineTest, Mp3AtNormalQualityGivesTheAudioForm)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/holiday.avi"));
    EXPECT_EQ(line, AppFolder() + QStringLiteral("evc.exe -y -i \"/clips/holiday.avi\" -acodec mp3 -vn -ab 128 -vol 200 "
                                                 "-ac 2 -ar 44100 -ss 00:00:10 -t 90 \"")
                        + m_out + QStringLiteral("/holiday.mp3\""));
    // Building the line also records the output folder with a slash added, the source and the
    // segment length, logs the folder once and creates it.
    EXPECT_EQ(CommonLib->OutputFolder, m_out + QLatin1Char('/'));
    EXPECT_EQ(CommonLib->SourceFile, QStringLiteral("/clips/holiday.avi"));
    EXPECT_EQ(CustomProc->SegmentLength, QStringLiteral("90"));
    EXPECT_EQ(LogMessages(), QStringList({QStringLiteral("Output directory ") + m_out + QLatin1Char('/')}));
    EXPECT_TRUE(QDir(m_out).exists());
}

// With AMR the sample rate in the line is 8000 even though the option box shows 22050, and the
// video size and bitrate fragments are included.
TEST_F(CommandLineTest, AmrAtStartUpGivesTheNarrowBandForm)
{
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/holiday.avi"));
    EXPECT_EQ(line, AppFolder() + QStringLiteral("evc.exe -y -i \"/clips/holiday.avi\" -acodec amr_nb -s 176x144 -b 128 "
                                                 "-ab 128 -vol 200 -ac 1 -ar 8000 -ss 00:00:10 -t 90 \"")
                        + m_out + QStringLiteral("/holiday.amr\""));
}

// A file with the same base name in any extension counts as a clash: holiday.wav forces holiday_1,
// and holiday_1.txt then forces holiday_2.
TEST_F(CommandLineTest, ClashingOutputsGetNumberedNames)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    QDir().mkpath(m_out);
    QFile(m_out + QStringLiteral("/holiday.wav")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(CustomProc->BuildCommandLine(QStringLiteral("/clips/holiday.avi")).endsWith(QStringLiteral("/holiday_1.mp3\"")));
    QFile(m_out + QStringLiteral("/holiday_1.txt")).open(QIODevice::WriteOnly);
    EXPECT_TRUE(CustomProc->BuildCommandLine(QStringLiteral("/clips/holiday.avi")).endsWith(QStringLiteral("/holiday_2.mp3\"")));
}

// With no selection the volume fragment is empty, leaving two blanks between -ab 64 and -ac, while
// bitrate, channels and rate fall back to 64, 2 and 44100 for WAV.
TEST_F(CommandLineTest, FragmentsFallBackWhenAChoiceHasNoSelection)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("WAV Audio Files"));
    m_option->cbbAudioVolumeGain->setCurrentIndex(-1);
    m_option->cbbAudioBitrate->setCurrentIndex(-1);
    m_option->cbbAudioChannels->setCurrentIndex(-1);
    m_option->cbbAudioSample->setCurrentIndex(-1);
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/holiday.avi"));
    EXPECT_TRUE(line.contains(QStringLiteral("-acodec pcm_s16le -vn -ab 64  -ac 2 -ar 44100 -ss")))
        << line.toStdString();
    // The video fragments have their own fallbacks for an empty choice: 320x240 and 512.
    EXPECT_EQ(VideoSizeFragment(QString()), QStringLiteral(" -s 320x240"));
    EXPECT_EQ(VideoBitrateFragment(QString()), QStringLiteral(" -b 512"));
}

// Only the first character of the caption is used, so "6 channels, surround" gives -ac 6; a count
// of ten or more would be cut to its first digit.
TEST_F(CommandLineTest, ChannelCaptionIsReducedToItsFirstCharacter)
{
    EXPECT_EQ(AudioChannelsFragment(QStringLiteral("6 channels, surround")), QStringLiteral(" -ac 6"));
    EXPECT_EQ(AudioChannelsFragment(m_option->cbbAudioChannels->itemText(0)), QStringLiteral(" -ac 1"));
}

// A source without an extension has an empty base name, so the output is named by the new
// extension alone.
TEST_F(CommandLineTest, ASourceWithoutExtensionIsNamedByTheExtensionAlone)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    AddRow(QStringLiteral("/clips/noext"), QStringLiteral("00:00:05"));
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/noext"));
    EXPECT_TRUE(line.endsWith(QStringLiteral(" \"") + m_out + QStringLiteral("/.mp3\""))) << line.toStdString();
    // A row added with only a duration starts at 00:00:00, so its segment is the whole 5 seconds.
    EXPECT_TRUE(line.contains(QStringLiteral("-ss 00:00:00 -t 5 "))) << line.toStdString();
}

// The row lookup ignores letter case; a source with no row yields 0 seconds, leaves out -ss and
// -t, and clears SegmentLength.
TEST_F(CommandLineTest, ARowLookupIgnoresLetterCaseAndAMissingRowConvertsTheWholeFile)
{
    EXPECT_EQ(CustomProc->GetSegmentStart(QStringLiteral("/CLIPS/HOLIDAY.AVI")), QStringLiteral("00:00:10"));
    EXPECT_EQ(CustomProc->SegmentSecondsOf(QStringLiteral("/clips/holiday.avi")), 90);
    EXPECT_EQ(CustomProc->SegmentSecondsOf(QStringLiteral("/clips/other.avi")), 0);
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/other.avi"));
    EXPECT_FALSE(line.contains(QStringLiteral("-ss"))) << line.toStdString();
    EXPECT_TRUE(CustomProc->SegmentLength.isEmpty());
}

// A folder already ending in '/' gets no second slash; a folder that cannot be created is still
// returned with the slash, and the failure is logged.
TEST_F(CommandLineTest, OutputFolderEndingInASlashIsUsedAsItIs)
{
    m_main->edtOutputFolder->setText(m_out + QLatin1Char('/'));
    EXPECT_EQ(CustomProc->PrepareOutputFolder(), m_out + QLatin1Char('/'));
    m_main->edtOutputFolder->setText(QStringLiteral("/proc/cannot/create"));
    EXPECT_EQ(CustomProc->PrepareOutputFolder(), QStringLiteral("/proc/cannot/create/"));
    EXPECT_EQ(LogMessages().last(), QStringLiteral("Output directory error. ->/proc/cannot/create/"));
}

// Each name holds something the splitter must undo: blanks, quotes, runs of backslashes, a leading
// dash, non-ASCII text, or a backslash before a quote.
TEST_F(CommandLineTest, AwkwardSourceNamesSurviveTheRunnersSplitting)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("OGG Audio Files (*.ogg)"));
    const QStringList names = {QStringLiteral("/clips/with blanks.avi"), QStringLiteral("/clips/say \"hi\".avi"),
                               QStringLiteral("/clips/back\\slash\\\\.avi"), QStringLiteral("/clips/-dash.avi"),
                               QStringLiteral("/clips/Übergröße 音楽.avi"), QStringLiteral("/clips/end\\\".avi")};
    for (const QString &name : names) {
        AddRow(name, QStringLiteral("00:00:05"));
        const QStringList args = SplitCommandLine(CustomProc->BuildCommandLine(name));
        // Argument 3 is the source: the program, -y and -i come before it.
        ASSERT_GE(args.size(), 4);
        EXPECT_EQ(args[0], AppFolder() + QStringLiteral("evc.exe"));
        EXPECT_EQ(args[3], name);
        EXPECT_EQ(args.last(), CommonLib->OutputPath);
        // The output keeps the source's complete base name, so the name's odd characters must also
        // pass into the output path unchanged.
        EXPECT_EQ(QFileInfo(args.last()).completeBaseName(), QFileInfo(name).completeBaseName());
    }
}

// The program's path comes back from the command line exactly as it was,
// whatever its folder holds, and never as a shorter path that happens to
// name another program.
TEST(CommandLineSplitting, TheProgramPathComesBackExactly)
{
    // An executable named "my" in the temporary folder makes "<dir>/my" a real program, the prefix
    // a split at the blank in "my prog" would leave.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), dir.filePath(QStringLiteral("my"))));
    // Folder names with doubled blanks, a tab, quotes, backslashes before a quote, a leading blank
    // and raw UTF-8 bytes, plus a plain one for contrast.
    for (const char *folder : {"my prog", "a  b", "a\tb", "say \"hi\"", "Gr\xC3\xBC\xC3\x9F" "e",
                               "back\\slash \\\" x", " lead", "plain"}) {
        const QString programFolder = dir.filePath(QString::fromUtf8(folder));
        ASSERT_TRUE(QDir().mkpath(programFolder));
        const QString program = programFolder + QStringLiteral("/evc.exe");
        // The later arguments check quoting too: "a  b" keeps both blanks and x\"y comes back as
        // x"y.
        const QStringList args =
            SplitCommandLine(CommandLineProgram(program) + QStringLiteral(" -y -i \"a  b\" \"x\\\"y\""));
        EXPECT_EQ(args, QStringList({program, QStringLiteral("-y"), QStringLiteral("-i"), QStringLiteral("a  b"),
                                     QStringLiteral("x\"y")}))
            << folder;
    }
    // A path without blanks or quotes stands in the line as it is.
    EXPECT_EQ(CommandLineProgram(QStringLiteral("/opt/prog/evc.exe")), QStringLiteral("/opt/prog/evc.exe"));
    // A blank in the path makes CommandLineProgram wrap the whole path in quotes.
    EXPECT_EQ(CommandLineProgram(QStringLiteral("/opt/my prog/evc.exe")), QStringLiteral("\"/opt/my prog/evc.exe\""));
}

// --- Source file list ----------------------------------------------------------

class SourceListTest : public WindowsTest
{
protected:
    // The tree widget that holds one row per source file.
    QTreeWidget *List() const { return m_main->dxTreeSourceFileInfo; }
    // Copies a made clip to a temporary file under the given name, so each test controls the name
    // and extension the list sees.
    QString Copy(const QString &clip, const QString &name) const
    {
        const QString path = TempPath(name);
        QFile::copy(clip, path);
        return path;
    }
};

// The seven cells are the check state, name, size text, duration, start, end and cut length; a new
// row starts at zero and ends at the probed duration.
TEST_F(SourceListTest, ANewRowHoldsItsSevenCells)
{
    const QString path = Copy(MakeClip({QStringLiteral("five.mp4"), 5.0}), QStringLiteral("clip.mp4"));
    CommonLib->AddSourceFiles(List(), {path});
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    const RecSourceFile row = RecSourceFile::FromRow(List()->topLevelItem(0));
    EXPECT_EQ(row.CheckStatus, QStringLiteral("True"));
    EXPECT_EQ(row.FileName, path);
    EXPECT_EQ(row.FileSize, TCommonLib::FileSizeToText(QFileInfo(path).size()));
    EXPECT_EQ(row.Duration, QStringLiteral("00:00:05"));
    EXPECT_EQ(row.StartTime, QStringLiteral("00:00:00"));
    EXPECT_EQ(row.EndTime, QStringLiteral("00:00:05"));
    EXPECT_EQ(row.CutTime, QStringLiteral("00:00:05"));
    EXPECT_EQ(CustomProc->SegmentSecondsOf(path), 5);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// The repeated path and the second AddSourceFiles call add nothing, and .mxf and .txt are skipped
// without a message, leaving clip.avi and LOUD.AVI as the two rows.
TEST_F(SourceListTest, DuplicatesAndUnsupportedExtensionsAreSkippedSilently)
{
    const QString clip = MakeClip({QStringLiteral("two.avi"), 2.0});
    const QString path = Copy(clip, QStringLiteral("clip.avi"));
    const QString upper = Copy(clip, QStringLiteral("LOUD.AVI"));
    const QString mxf = Copy(clip, QStringLiteral("other.mxf"));
    const QString text = Copy(clip, QStringLiteral("other.txt"));
    CommonLib->AddSourceFiles(List(), {path, path, upper, mxf, text});
    CommonLib->AddSourceFiles(List(), {path});
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    // The same file named with other letter case is another row.
    CommonLib->AddSourceFiles(List(), {TempPath(QStringLiteral("CLIP.avi"))});
    // A path that does not exist adds no row and raises exactly one warning with the application's
    // caption.
    EXPECT_EQ(List()->topLevelItemCount(), 2);  // no such file: a warning, no row
    EXPECT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty() || FakePlatform().Messages[0].Caption == QStringLiteral("Sonabrix"));
}

// The containers and sound files accepted beyond the classic video types,
// each with the codecs such a file usually carries.
struct ExtensionCase { const char *extension; bool video; QStringList codecs; };

// Adds one file per ExtensionCase and expects it to be listed with its duration and no warning.
class AddedExtensionTest : public SourceListTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(AddedExtensionTest, IsAcceptedByTheList)
{
    const ExtensionCase &clip = GetParam();
    const QString name = QStringLiteral("accepted.") + QString::fromUtf8(clip.extension);
    // AMR sources are made at 8000 Hz mono; every other clip is made at 44100 Hz stereo.
    const bool narrowBand = name.endsWith(QLatin1String(".amr"));
    // The fixture asks for a 2-second clip with sound, with video only where the case says so,
    // passing the case's encoder arguments to the clip maker.
    const ClipSpec fixture(name, 2.0, true, clip.video, 0.125, narrowBand ? 8000 : 44100, narrowBand ? 1 : 2, clip.codecs);
    // Upper case on purpose: the extension is compared in lower case.
    const QString path = Copy(MakeClip(fixture), name.toUpper());
    CommonLib->AddSourceFiles(List(), {path});
    ASSERT_EQ(List()->topLevelItemCount(), 1) << name.toStdString();
    // The duration cell shows the probed length in whole seconds.
    EXPECT_EQ(List()->topLevelItem(0)->text(colDuration), QStringLiteral("00:00:02"));
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    // The extension must also appear, with its dot, among SupportedExtensions, the list the dialog
    // filter is built from.
    EXPECT_TRUE(SupportedExtensions().contains(QLatin1Char('.') + QString::fromUtf8(clip.extension)));
}

// Codec arguments shared by the webm case; Mpeg2Ac3 below also sets 25 frames per second for the
// ts case.
const QStringList Vp8Opus = {QStringLiteral("-c:v"), QStringLiteral("libvpx"), QStringLiteral("-c:a"),
                             QStringLiteral("libopus")};
const QStringList Mpeg2Ac3 = {QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-r"),
                              QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("ac3")};

// Cases with an empty codec list leave the clip maker to pick codecs for that container.
INSTANTIATE_TEST_SUITE_P(Extensions, AddedExtensionTest, ::testing::Values(
    ExtensionCase{"mkv", true, {QStringLiteral("-c:a"), QStringLiteral("libopus")}},
    ExtensionCase{"webm", true, Vp8Opus},
    ExtensionCase{"ts", true, Mpeg2Ac3},
    ExtensionCase{"m2ts", true, {}},
    ExtensionCase{"mts", true, {}},
    ExtensionCase{"ogv", true, {QStringLiteral("-c:v"), QStringLiteral("libtheora"), QStringLiteral("-c:a"),
                                QStringLiteral("libvorbis")}},
    ExtensionCase{"mp3", false, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}},
    ExtensionCase{"wav", false, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
    ExtensionCase{"flac", false, {QStringLiteral("-c:a"), QStringLiteral("flac")}},
    ExtensionCase{"ogg", false, {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
    ExtensionCase{"opus", false, {QStringLiteral("-c:a"), QStringLiteral("libopus")}},
    ExtensionCase{"m4a", false, {}},
    ExtensionCase{"aac", false, {}},
    ExtensionCase{"wma", false, {QStringLiteral("-c:a"), QStringLiteral("wmav2")}},
    ExtensionCase{"ac3", false, {QStringLiteral("-c:a"), QStringLiteral("ac3")}},
    ExtensionCase{"amr", false, {QStringLiteral("-c:a"), QStringLiteral("libopencore_amrnb"), QStringLiteral("-b:a"),
                                 QStringLiteral("12.2k")}},
    ExtensionCase{"oga", false, {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-f"),
                                 QStringLiteral("ogg")}},
    ExtensionCase{"mka", false, {}},
    ExtensionCase{"m4b", false, {QStringLiteral("-f"), QStringLiteral("ipod")}},
    ExtensionCase{"aif", false, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}},
    ExtensionCase{"aiff", false, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}}),
    [](const ::testing::TestParamInfo<ExtensionCase> &info) { return std::string(info.param.extension); });

// A link under a name differing only in letter case becomes a second row, so duplicates are found
// by the path text, not by the file behind it.
TEST_F(SourceListTest, SameFileInOtherLetterCaseAddsASecondRow)
{
    const QString path = Copy(MakeClip({QStringLiteral("two.avi"), 2.0}), QStringLiteral("clip.avi"));
    const QString other = TempPath(QStringLiteral("Clip.avi"));
    QFile::link(path, other);
    CommonLib->AddSourceFiles(List(), {path, other});
    EXPECT_EQ(List()->topLevelItemCount(), 2);
}

// Unreadable files are collected into one warning, while readable ones in the same call are still
// listed.
TEST_F(SourceListTest, UnreadableFilesAreNamedWithReasonsInOneMessageAndGoodOnesAreAdded)
{
    const QString good = Copy(MakeClip({QStringLiteral("two.avi"), 2.0}), QStringLiteral("good.avi"));
    QStringList paths;
    for (const QString &name : {QStringLiteral("text.avi"), QStringLiteral("empty.mp4"), QStringLiteral("short.mp4")}) {
        QFile file(TempPath(name));
        file.open(QIODevice::WriteOnly);
        if (name == QLatin1String("text.avi"))
            file.write("not a video at all");
        paths << file.fileName();
    }
    // A file shorter than a second is no reading error: it joins the list.
    QFile::remove(paths[2]);
    // The empty short.mp4 is replaced by a 0.8-second clip, so only text.avi and empty.mp4 stay
    // unreadable.
    QFile::copy(MakeClip({QStringLiteral("short08.mp4"), 0.8}), paths[2]);
    // After the insert the order is text.avi, good.avi, empty.mp4, short.mp4, so paths[0] and
    // paths[2] are the two unreadable files.
    paths.insert(1, good);
    CommonLib->AddSourceFiles(List(), paths);
    // The two rows are good.avi and the short clip.
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    const auto &message = FakePlatform().Messages[0];
    // The message opens with a fixed line, then gives one "path: reason" line per unreadable file
    // in the order they were given.
    EXPECT_EQ(message.Text, QStringLiteral("Files reading error! Please check your files.\n") + paths[0]
                                + QStringLiteral(": cannot be opened as a media file\n") + paths[2]
                                + QStringLiteral(": cannot be opened as a media file"));
    EXPECT_EQ(message.Kind, TPlatformLayer::MessageKind::Warning);
    EXPECT_EQ(message.Caption, QStringLiteral("Sonabrix"));
}

// Durations are cut, not rounded: 2.9 s gives 2 and 0.8 s gives 0; a missing file and a folder
// both give 0.
TEST_F(SourceListTest, DurationsAreTruncatedToWholeSeconds)
{
    EXPECT_EQ(TCommonLib::ProbeDurationSeconds(MakeClip({QStringLiteral("long29.mp4"), 2.9})), 2);
    EXPECT_EQ(TCommonLib::ProbeDurationSeconds(MakeClip({QStringLiteral("short08.mp4"), 0.8})), 0);
    EXPECT_EQ(TCommonLib::ProbeDurationSeconds(MakeClip({QStringLiteral("source.vob"), 4.0})), 4);
    EXPECT_EQ(TCommonLib::ProbeDurationSeconds(TempPath(QStringLiteral("missing.avi"))), 0);
    EXPECT_EQ(TCommonLib::ProbeDurationSeconds(m_work.path()), 0);
}

// A header that states far more than the file could hold (an AIFF whose
// frame count says 2^31 frames, 268,435 s at 8 kHz, for 1.5 s of sound):
// the row shows the length of the sound, which is what converts.
struct HeaderCase { const char *Name; bool Damaged; };

// Runs the AIFF case twice: once as written and once with the frame count overwritten.
class DamagedHeaderTest : public SourceListTest, public ::testing::WithParamInterface<HeaderCase> {};

// Either way the row must show the length of the sound actually present.
TEST_P(DamagedHeaderTest, TheRowShowsTheLengthOfTheSound)
{
    const QString path = TempPath(QStringLiteral("clip.aiff"));
    // ffmpeg writes a 1.5-second 440 Hz tone, mono at 8000 Hz, as the AIFF under test.
    ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                     QStringLiteral("sine=frequency=440:duration=1.5"), QStringLiteral("-ar"),
                                                     QStringLiteral("8000"), QStringLiteral("-ac"), QStringLiteral("1"), path}),
              0);
    if (GetParam().Damaged) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The offset of the first "COMM" chunk id; it must lie after the file's own header.
        const qint64 common = file.readAll().indexOf("COMM");
        ASSERT_GT(common, 0);
        // After the chunk's size and the channel count: the frame count.
        file.seek(common + 10);
        file.write(QByteArray("\x7f\xff\xff\xff", 4));
    }
    CommonLib->AddSourceFiles(List(), {path});
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    const RecSourceFile row = RecSourceFile::FromRow(List()->topLevelItem(0));
    // 1.5 s is shown as 00:00:01, matching ProbeDurationSeconds' truncation.
    EXPECT_EQ(row.Duration, QStringLiteral("00:00:01"));
    EXPECT_EQ(row.EndTime, QStringLiteral("00:00:01"));
    // The duration cell's user data keeps milliseconds, here about 1500 within 5 ms, for both the
    // whole and the damaged header.
    EXPECT_NEAR(List()->topLevelItem(0)->data(colDuration, Qt::UserRole).toLongLong(), 1500, 5);
}

INSTANTIATE_TEST_SUITE_P(Headers, DamagedHeaderTest,
                         ::testing::Values(HeaderCase{"Whole", false}, HeaderCase{"AbsurdLength", true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A missing file throws EFileError; a file held open for writing still reports its size.
TEST_F(SourceListTest, SourceFileSizeFailsWithAFileError)
{
    EXPECT_THROW(TCommonLib::SourceFileSize(TempPath(QStringLiteral("missing.avi"))), EFileError);
    const QString path = Copy(MakeClip({QStringLiteral("two.avi"), 2.0}), QStringLiteral("open.avi"));
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    EXPECT_EQ(TCommonLib::SourceFileSize(path), QFileInfo(path).size());
}

// Removal takes the selected rows, and setCurrentItem also selects the row it focuses.
TEST_F(SourceListTest, RemovingMovesTheFocusToTheRowAbove)
{
    for (int i = 0; i < 5; ++i)
        AddRow(QStringLiteral("/f%1.avi").arg(i), QStringLiteral("00:00:05"));
    CommonLib->RemoveSelectedRows(List());
    // With no selection and no current row nothing is removed.
    EXPECT_EQ(List()->topLevelItemCount(), 5);  // nothing selected

    List()->setCurrentItem(List()->topLevelItem(3));
    List()->topLevelItem(1)->setSelected(true);
    // Row 3 is selected by becoming current and row 1 by hand, so both go; focus moves to f2, the
    // row that was directly above row 3, which is also selected.
    CommonLib->RemoveSelectedRows(List());
    ASSERT_EQ(List()->topLevelItemCount(), 3);  // rows 1 and 3 gone
    EXPECT_EQ(List()->currentItem()->text(colFileName), QStringLiteral("/f2.avi"));
    EXPECT_TRUE(List()->currentItem()->isSelected());

    List()->clearSelection();
    List()->setCurrentItem(List()->topLevelItem(0));
    // Row 0 is removed through becoming current; with no row above it the list is left without a
    // current row.
    CommonLib->RemoveSelectedRows(List());
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    EXPECT_EQ(List()->currentItem(), nullptr);
    // Updates are turned on again after the removal.
    EXPECT_TRUE(List()->updatesEnabled());
}

// The row above the current one is itself removed here, so the focus is not passed further up and
// no row is current.
TEST_F(SourceListTest, RemovingTheRowAboveTooLeavesNoFocus)
{
    for (int i = 0; i < 3; ++i)
        AddRow(QStringLiteral("/f%1.avi").arg(i), QStringLiteral("00:00:05"));
    List()->setCurrentItem(List()->topLevelItem(2));
    List()->topLevelItem(1)->setSelected(true);
    CommonLib->RemoveSelectedRows(List());
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(List()->currentItem(), nullptr);
}

// ClearRows reports success, empties the list and leaves updates on.
TEST_F(SourceListTest, ClearRowsEmptiesTheList)
{
    AddRow(QStringLiteral("/a.avi"), QStringLiteral("00:00:05"));
    EXPECT_TRUE(CommonLib->ClearRows(List()));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_TRUE(List()->updatesEnabled());
}

// With no queued answer the dialog returns nothing; it is still opened in the given folder with
// the source filter.
TEST_F(SourceListTest, ChooseSourceFilesUsesTheDialogAndDropsDuplicates)
{
    TOpenDialog &dialog = m_main->dlgOpenSourceFile;
    EXPECT_TRUE(CommonLib->ChooseSourceFiles(dialog, true, QStringLiteral("/start/")).isEmpty());
    EXPECT_EQ(FakePlatform().OpenDialogFolders, QStringList({QStringLiteral("/start/")}));
    EXPECT_EQ(FakePlatform().OpenDialogFilters.first(), SourceFileDialogFilter());
    EXPECT_TRUE(FakePlatform().OpenDialogFilters.first().startsWith(
        QStringLiteral("Supported Files|*.3gp;*.mp4;*.m4v;*.mpeg;*.3g2;*.mpg;*.avi;*.asf;*.mov;*.wmv;*.flv;*.swf;*.rm;*.rmvb;*.vob;")));

    // One queued dialog answer: /a.avi twice, with /A.avi as a third name.
    FakePlatform().OpenFileAnswers.push_back({QStringLiteral("/a.avi"), QStringLiteral("/b.avi"), QStringLiteral("/a.avi"),
                                              QStringLiteral("/A.avi")});
    // Exact duplicates are dropped keeping first order; /A.avi differs in case and stays.
    EXPECT_EQ(CommonLib->ChooseSourceFiles(dialog, true, QStringLiteral("/start/")),
              QStringList({QStringLiteral("/a.avi"), QStringLiteral("/b.avi"), QStringLiteral("/A.avi")}));
    // The dialog's FileName holds the first chosen path.
    EXPECT_EQ(dialog.FileName, QStringLiteral("/a.avi"));
    EXPECT_TRUE(TCommonLib::RemoveDuplicatePaths({}).isEmpty());
}

// The '|'-separated label/pattern filter becomes Qt's form, each label followed by its patterns in
// parentheses with ';' replaced by blanks, entries joined by ";;".
TEST(DialogFilter, BecomesQtsFilterKeepingEachLabel)
{
    const QString qt = DialogFilterToQt(SourceFileDialogFilter());
    const QStringList entries = qt.split(QStringLiteral(";;"));
    ASSERT_EQ(entries.size(), 15);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("Supported Files (*.3gp *.mp4")));
    // A label that already holds parentheses keeps them, and the pattern list is added after it.
    EXPECT_EQ(entries[5], QStringLiteral("FLV ,SWF Flash Video (*.flv,swf) (*.flv *.swf)"));
}

// The classic entries must remain unchanged within the filter, and every supported extension must
// be offered.
TEST(DialogFilter, KeepsTheClassicEntriesAndOffersEveryAcceptedExtension)
{
    const QString classic = QStringLiteral(
        "|3GP, 3G2 Files (*.3gp,*.3g2)|*.3gp|AVI Files (*.avi)|*.avi|ASF Files (*.asf)|*.asf|MOV Files (*.mov)|*.mov"
        "|FLV ,SWF Flash Video (*.flv,swf)|*.flv;*.swf|MP4 File (*.mp4,*.m4v)|*.mp4;*.m4v"
        "|MPEG Files (*.mpeg,*.mpg)|*.mpeg;*.mpg|RM, RMVB (*.rm,*.rmvb)|*.rm;*.rmvb"
        "|VOB Video Files (*.vob)|*.vob|WMV Video Files (*.wmv)|*.wmv|");
    const QString filter = SourceFileDialogFilter();
    EXPECT_TRUE(filter.startsWith(QStringLiteral(
        "Supported Files|*.3gp;*.mp4;*.m4v;*.mpeg;*.3g2;*.mpg;*.avi;*.asf;*.mov;*.wmv;*.flv;*.swf;*.rm;*.rmvb;*.vob;")));
    EXPECT_TRUE(filter.contains(classic));

    // Split on '|', the filter is label/pattern pairs, so the part count is even; parts[1] holds
    // the "Supported Files" patterns.
    const QStringList parts = filter.split(QLatin1Char('|'));
    ASSERT_EQ(parts.size() % 2, 0);
    const QStringList supported = parts[1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList inEntries;
    // Odd indices from 3 are the pattern parts of the other entries.
    for (int i = 3; i < parts.size(); i += 2)
        inEntries << parts[i].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &extension : SupportedExtensions()) {
        const QString pattern = QLatin1Char('*') + extension;
        EXPECT_EQ(supported.count(pattern), 1) << extension.toStdString();
        // The classic entries leave out *.3g2; every added type has an entry of its own.
        if (extension != QLatin1String(".3g2")) {
            EXPECT_EQ(inEntries.count(pattern), 1) << extension.toStdString();
        }
    }
    // No extension appears in the supported patterns without being in SupportedExtensions.
    EXPECT_EQ(supported.size(), SupportedExtensions().size());
}

// Kinds 0 to 3 are shown and answered true; 4 and -1 return false and show nothing, so only four
// messages are recorded.
TEST_F(SourceListTest, MessageBoxKindsAndCaption)
{
    for (int kind = 0; kind <= 3; ++kind)
        EXPECT_TRUE(CommonLib->ShowMessageBox(QStringLiteral("text"), kind));
    EXPECT_FALSE(CommonLib->ShowMessageBox(QStringLiteral("text"), 4));
    EXPECT_FALSE(CommonLib->ShowMessageBox(QStringLiteral("text"), -1));
    ASSERT_EQ(FakePlatform().Messages.size(), 4);
    // Kind 2 is a question.
    EXPECT_EQ(FakePlatform().Messages[2].Kind, TPlatformLayer::MessageKind::Question);
    EXPECT_EQ(FakePlatform().Messages[3].Caption, QStringLiteral("Sonabrix"));
}

} // namespace

// Holds the workers that read added files from the given file on, until
// released; a stopped adding must not wait for them.
class HeldProbe final
{
public:
    // Installs a StartingFile hook, called with each file's index before it is read: indexes below
    // from pass at once, every later one waits on the condition variable until Release.
    explicit HeldProbe(int from)
    {
        TSourceProbe::StartingFile = [this, from](int index) {
            if (index < from)
                return;
            std::unique_lock<std::mutex> locked(m_lock);
            m_released.wait(locked, [this] { return m_open; });
        };
    }
    // Releases before clearing the hook, so no worker stays blocked on this object after it is
    // gone.
    ~HeldProbe()
    {
        Release();
        TSourceProbe::StartingFile = nullptr;
    }
    // Sets the flag under the lock, then wakes every waiting worker; later calls of the hook then
    // return at once.
    void Release()
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        m_open = true;
        m_released.notify_all();
    }

private:
    // Guards m_open between the test thread and the reading workers.
    std::mutex m_lock;
    std::condition_variable m_released;
    // Becomes true once, and stays true.
    bool m_open = false;
};

// Many files are read in the background: the window's events go on while
// they are, a count shows how far the adding is, and Stop or closing the
// window keeps what was read, in order.
class AddingStopTest : public SourceListTest, public ::testing::WithParamInterface<bool> {};

// Files 0 to 49 are read, file 50 onward block in HeldProbe, and a timer acting as the user stops
// the adding once the count reads 50 of 200.
TEST_P(AddingStopTest, KeepsWhatWasReadAndAnswersMeanwhile)
{
    const bool byClosing = GetParam();
    const QString clip = MakeClip({QStringLiteral("two.avi"), 2.0});
    QStringList paths;
    // Two hundred copies of one 2-second clip, zero-padded so every name differs.
    for (int i = 0; i < 200; ++i)
        paths << Copy(clip, QStringLiteral("many%1.avi").arg(i, 3, 10, QLatin1Char('0')));
    HeldProbe held(50);
    QTimer watch;
    bool stopped = false;
    // A fault must not hold the test for good.
    const QDeadlineTimer bound(60000);
    // This handler runs only while the window's events go on during AddSourceFiles, which is what
    // shows the window stays responsive.
    QObject::connect(&watch, &QTimer::timeout, m_main.get(), [&] {
        if (!stopped && bound.hasExpired()) {
            ADD_FAILURE() << "the count never showed 50 of 200";
            // Releasing the workers lets AddSourceFiles return, so the failure is reported instead
            // of the test hanging.
            held.Release();
        }
        auto *count = m_main->findChild<QLabel *>(QStringLiteral("lblAddingCount"));
        auto *stop = m_main->findChild<QPushButton *>(QStringLiteral("btnStopAdding"));
        // Both controls are looked up each tick because they exist only while files are being
        // added.
        if (stopped || !count || !stop || count->text() != QStringLiteral("Adding files: 50 of 200"))
            return;
        stopped = true;
        EXPECT_TRUE(stop->isVisible());
        if (byClosing)
            m_main->close();
        else
            stop->click();
        // Released only after Stop or close, so the held workers can return but their files must
        // not be listed.
        held.Release();
    });
    watch.start(10);
    CommonLib->AddSourceFiles(List(), paths);
    watch.stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(CommonLib->AddingFiles());
    // Exactly the 50 files read before the stop are kept, in the order given.
    ASSERT_EQ(List()->topLevelItemCount(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(List()->topLevelItem(i)->text(colFileName), paths[i]);
    // The stop button is removed once the adding ends.
    EXPECT_EQ(m_main->findChild<QPushButton *>(QStringLiteral("btnStopAdding")), nullptr);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());

    // The next adding is not stopped, and takes only the files not listed.
    CommonLib->AddSourceFiles(List(), paths);
    ASSERT_EQ(List()->topLevelItemCount(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(List()->topLevelItem(i)->text(colFileName), paths[i]);
}

// Runs the stop test once with the stop button and once by closing the window.
INSTANTIATE_TEST_SUITE_P(StopOrClose, AddingStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "ByClosingTheWindow" : "ByStop");
                         });

// Selects the 150 even rows of 300 and focuses row 102 without changing the selection.
TEST_F(SourceListTest, RemovingManyRowsIsOneChangeOfTheList)
{
    for (int i = 0; i < 300; ++i)
        AddRow(QStringLiteral("/m/%1.mp4").arg(i), QStringLiteral("00:01:00"));
    for (int i = 0; i < 300; i += 2)
        List()->topLevelItem(i)->setSelected(true);
    List()->setCurrentItem(List()->topLevelItem(102), 0, QItemSelectionModel::NoUpdate);
    int removals = 0;
    // Counts model removal signals; one removal of 150 scattered rows must be a single change.
    QObject::connect(List()->model(), &QAbstractItemModel::rowsRemoved, [&removals] { ++removals; });
    // Removal goes through the main window's button handler, as a click would.
    m_main->btnRemoveFileClick();
    EXPECT_EQ(removals, 1);
    ASSERT_EQ(List()->topLevelItemCount(), 150);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(List()->topLevelItem(i)->text(colFileName), QStringLiteral("/m/%1.mp4").arg(2 * i + 1));
    // The row above the focused one, kept, becomes the focused and selected one.
    ASSERT_NE(List()->currentItem(), nullptr);
    // 102 was focused and removed; 101, directly above it, was kept and takes the focus.
    EXPECT_EQ(List()->currentItem()->text(colFileName), QStringLiteral("/m/101.mp4"));
    EXPECT_EQ(List()->selectedItems().size(), 1);
}
