// The engine on its own: forming a conversion from a plain record of
// choices, with no window in the program.
#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AdvanceSystem.h"
#include "AppErrors.h"
#include "ConversionJob.h"
#include "ConversionQueue.h"
#include "TestEnvironment.h"
#include "FileOutcome.h"
#include "PartialOutput.h"
#include "ProfileStore.h"
#include "ProgressLine.h"
#include "ProgressReport.h"
#include "FuncObjects.h"
#include "IniFiles32.h"
#include "UserSettings.h"

namespace {

// Fixture for the engine tests; every output lands in Out(), a folder inside the fixture's work
// folder m_work, and the program folder comes from AppFolder().
class EngineTest : public ProgramFolderTest
{
protected:
    QString Out() const { return m_work.filePath(QStringLiteral("sonabrix")); }

    // The row of the program's worked examples: holiday.avi from 00:00:10 to 00:01:40.
    RecConversionChoices WorkedExample(int outputType) const
    {
        // Starting from StartUpChoices means every field not set below keeps a fresh window's
        // value, such as VideoSize 176x144 and Volume 200.
        RecConversionChoices choices = StartUpChoices();
        choices.OutputType = outputType;
        // OutputType must be set before this call, because the bitrate, channels and sample rate
        // it sets depend on the output type as well as on Quality (see the QualityProfile table).
        ApplyQualityProfile(choices);
        choices.OutputFolder = Out();
        // A marked segment from 00:00:10 to 00:01:40 is 100 - 10 = 90 seconds, which becomes "-ss
        // 00:00:10 -t 90" and SegmentLength "90".
        choices.HasSegment = true;
        choices.SegmentStart = QStringLiteral("00:00:10");
        choices.SegmentEnd = QStringLiteral("00:01:40");
        return choices;
    }
};

// One worked row: the output type number, the exact options expected between the quoted input and
// the quoted output, and the expected output file name.
struct WorkedCase { int outputType; const char *options; const char *output; };
class WorkedExampleTest : public EngineTest, public ::testing::WithParamInterface<WorkedCase> {};

TEST_P(WorkedExampleTest, GivesTheProgramsCommandLine)
{
    const WorkedCase &c = GetParam();
    // ReserveConversion forms the whole job from the choices, the source path and the program
    // folder, and also reserves the output name. Its results are checked field by field below.
    const RecConversionJob job = ReserveConversion(WorkedExample(c.outputType), QStringLiteral("/clips/holiday.avi"), AppFolder());
    // The command is the program folder plus the encoder name, then -y, the quoted source, the
    // row's options and the quoted output path. Both paths are quoted, so names with spaces stay
    // single arguments.
    EXPECT_EQ(job.CommandLine, AppFolder() + QStringLiteral("evc.exe -y -i \"/clips/holiday.avi\" ")
                                   + QLatin1String(c.options) + QStringLiteral(" \"") + Out() + QLatin1Char('/')
                                   + QLatin1String(c.output) + QLatin1Char('"'));
    // The length is given as whole seconds in text: 100 - 10 = 90.
    EXPECT_EQ(job.SegmentLength, QStringLiteral("90"));
    EXPECT_EQ(job.OutputFolder, Out() + QLatin1Char('/'));
    EXPECT_TRUE(QDir(Out()).exists());
}

// Type 2 at start-up quality 2 gives "-ab 128 -ac 2 -ar 44100" with video dropped by -vn. Type 0
// keeps the 176x144 size and passes "-ac 1 -ar 8000". The options are not the raw choices for
// every type.
INSTANTIATE_TEST_SUITE_P(Examples, WorkedExampleTest, ::testing::Values(
    WorkedCase{2, "-acodec mp3 -vn -ab 128 -vol 200 -ac 2 -ar 44100 -ss 00:00:10 -t 90", "holiday.mp3"},
    WorkedCase{0, "-acodec amr_nb -s 176x144 -b 128 -ab 128 -vol 200 -ac 1 -ar 8000 -ss 00:00:10 -t 90", "holiday.amr"}));

// Clashes are decided by base name, whatever the extension. holiday.wav takes "holiday" and
// holiday_1.txt takes "holiday_1", so the MP3 becomes holiday_2.mp3 even though no .mp3 file
// exists yet.
TEST_F(EngineTest, ClashingNamesAreNumberedByBaseName)
{
    QDir().mkpath(Out());
    // Opening a QFile for writing creates an empty file; the temporary QFile closes it at the end
    // of the statement.
    QFile(Out() + QStringLiteral("/holiday.wav")).open(QIODevice::WriteOnly);
    QFile(Out() + QStringLiteral("/holiday_1.txt")).open(QIODevice::WriteOnly);
    const RecConversionJob job = ReserveConversion(WorkedExample(2), QStringLiteral("/clips/holiday.avi"), AppFolder());
    EXPECT_EQ(job.OutputPath, Out() + QStringLiteral("/holiday_2.mp3"));
}

TEST_F(EngineTest, NoSegmentConvertsTheWholeFileAndEmptyChoicesFallBack)
{
    // Type 6 writes pcm_s16le. With no segment and four choices emptied, this shows what the
    // command falls back to.
    RecConversionChoices choices = WorkedExample(6);
    choices.HasSegment = false;
    choices.Volume.clear();
    choices.AudioBitrate.clear();
    choices.AudioChannels.clear();
    choices.AudioSample.clear();
    const RecConversionJob job = ReserveConversion(choices, QStringLiteral("/clips/holiday.avi"), AppFolder());
    // An empty bitrate gives 64, an empty volume leaves no option (hence the two spaces), and
    // empty channels and sample rate give 2 and 44100. Without a segment, no -ss or -t follows
    // before the quoted output.
    EXPECT_TRUE(job.CommandLine.contains(QStringLiteral("-acodec pcm_s16le -vn -ab 64  -ac 2 -ar 44100 \"")))
        << job.CommandLine.toStdString();
    // With no segment, the job carries no length at all rather than "0".
    EXPECT_TRUE(job.SegmentLength.isEmpty());
}

// One row of the quality profile table: output type, quality, and the three audio choices it must
// give.
struct ProfileCase { int outputType; int quality; const char *bitrate; const char *channels; const char *sample; };
class QualityProfileTest : public ::testing::TestWithParam<ProfileCase> {};

// ApplyQualityProfile changes only the three audio choices. Volume, set to 300 here, and
// VideoSize, left at start-up, must come through untouched.
TEST_P(QualityProfileTest, SetsTheThreeAudioChoicesAndLeavesTheRest)
{
    const ProfileCase &c = GetParam();
    RecConversionChoices choices = StartUpChoices();
    choices.Volume = QStringLiteral("300");
    choices.OutputType = c.outputType;
    choices.Quality = c.quality;
    ApplyQualityProfile(choices);
    EXPECT_EQ(choices.AudioBitrate, QLatin1String(c.bitrate));
    EXPECT_EQ(choices.AudioChannels, QLatin1String(c.channels));
    EXPECT_EQ(choices.AudioSample, QLatin1String(c.sample));
    EXPECT_EQ(choices.Volume, QStringLiteral("300"));
    EXPECT_EQ(choices.VideoSize, QStringLiteral("176x144"));
}

// For example, type 2 at quality 0 gives 48 with Mono at 22050, and type 6 at quality 4 gives 224
// with Stereo at 48000.
INSTANTIATE_TEST_SUITE_P(Table, QualityProfileTest, ::testing::Values(
    ProfileCase{0, 2, "128", "1 channel, Mono", "22050"},
    ProfileCase{2, 0, "48", "1 channel, Mono", "22050"},
    ProfileCase{2, 1, "80", "2 channels, Stereo", "32000"},
    ProfileCase{5, 3, "192", "2 channels, Stereo", "44100"},
    ProfileCase{6, 4, "224", "2 channels, Stereo", "48000"}));

// One rule refuses a segment that holds nothing, for the window and the
// batch command alike, in the same words.
struct SegmentCase { bool marked; const char *start; const char *end; qint64 sourceMs; const char *refusal; };

// SegmentRefusal gives an empty string when the segment may be converted, and the refusal text
// otherwise.
class SegmentRefusalTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentRefusalTest, RefusesOnlyASegmentThatHoldsNothing)
{
    const SegmentCase &c = GetParam();
    // Default-constructed choices are used, so only the segment marks and the source length decide
    // the outcome.
    RecConversionChoices choices;
    choices.HasSegment = c.marked;
    choices.SegmentStart = QString::fromUtf8(c.start);
    choices.SegmentEnd = QString::fromUtf8(c.end);
    choices.SourceMilliseconds = c.sourceMs;
    EXPECT_EQ(SegmentRefusal(choices), QString::fromUtf8(c.refusal));
}

