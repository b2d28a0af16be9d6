// The encoder evc.exe, run as the program runs it, checked with libavformat.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "EncoderOptions.h"
#include "EncoderPool.h"
#include "Limiter.h"
#include "TestEnvironment.h"

namespace {

// The path is built from BuiltProgramFolder, so every test runs the evc.exe that sits in that
// folder and not one found on the search path.
QString Encoder()
{
    return BuiltProgramFolder() + QStringLiteral("/evc.exe");
}

// Checks a file's decoded length. Raw AAC (ADTS) and raw AC-3 have no way to
// tell a player about the encoder's delay and the padding of the last frame,
// so there the decoded length may exceed the segment by those samples.
void ExpectLength(const QString &path, double seconds)
{
    // The allowance stays 0 unless a sample rate was read. A file whose rate reads as 0 gets the
    // strict ±0.05 s check instead of a division by zero.
    const AudioInfo info = AnalyseAudio(path);
    double allowance = 0;
    // Worked numbers at 48000 Hz: AAC may run 2 × 1024 / 48000 ≈ 0.043 s long, and AC-3 may run
    // (256 + 1536) / 48000 ≈ 0.037 s long, on top of the 0.05 s allowed for every type.
    if (info.SampleRate > 0 && path.endsWith(QLatin1String(".aac")))
        allowance = 2 * 1024.0 / info.SampleRate;
    else if (info.SampleRate > 0 && path.endsWith(QLatin1String(".ac3")))
        allowance = (256.0 + 1536.0) / info.SampleRate;
    // The allowance only widens the upper bound. Delay and padding can only add samples, so a
    // short file fails for every type alike.
    EXPECT_GE(info.DecodedSeconds, seconds - 0.05) << path.toStdString();
    EXPECT_LE(info.DecodedSeconds, seconds + 0.05 + allowance) << path.toStdString();
}


// Each test gets a fresh QTemporaryDir, which is removed with the fixture. The tests that list the
// folder rely on it holding only what the test itself put there.
class EncoderTest : public ::testing::Test
{
protected:
    // Out only joins a name onto the fixture's folder. It makes no file, so a test can check
    // whether the encoder created the file.
    QString Out(const QString &name) const { return m_dir.filePath(name); }
    // The folder lives as long as the test, so every output, FIFO and copied source is gone before
    // the next test starts.
    QTemporaryDir m_dir;
};

// --- Containers in, every type out ------------------------------------------

class ContainerTest : public EncoderTest, public ::testing::WithParamInterface<const char *> {};

// The parameter becomes the extension of the source name given to MakeClip. The 4-second clip is
// cut from 00:00:01 for 2 s, so the MP3 must decode to 2.0 s within 0.05 s.
TEST_P(ContainerTest, EachSourceContainerConvertsWithASegment)
{
    const QString source = MakeClip({QStringLiteral("source.") + QString::fromUtf8(GetParam()), 4.0});
    const QString output = Out(QStringLiteral("out.mp3"));
    QStringList args = AudioArguments(source, QStringLiteral("mp3"), output);
    // The segment is added to an otherwise default command line, so the cut is the only thing that
    // differs between containers.
    args = WithSegment(args, QStringLiteral("00:00:01"), QStringLiteral("2"));
    QString errors;
    // ASSERT rather than EXPECT, because analysing an output that was never written would only add
    // noise to the failure.
    ASSERT_EQ(RunProgram(Encoder(), args, &errors), 0) << errors.toStdString();
    const AudioInfo info = AnalyseAudio(output);
    EXPECT_EQ(info.CodecName, QStringLiteral("mp3"));
    EXPECT_NEAR(info.DecodedSeconds, 2.0, 0.05) << GetParam();
}

// Each value yields its own test instance, named after the container.
INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest,
                         ::testing::Values("avi", "mp4", "3gp", "mov", "wmv", "asf", "flv", "mpg", "vob"));

// The fields are the extension asked for, the codec name libavformat must report, and the channel
// count and sample rate the file must have. Every case asks for 2 channels at 48000 Hz; AMR still
// expects mono at 8000 Hz.
struct TypeCase { const char *extension; const char *codec; int channels; int rate; };

class OutputTypeTest : public EncoderTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(OutputTypeTest, WritesTheTypeWithTheRequestedLayoutAndLength)
{
    // The same argument list is reused three times, and each run overwrites the output with a
    // different length.
    const TypeCase &c = GetParam();
    const QString source = MakeClip({QStringLiteral("five.mp4"), 5.0});
    const QString output = Out(QStringLiteral("out.") + QString::fromUtf8(c.extension));
    QStringList args = AudioArguments(source, QString::fromUtf8(c.extension), output, QStringLiteral("128"),
                                      QStringLiteral("2"), QStringLiteral("48000"));
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), args, &errors), 0) << errors.toStdString();
    const AudioInfo whole = AnalyseAudio(output);
    EXPECT_EQ(whole.CodecName, QString::fromUtf8(c.codec));
    EXPECT_EQ(whole.Channels, c.channels);
    EXPECT_EQ(whole.SampleRate, c.rate);
    // First the whole 5-second source is converted, which checks the type's length allowance on a
    // full file.
    ExpectLength(output, 5.0);

    // The segment is added to the arguments already used, so codec, bitrate, layout and output
    // name stay the same.
    args = WithSegment(args, QStringLiteral("00:00:02"), QStringLiteral("2"));
    ASSERT_EQ(RunProgram(Encoder(), args, &errors), 0) << errors.toStdString();
    ExpectLength(output, 2.0);

    // A length past the end converts to the end.
    args[args.size() - 2] = QStringLiteral("60");
    // The length value sits just before the output name, so replacing that slot asks for 60 s.
    // From 00:00:02 in a 5-second source only 3 s remain, which is what must come out.
    ASSERT_EQ(RunProgram(Encoder(), args, &errors), 0) << errors.toStdString();
    ExpectLength(output, 3.0);
}

// AMR expects 1 channel at 8000 Hz although 2 channels and 48000 Hz were asked, so the requested
// layout is not simply copied for that type.
INSTANTIATE_TEST_SUITE_P(Types, OutputTypeTest, ::testing::Values(
    TypeCase{"amr", "amr_nb", 1, 8000}, TypeCase{"aac", "aac", 2, 48000}, TypeCase{"mp3", "mp3", 2, 48000},
    TypeCase{"ac3", "ac3", 2, 48000}, TypeCase{"m4a", "aac", 2, 48000}, TypeCase{"ogg", "vorbis", 2, 48000},
    TypeCase{"wav", "pcm_s16le", 2, 48000}));

TEST_F(EncoderTest, TheSegmentStartsWhereItIsAsked)
{
    // Silence for two seconds, then a tone: a segment from 00:00:01 is
    // silent for its first second and loud for its second.
    const QString source = Out(QStringLiteral("step.mp4"));
    // The filter expression escapes its commas with backslashes so that ffmpeg's filter parser
    // keeps them inside the if(). The result is silent before t = 2 s and a 0.5-amplitude 440 Hz
    // sine after, with an RMS of about 0.354.
    ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=5"),
                          QStringLiteral("-c:a"), QStringLiteral("aac"), source}), 0);
    // Each output type is cut from the same AAC source with the same segment, at mono 44100 Hz.
    for (const char *extension : {"wav", "mp3", "ogg", "m4a"}) {
        const QString output = Out(QStringLiteral("step.") + QString::fromUtf8(extension));
        QStringList args = AudioArguments(source, QString::fromUtf8(extension), output, QStringLiteral("128"),
                                          QStringLiteral("1"), QStringLiteral("44100"));
        args = WithSegment(args, QStringLiteral("00:00:01"), QStringLiteral("2"));
        ASSERT_EQ(RunProgram(Encoder(), args), 0);
        // The windows stop short of the step at 1 s in the output, so a small shift or smearing by
        // the codec near the step does not decide the result. Below 0.01 means silence, and above
        // 0.3 means the 0.354-RMS tone is there.
        EXPECT_LT(AnalyseAudio(output, 0.0, 0.95).Rms, 0.01) << extension;
        EXPECT_GT(AnalyseAudio(output, 1.05, 1.9).Rms, 0.3) << extension;
    }
}

