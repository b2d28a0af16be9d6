// The batch conversion with its progress window, end to end with the real
// encoder, and the progress rules chunk by chunk.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AppErrors.h"
#include "FakePlatform.h"
#include "ProcessTable.h"
#include "FuncObjects.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"

namespace {

// Each test starts with the windows up, the output folder set to the work area's out folder and
// MP3 chosen the way a user picks it. Every conversion therefore writes mp3 files into m_out
// unless the test changes the type.
class BatchTest : public WindowsTest
{
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        m_out = TempPath(QStringLiteral("out"));
        m_main->edtOutputFolder->setText(m_out);
        // Going through UserSelects emits activated, so whatever the main window does when a user
        // picks a type runs here too.
        UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    }

    // Copies generated clips into the work folder and adds them as the user would.
    QStringList AddClips(const QList<ClipSpec> &clips)
    {
        QStringList paths;
        for (const ClipSpec &clip : clips) {
            const QString path = TempPath(QStringLiteral("in/") + clip.FileName);
            QDir().mkpath(TempPath(QStringLiteral("in")));
            // A cached clip is copied under in/ with the spec's own name, so two specs may share
            // one generated clip yet get different paths. QFile::copy does not overwrite, so a
            // name added twice keeps its first copy.
            QFile::copy(MakeClip(clip), path);
            paths << path;
        }
        // The paths go to AddSourceFiles in one call and are returned in the order given, which
        // the tests then use as the order of the rows.
        CommonLib->AddSourceFiles(m_main->dxTreeSourceFileInfo, paths);
        return paths;
    }

    // Output files land directly in m_out, with no subfolders.
    QString OutputOf(const QString &name) const { return m_out + QLatin1Char('/') + name; }

    // Three rows: good.mp4, "cut short.mka" and "also good.avi". The middle
    // file's header states 8 s, but only a third of it is left: it is listed
    // and then fails in the encoder.
    QStringList AddGoodCutShortGood(double seconds)
    {
        // An audio-only 8 s Matroska clip is copied and then truncated to a third of its bytes, so
        // the header still states 8 s while the data ends early.
        const QString cut = TempPath(QStringLiteral("in/cut short.mka"));
        QDir().mkpath(TempPath(QStringLiteral("in")));
        EXPECT_TRUE(QFile::copy(MakeClip({QStringLiteral("eight.mka"), 8.0, true, false}), cut));
        // The resize below needs write access. QFile::copy keeps the permissions of the cached
        // clip, so owner read and write are set first.
        QFile::setPermissions(cut, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_TRUE(QFile(cut).resize(QFileInfo(cut).size() / 3));
        QStringList sources = AddClips({{QStringLiteral("good.mp4"), seconds}});
        // The cut file is added by itself between the two good clips. The rows and the returned
        // list then run good, cut short, also good.
        CommonLib->AddSourceFiles(m_main->dxTreeSourceFileInfo, {cut});
        return sources << cut << AddClips({{QStringLiteral("also good.avi"), seconds}});
    }

    // Presses Stop (or closes the window) once the encoder is running and
    // has reported, answering the question with the given answer.
    void StopWhileEncoding(bool answer, bool byClosing)
    {
        // The answer is queued before the timer starts. The question that the Stop or the close
        // raises takes it.
        FakePlatform().YesNoAnswers.push_back(answer);
        auto *timer = new QTimer(m_main.get());
        // With interval 0, the timer checks on every pass of the event loop while the batch runs.
        timer->setInterval(0);
        // The timer is a child of the main window, so it goes away with the window even if it
        // never fired.
        QObject::connect(timer, &QTimer::timeout, m_main.get(), [this, timer, byClosing] {
            // It waits for at least one handled encoder report and a process named evc.exe. That
            // way the stop hits a running encoder and not the gap between two files.
            if (CustomProc->RefreshCount < 1 || SysFunc->FindProcessID(QStringLiteral("evc.exe")) == 0)
                return;
            timer->stop();
            // Records which row was converting when Stop came, for the test to check.
            m_stoppedAtIndex = CustomProc->FileIndex;
            // Closing goes through the window's close handling and the button through
            // btnStop1Click. Later tests show that the two ask different questions.
            if (byClosing)
                m_converting->close();
            else
                m_converting->btnStop1Click();
        });
        timer->start();
    }

    QString m_out;
    int m_stoppedAtIndex = -1;
};

TEST_F(BatchTest, ConvertsEveryRowAndRunsTheAfterJobActions)
{
    // Three clips of 3, 4 and 5 seconds in three containers, all converted to mp3.
    const QStringList sources = AddClips({{QStringLiteral("first.mp4"), 3.0},
                                          {QStringLiteral("second.avi"), 4.0},
                                          {QStringLiteral("third.flv"), 5.0}});
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 3);
    // The second row is cut to 00:00:01 - 00:00:03; the first clashes with a file already there.
    m_main->dxTreeSourceFileInfo->topLevelItem(1)->setText(colStartTime, QStringLiteral("00:00:01"));
    m_main->dxTreeSourceFileInfo->topLevelItem(1)->setText(colEndTime, QStringLiteral("00:00:03"));
    QDir().mkpath(m_out);
    // Only first.txt exists, yet the expected output is first_1.mp3. A file that shares only the
    // base name therefore counts as taken.
    QFile(OutputOf(QStringLiteral("first.txt"))).open(QIODevice::WriteOnly);

    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    const struct { const char *name; double seconds; } expected[] = {
        {"first_1.mp3", 3.0}, {"second.mp3", 2.0}, {"third.mp3", 5.0}};
    for (const auto &file : expected) {
        const AudioInfo info = AnalyseAudio(OutputOf(QString::fromUtf8(file.name)));
        EXPECT_EQ(info.CodecName, QStringLiteral("mp3")) << file.name;
        // Each decoded length must be within 0.05 s of the expected one, and each output must be
        // at 44.1 kHz.
        EXPECT_NEAR(info.DecodedSeconds, file.seconds, 0.05) << file.name;
        EXPECT_EQ(info.SampleRate, 44100);
    }

