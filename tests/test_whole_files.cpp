// Whole files, exact times and every name, end to end with the real encoder:
// in the encoder itself, in the window's batch and in sonabrix-batch.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include "ConversionJob.h"
#include "EncoderOptions.h"
#include "FakePlatform.h"
#include "FileNameText.h"
#include "FuncObjects.h"
#include "MediaProbe.h"
#include "WindowsTest.h"
#include "Transcoder.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "UnitCustomProc.h"

namespace {

// --- Clips ---------------------------------------------------------------------------

// Sound-only clips of a fractional length in three containers.
QList<ClipSpec> FractionalClips()
{
    // Three sound-only clips of 0.3, 1.54 and 2.77 s, as WAV, MP4 and MKA; the WAV is made with
    // extra arguments that select 16-bit PCM.
    return {
        ClipSpec(QStringLiteral("frac030.wav"), 0.3, true, false, 0.125, 44100, 2,
                 {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}),
        ClipSpec(QStringLiteral("frac154.mp4"), 1.54),
        ClipSpec(QStringLiteral("frac277.mka"), 2.77, true, false),
    };
}

// Each clip converted whole gives its exact length, as the probe measures
// it, to the encoder.
void ExpectExactLengthsIn(const QString &log)
{
    // Probes each clip, formats its milliseconds as MillisecondsText does, and looks for that time
    // after " -t " and the file name before '" ' in the log, e.g. the 300 ms clip must give "0.3",
    // not a whole second.
    for (const ClipSpec &clip : FractionalClips()) {
        const QString length = MillisecondsText(ProbeMedia(MakeClip(clip)).Milliseconds);
        // A decimal point shows the length kept its fraction.
        EXPECT_TRUE(length.contains(QLatin1Char('.'))) << length.toStdString();
        EXPECT_TRUE(log.contains(clip.FileName + QStringLiteral("\" ")) && log.contains(QStringLiteral(" -t ") + length + QStringLiteral(" ")))
            << clip.FileName.toStdString() << " " << length.toStdString();
    }
}

// A clip of which only the first part of its bytes is left, while its
// header still states the whole length.
QString CutShort(const QString &clip, const QString &path, double share)
{
    // Makes the folder, removes any earlier copy because QFile::copy does not overwrite, copies,
    // then truncates to the share, e.g. 100000 bytes at 0.35 keeps 35000. The header at the start
    // survives, so the stated length is unchanged.
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(clip, path));
    QFile file(path);
    EXPECT_TRUE(file.resize(static_cast<qint64>(file.size() * share)));
    return path;
}

// --- The encoder's command line ---------------------------------------------------------

struct LengthArgument { const char *value; bool accepted; double seconds; };
class EncoderLengthTest : public ::testing::TestWithParam<LengthArgument> {};

