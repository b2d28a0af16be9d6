// A long output encoded in chunks on several threads must sound as good as
// the same command encoded in one piece, at every place in the file: each
// output is decoded and held against the sound that entered the encoders
// (the same command's WAV output), in short windows, place by place inside
// the chunks, and stretch by stretch for where the sound sits.
#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SoundCompare.h"
#include "TestEnvironment.h"

namespace {

QString Encoder()
{
    return BuiltProgramFolder() + QStringLiteral("/evc.exe");
}

// Made once per run of the test program by the ffmpeg program.
QString MakeSound(const QString &name, const QString &graph)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (!QFileInfo::exists(path)) {
        QString errors;
        const int code = RunProgram(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), graph,
                                     QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path},
                                    &errors);
        EXPECT_EQ(code, 0) << errors.toStdString();
    }
    return path;
}

// The length of both sounds: long enough for an encoder that settles
// slowly to settle, and for many chunks of the length below.
constexpr int SoundSeconds = 60;

// Steady tones over faint noise: the codecs err alike at every moment, so
// that a chunk that errs more anywhere stands out.
QString Tones()
{
    return MakeSound(QStringLiteral("tones.wav"),
                     QStringLiteral("aevalsrc='0.12*sin(2*PI*233*t)+0.09*sin(2*PI*347.3*t)+0.05*sin(2*PI*1451*t)"
                                    "+0.03*sin(2*PI*3203*t)+0.004*(random(0)-0.5)|0.11*sin(2*PI*261*t)"
                                    "+0.08*sin(2*PI*419.7*t)+0.05*sin(2*PI*2087*t)+0.004*(random(1)-0.5)'"
                                    ":s=48000:d=%1")
                         .arg(SoundSeconds));
}

// Gliding tones with noise, and sharp bursts every 0.77 s and every 1.13 s
// that make the codecs switch to short blocks at places that drift against
// any chunk grid.
QString Bursts()
{
    return MakeSound(QStringLiteral("bursts.wav"),
                     QStringLiteral("aevalsrc='0.1*sin(2*PI*(300*t+40*mod(t\\,5)*mod(t\\,5)))"
                                    "+0.06*sin(2*PI*(1800*t-90*mod(t\\,3)*mod(t\\,3)))+0.02*(random(0)-0.5)"
                                    "+0.5*(random(2)-0.5)*exp(-300*mod(t\\,0.77))|"
                                    "0.09*sin(2*PI*(450*t+30*mod(t\\,4)*mod(t\\,4)))+0.02*(random(1)-0.5)"
                                    "+0.5*(random(3)-0.5)*exp(-300*mod(t\\,1.13))'"
                                    ":s=48000:d=%1")
                         .arg(SoundSeconds));
}

// Chunks short enough that the sounds above cross many joins and many
// places inside a chunk; an instance that needs long to settle shows it.
constexpr double QualityChunk = 6;
// The shortest chunks asked of the encoder: the most joins.
constexpr double ShortChunk = 2;

struct QualityCase
{
    const char *Type;
    const char *SoundName;
    QString (*Sound)();
};

void PrintTo(const QualityCase &c, std::ostream *out)
{
    *out << c.Type << " " << c.SoundName;
}

// The command line the program forms for the type at its default quality.
QStringList Arguments(const QString &source, const QString &type, const QString &output, double chunk)
{
    const bool amr = type == QLatin1String("amr");
    QStringList args = AudioArguments(source, type, output, amr ? QStringLiteral("12") : QStringLiteral("128"),
                                      QStringLiteral("2"), QStringLiteral("48000"));
    args.insert(args.size() - 1, QStringLiteral("-chunk"));
    args.insert(args.size() - 1, QString::number(chunk));
    args.insert(args.size() - 1, QStringLiteral("-threads"));
    args.insert(args.size() - 1, QStringLiteral("2"));
    return args;
}

// The same command with a WAV output: the sound as it entered the encoders.
QStringList AsWav(QStringList args, const QString &output)
{
    args[int(args.indexOf(QStringLiteral("-acodec"))) + 1] = QStringLiteral("pcm_s16le");
    args.last() = output;
    return args;
}