    // Each file logs two lines: the output folder, then the command line. Only the start of each
    // command, up to -ss, is compared, because the segment part differs per row.
    QStringList expectedLog;
    for (const QString &source : sources) {
        expectedLog << QStringLiteral("Output directory ") + m_out + QLatin1Char('/');
        expectedLog << QStringLiteral("parameter: ") + AppFolder() + QStringLiteral("evc.exe -y -i \"") + source
                           + QStringLiteral("\" -acodec mp3 -vn -ab 128 -vol 200 -ac 2 -ar 44100 -ss ");
    }
    const QStringList log = LogMessages();
    ASSERT_EQ(log.size(), expectedLog.size()) << log.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < log.size(); ++i)
        EXPECT_TRUE(log[i].startsWith(expectedLog[i])) << log[i].toStdString();
    // Index 2 is the second file's folder line and index 3 its command line. That line must carry
    // the cut's start and length, -ss 00:00:01 -t 2.
    EXPECT_TRUE(log[3].contains(QStringLiteral(" -ss 00:00:01 -t 2 \"") + OutputOf(QStringLiteral("second.mp3\""))));

    EXPECT_EQ(m_converting->lblPersent->text(), QStringLiteral("Current: 3 , Total: 3."));
    EXPECT_EQ(m_converting->lblCurFileName->text(), sources[2]);
    // The overall bar's maximum is 100 per file, so three files give 300. The per-file bar's
    // maximum is the last file's length, 5 s.
    EXPECT_EQ(m_converting->pbTotal->Max(), 300);
    EXPECT_EQ(m_converting->ProgressBar1->Max(), 5);
    EXPECT_GE(m_converting->ProgressBar1->Position(), 4);
    // The overall bar follows the file's bar one report later: the last file
    // counts 200 plus what its bar showed before its last report, in steps of
    // a fifth. How many reports the encoder made depends on the machine's load.
    const int lastFileShare = m_converting->pbTotal->Position() - 200;
    EXPECT_GE(lastFileShare, 0);
    EXPECT_LE(lastFileShare, m_converting->ProgressBar1->Position() * 100 / 5);
    EXPECT_EQ(lastFileShare % 20, 0);

    // The output folder is opened once, written with its trailing slash. There is no power-off and
    // no message.
    EXPECT_EQ(FakePlatform().OpenedFolders, QStringList({m_out + QLatin1Char('/')}));
    EXPECT_EQ(FakePlatform().PowerOffs, 0);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
    // The fixed waits, shortened: 2000 before and 3000 after each encoder run.
    EXPECT_EQ(FakePlatform().Pauses.count(2000), 3);
    EXPECT_EQ(FakePlatform().Pauses.count(3000), 3);
}

// A zero-interval probe samples the state during the event processing the batch does while
// converting. It records whether the progress window was visible, the main window disabled and a
// file name shown, all at the same moment.
TEST_F(BatchTest, TheProgressWindowIsUpAndTheMainWindowDisabledWhileConverting)
{
    AddClips({{QStringLiteral("first.mp4"), 3.0}});
    bool seen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (m_converting->isVisible() && !m_main->isEnabled() && !m_converting->lblCurFileName->text().isEmpty())
            seen = true;
    });
    probe.start(0);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_TRUE(seen);
    // The running light's timer must be stopped once ConvertFileList has returned.
    EXPECT_TRUE(m_converting->tmrChanging->isActive() == false);
}

TEST_F(BatchTest, AfterABatchTheHiddenProgressWindowRunsNoTimer)
{
    AddClips({{QStringLiteral("first.mp4"), 3.0}});
    // While the window is up no timer of it may fire faster than the running
    // light's 333 ms.
    int fastest = 1000000;
    // The fake layer calls OnPause on each of its pauses, which happen while the window is up.
    // Every active timer of the window is sampled there.
    FakePlatform().OnPause = [&](int) {
        for (const QTimer *timer : m_converting->findChildren<QTimer *>())
            if (timer->isActive())
                fastest = std::min(fastest, timer->interval());
    };
    // Two batches in a row check that a second show and hide cycle also leaves no timer running.
    for (int batch = 0; batch < 2; ++batch) {
        CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
        EXPECT_FALSE(m_converting->isVisible());
        const QList<QTimer *> timers = m_converting->findChildren<QTimer *>();
        EXPECT_GE(timers.size(), 2);
        for (const QTimer *timer : timers)
            EXPECT_FALSE(timer->isActive()) << timer->interval();
    }
    EXPECT_GE(fastest, 333);
    // Timer1 is checked on its own as well: its interval is at least 1000 ms.
    EXPECT_GE(m_converting->Timer1->interval(), 1000);
}

TEST_F(BatchTest, AnMkvWithOpusSoundConvertsToMp3)
{
    // 48 kHz Opus sound in Matroska. The mp3 must come out at 44.1 kHz stereo, 3 s long.
    AddClips({ClipSpec(QStringLiteral("opus sound.mkv"), 3.0, true, true, 0.125, 48000, 2,
                       {QStringLiteral("-c:a"), QStringLiteral("libopus")})});
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 1);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    const AudioInfo info = AnalyseAudio(OutputOf(QStringLiteral("opus sound.mp3")));
    EXPECT_EQ(info.CodecName, QStringLiteral("mp3"));
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_EQ(info.Channels, 2);
    EXPECT_NEAR(info.DecodedSeconds, 3.0, 0.1);
    // A sine of amplitude 0.125 has an RMS of about 0.088, so a value above 0.05 shows the tone
    // came through.
    EXPECT_GT(info.Rms, 0.05);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// A commentary first and the main sound second, without a default mark.
bool MakeCommentaryFirstFilm(const QString &film)
{
    // Input 0, a 440 Hz tone, becomes the first sound stream, marked as commentary. Input 1, 1000
    // Hz, is spread to six channels and becomes the second, titled Main in English. Neither is
    // marked default, and passthrough keeps the Matroska muxer from marking one itself. Returns
    // true only when ffmpeg exits with 0.
    return RunProgram(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                       QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=1000:duration=2"),
                       QStringLiteral("-filter_complex"),
                       QStringLiteral("[1]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[main]"),
                       QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("[main]"),
                       QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-metadata:s:a:0"),
                       QStringLiteral("title=Director commentary"), QStringLiteral("-metadata:s:a:1"),
                       QStringLiteral("title=Main"), QStringLiteral("-metadata:s:a:1"), QStringLiteral("language=eng"),
                       QStringLiteral("-disposition:a:0"), QStringLiteral("comment"),
                       QStringLiteral("-disposition:a:1"), QStringLiteral("0"), QStringLiteral("-default_mode"),
                       QStringLiteral("passthrough"), film})
        == 0;
}

TEST_F(BatchTest, TheLogLineOfAFileWithSeveralSoundTracksNamesTheOneTaken)
{
    const QString film = TempPath(QStringLiteral("in/film.mkv"));
    QDir().mkpath(TempPath(QStringLiteral("in")));
    ASSERT_TRUE(MakeCommentaryFirstFilm(film));
    AddClips({{QStringLiteral("one track.mp4"), 2.0}});
    CommonLib->AddSourceFiles(m_main->dxTreeSourceFileInfo, {film});
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 2);

    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    // Only the command lines are kept; the folder lines are dropped.
    const QStringList lines = LogMessages().filter(QStringLiteral("parameter: "));
    ASSERT_EQ(lines.size(), 2);
    // A file of one track keeps the line as it always was: the command line.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" \"") + OutputOf(QStringLiteral("one track.mp3\""))))
        << lines[0].toStdString();
    // The window's command line names no track; the log says which one the
    // encoder takes.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" \"") + OutputOf(QStringLiteral("film.mp3\""))
                                  + QStringLiteral(" (sound track 2 of 2: eng, \"Main\", 6 channels)")))
        << lines[1].toStdString();
    EXPECT_FALSE(lines[1].contains(QStringLiteral("-track")));
    // A tone of 1000 Hz, within 20 Hz, shows the encoder took the Main track and not the 440 Hz
    // commentary.
    EXPECT_NEAR(ToneFrequency(OutputOf(QStringLiteral("film.mp3"))), 1000, 20);
}

