// "Original Sound": the source's own sound copied packet for packet where
// the output type holds it, else encoded; the encoder's copy checked
// against the source's decoded samples, and the command line that asks
// for it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "AvHandles.h"
#include "ConversionJob.h"
#include "EncoderService.h"
#include "FuncObjects.h"
#include "OriginalSound.h"
#include "ProfileStore.h"
#include "TestEnvironment.h"

namespace {

// A file's sound decoded as its readers decode it, each channel's samples
// as the decoder's own bytes, and its length as the container states it.
struct DecodedSound
{
    bool Opened = false;
    int Rate = 0;
    int Channels = 0;
    int BytesPerSample = 0;
    // Channel by channel.
    std::vector<std::vector<uint8_t>> Samples;
    int64_t StatedSamples = 0;

    int64_t Count() const { return Samples.empty() ? 0 : static_cast<int64_t>(Samples[0].size()) / BytesPerSample; }
    double At(int channel, int64_t index) const
    {
        float value = 0;
        std::memcpy(&value, Samples[static_cast<size_t>(channel)].data() + index * BytesPerSample, sizeof value);
        return value;
    }
    // The largest difference of float samples over the same ranges.
    double Farthest(int64_t from, const DecodedSound &other, int64_t at, int64_t count) const
    {
        double farthest = 0;
        for (int c = 0; c < Channels; ++c)
            for (int64_t i = 0; i < count; ++i)
                farthest = std::max(farthest, std::abs(At(c, from + i) - other.At(c, at + i)));
        return farthest;
    }
    // Whether samples [from, from + count) of one equal [at, at + count) of the other.
    bool SameAs(int64_t from, const DecodedSound &other, int64_t at, int64_t count) const
    {
        if (count <= 0 || from < 0 || at < 0 || from + count > Count() || at + count > other.Count()
            || Channels != other.Channels || BytesPerSample != other.BytesPerSample)
            return false;
        for (int c = 0; c < Channels; ++c)
            if (std::memcmp(Samples[c].data() + from * BytesPerSample, other.Samples[c].data() + at * BytesPerSample,
                            static_cast<size_t>(count * BytesPerSample))
                != 0)
                return false;
        return true;
    }
};

DecodedSound Decode(const QString &path)
{
    DecodedSound sound;
    InputFormatPtr input = OpenInputFormat(QFile::encodeName(path).constData());
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return sound;
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return sound;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), input->streams[index]->codecpar);
    context->pkt_timebase = input->streams[index]->time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return sound;
    const AVStream *stream = input->streams[index];
    const int64_t stated = stream->duration != AV_NOPTS_VALUE
        ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, context->sample_rate})
        : av_rescale_q(input->duration, AV_TIME_BASE_Q, AVRational{1, context->sample_rate});
    sound.StatedSamples = stated;
    FramePtr frame(av_frame_alloc());
    DecodeStream(input.get(), context.get(), index, frame.get(), [&](AVFrame *decoded) {
        const auto format = static_cast<AVSampleFormat>(decoded->format);
        const int channels = decoded->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(format);
        if (sound.Samples.empty()) {
            sound.Rate = decoded->sample_rate;
            sound.Channels = channels;
            sound.BytesPerSample = bytes;
            sound.Samples.resize(static_cast<size_t>(channels));
        }
        const bool planar = av_sample_fmt_is_planar(format);
        for (int c = 0; c < channels && c < sound.Channels; ++c) {
            auto &out = sound.Samples[static_cast<size_t>(c)];
            for (int i = 0; i < decoded->nb_samples; ++i) {
                const uint8_t *at = planar ? decoded->extended_data[c] + i * bytes
                                           : decoded->extended_data[0] + (i * channels + c) * bytes;
                out.insert(out.end(), at, at + bytes);
            }
        }
    });
    sound.Opened = !sound.Samples.empty();
    return sound;
}

struct EncoderRun
{
    int Status = -1;
    std::string Output;
};

EncoderRun RunEncoder(const std::vector<std::string> &arguments)
{
    EncoderRun run;
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *progress = open_memstream(&buffer, &size);
    run.Status = ConvertOnce(arguments, progress);
    std::fclose(progress);
    run.Output.assign(buffer, size);
    std::free(buffer);
    return run;
}

// The encoder's word on the file: the text after "Original Sound: ".
std::string OutcomeOf(const std::string &output)
{
    return OriginalSoundOutcome(QString::fromStdString(output)).toStdString();
}

// How a copied output's samples must stand to the source's.
enum class Match {
    // To the sample: the kept segment, stated as long as it is.
    Exact,
    // The whole frames inside the segment: at most a frame shorter (or,
    // for the source's own priming, longer) at each end; the frames after
    // the first decode as the source's.
    Frames,
    // Not copied: encoded at "Superb Quality".
    Encoded,
    // Refused: the conversion fails and leaves nothing.
    Fails,
};