class ChunkQualityTest : public ::testing::TestWithParam<QualityCase>
{
protected:
    DecodedSound Encode(const QStringList &args)
    {
        QString errors;
        EXPECT_EQ(RunProgram(Encoder(), args, &errors), 0) << errors.toStdString();
        return DecodeSound(QFile::encodeName(args.last()).toStdString());
    }

    QString Out(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_P(ChunkQualityTest, AChunkedEncodeIsAsGoodAsOnePieceEverywhere)
{
    const QualityCase c = GetParam();
    const QString type = QString::fromUtf8(c.Type);
    const QString source = c.Sound();
    const QString output = Out(QStringLiteral("out.") + type);
    const DecodedSound reference = Encode(AsWav(Arguments(source, type, output, QualityChunk), Out(QStringLiteral("in.wav"))));
    const DecodedSound piece = Encode(Arguments(source, type, Out(QStringLiteral("piece.") + type), 3600));
    const DecodedSound chunked = Encode(Arguments(source, type, output, QualityChunk));
    const DecodedSound shortChunks = Encode(Arguments(source, type, output, ShortChunk));
    ASSERT_TRUE(reference.Opened && piece.Opened && chunked.Opened && shortChunks.Opened);

    const int frame = FrameSizeOf(c.Type);
    const ChunkComparison quality
        = CompareChunked(reference, piece, chunked, ChunkSamplesFor(QualityChunk, reference.Rate, frame));
    const ChunkComparison joins
        = CompareChunked(reference, piece, shortChunks, ChunkSamplesFor(ShortChunk, reference.Rate, frame));
    ASSERT_TRUE(quality.Valid) << quality.Problem;
    ASSERT_TRUE(joins.Valid) << joins.Problem;

    long firstOut = -1;
    long firstShortOut = -1;
    const size_t misaligned = quality.Misaligned(2, &firstOut);
    const size_t shortMisaligned = joins.Misaligned(2, &firstShortOut);
    std::printf("[ quality  ] %-4s %-6s -chunk %g: median %.2f x, 99.9th %.2f x one piece (worst place); "
                "length %+ld; %zu of %zu stretches moved | -chunk %g: length %+ld; %zu stretches moved\n",
                c.Type, c.SoundName, QualityChunk, quality.WorstMedianRatio(), quality.WorstHighRatio(),
                long(quality.ChunkedFrames) - long(quality.PieceFrames), misaligned, quality.PieceLags.size(),
                ShortChunk, long(joins.ChunkedFrames) - long(joins.PieceFrames), shortMisaligned);

    for (const PlaceErrors &place : quality.Places) {
        EXPECT_LE(place.MedianRatio(), 1.1) << "median window error in second " << place.Second << " of every chunk: "
                                            << place.Median << " against " << place.PieceMedian << " in one piece";
        EXPECT_LE(place.HighRatio(), 1.3) << "99.9th-percentile window error in second " << place.Second
                                          << " of every chunk: " << place.High << " against " << place.PieceHigh
                                          << " in one piece";
    }
    EXPECT_EQ(quality.ChunkedFrames, quality.PieceFrames) << "decoded samples, -chunk " << QualityChunk;
    EXPECT_EQ(joins.ChunkedFrames, joins.PieceFrames) << "decoded samples, -chunk " << ShortChunk;
    EXPECT_EQ(misaligned, 0u) << "-chunk " << QualityChunk << ": first moved at " << 2 * firstOut << " s";
    EXPECT_EQ(shortMisaligned, 0u) << "-chunk " << ShortChunk << ": first moved at " << 2 * firstShortOut << " s";
}

const QualityCase Cases[] = {
    {"amr", "tones", Tones}, {"amr", "bursts", Bursts}, {"aac", "tones", Tones}, {"aac", "bursts", Bursts},
    {"mp3", "tones", Tones}, {"mp3", "bursts", Bursts}, {"ac3", "tones", Tones}, {"ac3", "bursts", Bursts},
    {"m4a", "tones", Tones}, {"m4a", "bursts", Bursts}, {"ogg", "tones", Tones}, {"ogg", "bursts", Bursts},
};

INSTANTIATE_TEST_SUITE_P(Types, ChunkQualityTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<QualityCase> &info) {
                             return std::string(info.param.Type) + "_" + info.param.SoundName;
                         });

} // namespace