// Equal marks and reversed marks are refused when there is no source length. Equal marks at
// 00:00:00 with a 400 ms source are accepted, since the 0.4 s after the mark is converted; so are
// marks at 00:00:05 with a 5400 ms source. One whole second is always accepted, and an unmarked
// segment is accepted even with empty texts.
INSTANTIATE_TEST_SUITE_P(Segments, SegmentRefusalTest, ::testing::Values(
    SegmentCase{true, "00:00:30", "00:00:30", 0, "the segment from 00:00:30 to 00:00:30 holds nothing of this file"},
    SegmentCase{true, "00:01:00", "00:00:10", 0, "the segment from 00:01:00 to 00:00:10 holds nothing of this file"},
    // Marks at the end of a source that runs on for part of a second: that
    // part is converted (a whole file shorter than a second, say).
    SegmentCase{true, "00:00:00", "00:00:00", 400, ""},
    SegmentCase{true, "00:00:05", "00:00:05", 5400, ""},
    SegmentCase{true, "00:00:00", "00:00:01", 0, ""},
    SegmentCase{false, "", "", 0, ""}));

// The values a fresh window starts with. The output folder is "sonabrix" under the user's home
// folder.
TEST(StartUpChoices, AreThoseOfAFreshWindow)
{
    const RecConversionChoices choices = StartUpChoices();
    EXPECT_EQ(choices.OutputType, 0);
    EXPECT_EQ(choices.Quality, 2);
    EXPECT_EQ(choices.AudioBitrate, QStringLiteral("128"));
    EXPECT_EQ(choices.AudioChannels, QStringLiteral("1 channel, Mono"));
    EXPECT_EQ(choices.AudioSample, QStringLiteral("22050"));
    EXPECT_EQ(choices.Volume, QStringLiteral("200"));
    EXPECT_EQ(choices.VideoBitrate, QStringLiteral("128"));
    EXPECT_EQ(choices.FrameRate, QStringLiteral("15"));
    EXPECT_EQ(choices.AspectRatio, QStringLiteral("4:3"));
    EXPECT_EQ(choices.OutputFolder, QDir::homePath() + QStringLiteral("/sonabrix"));
}