struct CopyCase
{
    const char *Name;
    ClipSpec Source;
    const char *Extension;
    // The segment; a length of 0 converts the whole file.
    double Start;
    double Length;
    Match Expected;
    // The encoder's word ("copied", "encoded: ...") or, for a failure, a
    // part of its message.
    const char *Outcome;
    // Samples in one codec frame of the source.
    int FrameSamples;
    // For a copy of whole frames cut out of the sound: how far its samples
    // may stand from the source's, and after how many frames. A decoder that
    // keeps state beyond one frame (AMR's filters) or dithers with a running
    // noise (AC3) gives a cut copy's first frames, or its quietest bits, its
    // own way; AAC decodes a cut copy's frames exactly as the whole file's.
    double Tolerance = 0;
    int SettleFrames = 1;
};

void PrintTo(const CopyCase &c, std::ostream *out) { *out << c.Name; }

QStringList Args(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromLatin1(text);
    return list;
}

// Sound of a sine tone: AAC without its noise substitution, whose random
// noise depends on all that was decoded before, so that the frames of a
// segment decode as the same frames of the whole file.
ClipSpec Clip(const char *name, QStringList audio, double seconds = 3.3, bool video = true, int rate = 44100,
              int channels = 2)
{
    return ClipSpec(QString::fromLatin1(name), seconds, true, video, 0.125, rate, channels, std::move(audio));
}

const ClipSpec AacMp4 = Clip("os_aac.mp4", Args({"-c:a", "aac", "-aac_pns", "0"}));
const ClipSpec AacAdts = Clip("os_adts.aac", Args({"-c:a", "aac", "-aac_pns", "0"}), 3.3, false);
const ClipSpec AacTs = Clip("os_aac.ts", Args({"-c:a", "aac", "-aac_pns", "0"}));
const ClipSpec Mp3Avi = Clip("os_mp3.avi", Args({"-c:a", "libmp3lame", "-b:a", "128k"}));
const ClipSpec Mp3Gapless = Clip("os_gapless.mp3", Args({"-c:a", "libmp3lame", "-b:a", "128k"}), 3.3, false);
const ClipSpec Ac3Mkv = Clip("os_ac3.mkv", Args({"-c:a", "ac3", "-ac", "6"}));
const ClipSpec VorbisWebm = Clip("os_vorbis.webm", Args({"-c:v", "libvpx", "-c:a", "libvorbis"}));
// A tone that wavers, so that no shift of it looks like another.
const ClipSpec AmrThreeGp = Clip("os_amr.3gp", Args({"-af", "vibrato=f=3:d=0.8", "-c:a", "libopencore_amrnb", "-ar",
                                                     "8000", "-ac", "1"}),
                                 3.3, true, 8000, 1);
const ClipSpec PcmAvi = Clip("os_pcm.avi", Args({"-c:a", "pcm_s16le"}));
const ClipSpec PcmBigEndianMov = Clip("os_twos.mov", Args({"-c:a", "pcm_s16be"}));
const ClipSpec OpusWebm = Clip("os_opus.webm", Args({"-c:v", "libvpx", "-c:a", "libopus"}));
// Half a second of sound missing after the first second.
const ClipSpec GapMka = Clip("os_gap.mka", Args({"-af", "asetpts=PTS+gte(T\\,1)*0.5/TB", "-c:a", "pcm_s16le"}), 3.3,
                             false);
// The sound begins a second after the picture.
const ClipSpec LateMkv = Clip("os_late.mkv", Args({"-af", "asetpts=PTS+1/TB", "-c:a", "aac", "-aac_pns", "0"}));

class CopyTest : public ::testing::TestWithParam<CopyCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QTemporaryDir m_folder;
};