TEST_F(BatchTest, TheTrackInTheLogComesFromTheProbeMadeWhenTheFileWasListed)
{
    const QString film = TempPath(QStringLiteral("in/film.mkv"));
    QDir().mkpath(TempPath(QStringLiteral("in")));
    ASSERT_TRUE(MakeCommentaryFirstFilm(film));
    CommonLib->AddSourceFiles(m_main->dxTreeSourceFileInfo, {film});
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 1);
    // Gone before Convert: a line that still names the track was not made
    // by opening the file once more.
    ASSERT_TRUE(QFile::remove(film));
    FakePlatform().YesNoAnswers.push_back(false);

    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    const QStringList lines = LogMessages().filter(QStringLiteral("parameter: "));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" (sound track 2 of 2: eng, \"Main\", 6 channels)")))
        << lines[0].toStdString();
}

// A Stop confirmed during each of the batch's waits: the batch finishes the
// current row's steps and converts no further row.
struct WaitCase { int pause; bool wholeFirstRow; bool leftoverEncoder; bool firstRowConverted; };

class StopDuringWaitTest : public BatchTest, public ::testing::WithParamInterface<WaitCase>
{
protected:
    void TearDown() override
    {
        // The sleep process started under the name evc.exe is killed and reaped if it is still
        // running, before the base TearDown removes the folders.
        if (m_leftover.state() != QProcess::NotRunning) {
            m_leftover.kill();
            m_leftover.waitForFinished();
        }
        BatchTest::TearDown();
    }
    QProcess m_leftover;
};

TEST_P(StopDuringWaitTest, EndsTheBatchAfterTheCurrentRow)
{
    const WaitCase wait = GetParam();
    // A 240 s audio-only clip and a 4 s clip. Left whole, the first row is still being encoded
    // when the first output chunk arrives.
    AddClips({{QStringLiteral("long.avi"), 240.0, true, false}, {QStringLiteral("second.avi"), 4.0}});
    // Cut short, the first row converts quickly; whole, it is still converting at the first chunk.
    if (!wait.wholeFirstRow)
        m_main->dxTreeSourceFileInfo->topLevelItem(0)->setText(colEndTime, QStringLiteral("00:00:02"));
    if (wait.leftoverEncoder) {
        // Another program's encoder keeps the batch waiting after the run.
        const QString other = TempPath(QStringLiteral("evc.exe"));
        // /bin/sleep is copied into the work folder as evc.exe and run for 60 s. A process with
        // the encoder's name then exists outside the program folder for the whole batch.
        QFile::copy(QStringLiteral("/bin/sleep"), other);
        m_leftover.start(other, {QStringLiteral("60")});
        ASSERT_TRUE(m_leftover.waitForStarted());
    }
    FakePlatform().YesNoAnswers.push_back(true);
    bool pressed = false;
    int parameterLines = -1;
    // Stop is pressed once, at the first pause of the case's length: 2000 before the encoder
    // starts, 500 after an output chunk, 3000 after the run, 100 while another encoder is waited
    // for.
    FakePlatform().OnPause = [&](int milliseconds) {
        if (pressed || milliseconds != wait.pause)
            return;
        pressed = true;
        m_converting->btnStop1Click();
        // The main window answers again at once, but a Convert now starts no
        // second batch inside the one still finishing.
        EXPECT_TRUE(m_main->isEnabled());
        // The parameter line count is read right after this Convert. It must still be 1, so no
        // second batch ran inside the first.
        CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
        parameterLines = LogMessages().filter(QStringLiteral("parameter: ")).size();
    };
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    ASSERT_TRUE(pressed);
    EXPECT_EQ(parameterLines, 1);
    EXPECT_EQ(LogMessages().filter(QStringLiteral("parameter: ")).size(), 1);
    EXPECT_EQ(FakePlatform().Questions, QStringList({QStringLiteral("Are you sure you want to stop the work ? ")}));
    EXPECT_EQ(QFile::exists(OutputOf(QStringLiteral("long.mp3"))), wait.firstRowConverted);
    EXPECT_FALSE(QFile::exists(OutputOf(QStringLiteral("second.mp3"))));
    // A file stopped before its run ended skips the wait after the run; one
    // stopped during or after that wait has had it.
    EXPECT_EQ(FakePlatform().Pauses.count(3000), wait.pause == 3000 || wait.pause == 100 ? 1 : 0);
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("evc.exe")), 0);
    EXPECT_EQ(FakePlatform().OpenedFolders, QStringList({m_out + QLatin1Char('/')}));
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
    EXPECT_FALSE(CustomProc->IsConverting());
}

// The cases are named from their pause, for example Pause2000 or Pause500.
INSTANTIATE_TEST_SUITE_P(Waits, StopDuringWaitTest, ::testing::Values(
    WaitCase{2000, false, false, false},  // before the encoder starts: it never runs
    WaitCase{500, true, false, false},    // after an output chunk: the encoder is ended mid-file
    WaitCase{3000, false, false, true},   // after the run
    WaitCase{100, false, true, true}),    // while another encoder is waited for
    [](const ::testing::TestParamInfo<WaitCase> &info) { return "Pause" + std::to_string(info.param.pause); });

TEST_F(BatchTest, TheCloseQuestionStopsTheBatchWhenAskedFromOutside)
{
    AddClips({{QStringLiteral("first.mp4"), 3.0}, {QStringLiteral("second.avi"), 4.0}});
    // The answers are used in order: the first question gets No, the second Yes.
    FakePlatform().YesNoAnswers = {false, true};
    QList<bool> answers;
    // At each 2000 ms pause, before an encoder starts, the stop is asked for from outside the
    // window. No at the first file lets the batch go on; Yes at the second stops it; a third call
    // while stopping returns true unasked. That gives false, true, true and two questions.
    FakePlatform().OnPause = [&](int milliseconds) {
        if (milliseconds != 2000)
            return;
        answers << m_converting->ConfirmStopProcessing();
        if (answers.size() == 2)
            answers << m_converting->ConfirmStopProcessing();  // already stopping: not asked again
    };
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_EQ(answers, QList<bool>({false, true, true}));
    EXPECT_EQ(FakePlatform().Questions, QStringList(2, QStringLiteral("Are you sure to stop processing ?")));
    // The first file is converted, and the stop before the second file's encoder keeps it from
    // ever being written.
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("first.mp3"))));
    EXPECT_FALSE(QFile::exists(OutputOf(QStringLiteral("second.mp3"))));
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
}

