// sonabrix-batch, run as a real program on generated clips.
#include <fcntl.h>
#include <sys/file.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include "FuncObjects.h"
#include "ProcessTable.h"
#include "Unit_Converting.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "UnitCustomProc.h"

namespace {


// Fixture that runs the installed batch program as a real child process. Each test gets its own
// app folder with the program installed, and an output folder path under its work folder.
class BatchCommandTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        // The base SetUp must run first so that AppFolder() and TempPath() name this test's
        // folders before anything is installed into them.
        ProgramFolderTest::SetUp();
        // If the install fails the test ends here, because every test runs the copy installed into
        // AppFolder().
        ASSERT_TRUE(BatchProgram::Install(AppFolder()));
        // Only the path is set; the program or a test creates the folder. QDir lists nothing for a
        // missing folder, so Outputs() stays empty until something is written there.
        m_out = TempPath(QStringLiteral("out"));
    }

    // Copies a generated clip to a place in the work folder.
    QString Place(const ClipSpec &clip, const QString &relativePath)
    {
        const QString path = TempPath(relativePath);
        // QFile::copy does not create parent folders, so they are made first. A failed copy is
        // only an EXPECT, so the path is returned anyway and a later check shows the missing file.
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(MakeClip(clip), path));
        return path;
    }

    // Runs the installed program to completion with the given arguments and returns its exit code,
    // standard output and standard error.
    BatchRun Run(const QStringList &arguments) { return BatchProgram::Run(AppFolder(), arguments); }

    QStringList Outputs() const
    {
        // Hidden entries are listed so that reservations and partial outputs, whose names begin
        // with a dot, count too. Only files are listed, so subfolders do not. Sorting gives a
        // fixed order to compare with literal lists.
        QStringList names = QDir(m_out).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    void WriteProfiles(const QByteArray &text)
    {
        // The program reads its custom profiles from Config/UserProfileInfo.ini in its own folder.
        // WriteOnly truncates, so each call replaces the whole file.
        QFile file(AppFolder() + QStringLiteral("Config/UserProfileInfo.ini"));
        // A fatal assertion in a void helper returns only from this helper: the calling test goes
        // on with the failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Starts a batch of three long files, two at once, and waits until both
    // encoders have written part of their output (under their hidden names).
    bool StartLongBatch(QProcess &batch)
    {
        QStringList sources;
        // The three sources are 600 s long, so conversions are still running when a test
        // interrupts the batch.
        for (const char *name : {"one", "two", "three"})
            sources << Place({QStringLiteral("long.mp4"), 600.0, true, false},
                             QStringLiteral("in/") + QLatin1String(name) + QStringLiteral(".mp4"));
        // The start is asynchronous and the caller owns the QProcess, so the batch is still
        // running when this helper returns.
        batch.start(AppFolder() + QStringLiteral("sonabrix-batch"),
                    QStringList{QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--jobs"),
                                QStringLiteral("2"), QStringLiteral("--output"), m_out}
                        + sources);
        if (!batch.waitForStarted())
            return false;
        // Counts partial outputs that already hold bytes, which separates an encoder that is
        // writing from a name that is only reserved.
        const auto writing = [this] {
            int written = 0;
            for (const QFileInfo &file : QDir(m_out).entryInfoList(QDir::Files | QDir::Hidden))
                written += file.fileName().endsWith(QStringLiteral(".part")) && file.size() > 0 ? 1 : 0;
            return written;
        };
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms until two partial outputs exist, the batch exits, or 60 s pass. With
        // --jobs 2, two files are in conversion at once.
        while (writing() < 2 && batch.state() == QProcess::Running && waited.elapsed() < 60000)
            QThread::msleep(20);
        // The count is taken again after the loop, so a batch that ended early or a timeout gives
        // false.
        return writing() == 2;
    }

    // Output folder path shared by every test of the fixture; it is set in SetUp.
    QString m_out;
};

// --- Bad command lines ----------------------------------------------------------

struct BadOptionCase { QStringList arguments; const char *named; };
// Parameterised fixture: each case is one wrong option plus the text stderr must contain.
class BadOptionTest : public BatchCommandTest, public ::testing::WithParamInterface<BadOptionCase> {};

TEST_P(BadOptionTest, ExitsWithTwoAndNamesTheAllowedValues)
{
    // Stores a single profile, Music, so that the --profile Jazz case lists Music as the only
    // allowed value.
    WriteProfiles("[Music]\r\nMusic=1|1|2|7|0|3\r\n");
    const QString clip = Place({QStringLiteral("short.mp4"), 2.0}, QStringLiteral("in/short.mp4"));
    // The case's arguments come first, followed by a valid output folder and one valid clip, so
    // only the option under test is wrong.
    const BatchRun run = Run(GetParam().arguments + QStringList{QStringLiteral("--output"), m_out, clip});
    EXPECT_EQ(run.ExitCode, 2);
    // The expected text only has to appear somewhere in stderr, so wording around it may change.
    EXPECT_TRUE(run.Errors.contains(QLatin1String(GetParam().named))) << run.Errors.toStdString();
    // A bad command line must be refused before any file, hidden or not, is written.
    EXPECT_TRUE(Outputs().isEmpty());
}

// For example, --volume 210 falls between the steps 200 and 225, --end 00:61:00 has 61 minutes,
// --jobs 0 is below 1, and --quality with --profile conflict even though each value is valid
// alone.
INSTANTIATE_TEST_SUITE_P(Options, BadOptionTest, ::testing::Values(
    BadOptionCase{{}, "--type is required; allowed values: amr, aac, mp3, ac3, m4a, ogg, wav"},
    BadOptionCase{{"--type", "flac"}, "'flac' for --type; allowed values: amr, aac, mp3, ac3, m4a, ogg, wav"},
    BadOptionCase{{"--type", "mp3", "--quality", "5"},
                  "allowed values: 0 \"Low Quality\", 1 \"Acceptable Quality\", 2 \"Normal Quality\", "
                  "3 \"Excellent Quality\", 4 \"Superb Quality\""},
    BadOptionCase{{"--type", "mp3", "--profile", "Jazz"}, "'Jazz' for --profile; allowed values: Music"},
    BadOptionCase{{"--type", "mp3", "--bitrate", "100"}, "allowed values: 16, 32, 48, 64, 80, 128, 160, 192, 224"},
    BadOptionCase{{"--type", "mp3", "--sample-rate", "44000"}, "allowed values: 22050, 32000, 44100, 48000"},
    BadOptionCase{{"--type", "mp3", "--channels", "6"}, "allowed values: 1 (mono), 2 (stereo)"},
    BadOptionCase{{"--type", "mp3", "--volume", "210"},
                  "allowed values: 0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 375, 400, "
                  "425, 450, 475, 500"},
    BadOptionCase{{"--type", "mp3", "--start", "1:30"}, "allowed values: a time HH:MM:SS"},
    BadOptionCase{{"--type", "mp3", "--end", "00:61:00"}, "allowed values: a time HH:MM:SS"},
    BadOptionCase{{"--type", "mp3", "--start", "00:01:00", "--end", "00:00:30"}, "does not lie after --start"},
    BadOptionCase{{"--type", "mp3", "--jobs", "0"}, "allowed values: a whole number from 1 to 256"},
    BadOptionCase{{"--type", "mp3", "--quality", "1", "--profile", "Music"}, "exclude each other"},
    BadOptionCase{{"--type", "mp3", "--colour", "red"}, "Unknown option 'colour'"}));

TEST_F(BatchCommandTest, NoFileIsABadCommandLine)
{
    // A type but no source file is also refused with exit 2.
    EXPECT_EQ(Run({QStringLiteral("--type"), QStringLiteral("mp3")}).ExitCode, 2);
}

TEST_F(BatchCommandTest, HelpAndVersionAnswerAndExitWithZero)
{
    // --help writes its usage text to stdout and must list --dry-run among the options.
    const BatchRun help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains(QStringLiteral("Usage: "))) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains(QStringLiteral("--dry-run")));
    const BatchRun version = Run({QStringLiteral("--version")});
    EXPECT_EQ(version.ExitCode, 0);
    // Only the name and the major version prefix are checked, so minor versions may change.
    EXPECT_TRUE(version.Out.startsWith(QStringLiteral("sonabrix-batch 1."))) << version.Out.toStdString();
}

// --- Converting -----------------------------------------------------------------