TEST_P(CopyTest, GivesTheSourcesOwnSamplesOrSaysWhyItEncodes)
{
    const CopyCase &c = GetParam();
    QString source = MakeClip(c.Source);
    if (c.Expected == Match::Fails) {
        // Cut short: the header still states the whole length.
        const QString cut = m_folder.filePath(QStringLiteral("cut.") + QFileInfo(source).suffix());
        ASSERT_TRUE(QFile::copy(source, cut));
        QFile file(cut);
        ASSERT_TRUE(file.resize(file.size() * 6 / 10));
        source = cut;
    }
    const QString output = m_folder.filePath(QStringLiteral("out.") + QLatin1String(c.Extension));
    std::vector<std::string> arguments = {"-y", "-i", source.toStdString(), "-acodec", "copy"};
    // The settings an encoded file falls back to: the line carries them.
    for (const char *argument : {"-vn", "-ab", "224", "-vol", "100", "-ac", "2", "-ar", "48000"})
        arguments.emplace_back(argument);
    if (c.Length > 0) {
        char start[32];
        std::snprintf(start, sizeof start, "00:00:%06.3f", c.Start);
        arguments.insert(arguments.end(), {"-ss", start, "-t", QString::number(c.Length).toStdString()});
    }
    arguments.push_back(output.toStdString());
    const EncoderRun run = RunEncoder(arguments);

    if (c.Expected == Match::Fails) {
        EXPECT_NE(run.Status, 0);
        EXPECT_NE(run.Output.find(c.Outcome), std::string::npos) << run.Output;
        EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("out.")),
                  QStringList());
        return;
    }
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(OutcomeOf(run.Output), c.Outcome) << run.Output;

    const DecodedSound copied = Decode(output);
    ASSERT_TRUE(copied.Opened);
    if (c.Expected == Match::Encoded) {
        EXPECT_EQ(copied.Rate, std::string(c.Extension) == "amr" ? 8000 : 48000);
        return;
    }
    const DecodedSound original = Decode(source);
    ASSERT_TRUE(original.Opened);
    ASSERT_EQ(copied.Rate, original.Rate);
    const int64_t first = std::llround(c.Start * original.Rate);
    const int64_t wanted = c.Length > 0 ? std::llround(c.Length * original.Rate) : original.Count();
    if (c.Expected == Match::Exact) {
        // Every sample of the segment, where the source has it, and the
        // length the container states.
        const int64_t kept = std::min(wanted, original.Count() - first);
        EXPECT_TRUE(copied.SameAs(0, original, first, kept));
        if (c.Length > 0) {
            // Decoded as long as the segment, or stated so where readers
            // decode the last frame whole (M4A).
            const bool decodedExactly = copied.Count() == wanted;
            const bool statedExactly = std::llabs(copied.StatedSamples - wanted) <= 1 && copied.Count() - wanted < c.FrameSamples;
            EXPECT_TRUE(decodedExactly || statedExactly) << copied.Count() << " decoded, " << copied.StatedSamples
                                                         << " stated, " << wanted << " wanted";
        } else {
            EXPECT_EQ(copied.Count(), original.Count());
        }
        return;
    }
    // Whole frames: the copy starts at most a frame before or after the
    // segment's start; once settled it decodes as the source.
    const int frame = c.FrameSamples;
    const int64_t settle = int64_t{c.SettleFrames} * frame;
    int64_t best = 0;
    double nearest = -1;
    // Found where the copy has settled most: half way through it.
    const int64_t probe = std::max(settle, copied.Count() / 2);
    for (int64_t shift = -frame; shift <= frame; ++shift) {
        const int64_t at = first + shift + probe;
        if (at < 0 || at + 400 > original.Count() || probe + 400 > copied.Count())
            continue;
        double distance = 0;
        for (int64_t i = 0; i < 400; ++i)
            distance += std::abs(copied.At(0, probe + i) - original.At(0, at + i));
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            best = shift;
        }
    }
    const int64_t at = first + best + settle;
    const int64_t count = std::min(copied.Count(), original.Count() - at + settle) - settle - frame;
    ASSERT_GT(count, 0);
    if (c.Tolerance == 0) {
        EXPECT_TRUE(copied.SameAs(settle, original, at, count)) << "shift " << best;
    } else {
        EXPECT_LE(copied.Farthest(settle, original, at, count), c.Tolerance) << "shift " << best;
    }
    EXPECT_LE(std::llabs(copied.Count() - wanted), 2 * frame) << copied.Count() << " of " << wanted;
}