TEST_F(EncoderTest, JoinedRecordingsWithClockJumpsAndRateChangesConvertWhole)
{
    // Two recordings joined byte by byte: each starts its clock again, and
    // the second has another sample rate.
    const QString joined = Out(QStringLiteral("joined.ts"));
    QByteArray bytes;
    // Each part is 2 s of sine in MPEG-TS with MP2 sound, first at 44100 Hz and then at 48000 Hz.
    // The raw bytes are appended, so the second part's clock starts again at its own zero inside
    // one file.
    for (const char *rate : {"44100", "48000"}) {
        const QString part = Out(QStringLiteral("part") + QString::fromUtf8(rate) + QStringLiteral(".ts"));
        ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                              QStringLiteral("-i"), QStringLiteral("sine=sample_rate=%1:duration=2").arg(QString::fromUtf8(rate)),
                              QStringLiteral("-c:a"), QStringLiteral("mp2"), part}), 0);
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes += file.readAll();
    }
    QFile out(joined);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Opening with WriteOnly replaces any earlier file of that name, so the joined file holds
    // exactly the two parts.
    out.write(bytes);
    out.close();

    const QString output = Out(QStringLiteral("joined.wav"));
    QStringList args = AudioArguments(joined, QStringLiteral("wav"), output);
    // The segment from 00:00:01 for 3 s reaches to the end of the 4 s of joined sound and crosses
    // the place where the clock jumps and the rate changes.
    args = WithSegment(args, QStringLiteral("00:00:01"), QStringLiteral("3"));
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), args, &errors), 0) << errors.toStdString();
    const AudioInfo info = AnalyseAudio(output);
    // The tolerance of 0.06 s is a little wider than elsewhere, allowing for the sound on either
    // side of the join.
    EXPECT_NEAR(info.DecodedSeconds, 3.0, 0.06);
    // Sound must be present across a window that spans the join at about 1 s in the output, not
    // only the right total length.
    EXPECT_GT(AnalyseAudio(output, 0.2, 2.8).Rms, 0.05);
}

TEST_F(EncoderTest, FormatsAreTheOnesTheExtensionsName)
{
    const QString source = MakeClip({QStringLiteral("five.mp4"), 5.0});
    // The values are the format names libavformat reports when it reads the file back. An .m4a
    // file reads back under the combined name of the QuickTime/MP4 demuxer, not as "m4a".
    const QMap<QString, QString> formats = {
        {QStringLiteral("amr"), QStringLiteral("amr")}, {QStringLiteral("aac"), QStringLiteral("aac")},
        {QStringLiteral("mp3"), QStringLiteral("mp3")}, {QStringLiteral("ac3"), QStringLiteral("ac3")},
        {QStringLiteral("m4a"), QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2")}, {QStringLiteral("ogg"), QStringLiteral("ogg")},
        {QStringLiteral("wav"), QStringLiteral("wav")}};
    // Every output shares the one source, and each extension gets a file of its own in the test
    // folder.
    for (auto it = formats.begin(); it != formats.end(); ++it) {
        const QString output = Out(QStringLiteral("f.") + it.key());
        ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, it.key(), output)), 0);
        EXPECT_EQ(AnalyseAudio(output).FormatName, it.value()) << it.key().toStdString();
    }
}

// --- Awkward values: the nearest supported value is used ---------------------

struct AwkwardCase { const char *extension; const char *bitrate; const char *channels; const char *rate; int expectedChannels; int expectedRate; };

// Each case pairs a bitrate, channel count and rate the type may not support with the layout that
// must come out. Only the rate is expected to change, and only for AC-3 at 22050 Hz, which must
// come out at 32000 Hz.
class AwkwardValuesTest : public EncoderTest, public ::testing::WithParamInterface<AwkwardCase> {};

TEST_P(AwkwardValuesTest, GiveAPlayableFile)
{
    const AwkwardCase &c = GetParam();
    const QString source = MakeClip({QStringLiteral("two.mp4"), 2.0});
    const QString output = Out(QStringLiteral("awkward.") + QString::fromUtf8(c.extension));
    QString errors;
    // The failure message repeats the four values asked for, so a failing instance can be told
    // apart from the others.
    ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QString::fromUtf8(c.extension), output,
                                                   QString::fromUtf8(c.bitrate), QString::fromUtf8(c.channels),
                                                   QString::fromUtf8(c.rate)), &errors), 0)
        << c.extension << " " << c.bitrate << " " << c.channels << " " << c.rate << ": " << errors.toStdString();
    const AudioInfo info = AnalyseAudio(output);
    EXPECT_EQ(info.Channels, c.expectedChannels);
    EXPECT_EQ(info.SampleRate, c.expectedRate);
    ExpectLength(output, 2.0);
}

// Bitrates of 16 and 224 kbit/s are asked of every type, including AMR and WAV, and each must
// still give a 2-second file in the stated layout.
INSTANTIATE_TEST_SUITE_P(Values, AwkwardValuesTest, ::testing::Values(
    AwkwardCase{"ac3", "48", "1", "22050", 1, 32000}, AwkwardCase{"ac3", "16", "2", "32000", 2, 32000},
    AwkwardCase{"ac3", "224", "2", "48000", 2, 48000},
    AwkwardCase{"amr", "224", "1", "8000", 1, 8000}, AwkwardCase{"amr", "16", "1", "8000", 1, 8000},
    AwkwardCase{"mp3", "224", "1", "22050", 1, 22050}, AwkwardCase{"mp3", "192", "2", "22050", 2, 22050},
    AwkwardCase{"mp3", "16", "2", "48000", 2, 48000},
    AwkwardCase{"ogg", "16", "1", "22050", 1, 22050}, AwkwardCase{"ogg", "32", "2", "48000", 2, 48000},
    AwkwardCase{"ogg", "224", "1", "22050", 1, 22050}, AwkwardCase{"ogg", "16", "2", "44100", 2, 44100},
    AwkwardCase{"aac", "224", "1", "22050", 1, 22050}, AwkwardCase{"aac", "16", "2", "48000", 2, 48000},
    AwkwardCase{"m4a", "224", "2", "22050", 2, 22050}, AwkwardCase{"m4a", "16", "1", "32000", 1, 32000},
    AwkwardCase{"wav", "16", "1", "22050", 1, 22050}, AwkwardCase{"wav", "224", "2", "48000", 2, 48000}));

// --- Sound of a few milliseconds ----------------------------------------------

// Sound shorter than the resampler's filter spans, taken down to a low
// rate, still comes out: the output holds at least one frame.
struct TinyCase { const char *extension; int sourceRate; int samples; const char *rate; };

// Each case names the output type, the source rate, the number of samples the source keeps and the
// output rate.
class TinySoundTest : public EncoderTest, public ::testing::WithParamInterface<TinyCase> {};