TEST_F(BatchCommandTest, FourFilesWantingOneNameGiveFourDistinctOutputs)
{
    // Four sources in folders a to d share the name clip.mp4, and all of them go to one flat
    // output folder.
    QStringList sources;
    for (const char *folder : {"a", "b", "c", "d"})
        sources << Place({QStringLiteral("clip.mp4"), 2.0}, QLatin1String(folder) + QStringLiteral("/clip.mp4"));
    // Two jobs run at once, so two encoders can want clip.mp3 at the same moment.
    const BatchRun run = Run(QStringList{QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--jobs"),
                                         QStringLiteral("2"), QStringLiteral("--output"), m_out}
                             + sources);
    EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Errors.toStdString();
    // The clashes are numbered from 1 (clip_1, clip_2, clip_3), and no two files share a name.
    EXPECT_EQ(Outputs(), QStringList({QStringLiteral("clip.mp3"), QStringLiteral("clip_1.mp3"),
                                      QStringLiteral("clip_2.mp3"), QStringLiteral("clip_3.mp3")}));
    for (const QString &name : Outputs()) {
        // Each output must open and decode to the 2 s clip, within 0.2 s.
        const AudioInfo info = AnalyseAudio(m_out + QLatin1Char('/') + name);
        EXPECT_TRUE(info.Opened) << name.toStdString();
        EXPECT_NEAR(info.DecodedSeconds, 2.0, 0.2) << name.toStdString();
    }
    // The summary gives the counts on consecutive lines, each ending in a newline.
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Converted: 4\nFailed: 0\n"))) << run.Out.toStdString();
}

// The files running side by side never ask for more encoder threads than
// there are cores, with the threads granted to them once no file is left to
// start. A stand-in passes every request and grant on to the real encoder
// and notes when a file starts, with its thread count, what it is granted,
// and when it ends.
TEST_F(BatchCommandTest, FilesSideBySideShareTheCores)
{
    const QString encoder = AppFolder() + QStringLiteral("evc.exe");
    const QString real = AppFolder() + QStringLiteral("evc.real");
    // The real encoder is kept as evc.real, and a bash script takes its place under evc.exe.
    ASSERT_TRUE(QFile::rename(encoder, real));
    const QString log = TempPath(QStringLiteral("requests.log"));
    QFile script(encoder);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script reads NUL-terminated fields from stdin. A field starting with + is a grant: it is
    // logged with its number and passed on unchanged. Any other field is an argument count; the
    // script reads that many arguments, logs their -threads value (or none), and forwards them.
    // Everything is piped to evc.real --serve, and each status line it writes on fd 3 is logged as
    // an end before being passed on. Each log line reads: nanosecond time, kind, the script's $$,
    // a number.
    script.write(QStringLiteral(
                     "#!/bin/bash\n"
                     "log='%1'\n"
                     "while IFS= read -r -d '' count; do\n"
                     "  if [ \"${count#+}\" != \"$count\" ]; then\n"
                     "    echo \"$(date +%s%N) grant $$ ${count#+}\" >> \"$log\"; printf '%s\\0' \"$count\"; continue\n"
                     "  fi\n"
                     "  args=()\n"
                     "  for ((i = 0; i < count; i++)); do IFS= read -r -d '' a; args+=(\"$a\"); done\n"
                     "  threads=none\n"
                     "  for ((i = 0; i + 1 < ${#args[@]}; i++)); do\n"
                     "    [ \"${args[i]}\" = -threads ] && threads=${args[i+1]}\n"
                     "  done\n"
                     "  echo \"$(date +%s%N) start $$ $threads\" >> \"$log\"\n"
                     "  printf '%s\\0' \"$count\" \"${args[@]}\"\n"
                     "done | '%2' --serve 3> >(while read -r status; do\n"
                     "  echo \"$(date +%s%N) end $$ 0\" >> \"$log\"; echo \"$status\" >&3; done)\n")
                     .arg(log, real)
                     .toUtf8());
    // The script is closed before its permissions change and before the batch runs, so its text is
    // on disk.
    script.close();
    // Owner execute is needed for the batch to start the script.
    QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QStringList sources;
    // Four clips of 2, 3, 4 and 5 s with distinct names, so their runs overlap and end at
    // different times.
    for (const double seconds : {2.0, 3.0, 4.0, 5.0})
        sources << Place({QStringLiteral("clip%1.mka").arg(seconds), seconds, true, false},
                         QStringLiteral("in/clip%1.mka").arg(seconds));
    // Four files and two jobs: new files start while others still run, which exercises both the
    // request counts and later grants.
    const BatchRun run = Run(QStringList{QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--jobs"),
                                         QStringLiteral("2"), QStringLiteral("--output"), m_out}
                             + sources);
    EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Errors.toStdString();

    cpu_set_t cores;
    CPU_ZERO(&cores);
    // The affinity mask gives the cores this process may run on; CPU_COUNT of it is the ceiling
    // checked below.
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    QFile requests(log);
    ASSERT_TRUE(requests.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(requests.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Several processes append to the log, so lines can be out of order; they are sorted by their
    // leading timestamp.
    std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char(' '), 0, 0).toLongLong() < b.section(QLatin1Char(' '), 0, 0).toLongLong();
    });
    // Maps each script pid to the threads it holds. A start sets the count, a grant adds to it and
    // an end removes the pid, so the sum after each line is the thread count in use at that
    // moment.
    QHash<QString, int> running;
    int started = 0;
    int most = 0;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        // Every line has four fields (time, kind, pid, number); anything else means the log format
        // broke.
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        if (fields[1] == QLatin1String("start")) {
            bool number = false;
            running[fields[2]] = fields[3].toInt(&number);
            // A start logged as none fails toInt here, so every request must carry a -threads
            // count of at least 1.
            EXPECT_TRUE(number && running[fields[2]] >= 1) << "no thread count: " << line.toStdString();
            ++started;
        } else if (fields[1] == QLatin1String("grant")) {
            // A grant that comes as the file ends is dropped by the encoder.
            if (running.contains(fields[2]))
                running[fields[2]] += fields[3].toInt();
        } else {
            // An end line: the file's encoder has reported its status, so its threads no longer
            // count.
            running.remove(fields[2]);
        }
        int threads = 0;
        for (const int each : running)
            threads += each;
        // Keeps the peak of the summed threads over the whole run.
        most = std::max(most, threads);
    }
    // Four starts means each of the four files was requested once through the script.
    EXPECT_EQ(started, 4);
    EXPECT_GE(most, 1);
    // With a 4-core mask, two files holding 2 and 2 threads pass, while 3 and 2 fail. The sorted
    // log is printed on failure.
    EXPECT_LE(most, CPU_COUNT(&cores)) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(BatchCommandTest, AFailingFileIsNamedLeavesNoOutputAndGivesOne)
{
    // Five arguments: a good clip, a truncated clip, a good AVI, a text file, and the good clip
    // named again.
    const QString good = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/good.mp4"));
    // Its header states 8 s, but only a third of it is left.
    const QString silent = Place({QStringLiteral("eight.mka"), 8.0, true, false}, QStringLiteral("in/silent.mka"));
    // Owner write is granted so that the copy can be truncated.
    QFile::setPermissions(silent, QFile::ReadOwner | QFile::WriteOwner);
    // Keeps the first third of the bytes, so the encoder fails partway through the file.
    ASSERT_TRUE(QFile(silent).resize(QFileInfo(silent).size() / 3));
    const QString other = Place({QStringLiteral("good.avi"), 2.0}, QStringLiteral("in/other.avi"));
    // Opening for write creates an empty .txt file.
    const QString text = TempPath(QStringLiteral("in/notes.txt"));
    QFile(text).open(QIODevice::WriteOnly);
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("ogg"), QStringLiteral("--output"), m_out,
                              good, silent, other, text, good});
    // One failed file makes the exit code 1 even though two files converted.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Outputs(), QStringList({QStringLiteral("good.ogg"), QStringLiteral("other.ogg")}));
    // The failed file is listed under the Failed line, indented by two spaces, with a reason
    // starting with "evc: ".
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Converted: 2\nFailed: 1\n  ") + silent + QStringLiteral(": evc: ")))
        << run.Out.toStdString();
    // The text file and the repeated good clip are skipped; they count neither as converted nor as
    // failed.
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Skipped: 2\n"))) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.contains(text + QStringLiteral(": not a supported file type")));
    EXPECT_TRUE(run.Out.contains(good + QStringLiteral(": listed more than once")));
}