// The custom profile string holds six list indices separated by bars: video size, frame rate,
// video bitrate, audio bitrate, channels and sample rate. For example, index 8 in the fourth field
// gives audio bitrate 224, and index 3 in the sixth gives 48000.
TEST(CustomProfileString, SetsSixChoices)
{
    RecConversionChoices choices = StartUpChoices();
    ApplyCustomProfileString(choices, QStringLiteral("Loud"), QStringLiteral("0|0|4|8|1|3"));
    EXPECT_EQ(choices.VideoSize, QStringLiteral("352x288"));
    EXPECT_EQ(choices.FrameRate, QStringLiteral("11"));
    EXPECT_EQ(choices.VideoBitrate, QStringLiteral("512"));
    EXPECT_EQ(choices.AudioBitrate, QStringLiteral("224"));
    EXPECT_EQ(choices.AudioChannels, QStringLiteral("2 channels, Stereo"));
    EXPECT_EQ(choices.AudioSample, QStringLiteral("48000"));
    // ProfileStringOf turns the choices back into indices, so a string that is applied and then
    // written out again comes back unchanged.
    EXPECT_EQ(ProfileStringOf(choices), QStringLiteral("0|0|4|8|1|3"));
    // An empty field leaves its choice alone.
    ApplyCustomProfileString(choices, QStringLiteral("Loud"), QStringLiteral("||||0|1"));
    EXPECT_EQ(choices.AudioBitrate, QStringLiteral("224"));
    EXPECT_EQ(choices.AudioChannels, QStringLiteral("1 channel, Mono"));
    // -1, a list with nothing selected, clears its choice, and is stored so.
    ApplyCustomProfileString(choices, QStringLiteral("Loud"), QStringLiteral("-1|0|4| -1 |1|-1"));
    EXPECT_EQ(choices.VideoSize, QString());
    EXPECT_EQ(choices.AudioBitrate, QString());
    EXPECT_EQ(choices.AudioSample, QString());
    EXPECT_EQ(choices.AudioChannels, QStringLiteral("2 channels, Stereo"));
    EXPECT_EQ(ProfileStringOf(choices), QStringLiteral("-1|0|4|-1|1|-1"));
}

// A value that cannot be applied is an error naming the profile and the
// field, and changes nothing; it is never replaced by a default.
struct BadProfileCase { const char *profile; const char *named; };
// Each bad profile string must raise EProfileError, and the message must contain the row's phrase.
class BadProfileTest : public ::testing::TestWithParam<BadProfileCase> {};

TEST_P(BadProfileTest, IsAnErrorNamingProfileAndField)
{
    RecConversionChoices choices = StartUpChoices();
    // This copy lets the test check that a refused string changed no choice at all.
    const RecConversionChoices before = choices;
    try {
        ApplyCustomProfileString(choices, QStringLiteral("BadIdx"), QLatin1String(GetParam().profile));
        // This line is reached only if ApplyCustomProfileString returned instead of throwing.
        ADD_FAILURE() << "no error for " << GetParam().profile;
    } catch (const EProfileError &failure) {
        EXPECT_TRUE(failure.Message().startsWith(QStringLiteral("The custom profile \"BadIdx\" cannot be used: ")))
            << failure.Message().toStdString();
        EXPECT_TRUE(failure.Message().contains(QLatin1String(GetParam().named))) << failure.Message().toStdString();
    }
    // Comparing the six indices and the audio bitrate with the copy shows that a refused string
    // changed nothing.
    EXPECT_EQ(ProfileStringOf(choices), ProfileStringOf(before));
    EXPECT_EQ(choices.AudioBitrate, before.AudioBitrate);
}