TEST_P(TinySoundTest, ConvertsToAtLeastOneFrame)
{
    const TinyCase &c = GetParam();
    const QString source = Out(QStringLiteral("tiny.flac"));
    // atrim keeps the first 221 samples of an endless 1000 Hz sine. At 96000 Hz that is about 2.3
    // ms, and at 8000 Hz about 18 samples.
    ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=frequency=1000:sample_rate=%1").arg(c.sourceRate),
                          QStringLiteral("-af"), QStringLiteral("atrim=end_sample=%1").arg(c.samples), source}),
              0);
    const QString output = Out(QStringLiteral("tiny.") + QString::fromUtf8(c.extension));
    // AMR is given mono at 12 kbit/s, and the other types stereo at 32 kbit/s.
    const QString channels = QString::fromUtf8(c.extension) == QLatin1String("amr") ? QStringLiteral("1") : QStringLiteral("2");
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QString::fromUtf8(c.extension), output, channels == QLatin1String("1") ? QStringLiteral("12") : QStringLiteral("32"),
                                                   channels, QString::fromUtf8(c.rate)), &errors), 0)
        << errors.toStdString();
    const AudioInfo info = AnalyseAudio(output);
    // The bounds only require some sound (more than zero) and no long padding (under 0.1 s); they
    // do not require a set number of samples.
    EXPECT_GT(info.DecodedSeconds, 0) << c.extension;
    EXPECT_LT(info.DecodedSeconds, 0.1) << c.extension;
}

INSTANTIATE_TEST_SUITE_P(Cases, TinySoundTest, ::testing::Values(
    TinyCase{"amr", 96000, 221, "8000"}, TinyCase{"wav", 96000, 221, "8000"}, TinyCase{"mp3", 96000, 221, "8000"}));

// --- Volume ---------------------------------------------------------------

TEST_F(EncoderTest, VolumeScalesTheLevel)
{
    const QString source = MakeClip({QStringLiteral("quiet.mp4"), 3.0, true, false, 0.1});
    // Each case pairs a volume percentage with the RMS ratio it must give against the source; 0%
    // must give silence within 0.03.
    struct { const char *percent; double ratio; } cases[] = {{"100", 1.0}, {"200", 2.0}, {"50", 0.5}, {"0", 0.0}};
    // The reference is measured on the source itself in the same 0.5–2.5 s window, so the ratios
    // do not depend on the level MakeClip used.
    const double reference = AnalyseAudio(source, 0.5, 2.5).Rms;
    ASSERT_GT(reference, 0.05);
    for (const auto &c : cases) {
        // The same output name is reused, so each case overwrites the previous case's file.
        const QString output = Out(QStringLiteral("vol.wav"));
        ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("wav"), output, QStringLiteral("128"),
                                                       QStringLiteral("2"), QStringLiteral("44100"),
                                                       QString::fromUtf8(c.percent))), 0);
        // For example, 200% must read between 1.97 and 2.03 times the source's RMS.
        EXPECT_NEAR(AnalyseAudio(output, 0.5, 2.5).Rms / reference, c.ratio, 0.03) << c.percent;
    }
}

TEST_F(EncoderTest, LoudPassagesAreLimitedNotClipped)
{
    const QString source = MakeClip({QStringLiteral("loud.mp4"), 3.0, true, false, 0.6});
    const QString output = Out(QStringLiteral("loud.wav"));
    // At 500% the sound would pass full scale, so this checks what happens above the ceiling
    // rather than the plain gain.
    ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("wav"), output, QStringLiteral("128"),
                                                   QStringLiteral("2"), QStringLiteral("44100"), QStringLiteral("500"))), 0);
    const AudioInfo info = AnalyseAudio(output, 0.5, 2.5);
    // The peak must stay at or below 0.99, so no sample reaches full scale.
    EXPECT_LE(info.Peak, 0.99);
    // A limited sine keeps most of its energy: a wrapped or hard-clipped one
    // would read far from a full-scale sine's RMS of about 0.69.
    EXPECT_GT(info.Rms, 0.55);
    // Limiting must not change the length: still 3 s within 0.05 s.
    EXPECT_NEAR(info.DecodedSeconds, 3.0, 0.05);
}

// --- Tags -----------------------------------------------------------------

TEST_F(EncoderTest, TagsAreCopiedWhereTheContainerCarriesThem)
{
    // The artist holds a non-ASCII letter, so the tags must come through as UTF-8 text and not
    // only as ASCII.
    const QString source = MakeClip({QStringLiteral("tagged.mp4"), 2.0, true, true, 0.125, 44100, 2,
                                     {QStringLiteral("-metadata"), QStringLiteral("title=Night Drive"),
                                      QStringLiteral("-metadata"), QStringLiteral("artist=Ünsal")}});
    // Only these four containers are checked, each read back through libavformat's metadata.
    for (const char *extension : {"mp3", "m4a", "ogg", "wav"}) {
        const QString output = Out(QStringLiteral("tagged.") + QString::fromUtf8(extension));
        ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QString::fromUtf8(extension), output)), 0);
        const AudioInfo info = AnalyseAudio(output);
        EXPECT_EQ(info.Title, QStringLiteral("Night Drive")) << extension;
        EXPECT_EQ(info.Artist, QStringLiteral("Ünsal")) << extension;
    }
}

// --- Progress reports ---------------------------------------------------------

TEST_F(EncoderTest, ProgressReportsHaveTheFormTheProgramReads)
{
    const QString source = MakeClip({QStringLiteral("five.mp4"), 5.0});
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("mp3"), Out(QStringLiteral("p.mp3"))), &errors), 0);
    // Progress goes to the error channel that RunProgram collects, one report per line. Empty
    // parts are dropped, so a trailing newline adds no line.
    const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // Every line, not only the last, must match: a size in kB, a time with exactly two decimals,
    // and a bitrate in kbits/s. Any other text on the error channel fails the test.
    const QRegularExpression form(QStringLiteral("^size= *\\d+kB time=(\\d+)\\.\\d\\d bitrate= *[\\d.]+kbits/s$"));
    for (const QString &line : lines)
        EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
    // Splitting "size=   80kB time=5.00 bitrate= 128.0kbits/s" on '=' gives "size", "   80kB
    // time", "5.00 bitrate" and " 128.0kbits/s". The third part therefore starts with the final
    // time, which must be 5.0… for the 5-second source.
    const QStringList parts = lines.last().split(QLatin1Char('='));
    ASSERT_GE(parts.size(), 4);
    EXPECT_TRUE(parts[2].startsWith(QStringLiteral("5.0"))) << parts[2].toStdString();
}

// --- Bad input and bad command lines ----------------------------------------

struct BadLineCase { QStringList args; const char *message; };

// Each case is an argument list with SRC and OUT placeholders and a piece of text the single error
// line must contain.
class BadCommandLineTest : public EncoderTest, public ::testing::WithParamInterface<BadLineCase> {};

TEST_P(BadCommandLineTest, FailsWithOneLineAndWritesNothing)
{
    QStringList args;
    const QString source = MakeClip({QStringLiteral("two.avi"), 2.0});
    const QString output = Out(QStringLiteral("bad.mp3"));
    // The loop variable is a copy, so replace changes that copy and not the case's list. "OUT.xyz"
    // becomes the output path with ".xyz" appended.
    for (QString arg : GetParam().args)
        args << arg.replace(QStringLiteral("SRC"), source).replace(QStringLiteral("OUT"), output);
    QString errors;
    const int code = RunProgram(Encoder(), args, &errors);
    // The run must fail and print exactly one line. That line must contain the case's text and no
    // '=', so no progress report may come before the error. The output named OUT must not exist
    // afterwards.
    EXPECT_NE(code, 0);
    EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString::fromUtf8(GetParam().message))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QLatin1Char('='))) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(output));
}