TEST_F(BatchCommandTest, FoldersAreSearchedAndUnreadableFilesSkipped)
{
    // One clip sits directly in "in" and one in a subfolder with an upper-case extension.
    Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/top.mp4"));
    Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/deeper/inner.MP4"));
    // A .avi file that holds plain text, so opening it as media fails.
    QFile broken(TempPath(QStringLiteral("in/broken.avi")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a media file");
    broken.close();
    // The folder itself is the source. --dry-run prints the encoder commands without converting.
    const QStringList common = {QStringLiteral("--type"), QStringLiteral("wav"), QStringLiteral("--dry-run"),
                                QStringLiteral("--output"), m_out, TempPath(QStringLiteral("in"))};
    const BatchRun flat = Run(common);
    // Without -R only the top folder is searched, so one encoder command is printed (top.mp4). The
    // count matches the command's fixed prefix.
    EXPECT_EQ(flat.Out.count(QStringLiteral("evc.exe -y -i ")), 1) << flat.Out.toStdString();
    // The file that cannot be opened is reported on stderr and makes the exit code 1, even in a
    // dry run.
    EXPECT_TRUE(flat.Errors.contains(QStringLiteral("broken.avi: cannot be opened as a media file"))) << flat.Errors.toStdString();
    EXPECT_EQ(flat.ExitCode, 1);
    // -R adds the subfolder, and inner.MP4 is taken despite its upper-case extension, giving two
    // commands.
    const BatchRun deep = Run(common + QStringList{QStringLiteral("-R")});
    EXPECT_EQ(deep.Out.count(QStringLiteral("evc.exe -y -i ")), 2) << deep.Out.toStdString();
    // Neither dry run writes anything to the output folder.
    EXPECT_TRUE(Outputs().isEmpty());
}

TEST_F(BatchCommandTest, ACustomProfileSetsBitrateSampleRateAndChannels)
{
    // Music holds the fields 1|1|2|7|0|3. Speech is stored too, so the named profile must be
    // picked out of several.
    WriteProfiles("[Speech]\r\nSpeech=0|0|0|3|0|1\r\n[Music]\r\nMusic=1|1|2|7|0|3\r\n");
    const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/song.mp4"));
    const QStringList arguments = {QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--profile"),
                                   QStringLiteral("Music"), QStringLiteral("--output"), m_out, clip};
    const BatchRun dry = Run(arguments + QStringList{QStringLiteral("--dry-run")});
    // Field 4 is 7, which indexes the bitrate list 16…224 from 0 to give 192. Field 6 is 3, which
    // gives 48000 from 22050, 32000, 44100, 48000. Field 5 is 0, which gives -ac 1.
    EXPECT_TRUE(dry.Out.contains(QStringLiteral(" -ab 192 -vol 200 -ac 1 -ar 48000 "))) << dry.Out.toStdString();

    // A real run must then produce a mono 48000 Hz file, matching the printed options.
    ASSERT_EQ(Run(arguments).ExitCode, 0);
    const AudioInfo info = AnalyseAudio(m_out + QStringLiteral("/song.mp3"));
    EXPECT_EQ(info.Channels, 1);
    EXPECT_EQ(info.SampleRate, 48000);
}

TEST_F(BatchCommandTest, InterruptStopsItsOwnEncodersOnlyAndLeavesNoPartialOutput)
{
    // An encoder of someone else's, running all along.
    const QString foreignFolder = TempPath(QStringLiteral("foreign"));
    QDir().mkpath(foreignFolder);
    const QString foreign = foreignFolder + QStringLiteral("/evc.exe");
    // An executable named evc.exe, like the batch's encoders, but run from a different folder and
    // not started by the batch.
    ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_DIR "/console_helper"), foreign));
    QProcess other;
    // The helper is asked to sleep 60000, so it is still running for the whole test.
    other.start(foreign, {QStringLiteral("sleep"), QStringLiteral("60000")});
    ASSERT_TRUE(other.waitForStarted());

    QProcess batch;
    // Returns once both batch encoders have started writing partial outputs.
    ASSERT_TRUE(StartLongBatch(batch));

    ::kill(static_cast<pid_t>(batch.processId()), SIGINT);
    // The batch gets up to 60 s to stop its encoders and clean up.
    ASSERT_TRUE(batch.waitForFinished(60000));
    EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(batch.exitCode(), 130);
    // No output is left, hidden or not: the partials are removed and the reservations given back.
    EXPECT_TRUE(Outputs().isEmpty()) << Outputs().join(QLatin1Char(' ')).toStdString();
    const QString out = QString::fromUtf8(batch.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Converted: 0\nFailed: 0\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Stopped: 2 in conversion (partial output removed), 1 not started")))
        << out.toStdString();

    // The unrelated evc.exe is still running, so the batch stops its own children and not every
    // process of that name.
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

// --- One worker among many ------------------------------------------------------

// The report's lines, each parsed; summary lines apart.
struct ReportLines
{
    // Parsed report lines for single files.
    QList<QJsonObject> Files;
    // Parsed lines whose "summary" field is true; there is one per worker run.
    QList<QJsonObject> Summaries;
};

ReportLines ReadReport(const QString &path)
{
    ReportLines report;
    QFile file(path);
    // A missing report gives empty lists, so the callers' size checks fail instead of crashing.
    if (!file.open(QIODevice::ReadOnly))
        return report;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is not a JSON object parses to an empty object, which has no summary flag
        // and lands in Files.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        (object.value(QStringLiteral("summary")).toBool() ? report.Summaries : report.Files) << object;
    }
    return report;
}

QStringList TreeFiles(const QString &folder)
{
    QStringList files;
    // Recursive and hidden, so reservations and partials in subfolders are listed too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

TEST_F(BatchCommandTest, TwoWorkersShareAListAFolderTreeAndOneReport)
{
    QStringList sources;
    // a.mp4 and a.avi in x want the same output name; y/a.mp4 has that name in another folder, and
    // "c d" holds a space.
    for (const char *path : {"in/x/a.mp4", "in/x/a.avi", "in/x/b.mp4", "in/y/a.mp4", "in/y/c d.mp4"})
        sources << Place({QLatin1String(path).endsWith(QLatin1String(".avi")) ? QStringLiteral("good.avi")
                                                                               : QStringLiteral("good.mp4"), 2.0},
                         QLatin1String(path));
    QByteArray list;
    for (const QString &source : sources)
        list += QFile::encodeName(source) + '\0';
    // The first source appears twice in the list.
    list += QFile::encodeName(sources.first()) + '\0';  // named twice, converted once
    const QString report = TempPath(QStringLiteral("report.jsonl"));

    // Both read the list from their standard input and run at once.
    QList<QProcess *> workers;
    // Both workers read the same full list. --shard 0/2 and 1/2 split it between them, and both
    // append to one report.
    for (int shard = 0; shard < 2; ++shard) {
        auto *worker = new QProcess;
        worker->start(AppFolder() + QStringLiteral("sonabrix-batch"),
                      {QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--files-from"),
                       QStringLiteral("-"), QStringLiteral("--null"), QStringLiteral("--shard"),
                       QStringLiteral("%1/2").arg(shard), QStringLiteral("--keep-tree"), TempPath(QStringLiteral("in")),
                       QStringLiteral("--output"), m_out, QStringLiteral("--report"), report});
        // The list is written and the channel closed, so the worker reads to end of input and then
        // starts.
        worker->write(list);
        worker->closeWriteChannel();
        workers << worker;
    }
    // Each worker gets up to two minutes and is deleted after its checks, so none leaks even when
    // an expectation fails.
    for (QProcess *worker : std::as_const(workers)) {
        EXPECT_TRUE(worker->waitForFinished(120000));
        EXPECT_EQ(worker->exitCode(), 0) << worker->readAllStandardOutput().toStdString()
                                         << worker->readAllStandardError().toStdString();
        delete worker;
    }

    // The clash inside in/x is numbered in list order; the same name in
    // another folder is no clash.
    EXPECT_EQ(TreeFiles(m_out), QStringList({QStringLiteral("x/a.mp3"), QStringLiteral("x/a_1.mp3"),
                                             QStringLiteral("x/b.mp3"), QStringLiteral("y/a.mp3"),
                                             QStringLiteral("y/c d.mp3")}));
    const ReportLines lines = ReadReport(report);
    // There are exactly five file lines for six list entries: across both workers the repeated
    // source is converted and reported once.
    ASSERT_EQ(lines.Files.size(), sources.size());
    QStringList reported;
    for (const QJsonObject &line : lines.Files) {
        reported << line.value(QStringLiteral("source")).toString();
        EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QStringLiteral("converted"));
        const QString output = line.value(QStringLiteral("output")).toString();
        // The reported byte count must equal the size of the finished file on disk.
        EXPECT_EQ(line.value(QStringLiteral("bytes")).toInteger(), QFileInfo(output).size());
        // The clip's exact length: its sound runs a little past 2 s.
        EXPECT_NEAR(line.value(QStringLiteral("seconds")).toDouble(), 2.0, 0.1);
        // A missing cpu_seconds field defaults to -1 here and fails the check.
        EXPECT_GE(line.value(QStringLiteral("cpu_seconds")).toDouble(-1), 0.0);
        EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 2.0, 0.2) << output.toStdString();
    }
    reported.sort();
    QStringList expected = sources;
    expected.sort();
    // After sorting, every source is reported exactly once.
    EXPECT_EQ(reported, expected);
    // One summary per worker, each naming its shard.
    ASSERT_EQ(lines.Summaries.size(), 2);
    QStringList shards;
    int converted = 0;
    for (const QJsonObject &summary : lines.Summaries) {
        shards << summary.value(QStringLiteral("shard")).toString();
        converted += summary.value(QStringLiteral("converted")).toInt();
        // A missing exit_status defaults to -1 and fails.
        EXPECT_EQ(summary.value(QStringLiteral("exit_status")).toInt(-1), 0);
    }
    shards.sort();
    EXPECT_EQ(shards, QStringList({QStringLiteral("0/2"), QStringLiteral("1/2")}));
    // The two shards' converted counts must add up to the five distinct sources.
    EXPECT_EQ(converted, 5);
}