INSTANTIATE_TEST_SUITE_P(
    EveryPairAndFallback, CopyTest,
    ::testing::Values(
        CopyCase{"AacToM4a", AacMp4, "m4a", 0, 0, Match::Exact, "copied", 1024},
        CopyCase{"AacToAdts", AacMp4, "aac", 0, 0, Match::Frames, "copied", 1024},
        CopyCase{"AdtsToM4a", AacAdts, "m4a", 0, 0, Match::Exact, "copied", 1024},
        CopyCase{"AacInMpegTsToM4a", AacTs, "m4a", 0, 0, Match::Exact, "copied", 1024},
        CopyCase{"AacInMpegTsToAdts", AacTs, "aac", 0, 0, Match::Exact, "copied", 1024},
        CopyCase{"Mp3InAviToMp3", Mp3Avi, "mp3", 0, 0, Match::Exact, "copied", 1152},
        CopyCase{"GaplessMp3ToMp3", Mp3Gapless, "mp3", 0, 0, Match::Exact, "copied", 1152},
        CopyCase{"Ac3SurroundToAc3", Ac3Mkv, "ac3", 0, 0, Match::Exact, "copied", 1536},
        CopyCase{"VorbisToOgg", VorbisWebm, "ogg", 0, 0, Match::Exact, "copied", 2048},
        CopyCase{"AmrToAmr", AmrThreeGp, "amr", 0, 0, Match::Frames, "copied", 160},
        CopyCase{"PcmToWav", PcmAvi, "wav", 0, 0, Match::Exact, "copied", 1},
        CopyCase{"BigEndianPcmToWav", PcmBigEndianMov, "wav", 0, 0, Match::Exact, "copied", 1},
        CopyCase{"SegmentFromStartToEndCopiesAll", AacMp4, "m4a", 0, 3.3, Match::Exact, "copied", 1024},
        CopyCase{"TrimmedM4a", AacMp4, "m4a", 1.37, 1.2, Match::Exact, "copied", 1024},
        CopyCase{"TrimmedMp3", Mp3Gapless, "mp3", 1.37, 1.2, Match::Exact, "copied", 1152},
        CopyCase{"TrimmedOggFromItsStart", VorbisWebm, "ogg", 0, 1.7, Match::Exact, "copied", 2048},
        CopyCase{"TrimmedOggInside", VorbisWebm, "ogg", 1.37, 1.2, Match::Encoded,
                 "encoded: an OGG copy cannot start inside the sound", 2048},
        CopyCase{"TrimmedWav", PcmAvi, "wav", 1.37, 1.2, Match::Exact, "copied", 1},
        CopyCase{"TrimmedAdts", AacMp4, "aac", 1.37, 1.2, Match::Frames, "copied, whole frames inside the segment",
                 1024},
        CopyCase{"TrimmedAc3", Ac3Mkv, "ac3", 1.37, 1.2, Match::Frames, "copied, whole frames inside the segment",
                 1536, 1e-4},
        CopyCase{"TrimmedAmr", AmrThreeGp, "amr", 1.37, 1.2, Match::Frames, "copied, whole frames inside the segment",
                 160, 0.01, 10},
        CopyCase{"OpusIsEncoded", OpusWebm, "ogg", 0, 0, Match::Encoded, "encoded: the sound is Opus", 960},
        CopyCase{"AnotherCodecIsEncoded", AacMp4, "mp3", 0, 0, Match::Encoded, "encoded: the sound is AAC", 1024},
        CopyCase{"AGapIsEncoded", GapMka, "wav", 0, 0, Match::Encoded, "encoded: the sound has a gap", 1},
        CopyCase{"ALateStartIsEncoded", LateMkv, "m4a", 0, 0, Match::Encoded, "encoded: the sound starts late", 1024},
        CopyCase{"EndedEarlyFails", Ac3Mkv, "ac3", 0, 0, Match::Fails, "ended early", 1536}),
    [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.Name); });

// --- The command line ---------------------------------------------------------------

class OriginalSoundLineTest : public ProgramFolderTest {};

TEST_F(OriginalSoundLineTest, AsksForACopyWithTheSuperbSettingsToFallBackTo)
{
    RecConversionChoices choices = StartUpChoices();
    choices.OutputFolder = TempPath(QStringLiteral("out"));
    choices.OriginalSound = true;
    choices.Volume = QStringLiteral("300");
    choices.OutputType = 2;
    EXPECT_TRUE(ReserveConversion(choices, QStringLiteral("/v/a.mp4"), QStringLiteral("/p/")).CommandLine.contains(
        QStringLiteral(" -acodec copy -vn -ab 224 -vol 100 -ac 2 -ar 48000 ")));
    choices.OutputType = 0;
    EXPECT_TRUE(ReserveConversion(choices, QStringLiteral("/v/a.3gp"), QStringLiteral("/p/")).CommandLine.contains(
        QStringLiteral(" -acodec copy -s 176x144 -b 128 -ab 224 -vol 100 -ac 1 -ar 8000 ")));
    // The levels' lines stay as they were.
    choices.OriginalSound = false;
    choices.OutputType = 2;
    choices.Quality = 2;
    ApplyQualityProfile(choices);
    EXPECT_TRUE(ReserveConversion(choices, QStringLiteral("/v/a.mp4"), QStringLiteral("/p/")).CommandLine.contains(
        QStringLiteral(" -acodec mp3 -vn -ab 128 -vol 300 -ac 2 -ar 44100 ")));
}

TEST(OriginalSoundOutcomeTest, ReadsTheEncodersLastWordOnTheFile)
{
    EXPECT_EQ(OriginalSoundOutcome(QStringLiteral("size=  1kB time=1.00 bitrate= 8.0kbits/s\nOriginal Sound: copied\n")),
              QStringLiteral("copied"));
    EXPECT_EQ(OriginalSoundOutcome(QStringLiteral("Original Sound: encoded: the sound is Opus\r\n")),
              QStringLiteral("encoded: the sound is Opus"));
    EXPECT_EQ(OriginalSoundOutcome(QStringLiteral("size=  1kB time=1.00 bitrate= 8.0kbits/s\n")), QString());
}

} // namespace