// The ranges follow from the rows: audio bitrate 0 to 8, channels 0 to 1, sample rate 0 to 3, and
// -1 is allowed as "cleared". The first row is bad in both fields 4 and 5, but only field 4 is
// named, so the first bad field in order is reported.
INSTANTIATE_TEST_SUITE_P(Table, BadProfileTest, ::testing::Values(
    BadProfileCase{"0|0|0|99|5|-1", "field 4 (audio bitrate) is 99, outside its list (0 to 8)"},
    BadProfileCase{"0|0|0|1|5|1", "field 5 (channels) is 5, outside its list (0 to 1)"},
    BadProfileCase{"0|0|0|1|1|-2", "field 6 (sample rate) is -2, outside its list (0 to 3)"},
    BadProfileCase{"1|1|x|1|1|1", "field 3 (video bitrate) is \"x\", not a number"},
    BadProfileCase{"1|1|1|1|1", "it holds 5 fields instead of 6"},
    BadProfileCase{"1|1|1|1|1|1|1", "it holds 7 fields instead of 6"},
    BadProfileCase{"", "it holds no settings"},
    // A damaged file's value is shown cut at 80 bytes.
    BadProfileCase{"1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1",
                   "it holds 42 fields instead of 6 (\"1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1...\")"}));

// Both the profile name (1M characters) and the value (1M two-byte characters) are huge. The
// message must stay under 2 * 80 + 200 = 360 UTF-8 bytes, so both must be cut.
TEST(CustomProfileString, AMegabyteValueIsShownCutAt80BytesAndTheFileNamed)
{
    RecConversionChoices choices = StartUpChoices();
    const QString huge = QStringLiteral("0|0|") + QString(1 << 20, QChar(0x00FC)) + QStringLiteral("|0|0|0");
    try {
        // The fourth argument names the file the profile is stored in; the message then ends with
        // a sentence naming that file.
        ApplyCustomProfileString(choices, QString(1 << 20, QLatin1Char('n')), huge, QStringLiteral("/cfg/UserProfileInfo.ini"));
        ADD_FAILURE() << "no error";
    } catch (const EProfileError &failure) {
        EXPECT_LT(failure.Message().toUtf8().size(), 2 * 80 + 200) << failure.Message().toStdString();
        EXPECT_TRUE(failure.Message().endsWith(QStringLiteral(" It is stored in /cfg/UserProfileInfo.ini.")))
            << failure.Message().toStdString();
        // Thirty-eight two-byte characters make 76 bytes, and with the three dots 79. So the cut
        // keeps whole characters, and the quoted value stays within 80 bytes.
        EXPECT_TRUE(failure.Message().contains(QStringLiteral("field 3 (video bitrate) is \"")
                                               + QString(38, QChar(0x00FC)) + QStringLiteral("...\", not a number.")))
            << failure.Message().toStdString();
    }
}

// --- Finishing a file -------------------------------------------------------------

class FinishTest : public EngineTest
{
protected:
    // Each finishing test starts from a reserved MP3 job for holiday.avi; the assert makes sure
    // the reservation is really held.
    void SetUp() override
    {
        EngineTest::SetUp();
        m_job = ReserveConversion(WorkedExample(2), QStringLiteral("/clips/holiday.avi"), AppFolder());
        ASSERT_TRUE(HoldsOutputName(m_job.OutputPath));
    }
    // A failed ASSERT here ends only this helper; the test goes on with a failure recorded.
    void Write(const QString &path, const QByteArray &bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The path of the encoder's partial output for a process id. It goes through the file system's
    // byte encoding, because PartialOutputPath works on byte strings.
    QString Partial(qint64 pid) const
    {
        return QFile::decodeName(QByteArray::fromStdString(
            PartialOutputPath(QFile::encodeName(m_job.OutputPath).toStdString(), pid)));
    }
    // A run report as if the encoder had started with process id 4242, the same id passed to
    // Partial, so FinishConversion finds the partial output written by the test.
    static RecRunReport Ran(int exitCode, bool reported = true, const QString &output = QString())
    {
        RecRunReport run;
        run.Started = true;
        run.ExitCode = exitCode;
        run.StatusReported = reported;
        run.ProcessId = 4242;
        run.Output = output;
        return run;
    }
    // Hidden files are listed too, so a leftover reservation or partial output would show up in
    // the comparison.
    QStringList Entries() const { return QDir(Out()).entryList(QDir::Files | QDir::Hidden); }
    RecConversionJob m_job;
};

// One way a conversion can end, with the outcome and reason FinishConversion must give.
struct FinishCase
{
    const char *name;
    int exitCode;
    bool reported;
    // True when the user asked to stop while the encoder ran.
    bool stopAsked;
    const char *output;  // written under the final name when not null
    TFileOutcome outcome;
    // The expected reason; $OUT stands for the job's output path and is replaced before comparing.
    const char *reason;
};
class FinishTableTest : public FinishTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishTableTest, DecidesTheOutcomeAndGivesTheNameBack)
{
    const FinishCase &c = GetParam();
    // A null output writes no file at all, while "" writes an empty one; these are the NoOutput
    // and EmptyOutput rows.
    if (c.output)
        Write(m_job.OutputPath, QByteArray(c.output));
    // The partial output is written in every row, to check when FinishConversion removes it.
    Write(Partial(4242), "part");
    // The encoder's last output line, "evc: broken", becomes the reason when the exit code is
    // nonzero (the Failed row).
    const RecFileResult result = FinishConversion(m_job, Ran(c.exitCode, c.reported, QStringLiteral("x\nevc: broken\n")),
                                                  c.stopAsked);
    EXPECT_EQ(result.Outcome, c.outcome);
    EXPECT_EQ(result.Reason, QString::fromUtf8(c.reason).replace(QStringLiteral("$OUT"), m_job.OutputPath));
    // The reservation is released whatever the outcome.
    EXPECT_FALSE(HoldsOutputName(m_job.OutputPath));
    QStringList expected;
    // Only a file the test wrote under the final name stays. After a failure or a stop, the
    // partial output is removed.
    if (c.output)
        expected << QFileInfo(m_job.OutputPath).fileName();
    if (c.outcome == TFileOutcome::Converted)
        expected << QFileInfo(Partial(4242)).fileName();  // not the encoder's to remove after success
    expected.sort();
    EXPECT_EQ(Entries(), expected);
}