// The -ss 00:10:00 case is past the end of the 2-second clip, so the command line reads correctly
// and still yields no sound.
INSTANTIATE_TEST_SUITE_P(Lines, BadCommandLineTest, ::testing::Values(
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-bogus", "1", "OUT"}, "unknown option"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-ab", "OUT"}, "needs a value"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-ab", "lots", "OUT"}, "invalid value"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-ar", "44.1", "OUT"}, "invalid value"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-ss", "1:2", "OUT"}, "invalid value"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-t", "-5", "OUT"}, "invalid value"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "flac", "OUT"}, "unknown audio codec"},
    // A container named for an unknown extension still needs its codec named.
    BadLineCase{{"-y", "-i", "SRC", "-f", "mp3", "OUT.xyz"}, "unsupported output file type"},
    BadLineCase{{"-y", "-acodec", "mp3", "OUT"}, "no input file"},
    BadLineCase{{"-y", "-i", "/no/such/file.avi", "-acodec", "mp3", "OUT"}, "cannot open input file"},
    BadLineCase{{"-y", "-i", "SRC", "-acodec", "mp3", "-ss", "00:10:00", "OUT"}, "no audio could be decoded"}));

TEST_F(EncoderTest, BadInputFilesFailAndLeaveNoOutput)
{
    const QString videoOnly = MakeClip({QStringLiteral("silent.mp4"), 2.0, false});
    QFile text(Out(QStringLiteral("notes.avi")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The text file has an .avi name, so its extension alone does not give the failure away.
    text.write("this is not a video\n");
    text.close();
    const QString good = MakeClip({QStringLiteral("five.mp4"), 5.0});
    const QString truncated = Out(QStringLiteral("truncated.mp4"));
    QFile::copy(good, truncated);
    // The copy is cut to half the good file's size, ending the MP4 partway through its data.
    QFile::resize(truncated, QFileInfo(good).size() / 2);

    // The three sources share one output name, and each must fail with a single line and leave
    // that name absent.
    for (const QString &source : {videoOnly, text.fileName(), truncated}) {
        const QString output = Out(QStringLiteral("result.mp3"));
        QString errors;
        EXPECT_NE(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("mp3"), output), &errors), 0)
            << source.toStdString();
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(output)) << source.toStdString();
    }
}

TEST_F(EncoderTest, WithoutOverwriteAnExistingOutputIsLeftAlone)
{
    const QString source = MakeClip({QStringLiteral("two.avi"), 2.0});
    const QString output = Out(QStringLiteral("exists.mp3"));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    QStringList args = AudioArguments(source, QStringLiteral("mp3"), output);
    // Dropping the first argument, which the comment names as -y, takes away permission to
    // overwrite. The existing bytes must then be left as they were.
    args.removeFirst();  // no -y
    EXPECT_NE(RunProgram(Encoder(), args), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
}

TEST_F(EncoderTest, TheInputIsNeverOverwritten)
{
    const QString source = Out(QStringLiteral("self.mp4"));
    QFile::copy(MakeClip({QStringLiteral("two.mp4"), 2.0}), source);
    const qint64 size = QFileInfo(source).size();
    // The output path is the input path itself, so the run must fail and the source's size must be
    // unchanged.
    QStringList args = AudioArguments(source, QStringLiteral("m4a"), source);
    EXPECT_NE(RunProgram(Encoder(), args), 0);
    EXPECT_EQ(QFileInfo(source).size(), size);
}

TEST_F(EncoderTest, AwkwardPathsConvert)
{
    const QString clip = MakeClip({QStringLiteral("two.avi"), 2.0});
    // The names hold blanks, both kinds of quote, a backslash, a leading dash and non-ASCII
    // letters, so the arguments must reach the encoder as they are, with nothing quoted or split.
    const QStringList names = {QStringLiteral("with blanks in it.avi"), QStringLiteral("quote\"d 'name'.avi"),
                               QStringLiteral("back\\slash.avi"), QStringLiteral("-leading dash.avi"),
                               QStringLiteral("Übergröße ñandú 音楽.avi")};
    for (const QString &name : names) {
        const QString source = Out(name);
        ASSERT_TRUE(QFile::copy(clip, source));
        // The output name starts with "-", so it could be taken for an option if the encoder read
        // it as one.
        const QString output = Out(QStringLiteral("-") + name + QStringLiteral(".ogg"));
        QString errors;
        EXPECT_EQ(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("ogg"), output), &errors), 0)
            << name.toStdString() << ": " << errors.toStdString();
        EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 2.0, 0.05) << name.toStdString();
    }
}

TEST_F(EncoderTest, OptionsMayComeInAnyOrder)
{
    const QString source = MakeClip({QStringLiteral("two.avi"), 2.0});
    const QString output = Out(QStringLiteral("order.wav"));
    // The input comes after the codec, rate and channel options, and -y comes just before the
    // output, so no fixed order may be assumed.
    const QStringList args = {QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-ac"), QStringLiteral("1"),
                              QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), QStringLiteral("-i"), source,
                              QStringLiteral("-y"), output};
    ASSERT_EQ(RunProgram(Encoder(), args), 0);
    const AudioInfo info = AnalyseAudio(output);
    EXPECT_EQ(info.Channels, 1);
    EXPECT_EQ(info.SampleRate, 22050);
}

// --- Damaged sources, ended encoders, replaced files ----------------------------

// A DVD-like MPEG program stream with 5.1 AC-3 sound.
QString SurroundVob()
{
    // The extra arguments ask for 6 channels at 384 kbit/s, on top of whatever MakeClip sets for a
    // .vob name.
    return MakeClip({QStringLiteral("surround.vob"), 20.0, true, true, 0.125, 48000, 2,
                     {QStringLiteral("-ac"), QStringLiteral("6"), QStringLiteral("-b:a"), QStringLiteral("384k")}});
}

// Damages the header bytes after the sync word of the AC-3 frames that start
// between the two fractions of the file (only the first one when asked).
QString DamagedCopy(const QString &source, const QString &target, double from, double to, bool firstOnly)
{
    // Any failure returns an empty string. Each caller asserts on that before using the copy.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    // Frames of this stream all carry the same rate and size code; it tells
    // a real sync word from the same two bytes inside video data.
    const int first = bytes.indexOf(QByteArray("\x0B\x77", 2));
    if (first < 0)
        return {};
    const char sizeCode = bytes[first + 4];
    // The scan stops 8 bytes before the cut point, so every read at offsets +1 and +4 and every
    // write up to +7 stays inside the array.
    const int end = static_cast<int>(bytes.size() * to) - 8;
    // from and to are fractions of the file's size. For example, 0.5 to 1.0 damages only frames in
    // the second half.
    for (int at = static_cast<int>(bytes.size() * from); at < end; ++at) {
        // Two sync bytes followed by the same size code at offset 4 count as a frame start. A bare
        // 0x0B77 inside video data with another byte there is skipped.
        if (bytes[at] != '\x0B' || bytes[at + 1] != '\x77' || bytes[at + 4] != sizeCode)
            continue;
        // Bytes 2 to 7 are XORed with 0x55, while the sync word is left as it was, so the damaged
        // frame is still found in its place.
        for (int k = 2; k < 8; ++k)
            bytes[at + k] = static_cast<char>(bytes[at + k] ^ 0x55);
        // With firstOnly, only the first matching frame at or after the start fraction is damaged.
        if (firstOnly)
            break;
    }
    QFile out(target);
    // A short write counts as a failure, so a half-written copy is never handed to a test.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return target;
}