TEST_F(BatchTest, PowerOffOnlyWhenItsBoxIsChecked)
{
    AddClips({{QStringLiteral("first.mp4"), 3.0}});
    // With the folder box cleared no folder opens, and with the shutdown box checked the fake
    // layer records one power-off and one program end.
    m_main->chkShowOutputDirectory->setChecked(false);
    m_main->chkShutdown->setChecked(true);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_EQ(FakePlatform().PowerOffs, 1);
    EXPECT_EQ(FakePlatform().ProgramEnds, 1);
    EXPECT_TRUE(FakePlatform().OpenedFolders.isEmpty());
}

TEST_F(BatchTest, AnEmptyListOnlyWarns)
{
    // An empty list gives only this message: no folder is opened and nothing is logged.
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_EQ(FakePlatform().MessageTexts(),
              QStringList({QStringLiteral("Please add media files you want to convert into the list.")}));
    EXPECT_TRUE(FakePlatform().OpenedFolders.isEmpty());
    EXPECT_TRUE(LogText().isEmpty());
}

TEST_F(BatchTest, RowsNotMarkedForConversionArePassedOver)
{
    AddClips({{QStringLiteral("first.mp4"), 3.0}, {QStringLiteral("second.avi"), 4.0}});
    // Row 0 is unchecked, yet FileCount is still 2. It counts the rows, not the conversions, and
    // the log holds only the second file's two lines.
    m_main->dxTreeSourceFileInfo->topLevelItem(0)->setText(colCheckStatus, QStringLiteral("False"));
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_FALSE(QFile::exists(OutputOf(QStringLiteral("first.mp3"))));
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("second.mp3"))));
    EXPECT_EQ(CustomProc->FileCount, 2);
    EXPECT_EQ(LogMessages().size(), 2);
}

TEST_F(BatchTest, AFailedFileIsLoggedAndReportedOnceAndTheOthersConvert)
{
    const QStringList sources = AddGoodCutShortGood(3.0);
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 3);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("good.mp3"))));
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("also good.mp3"))));
    EXPECT_FALSE(QFile::exists(OutputOf(QStringLiteral("cut short.mp3"))));
    const QStringList failures = LogMessages().filter(QStringLiteral("Conversion failed: "));
    ASSERT_EQ(failures.size(), 1);
    // The reason after the arrow starts with the encoder's own evc: prefix and must mention ended
    // early.
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Conversion failed: ") + sources[1] + QStringLiteral(" -> evc: ")));
    EXPECT_TRUE(failures[0].contains(QStringLiteral("ended early: "))) << failures[0].toStdString();
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    // The reason is what follows the four characters " -> ". The single warning must quote it
    // after the source path and ": ".
    const QString reason = failures[0].mid(failures[0].indexOf(QStringLiteral(" -> ")) + 4);
    EXPECT_EQ(FakePlatform().Messages[0].Text, QStringLiteral("1 file could not be converted:\n") + sources[1]
                                                    + QStringLiteral(": ") + reason);
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Warning);
    EXPECT_EQ(FakePlatform().OpenedFolders.size(), 1);
}

TEST_F(BatchTest, StopAnsweredYesEndsTheBatchAndRemovesThePartialFile)
{
    AddClips({{QStringLiteral("long.avi"), 240.0, true, false}, {QStringLiteral("second.avi"), 4.0},
              {QStringLiteral("third.mp4"), 3.0}});
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 3);
    StopWhileEncoding(true, false);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    // Index 0 is the long file, so the stop hit the first row.
    EXPECT_EQ(m_stoppedAtIndex, 0);
    EXPECT_EQ(FakePlatform().Questions, QStringList({QStringLiteral("Are you sure you want to stop the work ? ")}));
    // No files remain in out, hidden ones included. The partial mp3 and any name it held are gone.
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(SysFunc->FindProcessID(QStringLiteral("evc.exe")), 0);
    EXPECT_EQ(FakePlatform().OpenedFolders, QStringList({m_out + QLatin1Char('/')}));
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
    // Only one command line was written, so no later row started.
    EXPECT_EQ(LogMessages().filter(QStringLiteral("parameter: ")).size(), 1);
    EXPECT_GE(LogMessages().count(QStringLiteral("Get Process id error.")), 2);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// Stop gives the main window back while the stopped batch still finishes its
// row; a Convert pressed then neither sets that batch going again nor is lost:
// the next batch starts once the stopped one has ended.
TEST_F(BatchTest, ConvertPressedWhileAStoppedBatchFinishesStartsTheNextBatchAfterIt)
{
    // The second clip lasts 2 s, which is checked once the follow-up batch has run.
    AddClips({{QStringLiteral("long.avi"), 240.0, true, false}, {QStringLiteral("second.avi"), 2.0}});
    StopWhileEncoding(true, false);
    bool pressed = false;
    // Waits for the first pause after a confirmed Stop has given the main window back. It then
    // unchecks the long row and presses Convert, exactly once.
    FakePlatform().OnPause = [this, &pressed](int) {
        if (pressed || !CustomProc->StopRequested || !m_main->isEnabled())
            return;
        pressed = true;
        // The user leaves the long file out and converts again.
        m_main->dxTreeSourceFileInfo->topLevelItem(0)->setText(colCheckStatus, QStringLiteral("False"));
        m_main->btnConvert->click();
    };
    m_main->btnConvert->click();
    // When the first click returns, the second file is not yet converted and there is only one
    // command line, so the Convert pressed inside the hook did not run in the stopped batch.
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(QFile::exists(OutputOf(QStringLiteral("second.mp3"))));
    EXPECT_EQ(LogMessages().filter(QStringLiteral("parameter: ")).size(), 1);

    // Processing the pending events lets the waiting Convert run its batch. Only the checked
    // second row converts.
    QApplication::processEvents();
    FakePlatform().OnPause = nullptr;
    EXPECT_FALSE(CustomProc->IsConverting());
    EXPECT_NEAR(AnalyseAudio(OutputOf(QStringLiteral("second.mp3"))).DecodedSeconds, 2.0, 0.05);
    EXPECT_FALSE(QFile::exists(OutputOf(QStringLiteral("long.mp3"))));
    EXPECT_EQ(LogMessages().filter(QStringLiteral("parameter: ")).size(), 2);
    // The follow-up batch asked nothing; the single question is the one from the Stop.
    EXPECT_EQ(FakePlatform().Questions.size(), 1);
    EXPECT_TRUE(m_main->isEnabled());
}

TEST_F(BatchTest, StopAnsweredNoChangesNothing)
{
    // A 60 s clip is still encoding when Stop is pressed. With No as the answer both files
    // convert, the first at its full 60 s within 0.05 s.
    AddClips({{QStringLiteral("mid.avi"), 60.0, true, false}, {QStringLiteral("second.avi"), 4.0}});
    StopWhileEncoding(false, false);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_EQ(FakePlatform().Questions.size(), 1);
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("mid.mp3"))));
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("second.mp3"))));
    EXPECT_NEAR(AnalyseAudio(OutputOf(QStringLiteral("mid.mp3"))).DecodedSeconds, 60.0, 0.05);
}