TEST_F(BatchCommandTest, TheReportGivesTheLengthWritten)
{
    // Four seconds of picture and two of sound: two seconds are written.
    const QString source = Place({QStringLiteral("short sound.mkv"), 4.0, true, true, 0.125, 44100, 2,
                                  {QStringLiteral("-af"), QStringLiteral("atrim=end=2")}},
                                 QStringLiteral("in/short sound.mkv"));
    const QString report = TempPath(QStringLiteral("report.jsonl"));
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("wav"), QStringLiteral("--output"), m_out,
                              QStringLiteral("--report"), report, source});
    ASSERT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Errors.toStdString();
    const ReportLines lines = ReadReport(report);
    ASSERT_EQ(lines.Files.size(), 1);
    const double seconds = lines.Files.first().value(QStringLiteral("seconds")).toDouble();
    // The report gives about 2 s, the length of sound written, and not the 4 s of the container.
    EXPECT_NEAR(seconds, 2.0, 0.05);
    // The decoded output matches the reported length within 10 ms.
    EXPECT_NEAR(AnalyseAudio(lines.Files.first().value(QStringLiteral("output")).toString()).DecodedSeconds, seconds, 0.01);
}

TEST_F(BatchCommandTest, SkipExistingLeavesWholeOutputsAloneAndNeverReplacesOthersFiles)
{
    const QString done = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/done.mp4"));
    const QString fresh = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/fresh.mp4"));
    // --keep-tree with "in" as root puts outputs for files directly in "in" straight into m_out.
    const QStringList common = {QStringLiteral("--type"), QStringLiteral("ogg"), QStringLiteral("--keep-tree"),
                                TempPath(QStringLiteral("in")), QStringLiteral("--output"), m_out,
                                QStringLiteral("--skip-existing")};
    // The first run converts only done.mp4, which leaves a finished done.ogg.
    ASSERT_EQ(Run(common + QStringList{done}).ExitCode, 0);
    const QFileInfo before(m_out + QStringLiteral("/done.ogg"));
    ASSERT_TRUE(before.exists());
    // An empty file under fresh's name is someone else's, not a finished output.
    QFile(m_out + QStringLiteral("/fresh.ogg")).open(QIODevice::WriteOnly);

    const QString report = TempPath(QStringLiteral("report.jsonl"));
    // The second run names done again, and fresh as well.
    const BatchRun again = Run(common + QStringList{QStringLiteral("--report"), report, done, fresh});
    EXPECT_EQ(again.ExitCode, 0) << again.Out.toStdString() << again.Errors.toStdString();
    // The exists line shows the source, an arrow and the finished output it found.
    EXPECT_TRUE(again.Out.contains(QStringLiteral("exists    %1 -> %2/done.ogg").arg(done, m_out))) << again.Out.toStdString();
    EXPECT_TRUE(again.Out.contains(QStringLiteral("Converted: 1\n"))) << again.Out.toStdString();
    EXPECT_TRUE(again.Out.contains(QStringLiteral("Exists: 1\n"))) << again.Out.toStdString();
    const QFileInfo after(m_out + QStringLiteral("/done.ogg"));
    // The same modification time and size show done.ogg was neither rewritten nor replaced.
    EXPECT_EQ(after.lastModified(), before.lastModified());
    EXPECT_EQ(after.size(), before.size());
    // The foreign empty file is left as it was.
    EXPECT_EQ(QFileInfo(m_out + QStringLiteral("/fresh.ogg")).size(), 0);
    // fresh goes to fresh_1.ogg because fresh.ogg is taken.
    EXPECT_EQ(Outputs(), QStringList({QStringLiteral("done.ogg"), QStringLiteral("fresh.ogg"),
                                      QStringLiteral("fresh_1.ogg")}));

    const ReportLines lines = ReadReport(report);
    ASSERT_EQ(lines.Files.size(), 2);
    for (const QJsonObject &line : lines.Files) {
        const bool isDone = line.value(QStringLiteral("source")).toString() == done;
        EXPECT_EQ(line.value(QStringLiteral("status")).toString(),
                  isDone ? QStringLiteral("exists") : QStringLiteral("converted"));
        EXPECT_EQ(line.value(QStringLiteral("output")).toString(),
                  m_out + (isDone ? QStringLiteral("/done.ogg") : QStringLiteral("/fresh_1.ogg")));
    }
    ASSERT_EQ(lines.Summaries.size(), 1);
    // The summary counts the skipped file under "exists".
    EXPECT_EQ(lines.Summaries[0].value(QStringLiteral("exists")).toInt(), 1);
}

// What killed runs left in an output folder goes with the next run that
// writes or skips into it: reservations and partial outputs that no running
// program or encoder holds, with a reservation or without one (its encoder
// outlived the program). What a running program holds stays.
class LeftoverTest : public BatchCommandTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LeftoverTest, TheNextRunIntoTheFolderRemovesWhatNobodyHolds)
{
    // True makes the second run also convert fresh; false makes it only skip done.
    const bool writes = GetParam();
    const QString done = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/done.mp4"));
    const QString fresh = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/fresh.mp4"));
    QStringList arguments = {QStringLiteral("--type"), QStringLiteral("ogg"), QStringLiteral("--keep-tree"),
                             TempPath(QStringLiteral("in")), QStringLiteral("--output"), m_out,
                             QStringLiteral("--skip-existing"), done};
    // The first run leaves a finished done.ogg.
    ASSERT_EQ(Run(arguments).ExitCode, 0);
    // A reservation and partial output that the test holds through a lock, as a running program
    // would.
    const QStringList held = {QStringLiteral(".held.ogg.reserved"), QStringLiteral(".held.ogg.77.part")};
    // Leftovers nobody holds: a reservation and partial for done, and a partial for gone with no
    // reservation at all.
    for (const QString &name : QStringList{QStringLiteral(".done.ogg.reserved"), QStringLiteral(".done.ogg.4242.part"),
                                           QStringLiteral(".gone.ogg.4343.part")} + held)
        ASSERT_TRUE(QFile(m_out + QLatin1Char('/') + name).open(QIODevice::WriteOnly)) << name.toStdString();
    // An exclusive flock on the held reservation marks it as held by a live program.
    const int holder = ::open(QFile::encodeName(m_out + QStringLiteral("/.held.ogg.reserved")).constData(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    if (writes)
        arguments << fresh;

    // The lock is kept during the run and released only after it.
    const BatchRun again = Run(arguments);
    ::close(holder);
    EXPECT_EQ(again.ExitCode, 0) << again.Out.toStdString() << again.Errors.toStdString();
    EXPECT_TRUE(again.Out.contains(QStringLiteral("Exists: 1\n"))) << again.Out.toStdString();
    // Only done.ogg, the held pair and, when writing, fresh.ogg may remain; every unheld leftover
    // is gone.
    QStringList expected = held + QStringList{QStringLiteral("done.ogg")};
    if (writes)
        expected << QStringLiteral("fresh.ogg");
    expected.sort();
    EXPECT_EQ(Outputs(), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, LeftoverTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("Writing") : std::string("OnlySkipping"); });

// A source in its own output folder, named there directly or through a
// link, is never taken for its own output: the first run converts it to the
// next free name, and a re-run finds that output there.
class InPlaceSkipTest : public BatchCommandTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(InPlaceSkipTest, ASourceIsNeverItsOwnOutput)
{
    // The source is already an MP3 (encoded with libmp3lame) and the type is mp3, so its plain
    // output name in its own folder is the source itself.
    const QString source = Place({QStringLiteral("self.mp3"), 2.0, true, false, 0.125, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}}, QStringLiteral("s/self.mp3"));
    // "link" is a symlink to "s", so the output folder can name the source's folder by another
    // path.
    ASSERT_TRUE(QFile::link(TempPath(QStringLiteral("s")), TempPath(QStringLiteral("link"))));
    // The output folder is either s itself or the link to it.
    const QString folder = TempPath(QLatin1String(GetParam()));
    const QStringList arguments = {QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--skip-existing"),
                                   QStringLiteral("--output"), folder, source};
    // self.mp3 is the source, so the first run must pick the next free name.
    const QString output = folder + QStringLiteral("/self_1.mp3");
    const BatchRun first = Run(arguments);
    EXPECT_EQ(first.ExitCode, 0) << first.Out.toStdString() << first.Errors.toStdString();
    EXPECT_TRUE(first.Out.contains(QStringLiteral("Converted: 1\n"))) << first.Out.toStdString();
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 2.0, 0.2);