// Every entry of a folder, hidden ones included.
QStringList Entries(const QString &folder)
{
    // Hidden files are listed too, so a leftover dot-named working file would show up. Folders are
    // not listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

TEST_F(EncoderTest, OneDamagedFrameCostsItsOwnSamplesOnly)
{
    // Only one AC-3 frame past the middle is damaged. The run must succeed, keep the 20 s within
    // 0.5 s, and report that one packet in its last progress line.
    const QString source = DamagedCopy(SurroundVob(), Out(QStringLiteral("one bad frame.vob")), 0.5, 1.0, true);
    ASSERT_FALSE(source.isEmpty());
    const QString output = Out(QStringLiteral("out.mp3"));
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("mp3"), output), &errors), 0)
        << errors.toStdString();
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 20.0, 0.5);
    const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("size="))) << lines.last().toStdString();
    // The final report is a progress line with the count of skipped packets appended to it.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(", 1 damaged audio packet skipped"))) << lines.last().toStdString();
}

TEST_F(EncoderTest, AudioDamagedThroughoutFailsCleanly)
{
    // Damage from the start and damage from the middle onward must both fail. The second fails
    // only after half the sound has been encoded.
    for (const double from : {0.0, 0.5}) {
        const QString source = DamagedCopy(SurroundVob(), Out(QStringLiteral("bad.vob")), from, 1.0, false);
        ASSERT_FALSE(source.isEmpty());
        const QString output = Out(QStringLiteral("out.mp3"));
        QString errors;
        EXPECT_NE(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("mp3"), output), &errors), 0) << from;
        const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        // The failure is the last line and carries the "evc: " prefix, even when progress lines
        // came before it.
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("evc: "))) << lines.last().toStdString();
        // Only the damaged source may remain, so neither the output nor any working file is left
        // behind, hidden ones included.
        EXPECT_EQ(Entries(m_dir.path()), QStringList({QStringLiteral("bad.vob")})) << from;
    }
}

TEST_F(EncoderTest, OverwritingReplacesAnExistingFileOnlyWithAFinishedOne)
{
    // The second half of the sound is damaged: the conversion fails late.
    const QString source = DamagedCopy(SurroundVob(), Out(QStringLiteral("late.vob")), 0.5, 1.0, false);
    // The late failure still has to leave the existing output as it was.
    ASSERT_FALSE(source.isEmpty());
    const QString output = Out(QStringLiteral("existing.mp3"));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    QString errors;
    EXPECT_NE(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("mp3"), output), &errors), 0);
    EXPECT_TRUE(errors.contains(QStringLiteral("damaged"))) << errors.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    file.close();
    // After the failure the folder holds only the untouched output and the source, with no working
    // file left.
    EXPECT_EQ(Entries(m_dir.path()), QStringList({QStringLiteral("existing.mp3"), QStringLiteral("late.vob")}));

    // A good source replaces it.
    ASSERT_EQ(RunProgram(Encoder(), AudioArguments(SurroundVob(), QStringLiteral("mp3"), output), &errors), 0)
        << errors.toStdString();
    // The same output name, now given a good source, must hold the full 20 s, so a successful run
    // does replace the existing file.
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 20.0, 0.1);
}

TEST_F(EncoderTest, NoCompleteFrameFromALongerSourceIsAFailure)
{
    // Five seconds of video, sound for 0.04 s of it.
    const QString source = Out(QStringLiteral("blip.mkv"));
    // Two lavfi inputs make 5 s of video and 0.04 s of PCM sine, so the sound ends long before the
    // source does.
    const QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                              QStringLiteral("-i"), QStringLiteral("testsrc=size=176x144:rate=15:duration=5"),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=44100:duration=0.04"),
                              QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
                              QStringLiteral("pcm_s16le"), source};
    ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"), args), 0);
    const QString output = Out(QStringLiteral("blip.mp3"));
    QString errors;
    EXPECT_NE(RunProgram(Encoder(), AudioArguments(source, QStringLiteral("mp3"), output), &errors), 0);
    // The failure message must contain "could be decoded", and afterwards only the source may be
    // in the folder.
    EXPECT_TRUE(errors.contains(QStringLiteral("could be decoded"))) << errors.toStdString();
    EXPECT_EQ(Entries(m_dir.path()), QStringList({QStringLiteral("blip.mkv")}));
}