TEST_F(BatchTest, ClosingTheWindowAsksAndStopsLikeTheStopButton)
{
    AddClips({{QStringLiteral("long.avi"), 240.0, true, false}, {QStringLiteral("second.avi"), 4.0}});
    StopWhileEncoding(true, true);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    // Closing asks its own question text, unlike the Stop button, but it ends the batch the same
    // way and leaves no output.
    EXPECT_EQ(FakePlatform().Questions, QStringList({QStringLiteral("Are you sure to stop processing ?")}));
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(m_main->isEnabled());
}

TEST_F(BatchTest, ClosingAnsweredNoKeepsTheWindowAndTheConversion)
{
    AddClips({{QStringLiteral("mid.avi"), 60.0, true, false}});
    bool visibleAfterNo = false;
    FakePlatform().YesNoAnswers.push_back(false);
    // The single shot fires once the batch gives the event loop a turn. close() with No queued
    // must leave the window visible.
    QTimer::singleShot(0, m_main.get(), [&] {
        m_converting->close();
        visibleAfterNo = m_converting->isVisible();
    });
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_TRUE(visibleAfterNo);
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("mid.mp3"))));
}

// --- Every file converted or reported -------------------------------------------------

struct FolderCase { const char *folder; const char *encoder; };

// gtest uses this to show a folder case readably in test names and failure messages.
void PrintTo(const FolderCase &c, std::ostream *out)
{
    *out << '"' << c.folder << "\" with the encoder " << c.encoder;
}

class ProgramFolderBatchTest : public BatchTest, public ::testing::WithParamInterface<FolderCase> {};

// The program may lie in any folder; an encoder that cannot start is a
// failure with its reason, never a silent success.
TEST_P(ProgramFolderBatchTest, EachFileIsConvertedOrReported)
{
    // The folder names hold runs of spaces, a tab, quotes, backslashes and non-ASCII text. The
    // encoder's path must reach it intact.
    const QString folder = TempPath(QStringLiteral("programs/")) + QString::fromUtf8(GetParam().folder);
    // Config/ is made next to the encoder, where the program looks for it.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Config")));
    const QString encoder = folder + QStringLiteral("/evc.exe");
    const QString kind = QString::fromUtf8(GetParam().encoder);
    if (kind != QLatin1String("missing")) {
        // The real encoder is copied in; in the "not executable" case it loses its execute
        // permission.
        ASSERT_TRUE(QFile::copy(BuiltProgramFolder() + QStringLiteral("/evc.exe"), encoder));
        if (kind == QLatin1String("not executable"))
            QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner);
    }
    // Both the program path override and CommonLib's folder point at the new folder, so the
    // encoder and log.txt are looked for there.
    TAppFunc::SetAppPathOverride(folder);
    CommonLib->AppFolder = folder + QLatin1Char('/');
    const QStringList sources = AddClips({{QStringLiteral("first.mp4"), 3.0}});

    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    // The log is read straight from the folder. Its lines are split on CRLF and those holding
    // "|Conversion failed: " are kept.
    QFile logFile(folder + QStringLiteral("/log.txt"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QStringList failures = QString::fromUtf8(logFile.readAll()).split(QStringLiteral("\r\n")).filter(
        QStringLiteral("|Conversion failed: "));
    if (kind == QLatin1String("runs")) {
        EXPECT_NEAR(AnalyseAudio(OutputOf(QStringLiteral("first.mp3"))).DecodedSeconds, 3.0, 0.05);
        EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    } else {
        ASSERT_EQ(failures.size(), 1);
        const QString expected = QStringLiteral("|Conversion failed: ") + sources[0]
            + QStringLiteral(" -> the encoder could not be started: ") + encoder
            + QString::fromUtf8(kind == QLatin1String("missing") ? " is missing" : " is not executable");
        EXPECT_TRUE(failures[0].endsWith(expected)) << failures[0].toStdString() << "\n" << expected.toStdString();
        ASSERT_EQ(FakePlatform().Messages.size(), 1);
        // Worked from expected: mid from the index of " -> " plus 3 starts at " the encoder could
        // not be started: ...". With ':' prepended, the message reads "<source>: the encoder could
        // not be started: ...".
        EXPECT_EQ(FakePlatform().Messages[0].Text, QStringLiteral("1 file could not be converted:\n") + sources[0]
                                                        + expected.mid(expected.indexOf(QStringLiteral(" -> ")) + 3)
                                                              .prepend(QLatin1Char(':')));
        // The reserved name is given back.
        EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, ProgramFolderBatchTest, ::testing::Values(
    FolderCase{"a  b", "runs"}, FolderCase{"a\tb", "runs"}, FolderCase{"say \"hi\"", "runs"},
    FolderCase{"Gr\xC3\xBC\xC3\x9F" "e", "runs"}, FolderCase{"back\\slash \\\" end", "runs"},
    FolderCase{"no  encoder", "missing"}, FolderCase{"not executable", "not executable"}));

TEST_F(BatchTest, ARelativeOutputFolderIsTheOneTheUserMeant)
{
    AddClips({{QStringLiteral("first.mp4"), 3.0}});
    const QString before = QDir::currentPath();
    // The current directory is switched to the work area for the run only, so "relative/out" is
    // resolved against it.
    QDir::setCurrent(TempPath(QString()));
    m_main->edtOutputFolder->setText(QStringLiteral("relative/out"));
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    // The current directory is restored before any check, so a failure does not leave it changed.
    QDir::setCurrent(before);
    const QString expected = QDir::cleanPath(TempPath(QStringLiteral("relative/out"))) + QLatin1Char('/');
    // OutputFolder must hold the cleaned absolute path with a trailing slash.
    EXPECT_EQ(CommonLib->OutputFolder, expected);
    EXPECT_NEAR(AnalyseAudio(expected + QStringLiteral("first.mp3")).DecodedSeconds, 3.0, 0.05);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

// Several programs choose a name for the same output in one folder at the
// same moment: each gets its own, and each file holds its own source.
TEST_F(BatchTest, JobsChoosingANameAtOnceGetDifferentNames)
{
    // Three helper processes all want song.mp3 in the same folder. Each gets the encoder's path,
    // its own source, that wanted path, a shared barrier folder and the job count of 3, and prints
    // the path it chose on standard output.
    const QList<double> lengths = {2.0, 3.0, 4.0};
    QDir().mkpath(m_out);
    const QString barrier = TempPath(QStringLiteral("barrier"));
    QDir().mkpath(barrier);
    std::vector<std::unique_ptr<QProcess>> jobs;
    for (const double seconds : lengths) {
        // With %1 filled from a double, the names come out as tone2.mp4, tone3.mp4 and tone4.mp4.
        const QString source = MakeClip({QStringLiteral("tone%1.mp4").arg(seconds), seconds});
        auto job = std::make_unique<QProcess>();
        job->start(QStringLiteral(HELPER_DIR "/reserve_helper"),
                   {BuiltProgramFolder() + QStringLiteral("/evc.exe"), source, OutputOf(QStringLiteral("song.mp3")),
                    barrier, QString::number(lengths.size())});
        jobs.push_back(std::move(job));
    }
    QStringList chosen;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Each job gets at most 120 s to finish.
        ASSERT_TRUE(jobs[i]->waitForFinished(120000));
        EXPECT_EQ(jobs[i]->exitCode(), 0) << jobs[i]->readAllStandardError().toStdString();
        const QString path = QString::fromUtf8(jobs[i]->readAllStandardOutput()).trimmed();
        chosen << path;
        // Each chosen file lasts as long as its own source, 2, 3 and 4 s in job order, so no job
        // wrote over another's output.
        EXPECT_NEAR(AnalyseAudio(path).DecodedSeconds, lengths[static_cast<int>(i)], 0.05) << path.toStdString();
    }
    // After removing duplicates there must still be three names. The folder must also hold exactly
    // three files, with none left under a hidden name.
    chosen.removeDuplicates();
    EXPECT_EQ(chosen.size(), lengths.size());
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden).size(), lengths.size());
}