    const BatchRun again = Run(arguments);
    EXPECT_EQ(again.ExitCode, 0) << again.Out.toStdString() << again.Errors.toStdString();
    // The re-run recognises self_1.mp3 as this source's finished output and converts nothing.
    EXPECT_TRUE(again.Out.contains(QStringLiteral("exists    %1 -> %2\n").arg(source, output))) << again.Out.toStdString();
    EXPECT_TRUE(again.Out.contains(QStringLiteral("Converted: 0\n"))) << again.Out.toStdString();
    // Listed through s: only the source and one output, so the second run made no self_2.mp3.
    EXPECT_EQ(QDir(TempPath(QStringLiteral("s"))).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("self.mp3"), QStringLiteral("self_1.mp3")}));
}

INSTANTIATE_TEST_SUITE_P(Folders, InPlaceSkipTest, ::testing::Values("s", "link"));

// A hard link gives the source a second name in the output folder: it is
// no output of its own; the file is refused with the reason.
TEST_F(BatchCommandTest, SkipExistingRefusesASourceLinkedUnderItsOutputName)
{
    // The source in "in" is an MP3, so with type mp3 its output name in m_out is self.mp3.
    const QString source = Place({QStringLiteral("self.mp3"), 2.0, true, false, 0.125, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}}, QStringLiteral("in/self.mp3"));
    QDir().mkpath(m_out);
    // A hard link in m_out gives the source a second name there, the same file under its output
    // name.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(m_out + QStringLiteral("/self.mp3")).constData()), 0);
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--skip-existing"),
                              QStringLiteral("--output"), m_out, source});
    // A refused file makes the exit code 1.
    EXPECT_EQ(run.ExitCode, 1) << run.Out.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("skipped %1: its output name %2/self.mp3 is this very file").arg(source, m_out)))
        << run.Errors.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Converted: 0\n"))) << run.Out.toStdString();
    // Only the link remains, and nothing was written next to it.
    EXPECT_EQ(Outputs(), QStringList({QStringLiteral("self.mp3")}));
}

// --- Paths given as bytes -------------------------------------------------------

// Runs the command with arguments given as bytes, as a shell passes them.
BatchRun RunWithBytes(const QString &appFolder, const QString &work, const QList<QByteArray> &arguments)
{
    // The process is spawned directly with byte arguments, since QProcess takes QString arguments
    // and would re-encode them.
    const QByteArray program = QFile::encodeName(appFolder + QStringLiteral("sonabrix-batch"));
    const QByteArray outFile = QFile::encodeName(work + QStringLiteral("/run.out"));
    const QByteArray errFile = QFile::encodeName(work + QStringLiteral("/run.err"));
    // argv[0] is the program path, followed by the raw arguments.
    QList<QByteArray> all = QList<QByteArray>{program} + arguments;
    std::vector<char *> argv;
    // The pointers point into the buffers of "all", which must stay alive and unchanged until
    // posix_spawn returns.
    for (QByteArray &argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to files in the work folder, created or truncated there;
    // the parent's descriptors stay as they are.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    BatchRun run;
    // The child inherits this process's environment.
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // If spawning or waiting fails, the default BatchRun is returned.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return run;
    // A child ended by a signal gives -1 instead of an exit code.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile out(QFile::decodeName(outFile)), errors(QFile::decodeName(errFile));
    if (out.open(QIODevice::ReadOnly))
        run.Out = QString::fromUtf8(out.readAll());
    if (errors.open(QIODevice::ReadOnly))
        run.Errors = QString::fromUtf8(errors.readAll());
    // The capture files are removed so they do not show up in later listings.
    QFile::remove(out.fileName());
    QFile::remove(errors.fileName());
    return run;
}

// A path option whose bytes are not UTF-8 would reach the program with
// them replaced, and name another place: it is a bad command line. A path
// that holds U+FFFD as UTF-8 is used as it stands.
struct PathBytesCase { const char *option; QByteArray value; bool joined; int exitCode; };
class PathBytesTest : public BatchCommandTest, public ::testing::WithParamInterface<PathBytesCase> {};

TEST_P(PathBytesTest, AreUsedExactlyOrRefused)
{
    const PathBytesCase &test = GetParam();
    const QString clip = Place({QStringLiteral("short.mp4"), 2.0}, QStringLiteral("in/short.mp4"));
    // The path is the work root, a slash, and the case's bytes, unconverted.
    const QByteArray value = QFile::encodeName(TempPath(QString())) + '/' + test.value;
    const QByteArray option = QByteArray("--") + test.option;
    QList<QByteArray> arguments = {"--type", "mp3", "--output", QFile::encodeName(m_out)};
    // The joined form passes "--option=value" as one argument; otherwise option and value are two
    // arguments.
    if (test.joined)
        arguments << option + '=' + value;
    else
        arguments << option << value;
    arguments << QFile::encodeName(clip);
    // Lists the work root before the run. The capture files go to "in", so they do not change this
    // listing.
    const QStringList before = QDir(TempPath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const BatchRun run = RunWithBytes(AppFolder(), TempPath(QStringLiteral("in")), arguments);
    EXPECT_EQ(run.ExitCode, test.exitCode) << run.Out.toStdString() << run.Errors.toStdString();
    // A refused path names the option in its message and creates nothing in the work root, no
    // folder under a changed name either.
    if (test.exitCode == 2) {
        EXPECT_TRUE(run.Errors.contains(QStringLiteral("the value of %1 is not valid UTF-8").arg(QLatin1String(option))))
            << run.Errors.toStdString();
        EXPECT_TRUE(Outputs().isEmpty());
        EXPECT_EQ(QDir(TempPath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    } else {
        // An accepted path is used byte for byte: the output lands in the folder with exactly
        // these bytes.
        EXPECT_TRUE(QFile::exists(QFile::decodeName(value) + QStringLiteral("/short.mp3")));
    }
}

// Five cases are refused with exit 2 and one is accepted with exit 0, in both the separate and the
// joined form.
INSTANTIATE_TEST_SUITE_P(Options, PathBytesTest, ::testing::Values(
    PathBytesCase{"output", "out\xff", false, 2}, PathBytesCase{"output", "caf\xe9", true, 2},
    PathBytesCase{"report", "r\xe9.jsonl", false, 2}, PathBytesCase{"files-from", "list\xff", false, 2},
    PathBytesCase{"keep-tree", "in\xc3", false, 2}, PathBytesCase{"output", "out\xef\xbf\xbd", false, 0}));

// --- Settings files that are no text ---------------------------------------------

QByteArray Utf16Text(const char *text)
{
    const QString decoded = QString::fromUtf8(text);
    // FF FE comes first, then each UTF-16 code unit as its two bytes in memory order: size()*2
    // bytes after the mark.
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(decoded.utf16()), decoded.size() * 2);
}

// A profile file with a NUL byte or in UTF-16, a value of megabytes, no
// profile at all: each is an error that names the file (and the line), and
// shows at most 80 bytes of a value.
struct ProfileTextCase { const char *title; QByteArray text; const char *profile; const char *said; };
class ProfileTextTest : public BatchCommandTest, public ::testing::WithParamInterface<ProfileTextCase> {};

TEST_P(ProfileTextTest, IsAnErrorNamingTheFile)
{
    // Each case replaces the whole profile file.
    WriteProfiles(GetParam().text);
    const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/clip.mp4"));
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--profile"),
                              QLatin1String(GetParam().profile), QStringLiteral("--output"), m_out, clip});
    EXPECT_EQ(run.ExitCode, 2) << GetParam().title;
    const QString file = AppFolder() + QStringLiteral("Config/UserProfileInfo.ini");
    EXPECT_TRUE(run.Errors.contains(file)) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QLatin1String(GetParam().said))) << run.Errors.toStdString();
    // Even for a value of megabytes, stderr stays under 600 characters, so the quoted value is cut
    // short.
    EXPECT_LT(run.Errors.size(), 600) << GetParam().title;
    EXPECT_TRUE(Outputs().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileTextTest, ::testing::Values(
    ProfileTextCase{"NUL", QByteArray("[One]\r\nOne=1|1|1|1|1|1\r\n\0[Two]\r\nTwo=2|2|2|2|2|2\r\n", 49), "Two",
                    "line 3 holds a NUL byte"},
    ProfileTextCase{"UTF-16", Utf16Text("[One]\r\nOne=1|1|1|1|1|1\r\n"), "One", "line 1: the file is UTF-16"},
    ProfileTextCase{"huge value", "[Big]\r\nBig=" + QByteArray(10 << 20, '7') + "\r\n", "Big",
                    "it holds 1 fields instead of 6 (\"7777"},
    ProfileTextCase{"none stored", "", "Jazz", "no custom profile is stored in "}),
    [](const auto &info) {
        std::string name = info.param.title;
        // Characters that are not alphanumeric become '_', so "huge value" becomes huge_value and
        // "UTF-16" becomes UTF_16.
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(BatchCommandTest, AListFileThatCannotBeReadIsABadCommandLine)
{
    // A list file that does not exist is a bad command line, exit 2.
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--files-from"),
                              TempPath(QStringLiteral("missing.txt")), QStringLiteral("--output"), m_out});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("cannot read the list of files"))) << run.Errors.toStdString();
}