// Lengths are positive seconds, whole or with digits on both sides of one point, below 360000000;
// 359999999 is 99999:59:59, the same limit as -ss. Zero in any form, a missing digit, two points,
// a sign or an exponent are refused with one exact message.
TEST_P(EncoderLengthTest, TakesWholeAndDecimalLengthsWithinItsLimit)
{
    std::string error;
    const auto options = ParseEncoderArguments({"-i", "in.wav", "-t", GetParam().value, "out.mp3"}, &error);
    EXPECT_EQ(options.has_value(), GetParam().accepted) << GetParam().value << ": " << error;
    // Dereferenced only when parsing succeeded.
    if (options && GetParam().accepted) {
        EXPECT_DOUBLE_EQ(*options->lengthSeconds, GetParam().seconds);
    }
    if (!GetParam().accepted) {
        EXPECT_EQ(error, std::string("invalid value '") + GetParam().value + "' for option '-t'");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, EncoderLengthTest, ::testing::Values(
    LengthArgument{"90", true, 90}, LengthArgument{"1.54", true, 1.54}, LengthArgument{"0.3", true, 0.3},
    LengthArgument{"11.26", true, 11.26}, LengthArgument{"1.001", true, 1.001},
    LengthArgument{"359999999", true, 359999999}, LengthArgument{"360000000", false, 0},
    LengthArgument{"0", false, 0}, LengthArgument{"0.000", false, 0}, LengthArgument{"1.", false, 0},
    LengthArgument{".5", false, 0}, LengthArgument{"1.2.3", false, 0}, LengthArgument{"-1", false, 0},
    LengthArgument{"1e3", false, 0}));

// Start times go up to 99999 hours; 100000 and beyond are refused, including 999999999 hours,
// whose count of seconds does not fit in 32 bits.
TEST(EncoderStartTest, TakesStartTimesUpToItsLimit)
{
    std::string error;
    EXPECT_TRUE(ParseEncoderArguments({"-i", "in.wav", "-ss", "99999:59:59", "out.mp3"}, &error)) << error;
    EXPECT_FALSE(ParseEncoderArguments({"-i", "in.wav", "-ss", "100000:00:00", "out.mp3"}, &error));
    EXPECT_FALSE(ParseEncoderArguments({"-i", "in.wav", "-ss", "999999999:00:00", "out.mp3"}, &error));
}

// --- A source that ends early ------------------------------------------------------------

class EndedEarlyTest : public ProgramFolderTest {};

// A progress stream whose first report cuts the source short: the file
// shrinks while the encoder converts it, at a known point.
struct Shrinker
{
    QByteArray Path;
    // Bytes left after the cut.
    off_t KeepBytes = 0;
    // Set on the first write, so the file is cut only once.
    bool Done = false;
    // Every progress byte the encoder wrote, kept as written.
    std::string Reports;
};

// Write callback of the fopencookie stream, called with whatever the stream flushes; returning the
// full size reports every byte as written.
ssize_t ShrinkOnFirstReport(void *cookie, const char *data, size_t size)
{
    auto *shrinker = static_cast<Shrinker *>(cookie);
    if (!shrinker->Done) {
        shrinker->Done = true;
        EXPECT_EQ(::truncate(shrinker->Path.constData(), shrinker->KeepBytes), 0);
    }
    shrinker->Reports.append(data, size);
    return static_cast<ssize_t>(size);
}

TEST_F(EndedEarlyTest, AWavTruncatedWhileItConvertsFailsAndLeavesNothing)
{
    // 60 s of mono 16-bit sound at 8000 Hz: 16000 bytes a second after a
    // 44-byte header. 40 s of it are left once the conversion has begun. The
    // decoder reads ahead of the encoder by a bounded queue (64 frames, about
    // 17 s of this clip), so at the first report it cannot have passed the cut.
    const QString source = TempPath(QStringLiteral("in/long.wav"));
    QDir().mkpath(TempPath(QStringLiteral("in")));
    ASSERT_TRUE(QFile::copy(MakeClip(ClipSpec(QStringLiteral("long60.wav"), 60.0, true, false, 0.125, 8000, 1,
                                              {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")})),
                            source));
    // Owner read and write, so truncate can shorten the copy whatever permissions it was copied
    // with.
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
    const QString outFolder = TempPath(QStringLiteral("out"));
    QDir().mkpath(outFolder);

    Shrinker shrinker;
    shrinker.Path = QFile::encodeName(source);
    // 44 + 40 × 16000 = 640044 bytes: the header and exactly 40 s of sound.
    shrinker.KeepBytes = 44 + 40 * 16000;
    cookie_io_functions_t functions{};
    functions.write = ShrinkOnFirstReport;
    // A stdio stream whose writes go to ShrinkOnFirstReport; the encoder's progress reports
    // trigger the cut.
    FILE *progress = fopencookie(&shrinker, "w", functions);
    ASSERT_NE(progress, nullptr);
    std::string error;
    // -t 60 asks for the whole minute, so the 20 s lost to the cut cannot pass as the end.
    const auto options = ParseEncoderArguments(
        {"-y", "-i", QFile::encodeName(source).toStdString(), "-acodec", "pcm_s16le", "-ss", "00:00:00", "-t", "60",
         QFile::encodeName(outFolder + QStringLiteral("/long.wav")).toStdString()},
        &error);
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(Transcode(*options, progress, &error));
    std::fclose(progress);
    EXPECT_TRUE(shrinker.Done);
    EXPECT_EQ(error, "ended early: 40.0 s of 60.0 s decoded");
    // No file is left, hidden ones included, so neither a partial output nor a temporary one
    // survives the failure.
    EXPECT_EQ(QDir(outFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// keep is the share of bytes left; an empty length means no -ss or -t is given; fails is the
// expected outcome.
struct EarlyCase { const char *name; ClipSpec clip; double keep; const char *length; bool fails; };
// Prints only the case name, so test output shows it instead of the structure's bytes.
void PrintTo(const EarlyCase &c, std::ostream *out) { *out << c.name; }
class EndedEarlyCaseTest : public EndedEarlyTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EndedEarlyCaseTest, FailsOnlyWhenTheStatedEndIsMissedByMoreThanASecondAndTwoPercent)
{
    const EarlyCase &c = GetParam();
    const QString source = CutShort(MakeClip(c.clip), TempPath(QStringLiteral("in/") + c.clip.FileName), c.keep);
    const QString output = TempPath(QStringLiteral("out/result.wav"));
    QDir().mkpath(TempPath(QStringLiteral("out")));
    std::vector<std::string> arguments = {"-y", "-i", QFile::encodeName(source).toStdString(), "-acodec", "pcm_s16le"};
    // A non-empty length adds a start of zero and that length; otherwise the whole file is asked
    // for.
    if (*c.length) {
        arguments.insert(arguments.end(), {"-ss", "00:00:00", "-t", c.length});
    }
    arguments.push_back(QFile::encodeName(output).toStdString());
    std::string error;
    const auto options = ParseEncoderArguments(arguments, &error);
    ASSERT_TRUE(options) << error;
    // A null progress stream is accepted.
    const bool converted = Transcode(*options, nullptr, &error);
    EXPECT_EQ(converted, !c.fails) << error;
    EXPECT_EQ(QFileInfo::exists(output), !c.fails);
    if (c.fails) {
        // rfind at position 0 returns 0 only for a prefix match.
        EXPECT_EQ(error.rfind("ended early: ", 0), 0u) << error;
    }
    // One output on success and none on failure: no stray or temporary file either way.
    EXPECT_EQ(QDir(TempPath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), c.fails ? 0 : 1);
}

ClipSpec Mp3Vbr()
{
    // Silence first, then noise: the bit rate of the first frames says the
    // file is far longer than it is, and no index says otherwise.
    ClipSpec clip(QStringLiteral("vbr_guess.mp3"), 10.0, true, false);
    // Five seconds of silence joined to five of noise at quality 4, with no Xing header, so
    // nothing in the file states the real length.
    clip.ExtraArgs = {QStringLiteral("-filter_complex"),
                      QStringLiteral("anullsrc=r=44100:cl=stereo:d=5[a];anoisesrc=r=44100:d=5:a=0.3[b];[a][b]concat=n=2:v=0:a=1[o]"),
                      QStringLiteral("-map"), QStringLiteral("[o]"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                      QStringLiteral("-q:a"), QStringLiteral("4"), QStringLiteral("-write_xing"), QStringLiteral("0")};
    return clip;
}

INSTANTIATE_TEST_SUITE_P(Sources, EndedEarlyCaseTest, ::testing::Values(
    // An MKA whose header states 8 s, cut to a third: whole and to a segment end.
    EarlyCase{"mka_cut_whole", ClipSpec(QStringLiteral("eight.mka"), 8.0, true, false), 0.35, "", true},
    EarlyCase{"mka_cut_segment", ClipSpec(QStringLiteral("eight.mka"), 8.0, true, false), 0.35, "8", true},
    // Whole files end where their header says.
    EarlyCase{"mka_whole", ClipSpec(QStringLiteral("eight.mka"), 8.0, true, false), 1.0, "8", false},
    // A segment end beyond the end of a whole file is no shrinking.
    EarlyCase{"mka_past_end", ClipSpec(QStringLiteral("eight.mka"), 8.0, true, false), 1.0, "20", false},
    // Sound that ends before the picture is whole: a video container that
    // states no length of its sound stream is not taken for a cut one.
    EarlyCase{"mkv_sound_shorter", ClipSpec(QStringLiteral("shortsound.mkv"), 8.0, true, true, 0.125, 44100, 2,
                                            {QStringLiteral("-af"), QStringLiteral("atrim=end=5")}),
              1.0, "8", false},
    EarlyCase{"mp4_sound_shorter", ClipSpec(QStringLiteral("shortsound.mp4"), 8.0, true, true, 0.125, 44100, 2,
                                            {QStringLiteral("-af"), QStringLiteral("atrim=end=5")}),
              1.0, "8", false}));

// The probe over-guesses this file's length; asking for that guessed length must still convert and
// give the real 10 s, so a length past the actual end is not taken for a cut.
TEST_F(EndedEarlyTest, AVbrMp3WithAGuessedDurationConvertsAsBefore)
{
    const QString source = MakeClip(Mp3Vbr());
    RecMediaProbe probe;
    ASSERT_TRUE(SourceRefusal(source, &probe).isEmpty());
    // The guess is far off, which is the case this is about.
    ASSERT_GT(probe.Milliseconds, 12000) << "the probe did not guess";
    const QString output = TempPath(QStringLiteral("vbr.wav"));
    std::string error;
    const auto options = ParseEncoderArguments(
        {"-y", "-i", QFile::encodeName(source).toStdString(), "-acodec", "pcm_s16le", "-ss", "00:00:00", "-t",
         MillisecondsText(probe.Milliseconds).toStdString(), QFile::encodeName(output).toStdString()},
        &error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(Transcode(*options, nullptr, &error)) << error;
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 10.0, 0.2);
}

// --- sonabrix-batch --------------------------------------------------------------------------

struct RawRun
{
    // Stays -1 unless the child exited normally.
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Errors;
};

// Runs the command with arguments as bytes, as a shell would pass them,
// so that names that are no UTF-8 reach it as they are.
RawRun RunRaw(const QString &program, const QList<QByteArray> &arguments, const QString &scratch)
{
    // Output goes to files in the scratch folder rather than pipes, so a child writing a lot never
    // blocks and no read loop is needed.
    const QByteArray outPath = QFile::encodeName(scratch + QStringLiteral("/stdout"));
    const QByteArray errPath = QFile::encodeName(scratch + QStringLiteral("/stderr"));
    const QByteArray path = QFile::encodeName(program);
    // execv needs writable char pointers; argv points into these copies, so they must outlive the
    // exec.
    std::vector<QByteArray> owned(arguments.begin(), arguments.end());
    std::vector<char *> argv = {const_cast<char *>(path.constData())};
    for (QByteArray &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child: redirect both streams and exec; _exit(127) ends a failed exec without running
    // the parent's exit handlers.
    if (pid == 0) {
        const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(path.constData(), argv.data());
        ::_exit(127);
    }
    RawRun run;
    int status = 0;
    // ExitCode stays -1 if the fork or the wait failed or a signal ended the child.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    // Whatever the child wrote is read, even after a failed run.
    QFile out(QFile::decodeName(outPath)), err(QFile::decodeName(errPath));
    if (out.open(QIODevice::ReadOnly))
        run.Out = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        run.Errors = err.readAll();
    return run;
}

// Copies the built batch command into the program folder, beside the files the base fixture places
// there, and creates the input and scratch folders; the output folder is left for the command to
// create.
class WholeBatchTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QFile::copy(BuiltProgramFolder() + QStringLiteral("/sonabrix-batch"),
                                AppFolder() + QStringLiteral("sonabrix-batch")));
        m_out = TempPath(QStringLiteral("out"));
        QDir().mkpath(TempPath(QStringLiteral("scratch")));
        QDir().mkpath(TempPath(QStringLiteral("in")));
    }

    RawRun Run(const QList<QByteArray> &arguments)
    {
        return RunRaw(AppFolder() + QStringLiteral("sonabrix-batch"), arguments, TempPath(QStringLiteral("scratch")));
    }

    // The folder is encoded and the name appended as raw bytes, so invalid UTF-8 reaches the file
    // system as given; In("") gives the folder with a trailing '/'.
    QByteArray In(const QByteArray &name) const { return QFile::encodeName(TempPath(QStringLiteral("in"))) + '/' + name; }
    QByteArray Out() const { return QFile::encodeName(m_out); }

    // Copies a clip to a name given as bytes.
    void PlaceAs(const QString &clip, const QByteArray &path)
    {
        QFile from(clip);
        ASSERT_TRUE(from.open(QIODevice::ReadOnly));
        const QByteArray data = from.readAll();
        // Opened through stdio with the raw bytes, so the file gets exactly that name.
        FILE *to = std::fopen(path.constData(), "wb");
        ASSERT_NE(to, nullptr) << path.constData();
        std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), to);
        std::fclose(to);
    }

    QList<QByteArray> OutputNames() const
    {
        QList<QByteArray> names;
        QDir dir(m_out);
        // Sorted by name, hidden files included; a missing folder gives an empty list.
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
            names << QFile::encodeName(name);
        return names;
    }

    QString m_out;
};

// Sound that runs past the length the file states (here a Matroska file
// whose header says 2.9 s of its 3 s) converts whole when the whole file
// is asked for: the stated length is no cut.
class SoundPastTheStatedEndTest : public WholeBatchTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(SoundPastTheStatedEndTest, IsKept)
{
    const QString source = TempPath(QStringLiteral("in/longer.mkv"));
    // Three seconds of a 440 Hz tone, FLAC in Matroska.
    ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                     QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-c:a"),
                                                     QStringLiteral("flac"), source}),
              0);
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The segment's Duration element, a double in milliseconds.
    const qint64 duration = file.readAll().indexOf(QByteArray("\x44\x89\x88", 3));
    ASSERT_GT(duration, 0);
    const double stated = 2900.0;
    quint64 bits = 0;
    // Copies the double's bit pattern into an integer, and the loop below emits it most
    // significant byte first.
    std::memcpy(&bits, &stated, sizeof bits);
    QByteArray bigEndian;
    for (int shift = 56; shift >= 0; shift -= 8)
        bigEndian += char((bits >> shift) & 0xff);
    file.seek(duration + 3);
    file.write(bigEndian);
    file.close();
    // The probe now reads the stated 2.9 s, though 3 s of sound follow.
    ASSERT_EQ(ProbeMedia(source).Milliseconds, 2900);

    const QByteArray type(GetParam());
    const RawRun run = Run({"--type", type, "--output", Out(), QFile::encodeName(source)});
    ASSERT_EQ(run.ExitCode, 0) << run.Out.constData() << run.Errors.constData();
    // About 3 s comes out, not the stated 2.9.
    EXPECT_NEAR(AnalyseAudio(m_out + QStringLiteral("/longer.") + QString::fromLatin1(type)).DecodedSeconds, 3.0, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Types, SoundPastTheStatedEndTest, ::testing::Values("wav", "mp3"));

struct BigTimeCase { const char *option; const char *value; };
class BigTimeTest : public WholeBatchTest, public ::testing::WithParamInterface<BigTimeCase> {};

TEST_P(BigTimeTest, IsRefusedWithTwoAndAMessage)
{
    PlaceAs(MakeClip({QStringLiteral("whole2.mp4"), 2.0}), In("clip.mp4"));
    const RawRun run = Run({"--type", "mp3", "--output", Out(), GetParam().option, GetParam().value, In("clip.mp4")});
    EXPECT_EQ(run.ExitCode, 2) << run.Errors.constData();
    // Exit code 2 and one exact message; no text of an abnormal termination may appear, not even
    // for hours beyond the 64-bit range.
    EXPECT_TRUE(run.Errors.contains(QByteArray("invalid value '") + GetParam().value + "' for " + GetParam().option
                                    + "; allowed values: a time HH:MM:SS up to 99999:59:59"))
        << run.Errors.constData();
    EXPECT_FALSE(run.Errors.contains("terminate"));
    EXPECT_TRUE(OutputNames().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Times, BigTimeTest, ::testing::Values(
    BigTimeCase{"--end", "999999:00:00"}, BigTimeCase{"--start", "999999:00:00"},
    BigTimeCase{"--end", "300000:00:00"}, BigTimeCase{"--start", "100000:00:00"},
    BigTimeCase{"--end", "99999999999999999999:00:00"}));

TEST_F(WholeBatchTest, TheLongestTimeIsTakenAsAnyOther)
{
    PlaceAs(MakeClip({QStringLiteral("whole2.mp4"), 2.0}), In("clip.mp4"));
    const RawRun run = Run({"--type", "mp3", "--dry-run", "--output", Out(), "--end", "99999:59:59", In("clip.mp4")});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.constData();
    // 99999:59:59 is 99999 × 3600 + 59 × 60 + 59 = 359999999 s, passed on unchanged after -t.
    EXPECT_TRUE(run.Out.contains(" -ss 00:00:00 -t 359999999 \"")) << run.Out.constData();
}

TEST_F(WholeBatchTest, ANameThatIsNoUtf8IsReportedWhetherFoundOrNamed)
{
    const QString clip = MakeClip({QStringLiteral("whole2.mp4"), 2.0});
    PlaceAs(clip, In("good.mp4"));
    PlaceAs(clip, In("bad\xff\xfe.mp4"));
    // A folder run finds both files, converts the valid one and skips the other with its bytes
    // shown as \xff\xfe; exit code 1 because one was skipped.
    const RawRun folder = Run({"--type", "mp3", "--output", Out(), In("")});
    EXPECT_EQ(folder.ExitCode, 1);
    EXPECT_TRUE(folder.Out.contains("Converted: 1\nFailed: 0\nSkipped: 1\n")) << folder.Out.constData();
    EXPECT_TRUE(folder.Out.contains("bad\\xff\\xfe.mp4: file name is not valid UTF-8")) << folder.Out.constData();
    EXPECT_EQ(OutputNames(), QList<QByteArray>({"good.mp3"}));

    // Named directly, the same file is found and skipped for its name, not reported as missing.
    const RawRun named = Run({"--type", "mp3", "--output", Out(), In("bad\xff\xfe.mp4")});
    EXPECT_EQ(named.ExitCode, 1);
    EXPECT_TRUE(named.Out.contains("Skipped: 1\n")) << named.Out.constData();
    EXPECT_TRUE(named.Out.contains(": file name is not valid UTF-8")) << named.Out.constData();
    EXPECT_FALSE(named.Out.contains("no such file"));
}

TEST_F(WholeBatchTest, ControlCharactersInNamesReachNeitherTerminalNorLog)
{
    // A name holding escape and bell bytes; these must reach neither output nor the log raw, only
    // escaped as \x1b and \x07.
    const QByteArray name = "\x1b]0;owned\x07\x1b[2Jclip\x1b[H.mp4";
    PlaceAs(MakeClip({QStringLiteral("whole2.mp4"), 2.0}), In(name));
    for (const char *mode : {"--dry-run", "--jobs"}) {
        QList<QByteArray> arguments = {"--type", "ogg", "--output", Out(), mode};
        if (QByteArray(mode) == "--jobs")
            arguments << "1";
        // A missing name with an escape byte is reported as "no such file", escaped the same way.
        const RawRun run = Run(arguments + QList<QByteArray>{In(name), In("missing\x1b[2J.mp4")});
        EXPECT_FALSE(run.Out.contains('\x1b')) << mode;
        EXPECT_FALSE(run.Errors.contains('\x1b')) << mode;
        EXPECT_FALSE(run.Out.contains('\x07')) << mode;
        EXPECT_TRUE((run.Out + run.Errors).contains("\\x1b]0;owned\\x07\\x1b[2Jclip\\x1b[H")) << run.Out.constData();
        EXPECT_TRUE((run.Out + run.Errors).contains("missing\\x1b[2J.mp4: no such file")) << run.Out.constData();
    }
    // After both runs exactly one output exists.
    EXPECT_EQ(OutputNames().size(), 1);
    EXPECT_FALSE(LogText().contains(QLatin1Char('\x1b')));
    EXPECT_TRUE(LogText().contains(QStringLiteral("\\x1b]0;owned\\x07")));
}

// On a terminal the command draws its live lines with escape sequences of
// its own; a name's sequences are shown, never sent.
TEST_F(WholeBatchTest, OnATerminalANamesEscapeSequencesAreShownNotSent)
{
    const QByteArray name = "\x1b]0;owned\x07\x1b[2Jclip.mp4";
    PlaceAs(MakeClip({QStringLiteral("whole2.mp4"), 2.0}), In(name));
    const QByteArray program = QFile::encodeName(AppFolder() + QStringLiteral("sonabrix-batch"));
    QList<QByteArray> owned = {program, "--type", "wav", "--output", Out(), In(name)};
    std::vector<char *> argv;
    for (QByteArray &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets a pseudo-terminal for its standard streams, so the command sees a terminal
    // and draws its live display.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    QByteArray shown;
    char buffer[4096];
    // Reads until end of file or an error; once the child has exited and the terminal is closed,
    // the read fails and the loop ends.
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, got);
    }
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown.constData();
    EXPECT_TRUE(shown.contains("\\x1b]0;owned\\x07\\x1b[2Jclip")) << shown.toStdString();
    // The live display ran: its own sequences are there.
    EXPECT_TRUE(shown.contains("\x1b[J")) << shown.toStdString();
    // None of the name's sequences reach the terminal raw; they appear only escaped.
    EXPECT_FALSE(shown.contains("\x1b]")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("\x07"));
    EXPECT_FALSE(shown.contains("\x1b[2J"));
    EXPECT_EQ(OutputNames().size(), 1);
}

// 125 two-byte characters make 250 bytes: 250 + ".mp3" is 254, within 255. A number needs "_1":
// 250 + 2 + 4 = 256 is too long, so one whole character goes, giving 248 + 2 + 4 = 254, still
// valid UTF-8.
TEST_F(WholeBatchTest, A250ByteNameIsShortenedToFitWithItsNumber)
{
    QByteArray base;
    for (int i = 0; i < 125; ++i)
        base += "\xc3\xa9";  // 250 bytes of "é"
    PlaceAs(MakeClip({QStringLiteral("whole2.mp4"), 2.0}), In(base + ".mp4"));
    for (int run = 0; run < 3; ++run) {
        const RawRun result = Run({"--type", "mp3", "--output", Out(), In(base + ".mp4")});
        EXPECT_EQ(result.ExitCode, 0) << result.Out.constData() << result.Errors.constData();
    }
    const QList<QByteArray> names = OutputNames();
    ASSERT_EQ(names.size(), 3);
    QByteArray shortened;
    for (int i = 0; i < 124; ++i)
        shortened += "\xc3\xa9";
    EXPECT_TRUE(names.contains(base + ".mp3"));
    EXPECT_TRUE(names.contains(shortened + "_1.mp3"));
    EXPECT_TRUE(names.contains(shortened + "_2.mp3"));
    for (const QByteArray &name : names) {
        EXPECT_LE(name.size(), 255);
        EXPECT_TRUE(IsValidUtf8(name));
        // Each of the three outputs holds the whole 2 s.
        EXPECT_NEAR(AnalyseAudio(m_out + QLatin1Char('/') + QFile::decodeName(name)).DecodedSeconds, 2.0, 0.1);
    }
}

TEST_F(WholeBatchTest, FilesShorterThanASecondJoinAndFilesWithoutSoundAreNamed)
{
    PlaceAs(MakeClip(ClipSpec(QStringLiteral("tiny014.wav"), 0.14, true, false, 0.125, 44100, 2,
                              {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")})),
            In("tiny.wav"));
    PlaceAs(MakeClip({QStringLiteral("silent.mp4"), 2.0, false}), In("silent.mp4"));
    // The 0.14 s clip converts; the silent clip is skipped and makes the exit code 1.
    const RawRun run = Run({"--type", "wav", "--output", Out(), In("tiny.wav"), In("silent.mp4")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Out.contains("Converted: 1\nFailed: 0\nSkipped: 1\n")) << run.Out.constData();
    EXPECT_TRUE(run.Out.contains("silent.mp4: has no audio track")) << run.Out.constData();
    EXPECT_NEAR(AnalyseAudio(m_out + QStringLiteral("/tiny.wav")).DecodedSeconds, 0.14, 0.01);
    // The batch gives the encoder its share of the cores after the length.
    EXPECT_TRUE(LogText().contains(QStringLiteral(" -ss 00:00:00 -t 0.14 -threads "))) << LogText().toStdString();
}

TEST_F(WholeBatchTest, AFileCutShortIsAFailureWithNothingLeft)
{
    const QString cut = CutShort(MakeClip(ClipSpec(QStringLiteral("eight.mka"), 8.0, true, false)),
                                 TempPath(QStringLiteral("in/cut.mka")), 0.35);
    const RawRun run = Run({"--type", "mp3", "--output", Out(), QFile::encodeName(cut)});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Out.contains("Failed: 1\n")) << run.Out.constData();
    // The encoder's own message, after its name, is passed through as the reason.
    EXPECT_TRUE(run.Out.contains("cut.mka: evc: ended early: ")) << run.Out.constData();
    EXPECT_TRUE(OutputNames().isEmpty());
}

TEST_F(WholeBatchTest, AMissingEncoderIsNamedAsTheReason)
{
    PlaceAs(MakeClip({QStringLiteral("whole2.mp4"), 2.0}), In("clip.mp4"));
    // Without the encoder the run fails, and the message names the full path of the missing file.
    QFile::remove(AppFolder() + QStringLiteral("evc.exe"));
    const RawRun run = Run({"--type", "mp3", "--output", Out(), In("clip.mp4")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Out.contains(
        QFile::encodeName(QStringLiteral("clip.mp4: the encoder could not be started: ") + AppFolder()
                          + QStringLiteral("evc.exe is missing"))))
        << run.Out.constData();
    EXPECT_TRUE(OutputNames().isEmpty());
}

// Every output of a clip of a fractional length is within 0.1 s of it.
TEST_F(WholeBatchTest, ShortClipsOfFractionalLengthsConvertWholeToEveryType)
{
    QList<QByteArray> sources;
    for (const ClipSpec &clip : FractionalClips()) {
        PlaceAs(MakeClip(clip), In(QFile::encodeName(clip.FileName)));
        sources << In(QFile::encodeName(clip.FileName));
    }
    const QStringList types = {QStringLiteral("amr"), QStringLiteral("aac"), QStringLiteral("mp3"), QStringLiteral("ac3"),
                               QStringLiteral("m4a"), QStringLiteral("ogg"), QStringLiteral("wav")};
    for (const QString &type : types) {
        const QString folder = m_out + QLatin1Char('/') + type;
        // Each type goes to its own folder, all three clips in one run.
        const RawRun run = Run(QList<QByteArray>{"--type", type.toUtf8(), "--output", QFile::encodeName(folder)} + sources);
        EXPECT_EQ(run.ExitCode, 0) << type.toStdString() << run.Out.constData() << run.Errors.constData();
        for (const ClipSpec &clip : FractionalClips()) {
            const QString output = folder + QLatin1Char('/') + QFileInfo(clip.FileName).completeBaseName()
                + QLatin1Char('.') + type;
            const double source = AnalyseAudio(MakeClip(clip)).DecodedSeconds;
            // Within 0.1 s of the source's decoded length, so nothing is rounded down to whole
            // seconds.
            EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, source, 0.1) << output.toStdString();
        }
    }
    const QString log = LogText();
    // The exact command for the 0.3 s WAV to MP3 is checked once.
    EXPECT_TRUE(log.contains(QStringLiteral("frac030.wav\" -acodec mp3 -vn -ab 128 -vol 200 -ac 2 -ar 44100 -ss 00:00:00 -t 0.3 -threads ")))
        << log.toStdString();
    ExpectExactLengthsIn(log);
}

// --- The window ----------------------------------------------------------------------------

class WholeWindowTest : public WindowsTest
{
protected:
    // The main window's list of source files.
    QTreeWidget *List() const { return m_main->dxTreeSourceFileInfo; }

    QString Place(const ClipSpec &clip, const QString &name)
    {
        const QString path = TempPath(QStringLiteral("in/") + name);
        QDir().mkpath(TempPath(QStringLiteral("in")));
        EXPECT_TRUE(QFile::copy(MakeClip(clip), path));
        return path;
    }
};

TEST_F(WholeWindowTest, ShortFilesJoinAndOnlyUnreadableOrSilentOnesAreRefused)
{
    // A 0.3 s WAV, a file without sound, text under a video name, and a name with U+FFFD are added
    // together; only the short clip is accepted.
    const QString tiny = Place(ClipSpec(QStringLiteral("tiny030.wav"), 0.3, true, false, 0.125, 44100, 2,
                                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}),
                               QStringLiteral("tiny.wav"));
    const QString silent = Place({QStringLiteral("silent.mp4"), 2.0, false}, QStringLiteral("silent.mp4"));
    const QString text = TempPath(QStringLiteral("in/text.avi"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video at all");
    file.close();
    const QString undecodable = TempPath(QStringLiteral("in/bad")) + QChar(QChar::ReplacementCharacter)
        + QStringLiteral(".mp4");
    CommonLib->AddSourceFiles(List(), {tiny, silent, text, undecodable});

    ASSERT_EQ(List()->topLevelItemCount(), 1);
    const RecSourceFile row = RecSourceFile::FromRow(List()->topLevelItem(0));
    EXPECT_EQ(row.FileName, tiny);
    // Times below a second show as 00:00:00, yet the command built below keeps 0.3.
    EXPECT_EQ(row.Duration, QStringLiteral("00:00:00"));
    EXPECT_EQ(row.StartTime, QStringLiteral("00:00:00"));
    EXPECT_EQ(row.EndTime, QStringLiteral("00:00:00"));
    EXPECT_EQ(row.CutTime, QStringLiteral("00:00:00"));
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    // One message lists every refused file, one per line, in the order they were added.
    EXPECT_EQ(FakePlatform().Messages[0].Text,
              QStringLiteral("Files reading error! Please check your files.\n") + silent
                  + QStringLiteral(": has no audio track\n") + text + QStringLiteral(": cannot be opened as a media file\n")
                  + undecodable + QStringLiteral(": file name is not valid UTF-8"));

    m_main->edtOutputFolder->setText(TempPath(QStringLiteral("out")));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    EXPECT_TRUE(CustomProc->BuildCommandLine(tiny).contains(QStringLiteral(" -ss 00:00:00 -t 0.3 \"")));
}

TEST_F(WholeWindowTest, ADroppedNameThatIsNoUtf8IsNamedWithTheReason)
{
    const QString good = Place({QStringLiteral("whole2.mp4"), 2.0}, QStringLiteral("good.mp4"));
    const QByteArray folder = QUrl::fromLocalFile(TempPath(QStringLiteral("in"))).toEncoded();
    // fromEncoded keeps the percent-encoded bytes, so the dropped path holds bytes that are not
    // UTF-8.
    const QUrl bad = QUrl::fromEncoded(folder + "/bad%FF%FE.mp4");
    m_main->FilesDropped({QUrl::fromLocalFile(good), bad});
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_TRUE(FakePlatform().Messages[0].Text.endsWith(QStringLiteral(": file name is not valid UTF-8")))
        << FakePlatform().Messages[0].Text.toStdString();
}

TEST_F(WholeWindowTest, ShortClipsOfFractionalLengthsConvertWholeToEveryType)
{
    QStringList sources;
    for (const ClipSpec &clip : FractionalClips())
        sources << Place(clip, clip.FileName);
    CommonLib->AddSourceFiles(List(), sources);
    ASSERT_EQ(List()->topLevelItemCount(), 3);
    const QStringList extensions = {QStringLiteral("amr"), QStringLiteral("aac"), QStringLiteral("mp3"),
                                    QStringLiteral("ac3"), QStringLiteral("m4a"), QStringLiteral("ogg"),
                                    QStringLiteral("wav")};
    for (int type = 0; type < extensions.size(); ++type) {
        const QString folder = TempPath(QStringLiteral("out/") + extensions[type]);
        m_main->edtOutputFolder->setText(folder);
        // Chosen by index, so the box's entries must follow the order of extensions.
        UserSelects(m_main->cbbOutputFiletype, type);
        // Converts every row of the list with the current folder and type.
        CustomProc->ConvertFileList(List());
        for (int i = 0; i < sources.size(); ++i) {
            const QString output = folder + QLatin1Char('/') + QFileInfo(sources[i]).completeBaseName()
                + QLatin1Char('.') + extensions[type];
            const double source = AnalyseAudio(sources[i]).DecodedSeconds;
            EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, source, 0.1) << output.toStdString();
        }
    }
    // The streamed text is evaluated only when the check fails, that is when the list is not
    // empty, so Messages[0] exists there.
    EXPECT_TRUE(FakePlatform().Messages.isEmpty()) << FakePlatform().Messages[0].Text.toStdString();
    ExpectExactLengthsIn(LogText());
}

} // namespace