// Exit code 128 + 9 with no status reported is read as "ended by signal 9". The same code with a
// stop asked becomes Stopped with no reason. Exit 0 counts only when the status was reported and
// the output is not empty.
INSTANTIATE_TEST_SUITE_P(Table, FinishTableTest, ::testing::Values(
    FinishCase{"Converted", 0, true, false, "audio", TFileOutcome::Converted, ""},
    FinishCase{"EmptyOutput", 0, true, false, "", TFileOutcome::Failed,
               "the encoder reported success but left no output at $OUT"},
    FinishCase{"NoOutput", 0, true, false, nullptr, TFileOutcome::Failed,
               "the encoder reported success but left no output at $OUT"},
    FinishCase{"NoStatus", 0, false, false, nullptr, TFileOutcome::Failed,
               "the encoder ended without reporting the file's status (exit status 0)"},
    FinishCase{"Failed", 1, true, false, nullptr, TFileOutcome::Failed, "evc: broken"},
    FinishCase{"Killed", 128 + 9, false, false, nullptr, TFileOutcome::Failed,
               "the encoder was ended from outside by signal 9"},
    FinishCase{"Stopped", 128 + 9, false, true, nullptr, TFileOutcome::Stopped, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Another program took the name while the file was converted: the finished
// file, kept under its hidden name, is published under the next free name,
// and the other program's file is left alone.
TEST_F(FinishTest, ANameTakenMeanwhileGetsTheNextFreeNumber)
{
    // The final name is already held by another file, "theirs", while the finished sound is in the
    // partial output, "ours".
    Write(m_job.OutputPath, "theirs");
    Write(Partial(4242), "ours");
    // OutputNameTakenStatus is the run status for this case. FinishConversion then publishes the
    // partial output under the next free name and keeps the Converted outcome.
    const RecFileResult result = FinishConversion(m_job, Ran(OutputNameTakenStatus), false);
    EXPECT_EQ(result.Outcome, TFileOutcome::Converted);
    EXPECT_EQ(QFileInfo(result.OutputPath).fileName(), QStringLiteral("holiday_1.mp3"));
    // Only the two MP3s remain: the partial output was moved to holiday_1.mp3, and the reservation
    // is gone.
    EXPECT_EQ(Entries(), QStringList({QStringLiteral("holiday.mp3"), QStringLiteral("holiday_1.mp3")}));
    QFile theirs(m_job.OutputPath);
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("theirs"));
    // The move is logged in log.txt in the program folder, with both names.
    QFile log(AppFolder() + QStringLiteral("log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("|Output name taken meanwhile: ") + m_job.OutputPath
                              + QStringLiteral(" -> written as ") + result.OutputPath));
}

// The batch command stops encoders from its own thread while their runners
// watch them on others.
TEST_F(EngineTest, ARunnerEndsOnlyItsOwnChildFromAnotherThread)
{
    // Before any child has started there is nothing to end, so TerminateChild reports false.
    TAdvanceSystem runner;
    EXPECT_FALSE(runner.TerminateChild());
    bool started = false;
    // RunConsoleProgram blocks until the child ends, so it runs on its own thread while this
    // thread tries to end the child. The output callback discards everything.
    std::thread watch([&] {
        started = runner.RunConsoleProgram(QStringLiteral(HELPER_DIR "/console_helper sleep 30000"),
                                           [](const QString &) {});
    });
    // TerminateChild returns false until the child exists, so it is polled every 5 ms for up to 20
    // seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
        ended = runner.TerminateChild();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joining waits until RunConsoleProgram has returned; only then are started and the exit code
    // read.
    watch.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(started);
    // A child killed by signal 9 is reported as exit code 128 + 9.
    EXPECT_EQ(runner.LastExitCode(), 128 + 9);
    // Reaped and forgotten: nothing is signalled any more.
    EXPECT_FALSE(runner.TerminateChild());
}

// The window and the batch both count a chunk's last report: the newest
// position of the encoder.
struct LatestCase { const char *chunk; double seconds; };
// LatestReportedSeconds reads the time of the last complete report in a chunk, or gives back the
// previous value (1.5 here) when none can be used.
class LatestReportTest : public ::testing::TestWithParam<LatestCase> {};

TEST_P(LatestReportTest, KeepsTheLastTimeOrThePreviousOne)
{
    EXPECT_DOUBLE_EQ(LatestReportedSeconds(QString::fromUtf8(GetParam().chunk), 1.5), GetParam().seconds)
        << GetParam().chunk;
}

// A report cut off at the end of the chunk is ignored, so 9.50 counts. An absurdly large time is
// rejected and gives 1.5, while a negative time is taken as it is. Text with no report, stray
// equals signs and an empty chunk all keep 1.5.
INSTANTIATE_TEST_SUITE_P(Chunks, LatestReportTest, ::testing::Values(
    LatestCase{"size=  1kB time=7.25 bitrate= 1.0kbits/s\nsize=  2kB time=9.50 bitrate= 1.0kbits/s\n", 9.5},
    LatestCase{"size=  2kB time=9.50 bitrate= 1.0kbits/s\nsize=  3kB ti", 9.5},
    LatestCase{"size=  1kB time=10000000000.00 bitrate= 1.0kbits/s\n", 1.5},
    LatestCase{"size=  1kB time=-2.25 bitrate= 1.0kbits/s\n", -2.25},
    LatestCase{"evc: a message without a report\n", 1.5},
    LatestCase{"a=b=+-=d", 1.5},
    LatestCase{"", 1.5}));

TEST(ProgressReport, TheWindowsFieldsComeFromTheLatestReport)
{
    // The third line is cut off before any time, so the report comes from the second line.
    const auto report = LatestProgressReport(
        QStringLiteral("size= 1kB time=3.45 bitrate= 1.0kbits/s\nsize= 2kB time=4.50 b=c\nsize= 3k"));
    ASSERT_TRUE(report.has_value());
    // TimeField is the raw text from "time=" up to the next "=", here "4.50 b". WholeSeconds is
    // the whole part of the seconds, and Seconds is 4.5, read despite the trailing " b".
    EXPECT_EQ(report->TimeField, QStringLiteral("4.50 b"));
    EXPECT_EQ(report->WholeSeconds, QStringLiteral("4"));
    ASSERT_TRUE(report->Seconds.has_value());
    EXPECT_DOUBLE_EQ(*report->Seconds, 4.5);
    // "a=b=c" holds no time report, so there is no report at all.
    EXPECT_FALSE(LatestProgressReport(QStringLiteral("a=b=c")).has_value());
}

// The line the encoder writes is read back by the window and the batch as
// the seconds it was written with, to the hundredth it shows, whatever
// follows it on the line.
struct ProgressLineCase { const char *name; int64_t bytes; double seconds; const char *note; double read; };
// A line made by FormatProgressLine must be read back by ReadProgressReport as the seconds rounded
// to the hundredth: 12.3456 becomes 12.35.
class ProgressLineTest : public ::testing::TestWithParam<ProgressLineCase> {};

TEST_P(ProgressLineTest, WhatTheEncoderWritesIsReadBack)
{
    const ProgressLineCase &c = GetParam();
    // The note is appended to the line. The rows include notes with brackets and with equals
    // signs, so reading must stop at the seconds.
    const QString line = QString::fromStdString(FormatProgressLine(c.bytes, c.seconds, c.note));
    EXPECT_TRUE(line.startsWith(QStringLiteral("size="))) << line.toStdString();
    const auto report = ReadProgressReport(line);
    ASSERT_TRUE(report.has_value()) << line.toStdString();
    ASSERT_TRUE(report->Seconds.has_value()) << line.toStdString();
    EXPECT_NEAR(*report->Seconds, c.read, 1e-9) << line.toStdString();
    // Among other output, the newest line counts.
    const QString chunk = QString::fromStdString(FormatProgressLine(0, 0.5) + "\nevc: a message\n") + line + '\n';
    EXPECT_NEAR(LatestReportedSeconds(chunk, -1), c.read, 1e-9) << chunk.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lines, ProgressLineTest, ::testing::Values(
    ProgressLineCase{"Start", 0, 0.0, "", 0.0},
    ProgressLineCase{"Fraction", 1024, 3.5, "", 3.5},
    ProgressLineCase{"Hundredths", 1, 0.07, "", 0.07},
    ProgressLineCase{"RoundedToTheHundredth", 48000, 12.3456, "", 12.35},
    ProgressLineCase{"LongAndLarge", 5000000000LL, 35999.99, "", 35999.99},
    ProgressLineCase{"WithANote", 2048, 61.25, " (2 packets of the source could not be read)", 61.25},
    ProgressLineCase{"NoteWithEquals", 2048, 7.0, " a=b=c", 7.0}),
    [](const auto &info) { return std::string(info.param.name); });


// --- The conversion queue -------------------------------------------------------------

// A dispatcher that starts no process: each file "converts" by the script's
// report, writing an output when it says the encoder succeeded.
class ScriptedDispatcher final : public TQueueDispatcher
{
public:
    // What happens to the file of each tag: its exit code, and whether the
    // queue is stopped while it runs.
    struct Step { int ExitCode = 0; bool StopDuringIt = false; };
    // What happens to each tag's file. A tag with no entry gets a default Step: exit 0 and no
    // stop.
    QHash<int, Step> Steps;
    // Output file names in the order the dispatcher received the files.
    QStringList Seen;
    // How many times the queue asked the dispatcher to end its encoders.
    int StopCalls = 0;

    // Takes files until the queue gives no more. After a stop, TakeNext gives none, as the stop
    // test shows with two files left waiting.
    void Run(TConversionQueue &queue) override
    {
        while (auto file = queue.TakeNext()) {
            const Step step = Steps.value(file->Tag);
            Seen << QFileInfo(file->Formed.OutputPath).fileName();
            // Two reports in one chunk: the latest counts.
            queue.TakeOutput(*file, QStringLiteral("size=1kB time=0.50 bitrate=1\rsize=2kB time=1.25 bitrate=1\r"));
            if (step.StopDuringIt)
                queue.Stop();
            RecRunReport run;
            run.Started = true;
            run.ExitCode = step.ExitCode;
            // Only a successful run writes the five bytes "audio" under the output name, so Finish
            // finds output to keep.
            if (step.ExitCode == 0) {
                QFile output(file->Formed.OutputPath);
                EXPECT_TRUE(output.open(QIODevice::WriteOnly));
                output.write("audio");
            }
            queue.Finish(*file, run);
        }
    }
    // Only counted; no encoder is running here.
    void StopEncoders() override { ++StopCalls; }
};

class ConversionQueueTest : public EngineTest
{
protected:
    // A two-second segment of an MP3 job, from 00:00:00 to 00:00:02 unless other marks are given.
    RecConversionChoices Choices(const char *start = "00:00:00", const char *end = "00:00:02") const
    {
        RecConversionChoices choices = WorkedExample(2);
        choices.SegmentStart = QString::fromUtf8(start);
        choices.SegmentEnd = QString::fromUtf8(end);
        return choices;
    }
};

// Every file ends converted or refused with its reason; a refused file never
// reaches the dispatcher, and names are numbered in the order files run.
TEST_F(ConversionQueueTest, EveryFileEndsConvertedOrWithItsReason)
{
    TConversionQueue queue(AppFolder());
    queue.Add(0, QStringLiteral("/clips/a.avi"), Choices());
    // Equal marks with no source length are refused before running.
    queue.Add(1, QStringLiteral("/clips/empty.avi"), Choices("00:00:05", "00:00:05"));
    // A different folder and type, but the same base name "a", so it must become a_1.mp3.
    queue.Add(2, QStringLiteral("/other/a.mkv"), Choices());
    queue.Add(3, QStringLiteral("/clips/broken.avi"), Choices());
    // "0x" makes the minutes unreadable, so this segment is refused, and the reason quotes the
    // text.
    queue.Add(4, QStringLiteral("/clips/unreadable.avi"), Choices("00:0x:00", "00:00:02"));
    RecConversionChoices unreachable = Choices();
    // The folder runs through a.mp3, which tag 0's conversion writes as a file, so no folder can
    // be made there.
    unreachable.OutputFolder = Out() + QStringLiteral("/a.mp3/deeper");
    queue.Add(5, QStringLiteral("/clips/nowhere.avi"), unreachable);
    QList<int> finishedTags;
    // Only the third event, a finished file, is handled. It fires once per file in tag order,
    // refused files included.
    queue.SetEvents({nullptr, nullptr, [&](const RecQueuedFile &file, const RecFileResult &) { finishedTags << file.Tag; }});
    ScriptedDispatcher dispatcher;
    dispatcher.Steps[3].ExitCode = 1;
    queue.Run(dispatcher);

    // Refused files never reach the dispatcher: only tags 0, 2 and 3 are seen, with the names
    // numbered in run order.
    EXPECT_EQ(dispatcher.Seen, QStringList({QStringLiteral("a.mp3"), QStringLiteral("a_1.mp3"), QStringLiteral("broken.mp3")}));
    EXPECT_EQ(finishedTags, QList<int>({0, 1, 2, 3, 4, 5}));
    const QList<RecFileResult> &results = queue.Results();
    ASSERT_EQ(results.size(), 6);
    EXPECT_EQ(results[0].Outcome, TFileOutcome::Converted);
    // The latest report of the chunk, 1.25, and the five bytes written give the result's sound
    // length and size.
    EXPECT_DOUBLE_EQ(results[0].SoundSeconds, 1.25);
    EXPECT_EQ(results[0].Bytes, 5);
    EXPECT_EQ(results[1].Outcome, TFileOutcome::Failed);
    EXPECT_EQ(results[1].Reason, SegmentRefusal(Choices("00:00:05", "00:00:05")));
    EXPECT_EQ(results[2].Outcome, TFileOutcome::Converted);
    EXPECT_EQ(results[3].Outcome, TFileOutcome::Failed);
    // A segment whose time text cannot be read is refused with the reason.
    EXPECT_EQ(results[4].Outcome, TFileOutcome::Failed);
    EXPECT_TRUE(results[4].Reason.contains(QStringLiteral("0x"))) << results[4].Reason.toStdString();
    EXPECT_EQ(results[5].Outcome, TFileOutcome::Failed);
    EXPECT_TRUE(results[5].Reason.contains(QStringLiteral("cannot be reserved"))) << results[5].Reason.toStdString();
    // No result may leave its name reserved, whether it was converted, failed or refused.
    for (const RecFileResult &result : results)
        EXPECT_FALSE(HoldsOutputName(result.OutputPath));
}

// A stop ends the running file as stopped, asks the dispatcher to end its
// encoders, and starts nothing more: the rest stays waiting.
TEST_F(ConversionQueueTest, AStopEndsTheRunningFileAndStartsNoOther)
{
    TConversionQueue queue(AppFolder());
    // Four files, c0 to c3, each with the default two-second segment.
    for (int tag = 0; tag < 4; ++tag)
        queue.Add(tag, QStringLiteral("/clips/c%1.avi").arg(tag), Choices());
    ScriptedDispatcher dispatcher;
    // Tag 1 ends with 128 + 15 and stops the queue while it runs, so its outcome is Stopped rather
    // than Failed.
    dispatcher.Steps[1] = {128 + 15, true};
    queue.Run(dispatcher);
    // The stop reaches the dispatcher exactly once, and no result is made for the two files after
    // it.
    EXPECT_EQ(dispatcher.StopCalls, 1);
    ASSERT_EQ(queue.Results().size(), 2);
    EXPECT_EQ(queue.Results()[0].Outcome, TFileOutcome::Converted);
    EXPECT_EQ(queue.Results()[1].Outcome, TFileOutcome::Stopped);
    EXPECT_EQ(queue.Waiting(), 2);
    // The stopped file left nothing under its name.
    EXPECT_FALSE(QFileInfo::exists(Out() + QStringLiteral("/c1.mp3")));
}

// --- Remembered settings ---------------------------------------------------------------

// A write changes its own entry and keeps every other; one that cannot be
// written is logged and stops nothing.
TEST_F(EngineTest, UserSettingsKeepOtherEntriesAndLogWhatCannotBeWritten)
{
    // Remembered choices are kept in an INI file whose place comes from the program folder; the
    // folder is created first so the file can be written.
    const TUserSettings settings(AppFolder());
    QDir().mkpath(QFileInfo(settings.Path()).path());
    QFile file(settings.Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The existing file holds another section and a USRInfo entry, with CRLF line ends; both must
    // survive a write.
    file.write("[Other]\r\nKeep=1\r\n[USRInfo]\r\nInitDir=/media/\r\n");
    file.close();
    EXPECT_TRUE(settings.Write(QStringLiteral("OutputType"), QStringLiteral("MP3 Files (*.mp3)")));
    EXPECT_EQ(settings.ReadString(QStringLiteral("InitDir"), QString()), QStringLiteral("/media/"));
    EXPECT_EQ(settings.ReadString(QStringLiteral("OutputType"), QString()), QStringLiteral("MP3 Files (*.mp3)"));
    // Reading the Other section directly with TIniFile32 shows that a section the settings never
    // touch is kept.
    EXPECT_EQ(TIniFile32(settings.Path()).ReadString(QStringLiteral("Other"), QStringLiteral("Keep"), QString()),
              QStringLiteral("1"));

    // A folder in the file's place cannot be written, not even by the superuser.
    const TUserSettings elsewhere(TempPath(QStringLiteral("blocked/")));
    QDir().mkpath(elsewhere.Path());
    // The write fails and reports false instead of throwing. One log message is written for it.
    EXPECT_FALSE(elsewhere.Write(QStringLiteral("InitDir"), QStringLiteral("/x/")));
    EXPECT_EQ(LogMessages().filter(QStringLiteral("Remembered choices not stored: ")).size(), 1);
}

} // namespace