// A scheduler ends a worker with SIGTERM, or hangs up on it.
class StopSignalTest : public BatchCommandTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, LeavesNothingHalfWrittenAndExitsWith128PlusTheSignal)
{
    QStringList sources;
    for (const char *name : {"one", "two", "three"})
        sources << Place({QStringLiteral("long.mp4"), 600.0, true, false},
                         QStringLiteral("in/") + QLatin1String(name) + QStringLiteral(".mp4"));
    // With --report, each stopped file must still get a report line.
    const QString report = TempPath(QStringLiteral("report.jsonl"));
    QProcess batch;
    batch.start(AppFolder() + QStringLiteral("sonabrix-batch"),
                QStringList{QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--jobs"),
                            QStringLiteral("2"), QStringLiteral("--keep-tree"), TempPath(QStringLiteral("in")),
                            QStringLiteral("--output"), m_out, QStringLiteral("--report"), report}
                    + sources);
    ASSERT_TRUE(batch.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    auto writing = [this] {
        int written = 0;
        for (const QFileInfo &file : QDir(m_out).entryInfoList(QDir::Files | QDir::Hidden))
            written += file.fileName().endsWith(QStringLiteral(".part")) && file.size() > 0 ? 1 : 0;
        return written;
    };
    while (writing() < 2 && batch.state() == QProcess::Running && waited.elapsed() < 60000)
        QThread::msleep(20);
    // Both encoders must be writing before the signal, so the test covers partial outputs.
    ASSERT_EQ(writing(), 2) << "the encoders did not start writing";

    ::kill(static_cast<pid_t>(batch.processId()), GetParam());
    ASSERT_TRUE(batch.waitForFinished(60000));
    EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
    // The exit code is 128 plus the signal number, so SIGTERM (15) gives 143.
    EXPECT_EQ(batch.exitCode(), 128 + GetParam());
    // TreeFiles is recursive and lists hidden files, so no reservation or partial remains anywhere
    // under m_out.
    EXPECT_TRUE(TreeFiles(m_out).isEmpty()) << TreeFiles(m_out).join(QLatin1Char(' ')).toStdString();

    const ReportLines lines = ReadReport(report);
    // All three files are reported as stopped (the two in conversion and the one not started),
    // each with a reason and no output.
    ASSERT_EQ(lines.Files.size(), 3);
    for (const QJsonObject &line : lines.Files) {
        EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
        EXPECT_FALSE(line.value(QStringLiteral("reason")).toString().isEmpty());
        EXPECT_TRUE(line.value(QStringLiteral("output")).toString().isEmpty());
    }
    ASSERT_EQ(lines.Summaries.size(), 1);
    // The single summary counts all three files as stopped and repeats the exit status.
    EXPECT_EQ(lines.Summaries[0].value(QStringLiteral("stopped")).toInt(), 3);
    EXPECT_EQ(lines.Summaries[0].value(QStringLiteral("exit_status")).toInt(), 128 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto &info) { return info.param == SIGTERM ? "Terminate" : "HangUp"; });

// A program folder whose name begins with the name of another program
// beside it: the encoder started is the folder's own evc.exe, and the log
// shows its path quoted.
TEST_F(BatchCommandTest, OnlyTheProgramFoldersOwnEncoderRuns)
{
    // The program folder's name holds a space, and its first word names a file that sits beside
    // it.
    const QString programFolder = TempPath(QStringLiteral("my prog")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(programFolder + QStringLiteral("Config")));
    // The encoder is copied and the program installed into the new folder, so the batch there has
    // its own evc.exe.
    ASSERT_TRUE(QFile::copy(AppFolder() + QStringLiteral("evc.exe"), programFolder + QStringLiteral("evc.exe")));
    ASSERT_TRUE(BatchProgram::Install(programFolder));
    // A stand-in that would exit 0 and write nothing.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), TempPath(QStringLiteral("my"))));
    const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/clip.mp4"));
    const BatchRun run = BatchProgram::Run(programFolder, {QStringLiteral("--type"), QStringLiteral("mp3"),
                                                           QStringLiteral("--output"), m_out, clip});
    // If the path had been cut at the space, "my" would have run, ended with 0 and written no
    // clip.mp3, so the checks below would fail.
    EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Errors.toStdString();
    const AudioInfo info = AnalyseAudio(m_out + QStringLiteral("/clip.mp3"));
    EXPECT_TRUE(info.Opened);
    EXPECT_NEAR(info.DecodedSeconds, 2.0, 0.2);
    // The program folder's log.txt records the command it started.
    QFile log(programFolder + QStringLiteral("log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The encoder path appears in double quotes, space included, right after "|parameter: ".
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("|parameter: \"") + programFolder + QStringLiteral("evc.exe\" -y -i ")));
}

// --- Profiles made by other editors -----------------------------------------------

struct ProfileFileCase { const char *profile; int exitCode; const char *said; const char *arguments; };
class ProfileFileTest : public BatchCommandTest, public ::testing::WithParamInterface<ProfileFileCase> {};

TEST_P(ProfileFileTest, BadValuesAreErrorsDuplicatesWarnAndExactNamesWork)
{
    // BadIdx has out-of-range numbers, Short has 4 fields and Word has "x". " Jazz " carries
    // spaces in section and key, and Music and MUSIC differ only in case.
    WriteProfiles("[BadIdx]\r\nBadIdx=0|0|0|99|5|-1\r\n[Short]\r\nShort=0|0|0|1\r\n[Word]\r\nWord=0|0|0|x|0|0\r\n"
                  "[ Jazz ]\r\n Jazz =0|0|0|7|1|3\r\n[Music]\r\nMusic=0|0|0|2|0|0\r\n[MUSIC]\r\nMUSIC=0|0|0|8|1|1\r\n");
    const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/clip.mp4"));
    // Each case is a dry run, so the printed command shows which profile values were taken.
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--profile"),
                              QString::fromUtf8(GetParam().profile), QStringLiteral("--dry-run"),
                              QStringLiteral("--output"), m_out, clip});
    EXPECT_EQ(run.ExitCode, GetParam().exitCode) << run.Errors.toStdString();
    // An empty expected text is contained in any stderr, so the cases that succeed cause no
    // failure here.
    EXPECT_TRUE(run.Errors.contains(QString::fromUtf8(GetParam().said))) << run.Errors.toStdString();
    // An empty expected command line skips the stdout check.
    if (GetParam().arguments[0] != '\0') {
        EXPECT_TRUE(run.Out.contains(QLatin1String(GetParam().arguments))) << run.Out.toStdString();
    }
}