TEST_F(BatchTest, AStopRemovesWhatAKilledEncoderLeftUnderItsHiddenName)
{
    AddClips({{QStringLiteral("long.avi"), 240.0, true, false}});
    QDir().mkpath(m_out);
    // Someone else's file already in out must survive the stop. Only it may remain.
    QFile other(OutputOf(QStringLiteral("someone else's.mp3")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    StopWhileEncoding(true, false);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("someone else's.mp3")}));
}

// --- The encoder's word and the output both count -----------------------------------

// A stand-in for the encoder that exits with 0 and leaves no output: the
// file failed, with a reason, in the log and in the end-of-batch message.
TEST_F(BatchTest, SuccessWithoutOutputIsAFailure)
{
    // The copied encoder is replaced with a shell script that exits with 0 and writes nothing.
    const QString encoder = AppFolder() + QStringLiteral("evc.exe");
    QFile::remove(encoder);
    QFile script(encoder);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    // The script needs owner execute permission so it can be started.
    QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList sources = AddClips({{QStringLiteral("first.mp4"), 3.0}});
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    // Nothing is left in out, and the file is recorded as failed with this exact reason.
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList());
    const QString reason = QStringLiteral("the encoder reported success but left no output at ") + OutputOf(QStringLiteral("first.mp3"));
    ASSERT_EQ(CustomProc->FailedFiles().size(), 1);
    EXPECT_EQ(CustomProc->FailedFiles()[0].Reason, reason);
    EXPECT_EQ(LogMessages().filter(QStringLiteral("Conversion failed: ")),
              QStringList({QStringLiteral("Conversion failed: ") + sources[0] + QStringLiteral(" -> ") + reason}));
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_EQ(FakePlatform().Messages[0].Text,
              QStringLiteral("1 file could not be converted:\n") + sources[0] + QStringLiteral(": ") + reason);
}

// --- Only the program's own encoders ------------------------------------------------

// Another program's encoder, running all along, is neither waited for nor
// stopped.
TEST_F(BatchTest, AStrangersEncoderIsNotWaitedForNorStopped)
{
    // console_helper is copied to stranger/evc.exe and started with "respawn" and that path. The
    // program then watches for a process named evc.exe.
    const QString strangerEncoder = TempPath(QStringLiteral("stranger/evc.exe"));
    QDir().mkpath(TempPath(QStringLiteral("stranger")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_DIR "/console_helper"), strangerEncoder));
    QProcess stranger;
    stranger.start(QStringLiteral(HELPER_DIR "/console_helper"), {QStringLiteral("respawn"), strangerEncoder});
    ASSERT_TRUE(stranger.waitForStarted());
    // Returns the pid of the last process named evc.exe in the snapshot, or 0 when there is none.
    const auto running = [] {
        qint64 found = 0;
        for (const TProcessEntry &entry : SnapshotProcesses())
            if (entry.ExeFile == QLatin1String("evc.exe"))
                found = entry.Pid;
        return found;
    };
    // Polls every 10 ms until the other encoder appears, so the batch starts with it running.
    while (running() == 0)
        QThread::msleep(10);
    const qint64 strangerPid = running();

    AddClips({{QStringLiteral("first.mp4"), 2.0}});
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("first.mp3"))));
    // No 100 ms pause: the batch did not wait for the other program's evc.exe.
    EXPECT_EQ(FakePlatform().Pauses.count(100), 0);
    m_converting->StopBatch();
    // Signal 0 only checks that the process exists. A result of 0 means StopBatch left the other
    // encoder running.
    EXPECT_EQ(::kill(static_cast<pid_t>(strangerPid), 0), 0);

    // The helper is killed first. Then the evc.exe pid is killed and reaped directly, because it
    // is a process of its own.
    stranger.kill();
    stranger.waitForFinished();
    ::kill(static_cast<pid_t>(strangerPid), SIGKILL);
    ::waitpid(static_cast<pid_t>(strangerPid), nullptr, 0);
}

// --- A log that cannot be written ---------------------------------------------------

TEST_F(BatchTest, AnUnwritableLogIsReportedOnceAndNeverStopsTheBatch)
{
    // A folder in the log's place cannot be written, not even by the superuser.
    ASSERT_TRUE(QDir().mkpath(AppFolder() + QStringLiteral("log.txt")));
    // AddGoodCutShortGood gives one failing row. So there are two messages: the log warning first,
    // then the end-of-batch summary, whose reason starts with evc:.
    const QStringList sources = AddGoodCutShortGood(2.0);
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 3);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("good.mp3"))));
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("also good.mp3"))));
    ASSERT_EQ(CustomProc->FailedFiles().size(), 1);
    EXPECT_EQ(CustomProc->FailedFiles()[0].SourceFile, sources[1]);
    const QStringList messages = FakePlatform().MessageTexts();
    ASSERT_EQ(messages.size(), 2) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Cannot write the log"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("1 file could not be converted:\n") + sources[1]
                                       + QStringLiteral(": evc: ")))
        << messages[1].toStdString();
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
    EXPECT_FALSE(CustomProc->IsConverting());
}

// A row that cannot be read is that file's failure, with its reason: the
// batch goes on with the others and leaves the program usable, with no
// batch running.
TEST_F(BatchTest, AnErrorDuringTheBatchLeavesTheMainWindowEnabled)
{
    const QStringList sources = AddClips({{QStringLiteral("first.mp4"), 2.0}, {QStringLiteral("second.avi"), 2.0}});
    // "00:0x:02" is not a valid time. Row 0 fails with a reason that quotes "0x", no exception
    // leaves ConvertFileList, and row 1 still converts.
    m_main->dxTreeSourceFileInfo->topLevelItem(0)->setText(colEndTime, QStringLiteral("00:0x:02"));
    EXPECT_NO_THROW(CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo));
    ASSERT_EQ(CustomProc->FailedFiles().size(), 1);
    EXPECT_EQ(CustomProc->FailedFiles()[0].SourceFile, sources[0]);
    EXPECT_TRUE(CustomProc->FailedFiles()[0].Reason.contains(QStringLiteral("0x")));
    EXPECT_TRUE(QFile::exists(OutputOf(QStringLiteral("second.mp3"))));
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
    EXPECT_FALSE(CustomProc->IsConverting());
}