// A source that stalls, as a pipe or a slow share does: a FIFO given the
// first bytes of a file and then held open, neither ended nor fed, until
// this goes.
class StallingSource final
{
public:
    // m_release is declared before m_feeder, so the promise already exists when the thread's
    // lambda takes its future. Reordering the members would take that future from an unbuilt
    // promise.
    StallingSource(const QString &fifo, QByteArray bytes)
        : m_feeder([fifo, bytes = std::move(bytes), release = m_release.get_future()] {
              // Opening the FIFO for writing blocks until a reader opens it, so the writing only
              // starts once the encoder opens its source. O_CLOEXEC keeps this write end out of
              // any program started later, so only this thread holds it open.
              const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
              for (qsizetype at = 0; fd >= 0 && at < bytes.size();) {
                  // A write may put fewer bytes than asked while the reader drains the pipe, so
                  // the loop goes on from where it stopped. It gives up on an error, such as the
                  // reader having gone.
                  const ssize_t put = ::write(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
                  if (put <= 0)
                      break;
                  at += put;
              }
              // Holding the descriptor open without writing is the stall: the reader gets neither
              // more data nor end of file until the promise is set.
              release.wait();
              // The thread waits for release even when open failed, so the destructor's set_value
              // and join behave alike in both cases.
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    // The destructor releases the feeder and then joins it. The FIFO is closed before the thread
    // ends, and the encoder then sees end of file.
    ~StallingSource()
    {
        m_release.set_value();
        m_feeder.join();
    }
    // The feeder thread captures nothing of the object but the promise's future, yet the object
    // owns the thread and the promise, so it is neither copied nor assigned.
    StallingSource(const StallingSource &) = delete;
    StallingSource &operator=(const StallingSource &) = delete;

private:
    // The promise is set once, by the destructor; the feeder's wait returns only then.
    std::promise<void> m_release;
    // Member destruction runs in reverse order, but the body has already joined the thread, so the
    // thread object is destroyed unjoinable.
    std::thread m_feeder;
};

// The furthest time the encoder's reports name, read until it reaches
// `wanted` or the encoder ends; an encoder that never gets there fails the
// test after a minute rather than hanging the run.
double ProgressReached(QProcess &encoder, const QRegularExpression &report, double wanted, QString *seen)
{
    // The loop stops at the first of three things: the reports reach wanted, the encoder ends, or
    // 60 s pass. The caller has to tell these apart.
    double reached = 0;
    const QDeadlineTimer patience(60000);
    while (reached < wanted && encoder.state() == QProcess::Running && !patience.hasExpired()) {
        // Each pass waits at most 100 ms for output, so a silent encoder does not stall the loop
        // past its deadline.
        encoder.waitForReadyRead(100);
        *seen += QString::fromUtf8(encoder.readAll());
        // All text seen so far is rescanned on every pass and the largest capture kept, so a
        // report split across two reads still counts once it is whole. With "time=(\\d+)",
        // "time=15.32" counts as 15.
        for (auto match = report.globalMatch(*seen); match.hasNext();)
            reached = std::max(reached, match.next().captured(1).toDouble());
    }
    return reached;
}

// signalNumber is the signal sent to the encoder; existing says whether the output name already
// holds a file that must survive.
struct EndCase { int signalNumber; bool existing; };

class EndedEncoderTest : public EncoderTest, public ::testing::WithParamInterface<EndCase> {};

// The encoder is ended mid-file: the final name never holds a short file.
// It reads its source from a pipe that holds only the first half of the
// file, so it is surely mid-file when the signal comes, however fast it is.
TEST_P(EndedEncoderTest, LeavesNoShortFileUnderTheFinalName)
{
    // A 240-second clip is long enough that half of its bytes leaves the encoder mid-file,
    // whatever its speed.
    QFile clip(MakeClip({QStringLiteral("long.avi"), 240.0, true, false}));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray firstHalf = clip.read(clip.size() / 2);
    const QString source = Out(QStringLiteral("source.avi"));
    // The source path is a FIFO with mode 0600, so the encoder reads the first half of the clip
    // from a pipe and then waits.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    const QString output = Out(QStringLiteral("ended.mp3"));
    // The output file is written with "keep me" and closed when the scope ends, before the encoder
    // starts.
    if (GetParam().existing) {
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The StallingSource lives until the end of the test body, so the pipe stays stalled until all
    // the checks have run.
    const StallingSource stalling(source, firstHalf);

    QProcess encoder;
    // The progress reports come on the error channel; merging the channels lets readAll see them.
    encoder.setProcessChannelMode(QProcess::MergedChannels);
    encoder.start(Encoder(), AudioArguments(source, QStringLiteral("mp3"), output));
    ASSERT_TRUE(encoder.waitForStarted());
    static const QRegularExpression report(QStringLiteral("time=(\\d+)"));
    QString seen;
    // The encoder reports how far it came while its source stalls.
    const double reached = ProgressReached(encoder, report, 1, &seen);
    // The signal is only sent to a running encoder, and the result is only asserted after
    // waitForFinished, so a failed check never leaves the process running.
    const bool running = encoder.state() == QProcess::Running;
    if (running)
        ::kill(static_cast<pid_t>(encoder.processId()), GetParam().signalNumber);
    const bool finished = encoder.waitForFinished(60000);
    ASSERT_GE(reached, 1) << "no progress while the source stalls: " << seen.toStdString();
    ASSERT_TRUE(running) << seen.toStdString();
    ASSERT_TRUE(finished);
    // On Unix, QProcess reports CrashExit for a process ended by a signal, so even for caught
    // signals the encoder must end by the signal rather than with an exit code.
    EXPECT_EQ(encoder.exitStatus(), QProcess::CrashExit);

    if (GetParam().existing) {
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    } else {
        EXPECT_FALSE(QFile::exists(output));
    }
    // What a caught signal ends leaves nothing else; after SIGKILL only the
    // hidden file is left, for the program to remove.
    QStringList rest = Entries(m_dir.path());
    rest.removeAll(QStringLiteral("ended.mp3"));
    rest.removeAll(QStringLiteral("source.avi"));
    // SIGKILL cannot be caught, so the encoder cannot remove its working file. Exactly one entry
    // may remain, named ".ended.mp3." and ending in ".part".
    if (GetParam().signalNumber == SIGKILL) {
        ASSERT_EQ(rest.size(), 1);
        EXPECT_TRUE(rest[0].startsWith(QStringLiteral(".ended.mp3."))) << rest[0].toStdString();
        EXPECT_TRUE(rest[0].endsWith(QStringLiteral(".part"))) << rest[0].toStdString();
    } else {
        EXPECT_TRUE(rest.isEmpty()) << rest.join(QLatin1Char(' ')).toStdString();
    }
}

// The five cases cover SIGKILL with and without an existing file, plus SIGTERM, SIGINT and SIGHUP,
// each with one of the two.
INSTANTIATE_TEST_SUITE_P(Signals, EndedEncoderTest, ::testing::Values(
    EndCase{SIGKILL, false}, EndCase{SIGKILL, true}, EndCase{SIGTERM, false}, EndCase{SIGINT, true},
    EndCase{SIGHUP, false}));

// A source that stalls after 16 s of sound (a pipe fed that far and then
// held): the progress says how far the sound has come within moments,
// whatever the chunk length, not only the chunks written.
class StallProgressTest : public EncoderTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(StallProgressTest, ReportsTheSoundHandedOnWhileTheSourceStalls)
{
    const QString wav = Out(QStringLiteral("thirty.wav"));
    ASSERT_EQ(RunProgram(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=30:sample_rate=44100"),
                          QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), wav}),
              0);
    QFile clip(wav);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    // 44 bytes plus 16 s of 16-bit mono sound at 44100 Hz is 44 + 1,411,200 bytes, fed before the
    // pipe stalls.
    const QByteArray firstPart = clip.read(44 + 16 * 44100 * 2);
    const QString source = Out(QStringLiteral("source.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    const StallingSource stalling(source, firstPart);

    QStringList arguments = AudioArguments(source, QStringLiteral("mp3"), Out(QStringLiteral("stalled.mp3")));
    // A null parameter leaves the default command line; "6" inserts -chunk 6 just before the
    // output name.
    if (GetParam()) {
        arguments.insert(arguments.size() - 1, QStringLiteral("-chunk"));
        arguments.insert(arguments.size() - 1, QString::fromUtf8(GetParam()));
    }
    QProcess encoder;
    encoder.setProcessChannelMode(QProcess::MergedChannels);
    encoder.start(Encoder(), arguments);
    ASSERT_TRUE(encoder.waitForStarted());
    static const QRegularExpression report(QStringLiteral("time=(\\d+\\.\\d+)"));
    QString seen;
    // 15.5 s is just under the 16 s fed. With 6-second chunks, only the chunks ending at 6 s and
    // 12 s are whole, so the report must follow the sound handed on, not only finished chunks.
    const double reached = ProgressReached(encoder, report, 15.5, &seen);
    // The encoder is killed whatever it reached, so the FIFO's reader is gone before
    // StallingSource releases its writer.
    encoder.kill();
    encoder.waitForFinished(60000);
    EXPECT_GE(reached, 15.5) << seen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Chunks, StallProgressTest, ::testing::Values(nullptr, "6"));

// --- Argument reading, without running anything -------------------------------

TEST(EncoderArguments, ReadsTheProgramsCommandLines)
{
    std::string error;
    // The list mixes video options (-s, -b), which must be accepted alongside the audio ones, and
    // ends with an output name that starts with a dash.
    const auto options = ParseEncoderArguments({"-y", "-i", "/a b/c.avi", "-acodec", "amr_nb", "-s", "176x144", "-b",
                                                "128", "-ab", "128", "-vol", "200", "-ac", "1", "-ar", "8000", "-ss",
                                                "100:00:10", "-t", "90", "-dash.amr"},
                                               &error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->overwrite);
    EXPECT_EQ(options->input, "/a b/c.avi");
    EXPECT_EQ(options->output, "-dash.amr");
    EXPECT_EQ(*options->volumePercent, 200);
    // "100:00:10" reads as 100 × 3600 + 0 × 60 + 10 = 360010 s, so the hours field may exceed two
    // digits.
    EXPECT_DOUBLE_EQ(*options->startSeconds, 360010.0);
    EXPECT_EQ(*options->lengthSeconds, 90);
    // A time needs three colon-separated fields, each numeric; "00:01:02.5" gives 0 + 60 + 2.5 =
    // 62.5 s.
    EXPECT_FALSE(ParseTimeText("00:00"));
    EXPECT_FALSE(ParseTimeText("aa:00:00"));
    EXPECT_DOUBLE_EQ(*ParseTimeText("00:01:02.5"), 62.5);
}

} // namespace

// --- The limiter on its own -------------------------------------------------------

namespace {

// Each case gives the number of samples per channel, the gain, and the amplitude of the sine fed
// in.
struct LimiterCase { size_t samples; double gain; double amplitude; };

class LimiterTest : public ::testing::TestWithParam<LimiterCase> {};

TEST_P(LimiterTest, KeepsEverySampleAndHoldsTheCeiling)
{
    const LimiterCase &c = GetParam();
    // A step of 0.0627 rad per sample gives a period of about 100 samples, roughly 440 Hz at 44100
    // Hz. Both channels carry the same sound.
    std::vector<float> left(c.samples), right(c.samples);
    for (size_t i = 0; i < c.samples; ++i)
        left[i] = right[i] = static_cast<float>(c.amplitude * std::sin(static_cast<double>(i) * 0.0627));
    Limiter limiter(2, 44100, c.gain);
    // The output buffers have room for the samples plus the limiter's delay, so neither Process
    // nor Flush can write past their end.
    std::vector<float> outLeft(c.samples + limiter.Delay()), outRight(c.samples + limiter.Delay());
    const float *in[] = {left.data(), right.data()};
    float *out[] = {outLeft.data(), outRight.data()};
    size_t written = 0;
    // In blocks of 1000, as the encoder feeds it.
    for (size_t start = 0; start < c.samples; start += 1000) {
        const size_t count = std::min<size_t>(1000, c.samples - start);
        const float *block[] = {in[0] + start, in[1] + start};
        // Each block's output starts where the last write ended, since Process returns how many
        // samples it wrote, which may be fewer than it was given.
        float *target[] = {out[0] + written, out[1] + written};
        written += limiter.Process(block, count, target);
    }
    float *tail[] = {out[0] + written, out[1] + written};
    // Flush writes whatever the limiter still holds, and the total must then equal the input, with
    // no sample lost or added.
    written += limiter.Flush(tail);
    ASSERT_EQ(written, c.samples);
    double peak = 0;
    for (size_t i = 0; i < c.samples; ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(outLeft[i])));
    // The ceiling is 0.97 with 1e-6 of float slack, even at a gain of 5 on a full-scale sine.
    EXPECT_LE(peak, 0.97 + 1e-6);
    // Quiet enough input passes at exactly the gain, delayed by nothing.
    if (c.gain * c.amplitude < 0.9) {
        for (size_t i = 0; i < c.samples; ++i)
            ASSERT_NEAR(outLeft[i], left[i] * c.gain, 1e-5) << i;
    }
}

// The cases cover a full second, a loud second, fewer samples than one block, no samples, and a
// full-scale input at a gain of 4.
INSTANTIATE_TEST_SUITE_P(Cases, LimiterTest, ::testing::Values(
    LimiterCase{44100, 2.0, 0.3}, LimiterCase{44100, 5.0, 0.6}, LimiterCase{100, 5.0, 0.9},
    LimiterCase{0, 2.0, 0.5}, LimiterCase{220, 4.0, 1.0}));

// Threads granted to a pool while it works join it: with one thread of its
// own and one granted, two chunks are encoded at once. Each encoding waits
// until the other has begun; a pool that ignored the grant would leave the
// first waiting alone until the guard gives up.
TEST(EncoderPoolTest, AGrantedThreadTakesTheNextChunk)
{
    std::atomic<int> granted{0};
    std::mutex lock;
    std::condition_variable changed;
    int inWork = 0;
    bool together = false;
    // The pool is given one thread of its own, an encoding function, and the address of the grant
    // counter, which it reads while it works.
    EncoderPool pool(
        1,
        [&](SoundChunk &, const std::atomic<bool> &) {
            // Each encoding counts itself in under the lock, wakes the other, and waits up to 20 s
            // for both to be in work at once.
            std::unique_lock<std::mutex> held(lock);
            ++inWork;
            changed.notify_all();
            if (changed.wait_for(held, std::chrono::seconds(20), [&] { return inWork == 2; }))
                together = true;
        },
        &granted);
    // The grant is set after construction and before the first chunk, so the pool has to notice it
    // while running.
    granted = 1;
    pool.Submit(std::make_unique<SoundChunk>());
    // One chunk leaves room, and after the second the pool reports itself full.
    EXPECT_FALSE(pool.Full());
    pool.Submit(std::make_unique<SoundChunk>());
    EXPECT_TRUE(pool.Full());
    // Both chunks must be taken back. together is read only afterwards, when both encodings have
    // returned.
    EXPECT_TRUE(pool.TakeOldest(true));
    EXPECT_TRUE(pool.TakeOldest(true));
    EXPECT_TRUE(together);
}

// The first chunk's sound reaches its instance whole, in order, whenever
// the instance takes it: before the end, after it, with or without a rest
// in the cut chunk.
TEST(SoundStreamTest, TheInstanceGetsAllTheSoundWhenEverItTakes)
{
    for (const bool takeBeforeEnd : {false, true}) {
        for (const size_t rest : {size_t{0}, size_t{5}}) {
            SCOPED_TRACE(std::to_string(takeBeforeEnd) + "/" + std::to_string(rest));
            // The stream is built with 1000 as the most it holds, far more than the 40 samples
            // used here, so no Put waits.
            SoundStream stream(1000);
            std::vector<float> left(40), right(40);
            for (size_t i = 0; i < left.size(); ++i) {
                // Left holds 0, 1, 2, … and right the negatives, so the order of samples and the
                // pairing of channels can be checked from the values.
                left[i] = static_cast<float>(i);
                right[i] = -static_cast<float>(i);
            }
            std::vector<float> taken;
            std::vector<std::vector<float>> piece;
            const float *planes[] = {left.data(), right.data()};
            // Put takes the channel count and the sample count; 10 samples go in first.
            stream.Put(planes, 2, 10);
            if (takeBeforeEnd) {
                ASSERT_TRUE(stream.Take(piece));
                taken.insert(taken.end(), piece[0].begin(), piece[0].end());
            }
            const float *later[] = {left.data() + 10, right.data() + 10};
            // 25 more samples bring the stream to 35, all of them before the cut.
            stream.Put(later, 2, 25);
            auto cut = std::make_unique<SoundChunk>();
            // The cut chunk's Length counts all 35 streamed samples plus its rest, but its Planes
            // hold only the rest: samples 35 to 39 when rest is 5, and nothing when rest is 0.
            cut->Length = 35 + static_cast<int64_t>(rest);
            if (rest > 0)
                cut->Planes = {std::vector<float>(left.begin() + 35, left.begin() + 35 + static_cast<std::ptrdiff_t>(rest)),
                               std::vector<float>(right.begin() + 35, right.begin() + 35 + static_cast<std::ptrdiff_t>(rest))};
            // End hands the cut chunk to the stream, after which Take returns false once
            // everything is handed out.
            stream.End(std::move(cut));
            // Each piece must have both channels of equal length. Pieces are appended in order, so
            // taken shows any gap or repeat.
            while (stream.Take(piece)) {
                ASSERT_EQ(piece.size(), 2u);
                ASSERT_EQ(piece[0].size(), piece[1].size());
                taken.insert(taken.end(), piece[0].begin(), piece[0].end());
            }
            EXPECT_FALSE(stream.Abandoned());
            // For rest 5, taken must be 0 to 39 in order: the streamed 35 samples, followed by the
            // chunk's own 5.
            EXPECT_EQ(taken, std::vector<float>(left.begin(), left.begin() + 35 + static_cast<std::ptrdiff_t>(rest)));
            // After End, the stream still hands back the cut chunk.
            ASSERT_TRUE(stream.Cut());
        }
    }
    SoundStream abandoned(1000);
    // A stream abandoned before any Put hands out nothing and reports itself abandoned.
    abandoned.Abandon();
    std::vector<std::vector<float>> piece;
    EXPECT_FALSE(abandoned.Take(piece));
    EXPECT_TRUE(abandoned.Abandoned());
}

// Sound the instance has not taken is held up to the stream's most; the
// chain then waits, until the instance takes it or the stream is given up
// (an instance that failed takes nothing more).
TEST(SoundStreamTest, TheChainWaitsWhileTheStreamHoldsItsMost)
{
    const std::vector<float> sound(10, 0.5f);
    const float *planes[] = {sound.data()};
    std::vector<std::vector<float>> piece;
    for (const bool abandon : {false, true}) {
        SCOPED_TRACE(abandon);
        // A most of 15 samples: the first Put leaves 10 held, below the most, so the second is
        // accepted and brings it to 20. The third then has to wait.
        SoundStream stream(15);
        stream.Put(planes, 1, 10);
        stream.Put(planes, 1, 10);
        // The third Put runs on another thread because it blocks. The future from std::async waits
        // in its destructor, so each pass of the loop ends only after that Put has returned.
        auto third = std::async(std::launch::async, [&] { stream.Put(planes, 1, 10); });
        if (abandon) {
            // Abandon must wake the waiting Put, and Take must then give nothing, though 20
            // samples were put in.
            stream.Abandon();
            ASSERT_EQ(third.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_FALSE(stream.Take(piece));
            continue;
        }
        // The third piece cannot come before the first two are taken.
        ASSERT_TRUE(stream.Take(piece));
        // The first Take hands out both waiting Puts as one piece of 20 samples, which lets the
        // third Put in.
        EXPECT_EQ(piece[0].size(), 20u);
        ASSERT_EQ(third.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_TRUE(stream.Take(piece));
        // The third Put's 10 samples then come as a piece of their own.
        EXPECT_EQ(piece[0].size(), 10u);
    }
}

// The cutter's chunks hold exactly the sound of their place, pre- and
// post-roll included, however the sound arrives: each sample's value is its
// own position. Given no more than Room() at a time, it holds one chunk's
// sound at most, and the next chunk takes its pre-roll from it.
struct CutterCase
{
    // Chunk length in samples; every chunk but the last holds this many samples of its own.
    int64_t chunk;
    // Samples of sound before a chunk's own that its instance is also given.
    int64_t pre;
    // Samples of sound after a chunk's own that its instance is also given.
    int64_t post;
    // The grid the start of the pre-roll is placed on; 1 places it anywhere.
    int64_t alignment;
    // The total length of the sound fed to the cutter.
    int64_t total;
};

class ChunkCutterTest : public ::testing::TestWithParam<CutterCase>
{
};

TEST_P(ChunkCutterTest, ChunksHoldTheSoundOfTheirPlace)
{
    const CutterCase c = GetParam();
    ChunkGrid grid;
    grid.ChunkSamples = c.chunk;
    grid.PreRollSamples = c.pre;
    grid.PostRollSamples = c.post;
    grid.PreRollAlignment = c.alignment;
    // The cutter is given one channel, so each chunk has a single plane to check.
    ChunkCutter cutter(1, grid);
    std::vector<std::unique_ptr<SoundChunk>> chunks;
    // All ready chunks are taken after every Add, and again after Finish, so the cutter never
    // holds more than one chunk's worth of sound.
    const auto takeReady = [&] {
        while (auto chunk = cutter.Next())
            chunks.push_back(std::move(chunk));
    };
    // Each sample's value is its position, so a wrong value tells where the sound came from, for
    // example a pre-roll taken from the wrong place.
    std::vector<float> ramp(static_cast<size_t>(c.total));
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    // Add sizes cycle through 1, 997, 64, 5000 and 3 samples, so chunk edges fall inside Adds of
    // every size.
    const int64_t pieces[] = {1, 997, 64, 5000, 3};
    int64_t at = 0;
    for (size_t n = 0; at < c.total; ++n) {
        // Each Add is clipped to the sound left and to Room(). The assert requires that taking the
        // ready chunks always leaves room for more.
        const int64_t piece = std::min({pieces[n % 5], c.total - at, cutter.Room()});
        ASSERT_GT(piece, 0) << "no room at " << at;
        const float *planes[] = {ramp.data() + at};
        cutter.Add(planes, static_cast<size_t>(piece));
        at += piece;
        takeReady();
    }
    // Finish turns what is held into the last chunk, which must carry the Last flag.
    cutter.Finish();
    takeReady();

    ASSERT_FALSE(chunks.empty());
    ASSERT_TRUE(chunks.back()->Last);
    // Only the 8000-sample case has fewer than 2 × 4096 = 8192 samples, so it becomes a single
    // chunk.
    if (c.total < 2 * c.chunk) {
        // One instance takes it all; it was streamed the sound up to the end
        // of the first chunk's post-roll and the chunk holds the rest.
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0]->Length, c.total);
        const std::vector<float> &rest = chunks[0]->Planes[0];
        // The chunk holds only what was not streamed. If the stream ended at 4096 + 512 = 4608,
        // the chunk holds 8000 − 4608 = 3392 samples, starting with value 4608.
        ASSERT_EQ(static_cast<int64_t>(rest.size()), c.total - cutter.StreamedFirstEnd());
        for (size_t i = 0; i < rest.size(); ++i)
            ASSERT_EQ(rest[i], static_cast<float>(cutter.StreamedFirstEnd() + static_cast<int64_t>(i))) << i;
        return;
    }
    // next carries the end of the previous chunk, so the chunks must follow one another from 0
    // with no gap or overlap.
    int64_t next = 0;
    for (const auto &chunk : chunks) {
        SCOPED_TRACE(chunk->Index);
        EXPECT_EQ(chunk->First, next);
        next = chunk->First + chunk->Length;
        // The first chunk's sound went through the stream, so its planes are empty, and the stream
        // ends at its post-roll. With 4096 and 512, that is 4608.
        if (chunk->Index == 0) {
            EXPECT_TRUE(chunk->Planes.empty() || chunk->Planes[0].empty());
            EXPECT_EQ(cutter.StreamedFirstEnd(), c.chunk + c.post);
            continue;
        }
        // The pre-roll start, with its alignment, must be the one the grid gives for the chunk's
        // first sample.
        EXPECT_EQ(chunk->SoundStart(), grid.SoundStartFor(chunk->First));
        const std::vector<float> &plane = chunk->Planes[0];
        // The plane holds pre-roll, own sound and post-roll in one run, each value being
        // SoundStart plus its index. A pre-roll that reaches back into the previous chunk is
        // checked the same way.
        ASSERT_EQ(static_cast<int64_t>(plane.size()), chunk->PreRoll + chunk->Length + chunk->PostRoll);
        for (size_t i = 0; i < plane.size(); ++i)
            ASSERT_EQ(plane[i], static_cast<float>(chunk->SoundStart() + static_cast<int64_t>(i))) << i;
    }
    // The last chunk must end exactly at the total, so no sample is dropped at the end.
    EXPECT_EQ(next, c.total);
}

// The grids cover rolls shorter and longer than a chunk, a last chunk shorter than its post-roll,
// a pre-roll aligned to 4096, and a source that makes a single chunk.
INSTANTIATE_TEST_SUITE_P(Grids, ChunkCutterTest, ::testing::Values(
    CutterCase{4096, 1024, 512, 1, 40000},     // pre- and post-roll, a short last chunk
    CutterCase{4096, 1024, 512, 1, 8192 + 100}, // the last chunk shorter than its post-roll
    CutterCase{1000, 2500, 1200, 1, 9000},     // rolls longer than a chunk
    CutterCase{5000, 700, 3000, 4096, 31000},  // instances on a grid of their own
    CutterCase{4096, 1024, 512, 1, 8000}));    // shorter than two chunks: one instance

} // namespace