// " Jazz " is matched with its spaces: 7 gives -ab 192, 1 gives -ac 2 and 3 gives 48000. Music
// gets Music's values (2 gives 48, 0 gives mono, 0 gives 22050), not MUSIC's, with a warning and
// exit 0.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileFileTest, ::testing::Values(
    ProfileFileCase{"BadIdx", 2, "The custom profile \"BadIdx\" cannot be used: field 4 (audio bitrate) is 99", ""},
    ProfileFileCase{"Short", 2, "The custom profile \"Short\" cannot be used: it holds 4 fields instead of 6", ""},
    ProfileFileCase{"Word", 2, "The custom profile \"Word\" cannot be used: field 4 (audio bitrate) is \"x\"", ""},
    ProfileFileCase{" Jazz ", 0, "", " -ab 192 -vol 200 -ac 2 -ar 48000 "},
    ProfileFileCase{"Music", 0, "The custom profile \"Music\" is stored more than once in ",
                    " -ab 48 -vol 200 -ac 1 -ar 22050 "}));

// --- Converted means a whole output --------------------------------------------

struct StandInCase { const char *name; const char *script; const char *reason; };
class StandInTest : public BatchCommandTest, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(StandInTest, AnEncoderThatLeavesNoOutputFailsTheFile)
{
    const QString encoder = AppFolder() + QStringLiteral("evc.exe");
    // The encoder is replaced by the case's shell script.
    QFile::remove(encoder);
    QFile script(encoder);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(GetParam().script);
    script.close();
    // Owner execute lets the batch start the script.
    QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/clip.mp4"));
    const BatchRun run = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--output"), m_out, clip});
    // The file counts as failed (exit 1) and nothing is left, hidden files included.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Outputs().isEmpty()) << Outputs().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Converted: 0\nFailed: 1\n  ") + clip + QStringLiteral(": ")
                                 + QLatin1String(GetParam().reason)))
        << run.Out.toStdString();
}

// The first script exits 0 without writing a status on fd 3. The second reports 0 on fd 3, then
// reads stdin to the end and writes no file.
INSTANTIATE_TEST_SUITE_P(StandIns, StandInTest, ::testing::Values(
    StandInCase{"EndsWithoutStatus", "#!/bin/sh\nexit 0\n",
                "the encoder ended without reporting the file's status (exit status 0)"},
    StandInCase{"ReportsSuccessWritesNothing", "#!/bin/sh\necho 0 >&3\nexec cat >/dev/null\n",
                "the encoder reported success but left no output at "}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Signals never leave anything under a final name ---------------------------

struct SignalCase { int signal; const char *name; };
class SignalTest : public BatchCommandTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, NothingStandsUnderAFinalName)
{
    QProcess batch;
    ASSERT_TRUE(StartLongBatch(batch));
    // The batch's encoders, which a kill of the batch leaves running.
    QList<qint64> encoders;
    // The batch's children are noted before the signal; once the batch is gone they are no longer
    // its children.
    for (const TProcessEntry &entry : SnapshotProcesses())
        if (entry.ParentPid == batch.processId())
            encoders << entry.Pid;

    ::kill(static_cast<pid_t>(batch.processId()), GetParam().signal);
    ASSERT_TRUE(batch.waitForFinished(60000));
    // Lists visible files only: no file may stand under a final name, while hidden ones are
    // checked below.
    const QStringList finalNames = QDir(m_out).entryList(QDir::Files);
    EXPECT_TRUE(finalNames.isEmpty()) << finalNames.join(QLatin1Char(' ')).toStdString();
    if (GetParam().signal == SIGKILL) {
        // A kill cannot be caught: the batch's encoders see their requests
        // closed, give up their files and remove what they had written. They
        // are this test's now (it is the first process of its namespace).
        ASSERT_EQ(encoders.size(), 2);
        // Each encoder is given 60 s to end on its own.
        for (const qint64 pid : std::as_const(encoders)) {
            int status = 0;
            QElapsedTimer waited;
            waited.start();
            pid_t ended = 0;
            // With WNOHANG, 0 means the encoder is still running, so polling goes on until it ends
            // or the time runs out.
            while ((ended = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG)) == 0 && waited.elapsed() < 60000)
                QThread::msleep(20);
            // An encoder still running is killed and reaped so it does not outlive the test; the
            // expectation below then reports it.
            if (ended == 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
            }
            EXPECT_EQ(ended, pid) << "an encoder went on converting for a batch that had ended";
        }
        // After the encoders end, no visible file remains.
        EXPECT_TRUE(QDir(m_out).entryList(QDir::Files).isEmpty());
        // Only hidden reservations may remain; the encoders removed their partial outputs.
        for (const QString &name : Outputs())
            EXPECT_TRUE(name.endsWith(QStringLiteral(".reserved"))) << name.toStdString();
        // The names the killed batch held are free again for the next run,
        // which leaves nothing hidden behind.
        const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/again/one.mp4"));
        // A new run into the same folder must be able to use names the killed batch reserved.
        const BatchRun again = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--output"), m_out, clip});
        EXPECT_EQ(again.ExitCode, 0) << again.Out.toStdString();
        // Only one.mp3 is left: the killed batch's reservations went with this run.
        EXPECT_EQ(Outputs(), QStringList({QStringLiteral("one.mp3")}));
    } else {
        EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
        // A signal the batch can catch makes it exit normally with 128 plus the signal number.
        EXPECT_EQ(batch.exitCode(), 128 + GetParam().signal);
        // Partial outputs removed, reservations given back.
        EXPECT_TRUE(Outputs().isEmpty()) << Outputs().join(QLatin1Char(' ')).toStdString();
        const QString out = QString::fromUtf8(batch.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral("Stopped: 2 in conversion (partial output removed), 1 not started")))
            << out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(
    SignalCase{SIGHUP, "Hangup"}, SignalCase{SIGQUIT, "Quit"}, SignalCase{SIGTERM, "Terminate"},
    SignalCase{SIGKILL, "Kill"}),
    [](const auto &info) { return std::string(info.param.name); });

// A scheduler or the out-of-memory killer ends the whole process group:
// nothing can remove the partial outputs then. The next run in the folder
// removes them with the forsaken reservations, and leaves nothing hidden.
TEST_F(BatchCommandTest, PartialOutputsOfAKilledProcessGroupGoWithTheNextRun)
{
    QProcess batch;
    // In the child, setpgid(0, 0) makes the batch the leader of a new group, so kill with the
    // negated pid reaches the batch and its encoders but not the test.
    batch.setChildProcessModifier([] { ::setpgid(0, 0); });
    ASSERT_TRUE(StartLongBatch(batch));
    QList<qint64> encoders;
    for (const TProcessEntry &entry : SnapshotProcesses())
        if (entry.ParentPid == batch.processId())
            encoders << entry.Pid;
    ::kill(-static_cast<pid_t>(batch.processId()), SIGKILL);
    ASSERT_TRUE(batch.waitForFinished(60000));
    // Where this test is the first process of its namespace, the encoders
    // are its own now.
    for (const qint64 pid : std::as_const(encoders))
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    QStringList left = Outputs();
    // Two partial outputs of the form .<name>.mp3.<digits>.part remain, since nothing survived to
    // remove them.
    ASSERT_EQ(left.filter(QRegularExpression(QStringLiteral("^\\..*\\.mp3\\.\\d+\\.part$"))).size(), 2)
        << left.join(QLatin1Char(' ')).toStdString();
    // The two reservations, .<name>.mp3.reserved, remain as well.
    ASSERT_EQ(left.filter(QRegularExpression(QStringLiteral("^\\..*\\.mp3\\.reserved$"))).size(), 2)
        << left.join(QLatin1Char(' ')).toStdString();

    const QString clip = Place({QStringLiteral("good.mp4"), 2.0}, QStringLiteral("in/again/again.mp4"));
    // A short clip into the same folder, under a new name.
    const BatchRun again = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--output"), m_out, clip});
    EXPECT_EQ(again.ExitCode, 0) << again.Out.toStdString() << again.Errors.toStdString();
    // The run removed both partials and both reservations, leaving only its own output.
    EXPECT_EQ(Outputs(), QStringList({QStringLiteral("again.mp3")}));
}