// --- Progress, chunk by chunk ------------------------------------------------------

class ProgressTest : public WindowsTest
{
protected:
    // Sets up a batch already under way: file index 1 of 3, shown as Current: 2, no report handled
    // yet and a 10 s segment. FormShow then sets the window up as the batch does.
    void SetUp() override
    {
        WindowsTest::SetUp();
        CustomProc->FileCount = 3;
        CustomProc->FileIndex = 1;
        CustomProc->RefreshCount = 0;
        CustomProc->SegmentLength = QStringLiteral("10");
        m_converting->FormShow();
    }
    // Puts the text in the status panel as the encoder output would arrive, then runs the refresh
    // action that reads it.
    void Chunk(const QString &text)
    {
        m_converting->SetStatusPanelText(text);
        m_converting->actRefreshProgressExecute();
    }
    int FilePosition() const { return m_converting->ProgressBar1->Position(); }
};

// One encoder progress report; %1 is the time= value in seconds.
const QString Report = QStringLiteral("size=      78kB time=%1 bitrate= 128.0kbits/s\n");

// Each control is found with findChild, so its object name must match.
TEST_F(ProgressTest, EveryControlAnswersToItsDesignName)
{
    for (const char *name : {"lblInfo", "lblCurConvertFileL", "lblCurFileName", "lblPersent", "lblCurprog",
                             "lblTotalFilr", "ProgressBar1", "pbTotal", "edt1", "edt2", "btnStop", "statState",
                             "imgBK1", "imgBK6", "img1", "img6"})
        EXPECT_NE(m_converting->findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    for (const char *name : {"tmrChanging", "Timer1"})
        EXPECT_NE(m_converting->findChild<QTimer *>(QLatin1String(name)), nullptr) << name;
}

TEST_F(ProgressTest, TheFirstChunkOfAFileMovesNoBar)
{
    // The first chunk of a file only prepares the bar (max 1, position 0) and leaves the label at
    // Current: 1.
    Chunk(Report.arg(QStringLiteral("5.00")));
    EXPECT_EQ(FilePosition(), 0);
    EXPECT_EQ(m_converting->ProgressBar1->Max(), 1);
    EXPECT_EQ(m_converting->lblPersent->text(), QStringLiteral("Current: 1, Total: 3"));
}

TEST_F(ProgressTest, TheOverallBarFollowsOneChunkLater)
{
    Chunk(Report.arg(QStringLiteral("0.00")));
    Chunk(Report.arg(QStringLiteral("5.00")));
    EXPECT_EQ(m_converting->ProgressBar1->Max(), 10);
    EXPECT_EQ(FilePosition(), 5);
    EXPECT_EQ(m_converting->pbTotal->Position(), 100);  // from the previous per-file values
    Chunk(Report.arg(QStringLiteral("6.50")));
    EXPECT_EQ(m_converting->pbTotal->Max(), 300);
    // 150 = one finished file times 100, plus the bar's previous 5 of 10 scaled to 50. The new 6
    // of 10 counts only at the next chunk.
    EXPECT_EQ(m_converting->pbTotal->Position(), 150);
    EXPECT_EQ(m_converting->lblPersent->text(), QStringLiteral("Current: 2 , Total: 3."));
    EXPECT_EQ(FilePosition(), 6);
    // edt1 holds the text between the report's second and third '=', here "6.50 bitrate". edt2
    // holds the whole seconds, 6.
    EXPECT_EQ(m_converting->edt1->text(), QStringLiteral("6.50 bitrate"));
    EXPECT_EQ(m_converting->edt2->text(), QStringLiteral("6"));
}

struct ChunkCase { const char *chunk; int position; };

class ProgressChunkTest : public ProgressTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ProgressChunkTest, PositionsThePerFileBar)
{
    // Two chunks at 3 s set the bar's maximum to 10 and its position to 3. The cases below either
    // move it or leave it at 3.
    Chunk(Report.arg(QStringLiteral("3.00")));
    Chunk(Report.arg(QStringLiteral("3.00")));
    Chunk(QString::fromUtf8(GetParam().chunk));
    EXPECT_EQ(FilePosition(), GetParam().position) << GetParam().chunk;
}

// Traced cases: 42 s is held at the maximum of 10. A time too large, text with fewer than three
// '=', an empty or sign-only field each leave 3. "x8y.5" yields 8, and a broken newest report
// falls back to the 7.25 before it.
INSTANTIATE_TEST_SUITE_P(Chunks, ProgressChunkTest, ::testing::Values(
    // A chunk with several reports shows the newest, as the batch counts it.
    ChunkCase{"size=  1kB time=7.25 bitrate= 1.0kbits/s\nsize=  2kB time=9.00 bitrate= 1.0kbits/s\n", 9},
    ChunkCase{"size=  1kB time=7.25 bitrate= 1.0kbits/s\rsize=  2kB time=8.00 bitrate= 1.0kbits/s", 8},
    ChunkCase{"size=  1kB time=7.25 bitrate= 1.0kbits/s\nsize=  2kB ti", 7},
    ChunkCase{"size=  1kB time=42.00 bitrate= 1.0kbits/s\n", 10},
    ChunkCase{"size=  1kB time=10000000000.00 bitrate= 1.0kbits/s\n", 3},
    ChunkCase{"evc: some message without reports", 3},
    ChunkCase{"a=b=c", 3},
    ChunkCase{"a=b==d", 3},
    ChunkCase{"a=b=x8y.5=d", 8},
    ChunkCase{"a=b=+-=d", 3}));

TEST_F(ProgressTest, AZeroSegmentLeavesTheOverallBarAndLabelAsTheyWere)
{
    // With a length of 0 the per-file bar's maximum is 0, and from the third chunk on the overall
    // bar does not move.
    CustomProc->SegmentLength = QStringLiteral("0");
    Chunk(Report.arg(QStringLiteral("0.00")));
    Chunk(Report.arg(QStringLiteral("1.00")));
    Chunk(Report.arg(QStringLiteral("2.00")));
    EXPECT_EQ(m_converting->ProgressBar1->Max(), 0);
    EXPECT_EQ(m_converting->pbTotal->Max(), 300);
    EXPECT_EQ(m_converting->lblPersent->text(), QStringLiteral("Current: 2 , Total: 3."));  // from the second chunk
    const int overall = m_converting->pbTotal->Position();
    Chunk(Report.arg(QStringLiteral("3.00")));
    EXPECT_EQ(m_converting->pbTotal->Position(), overall);
}