// --- The window's Stop touches only its own encoders ---------------------------

class WindowBesideBatchTest : public WindowsTest {};

TEST_F(WindowBesideBatchTest, AWindowStopLeavesABatchsFilesConverted)
{
    // The batch program is installed beside the windows of this fixture.
    ASSERT_TRUE(BatchProgram::Install(AppFolder()));
    const QString out = TempPath(QStringLiteral("batch-out"));
    QStringList sources;
    for (const char *name : {"one", "two"}) {
        const QString path = TempPath(QStringLiteral("in/") + QLatin1String(name) + QStringLiteral(".mp4"));
        QDir().mkpath(TempPath(QStringLiteral("in")));
        // 60 s clips, so both conversions are still running when the window's Stop is called.
        ASSERT_TRUE(QFile::copy(MakeClip({QStringLiteral("medium.mp4"), 60.0, true, false}), path));
        sources << path;
    }
    QProcess batch;
    batch.start(AppFolder() + QStringLiteral("sonabrix-batch"),
                QStringList{QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--jobs"),
                            QStringLiteral("2"), QStringLiteral("--output"), out}
                    + sources);
    ASSERT_TRUE(batch.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Counts only evc.exe processes whose parent is this batch.
    auto encoders = [&batch] {
        int count = 0;
        for (const TProcessEntry &entry : SnapshotProcesses())
            count += entry.ParentPid == batch.processId() && entry.ExeFile == QLatin1String("evc.exe") ? 1 : 0;
        return count;
    };
    while (encoders() < 2 && batch.state() == QProcess::Running && waited.elapsed() < 60000)
        QThread::msleep(20);
    // Both batch encoders are running before the window acts.
    ASSERT_EQ(encoders(), 2);

    // The window's Stop, with no batch of its own running.
    m_converting->StopBatch();

    // Up to 10 minutes for both 60 s files to finish.
    ASSERT_TRUE(batch.waitForFinished(600000));
    // Exit 0 means neither file was stopped or failed.
    EXPECT_EQ(batch.exitCode(), 0) << batch.readAllStandardOutput().toStdString();
    for (const char *name : {"one.mp3", "two.mp3"})
        EXPECT_NEAR(AnalyseAudio(out + QLatin1Char('/') + QLatin1String(name)).DecodedSeconds, 60.0, 0.2) << name;
}

// --- The same command line as the window ---------------------------------------

struct SameLineCase { const char *caption; const char *type; };
class SameLineTest : public WindowsTest, public ::testing::WithParamInterface<SameLineCase> {};

TEST_P(SameLineTest, DryRunPrintsTheWindowsCommandLine)
{
    ASSERT_TRUE(BatchProgram::Install(AppFolder()));
    const QString out = TempPath(QStringLiteral("sonabrix"));
    const QString source = TempPath(QStringLiteral("clips/holiday.avi"));
    QDir().mkpath(TempPath(QStringLiteral("clips")));
    ASSERT_TRUE(QFile::copy(MakeClip({QStringLiteral("good.avi"), 2.0}), source));

    // The row of the worked examples: holiday.avi from 00:00:10 to 00:01:40.
    m_main->edtOutputFolder->setText(out);
    // Adds holiday.avi to the window's list with the times from the case's worked example.
    AddRow(source, QStringLiteral("00:02:00"), QStringLiteral("00:00:10"), QStringLiteral("00:01:40"));
    // The case picks the output type by its caption in the window's list.
    UserSelects(m_main->cbbOutputFiletype, QLatin1String(GetParam().caption));
    // The window's own encoder command line for this row.
    const QString window = CustomProc->BuildCommandLine(source);
    // The window's name service holds the name for its own conversion.
    ReleaseOutputName(CommonLib->OutputPath);

    // The same type, times and output folder for the batch. With the window's name given back,
    // both pick the same output name.
    const BatchRun batch = BatchProgram::Run(AppFolder(), {QStringLiteral("--type"), QLatin1String(GetParam().type),
                                                           QStringLiteral("--start"), QStringLiteral("00:00:10"),
                                                           QStringLiteral("--end"), QStringLiteral("00:01:40"),
                                                           QStringLiteral("--output"), out,
                                                           QStringLiteral("--dry-run"), source});
    EXPECT_EQ(batch.ExitCode, 0) << batch.Errors.toStdString();
    // Stdout must equal the window's command line exactly, followed by one newline.
    EXPECT_EQ(batch.Out, window + QLatin1Char('\n'));
    // The dry run writes no file.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
}

// A custom profile gives both programs the same line; on the command line
// an option given beside the profile overrides that one field of it, as a
// command line's options do; the window has no such override.
TEST_F(SameLineTest, ACustomProfileGivesTheSameLineAndAnOptionBesideItOverridesOneField)
{
    ASSERT_TRUE(BatchProgram::Install(AppFolder()));
    QFile profiles(AppFolder() + QStringLiteral("Config/UserProfileInfo.ini"));
    ASSERT_TRUE(profiles.open(QIODevice::WriteOnly));
    // Voice holds 0|0|0|2|0|1; the checks below only need its bitrate to differ from 16.
    profiles.write("[Voice]\r\nVoice=0|0|0|2|0|1\r\n");
    profiles.close();
    // The windows read the stored profiles when they start.
    CloseWindows();
    // Windows made again after the file is written, so they load Voice.
    CreateWindows();
    m_main->show();
    const QString out = TempPath(QStringLiteral("sonabrix"));
    const QString source = TempPath(QStringLiteral("clips/talk.avi"));
    QDir().mkpath(TempPath(QStringLiteral("clips")));
    ASSERT_TRUE(QFile::copy(MakeClip({QStringLiteral("good.avi"), 2.0}), source));
    m_main->edtOutputFolder->setText(out);
    // A row covering the whole 2 s clip, from 00:00:00 to 00:00:02.
    AddRow(source, QStringLiteral("00:00:02"), QStringLiteral("00:00:00"), QStringLiteral("00:00:02"));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    UserSelects(m_main->cbbProfile, QStringLiteral("Voice"));
    const QString window = CustomProc->BuildCommandLine(source);
    ReleaseOutputName(CommonLib->OutputPath);
    // The window's line carries a bitrate option, and not 16, so the override below changes
    // something.
    ASSERT_TRUE(window.contains(QStringLiteral(" -ab ")));
    ASSERT_FALSE(window.contains(QStringLiteral(" -ab 16 ")));

    const QStringList common = {QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--profile"),
                                QStringLiteral("Voice"), QStringLiteral("--start"), QStringLiteral("00:00:00"),
                                QStringLiteral("--end"), QStringLiteral("00:00:02"), QStringLiteral("--output"), out,
                                QStringLiteral("--dry-run")};
    // With the profile and no overriding option, the batch prints the window's line exactly.
    const BatchRun same = BatchProgram::Run(AppFolder(), common + QStringList{source});
    EXPECT_EQ(same.ExitCode, 0) << same.Errors.toStdString();
    EXPECT_EQ(same.Out, window + QLatin1Char('\n'));

    const BatchRun overridden =
        BatchProgram::Run(AppFolder(), common + QStringList{QStringLiteral("--bitrate"), QStringLiteral("16"), source});
    EXPECT_EQ(overridden.ExitCode, 0) << overridden.Errors.toStdString();
    QString expected = window;
    // The expected line is the window's, with only the -ab value replaced by 16.
    expected.replace(QRegularExpression(QStringLiteral(" -ab \\d+ ")), QStringLiteral(" -ab 16 "));
    EXPECT_EQ(overridden.Out, expected + QLatin1Char('\n'));
}

// Three output types, each with the window's caption and the batch's --type value.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, SameLineTest, ::testing::Values(
    SameLineCase{"MP3 Files (*.mp3)", "mp3"},
    SameLineCase{"AMR Audio Files (*.amr)", "amr"},
    SameLineCase{"OGG Audio Files (*.ogg)", "ogg"}));

} // namespace