TEST_F(ProgressTest, NegativeOrNonNumericLengthsShowAnEmptyBar)
{
    // "-5", "abc" and an empty text each give a maximum and a value of 0. RefreshCount 1 makes
    // every chunk a later one, not a first.
    for (const QString &length : {QStringLiteral("-5"), QStringLiteral("abc"), QString()}) {
        CustomProc->SegmentLength = length;
        CustomProc->RefreshCount = 1;
        Chunk(Report.arg(QStringLiteral("4.00")));
        EXPECT_EQ(m_converting->ProgressBar1->Max(), 0) << length.toStdString();
        EXPECT_EQ(m_converting->ProgressBar1->value(), 0);
    }
}

TEST_F(ProgressTest, TheCallbackShowsTheChunkAndTheFile)
{
    CommonLib->SourceFile = QStringLiteral("/clips/a file.avi");
    // The output callback stores the chunk, shows CommonLib's source file and counts one refresh.
    OnEncoderOutput(Report.arg(QStringLiteral("1.00")));
    EXPECT_EQ(m_converting->StatusPanelText(), Report.arg(QStringLiteral("1.00")));
    EXPECT_EQ(m_converting->lblCurFileName->text(), QStringLiteral("/clips/a file.avi"));
    EXPECT_EQ(CustomProc->RefreshCount, 1);
}

TEST_F(ProgressTest, TheRunningLightGoesRoundWhileShown)
{
    m_converting->show();
    EXPECT_TRUE(m_converting->tmrChanging->isActive());
    EXPECT_EQ(m_converting->tmrChanging->interval(), 333);
    // Step n lights image (n - 1) mod 6, so steps 7 and 8 wrap round to images 0 and 1 and exactly
    // one image is visible at each step.
    for (int step = 1; step <= 8; ++step) {
        m_converting->tmrChangingTimer();
        const int lit = (step - 1) % 6;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(m_converting->img[i]->isVisibleTo(m_converting.get()), i == lit) << step << " " << i;
    }
    m_converting->hide();
    EXPECT_FALSE(m_converting->tmrChanging->isActive());
}

TEST_F(ProgressTest, TheBarsLeaveTheirCaptionsWhole)
{
    m_converting->show();
    const QList<QPair<QLabel *, TProgressBar *>> rows = {{m_converting->lblCurprog, m_converting->ProgressBar1},
                                                         {m_converting->lblTotalFilr, m_converting->pbTotal}};
    for (const auto &[label, bar] : rows) {
        // Each caption is at least as wide as its size hint and ends left of its bar.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_LT(label->geometry().right(), bar->x()) << label->text().toStdString();
        EXPECT_EQ(bar->geometry().right(), 408);
    }
}

TEST_F(ProgressTest, ABatchStartsWithAnEmptyStatusBar)
{
    m_converting->SetStatusPanelText(Report.arg(QStringLiteral("9.00")));
    // Showing the window clears a report left from before, both in the panel text and in the
    // status bar's label.
    m_converting->show();
    EXPECT_TRUE(m_converting->StatusPanelText().isEmpty());
    EXPECT_TRUE(m_converting->statState->findChild<QLabel *>()->text().isEmpty());
}

TEST_F(ProgressTest, ShowingResetsTheBarsAndTheCounter)
{
    CustomProc->FileCount = 7;
    CommonLib->SourceFile = QStringLiteral("/x.avi");
    m_converting->ProgressBar1->SetMax(50);
    m_converting->ProgressBar1->SetPosition(20);
    // Showing puts the per-file bar back to 0 of 1, the overall maximum to 1 and the label to
    // Current: 1 of the new count.
    m_converting->show();
    EXPECT_EQ(m_converting->lblPersent->text(), QStringLiteral("Current: 1, Total: 7"));
    EXPECT_EQ(m_converting->lblCurFileName->text(), QStringLiteral("/x.avi"));
    EXPECT_EQ(m_converting->ProgressBar1->Max(), 1);
    EXPECT_EQ(FilePosition(), 0);
    EXPECT_EQ(m_converting->pbTotal->Max(), 1);
    EXPECT_EQ(m_converting->size(), QSize(435, 222));
    EXPECT_TRUE(m_converting->statState->isVisible());
}

} // namespace

// --- The window's lines, word for word ---------------------------------------------

// The window's command lines, its log lines and its pauses for two batches,
// a quality level over a list with a cut row and AMR, exactly as the window
// has always written them.
TEST_F(BatchTest, TheWindowsLinesStayWordForWord)
{
    AddClips({{QStringLiteral("first.mp4"), 2.0}, {QStringLiteral("second.avi"), 3.0}});
    m_main->dxTreeSourceFileInfo->topLevelItem(1)->setText(colStartTime, QStringLiteral("00:00:01"));
    m_main->dxTreeSourceFileInfo->topLevelItem(1)->setText(colEndTime, QStringLiteral("00:00:02"));
    // Excellent Quality gives -ab 192 for both output types.
    UserSelects(m_main->cbbProfile, QStringLiteral("Excellent Quality"));
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    // The second batch writes AMR. Since first.mp3 and second.mp3 now exist, the outputs are named
    // first_1.amr and second_1.amr.
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("AMR Audio Files (*.amr)"));
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    QStringList log = LogMessages();
    // Paths become placeholders so the lines do not depend on the temporary folders. The program
    // folder is replaced first, then out and in.
    for (QString &line : log)
        line.replace(AppFolder(), QStringLiteral("<program>/")).replace(m_out, QStringLiteral("<out>"))
            .replace(TempPath(QStringLiteral("in")), QStringLiteral("<in>"));
    const QString first = QStringLiteral("parameter: <program>/evc.exe -y -i \"<in>/first.mp4\" ");
    const QString second = QStringLiteral("parameter: <program>/evc.exe -y -i \"<in>/second.avi\" ");
    const QString mp3 = QStringLiteral("-acodec mp3 -vn -ab 192 -vol 200 -ac 2 -ar 44100 ");
    const QString amr = QStringLiteral("-acodec amr_nb -s 176x144 -b 128 -ab 192 -vol 200 -ac 1 -ar 8000 ");
    const QString folder = QStringLiteral("Output directory <out>/");
    const QStringList expected = {
        folder, first + mp3 + QStringLiteral("-ss 00:00:00 -t 2 \"<out>/first.mp3\""),
        folder, second + mp3 + QStringLiteral("-ss 00:00:01 -t 1 \"<out>/second.mp3\""),
        folder, first + amr + QStringLiteral("-ss 00:00:00 -t 2 \"<out>/first_1.amr\""),
        folder, second + amr + QStringLiteral("-ss 00:00:01 -t 1 \"<out>/second_1.amr\""),
    };
    EXPECT_EQ(log, expected) << log.join(QLatin1Char('\n')).toStdString();
    // Per file 2 s before the encoder starts and 3 s after it; the encoder's
    // own paced waits depend on how its output arrives.
    QStringList pauses;
    // Only the 2000 and 3000 pauses are kept. Four files over two batches give four pairs, in
    // order.
    for (int pause : FakePlatform().Pauses)
        if (pause == 2000 || pause == 3000)
            pauses << QString::number(pause);
    EXPECT_EQ(pauses.join(QLatin1Char(' ')), QStringLiteral("2000 3000 2000 3000 2000 3000 2000 3000"));
}
