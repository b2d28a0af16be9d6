// What an output keeps of its source: the tags, the cover picture and the
// sound track, read back with libavformat from the encoder's real outputs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include "AvHandles.h"
#include "EncoderOptions.h"
#include "SoundTracks.h"
#include "TestEnvironment.h"

namespace {

// Runs the built encoder on sources made with the ffmpeg tool, then checks its outputs: it reads
// tags and covers back with libavformat, and finds the chosen sound track by its tone and length.
// Sources come from Ffmpeg, TaggedSource, the hand-built ID3v2.2 writer and MakeTracks, and
// Arguments forms the encoder's command line for them. RunProgram runs the encoder, and ReadBack,
// ToneFrequency and AnalyseAudio inspect what it wrote. TaggedSource keeps its sources in one
// static temporary folder for the whole run, so several tests share them and BrokenCoverTest finds
// the cover file beside them. The last groups test MainSoundTrack and ParseEncoderArguments
// directly, and the batch program through BatchProgram.
QString Encoder()
{
    return BuiltProgramFolder() + QStringLiteral("/evc.exe");
}

// "-v error" lets only errors reach the captured text, and "-y" overwrites a file already at the
// path. A failure is recorded with the non-fatal EXPECT_TRUE, so the caller goes on; the returned
// flag lets a test stop with ASSERT_TRUE instead.
bool Ffmpeg(const QStringList &arguments)
{
    QString errors;
    const bool made = RunProgram(QStringLiteral("ffmpeg"),
                                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
                                     + arguments,
                                 &errors) == 0;
    EXPECT_TRUE(made) << errors.toStdString();
    return made;
}

// The command line the program forms for a type, at the volume that leaves
// the sound as it is.
QStringList Arguments(const QString &source, const QString &output, const QStringList &extra = {})
{
    // Codec by output suffix. A suffix missing from the map gives an empty codec name, because
    // QMap::value returns a default QString.
    static const QMap<QString, QString> codecs = {
        {QStringLiteral("amr"), QStringLiteral("amr_nb")}, {QStringLiteral("aac"), QStringLiteral("aac")},
        {QStringLiteral("mp3"), QStringLiteral("mp3")},    {QStringLiteral("ac3"), QStringLiteral("ac3")},
        {QStringLiteral("m4a"), QStringLiteral("aac")},    {QStringLiteral("ogg"), QStringLiteral("vorbis")},
        {QStringLiteral("wav"), QStringLiteral("pcm_s16le")}};
    // The suffix picks both the codec and the settings. "out.amr" gives amr_nb at 12, mono, 8000
    // Hz; "out.ogg" gives vorbis at 128, stereo, 44100 Hz.
    const QString type = QFileInfo(output).suffix();
    QStringList args = {QStringLiteral("-y"), QStringLiteral("-i"), source, QStringLiteral("-acodec"), codecs.value(type)};
    // Only AMR is forced to mono at 8000 Hz. Every other type drops any video stream with -vn and
    // is made stereo at 44100 Hz.
    if (type == QLatin1String("amr"))
        args << QStringLiteral("-ab") << QStringLiteral("12") << QStringLiteral("-vol") << QStringLiteral("100")
             << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar") << QStringLiteral("8000");
    else
        args << QStringLiteral("-vn") << QStringLiteral("-ab") << QStringLiteral("128") << QStringLiteral("-vol")
             << QStringLiteral("100") << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar")
             << QStringLiteral("44100");
    // The extra arguments go before the output, so the output path stays last, as in "... -track 2
    // out.mp3".
    return args << extra << output;
}

// --- Tags and cover ---------------------------------------------------------

// What a file holds, as libavformat reads it back: the file's tags filled up
// with its sound stream's (Ogg keeps them there), under lower-case names,
// ID3's "lyrics-eng" as "lyrics".
struct HeldTags
{
    // Stays false when libavformat cannot open or probe the file; the other fields then stay empty
    // or zero.
    bool Opened = false;
    // Names are lower-cased, and for a repeated name the first value found wins.
    QMap<QString, QString> Tags;
    // Counts only streams marked as attached pictures.
    int Pictures = 0;
    // Bytes of the attached picture; with several, the last one read.
    QByteArray Picture;
    // Video streams not marked as attached pictures, that is, real picture tracks.
    int VideoStreams = 0;
};

HeldTags ReadBack(const QString &path)
{
    HeldTags held;
    // QFile::encodeName gives the path in the local 8-bit form that the C API takes.
    InputFormatPtr input = OpenInputFormat(QFile::encodeName(path).constData());
    // A file whose streams cannot be probed counts as not opened, and the caller sees Opened
    // false.
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return held;
    held.Opened = true;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
    // dictionary. Any name starting with "lyrics", such as "lyrics-eng", folds to "lyrics".
    auto take = [&held](const AVDictionary *tags) {
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            QString name = QString::fromUtf8(entry->key).toLower();
            if (name.startsWith(QLatin1String("lyrics")))
                name = QStringLiteral("lyrics");
            // Container tags are taken first, so the file's value beats a same-named audio
            // stream's; between streams, the earlier stream wins.
            if (!held.Tags.contains(name))
                held.Tags.insert(name, QString::fromUtf8(entry->value));
        }
    };
    take(input->metadata);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        // Only audio streams add tags; tags on picture and video streams never reach Tags.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            take(stream->metadata);
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            ++held.Pictures;
            held.Picture = QByteArray(reinterpret_cast<const char *>(stream->attached_pic.data), stream->attached_pic.size);
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++held.VideoStreams;
        }
    }
    return held;
}

// The tags every source of these tests has, and their values.
const QMap<QString, QString> &SourceValues()
{
    // Static, so the returned reference stays valid. The artist has non-ASCII letters, which tests
    // that text survives UTF-8 both ways. Track and disc carry totals ("3/12"), which an output
    // must keep whole.
    static const QMap<QString, QString> values = {
        {QStringLiteral("title"), QStringLiteral("Night Drive")},
        {QStringLiteral("artist"), QStringLiteral("Ünsal Ağaoğlu")},
        {QStringLiteral("album"), QStringLiteral("Coastline")},
        {QStringLiteral("album_artist"), QStringLiteral("Various")},
        {QStringLiteral("composer"), QStringLiteral("Mira Holt")},
        {QStringLiteral("track"), QStringLiteral("3/12")},
        {QStringLiteral("disc"), QStringLiteral("1/2")},
        {QStringLiteral("date"), QStringLiteral("2019")},
        {QStringLiteral("genre"), QStringLiteral("Ambient")},
        {QStringLiteral("comment"), QStringLiteral("first take")},
        {QStringLiteral("lyrics"), QStringLiteral("la la la")},
    };
    return values;
}

// A source of one container with every tag and a cover picture: MP3 (ID3v2
// with APIC), M4A (MP4 atoms with covr), FLAC (Vorbis comments and a picture
// block). Made once for all tests of this program.
QString TaggedSource(const QString &type)
{
    // Lives until the program ends, so each type's source is made once and shared by every test
    // that asks for it.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tagged.") + type);
    // A later call for the same type returns at once without running ffmpeg.
    if (QFileInfo::exists(path))
        return path;
    // FLAC gets a PNG cover and the others a JPEG. MP3 and M4A share one cover.jpg, made by
    // whichever is asked for first.
    const QString cover = folder.filePath(type == QLatin1String("flac") ? QStringLiteral("cover.png")
                                                                         : QStringLiteral("cover.jpg"));
    // One 48x32 frame of ffmpeg's test pattern.
    if (!QFileInfo::exists(cover))
        Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=48x32:duration=1"), QStringLiteral("-frames:v"), QStringLiteral("1"), cover});
    // "-c:v copy" stores the cover file's bytes unchanged, so EveryType can compare pictures byte
    // for byte and BrokenCoverTest can find them with indexOf. The attached_pic disposition makes
    // the picture a cover, not a video track. The sound is a 1.5-second 1000 Hz sine.
    QStringList args = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=1000:duration=1.5"), QStringLiteral("-i"), cover,
                        QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                        QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-disposition:v"),
                        QStringLiteral("attached_pic")};
    // One "-metadata name=value" pair per tag, such as "-metadata title=Night Drive".
    for (auto tag = SourceValues().begin(); tag != SourceValues().end(); ++tag) {
        // FFmpeg writes ID3 lyrics under the name its reader gives USLT frames.
        const QString name = tag.key() == QLatin1String("lyrics") && type == QLatin1String("mp3")
            ? QStringLiteral("lyrics-eng")
            : tag.key();
        args << QStringLiteral("-metadata") << name + QLatin1Char('=') + tag.value();
    }
    // An encoder's own data must not follow the sound into a new encoding.
    args << QStringLiteral("-metadata") << QStringLiteral("iTunSMPB=00000000 00000210 000003C4");
    // The output path must come last on ffmpeg's command line.
    Ffmpeg(args << path);
    return path;
}

// What one output type must keep of a tagged source.
struct TypeCase
{
    // The output's suffix, which Arguments turns into the codec and settings.
    const char *Type;
    // The tags the type holds (all the source's, or the names given).
    bool AllTags;
    // Read only when AllTags is false. An empty list there (aac, amr, ac3) means no source tag may
    // appear in the output.
    QStringList Held;
    // Whether the output must carry exactly one cover, equal to the source's.
    bool Picture;
};

// Every source is converted to each of these types in turn within one test.
const TypeCase TypeCases[] = {
    {"mp3", true, {}, true},
    {"m4a", true, {}, true},
    {"ogg", true, {}, true},
    // INFO has names for these only.
    {"wav", false, {"title", "artist", "album", "track", "date", "genre", "comment"}, false},
    {"aac", false, {}, false},
    {"amr", false, {}, false},
    {"ac3", false, {}, false},
};

// One source the tag test starts from.
struct SourceCase
{
    // The source's suffix; it also names the test.
    const char *Type;
    // The source is itself an output of the encoder, of this type.
    const char *MadeBy;
};

// m_dir is new for each test, so outputs of different sources never clash.
class SourceTagsTest : public ::testing::TestWithParam<SourceCase>
{
protected:
    // With no MadeBy, the shared tagged source is used. Otherwise the encoder converts the tagged
    // MadeBy source, so {"ogg", "mp3"} turns tagged.mp3 into made.ogg in this test's folder.
    QString Source()
    {
        const SourceCase source = GetParam();
        if (!source.MadeBy)
            return TaggedSource(QString::fromUtf8(source.Type));
        // Ogg with a cover picture is made by the encoder from a tagged MP3:
        // FFmpeg's own Ogg writer keeps no picture.
        const QString made = m_dir.filePath(QStringLiteral("made.") + QString::fromUtf8(source.Type));
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void.
        EXPECT_EQ(RunProgram(Encoder(), Arguments(TaggedSource(QString::fromUtf8(source.MadeBy)), made)), 0);
        return made;
    }

    QTemporaryDir m_dir;
};

TEST_P(SourceTagsTest, EveryTypeKeepsTheTagsAndTheCoverItCanHold)
{
    const QString source = Source();
    const HeldTags original = ReadBack(source);
    // The source must hold one cover, or the cover checks below would prove nothing.
    ASSERT_EQ(original.Pictures, 1);
    for (const TypeCase &type : TypeCases) {
        // Each type writes its own out.<type>. For the Ogg source, made.ogg and out.ogg are
        // different files.
        const QString output = m_dir.filePath(QStringLiteral("out.") + QString::fromUtf8(type.Type));
        QString errors;
        ASSERT_EQ(RunProgram(Encoder(), Arguments(source, output), &errors), 0) << errors.toStdString();
        const HeldTags held = ReadBack(output);
        ASSERT_TRUE(held.Opened) << type.Type;
        for (auto tag = SourceValues().begin(); tag != SourceValues().end(); ++tag) {
            // For "wav", "album_artist" is not in Held, so it must be absent; "title" is, so it
            // must equal the source's "Night Drive".
            const bool kept = type.AllTags || type.Held.contains(tag.key());
            if (kept)
                EXPECT_EQ(held.Tags.value(tag.key()), tag.value()) << type.Type << " " << tag.key().toStdString();
            else
                EXPECT_FALSE(held.Tags.contains(tag.key())) << type.Type << " " << tag.key().toStdString();
        }
        // Lower case, because ReadBack lower-cases every name.
        EXPECT_FALSE(held.Tags.contains(QStringLiteral("itunsmpb"))) << type.Type;
        EXPECT_EQ(held.Pictures, type.Picture ? 1 : 0) << type.Type;
        if (type.Picture) {
            // A byte-for-byte comparison with the source's cover.
            EXPECT_EQ(held.Picture, original.Picture) << type.Type;
        }
        // The cover lives in the tags: the file has no picture track.
        EXPECT_EQ(held.VideoStreams, 0) << type.Type;
    }
}

// Test names come from Type, so each source type may appear only once.
INSTANTIATE_TEST_SUITE_P(Sources, SourceTagsTest,
                         ::testing::Values(SourceCase{"mp3", nullptr}, SourceCase{"m4a", nullptr},
                                           SourceCase{"flac", nullptr}, SourceCase{"ogg", "mp3"}),
                         [](const auto &info) { return std::string(info.param.Type); });

// A "cover" whose bytes are no picture (here the tagged source's cover
// overwritten) is left out, with a word on it; the sound and the other tags
// convert.
struct BrokenCoverCase { const char *Source; const char *Type; };

// Each case gives a source type and an output type.
class BrokenCoverTest : public ::testing::TestWithParam<BrokenCoverCase> {};

TEST_P(BrokenCoverTest, TheSoundConvertsWithoutTheCover)
{
    const BrokenCoverCase &test = GetParam();
    QTemporaryDir dir;
    // The cover.jpg beside this shared source is the one copied into it.
    const QString tagged = TaggedSource(QString::fromUtf8(test.Source));
    QFile cover(QFileInfo(tagged).dir().filePath(QStringLiteral("cover.jpg")));
    ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
    const QByteArray picture = cover.readAll();
    QFile original(tagged);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // The cover's bytes are found inside the source file, since they were stored there unchanged.
    const qsizetype at = bytes.indexOf(picture);
    ASSERT_GE(at, 0);
    // Overwriting with the same number of 'x' bytes keeps every size and offset in the container
    // valid, so only the picture's content breaks.
    bytes.replace(at, picture.size(), QByteArray(picture.size(), 'x'));
    // The space in the name checks that the message carries the path exactly as given.
    const QString source = dir.filePath(QStringLiteral("broken cover.") + QString::fromUtf8(test.Source));
    QFile broken(source);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(bytes);
    broken.close();

    const QString output = dir.filePath(QStringLiteral("out.") + QString::fromUtf8(test.Type));
    QString errors;
    // A broken cover is no failure: the exit code stays 0 and only a message reports it.
    ASSERT_EQ(RunProgram(Encoder(), Arguments(source, output), &errors), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("the cover of '%1' is not a picture and is left out").arg(source)))
        << errors.toStdString();
    const HeldTags held = ReadBack(output);
    EXPECT_EQ(held.Pictures, 0);
    EXPECT_EQ(held.Tags.value(QStringLiteral("title")), SourceValues().value(QStringLiteral("title")));
    // The sound keeps the source sine's 1.5 seconds, within 0.05.
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 1.5, 0.05);
}

// Names such as "mp3Tom4a".
INSTANTIATE_TEST_SUITE_P(Cases, BrokenCoverTest,
                         ::testing::Values(BrokenCoverCase{"mp3", "m4a"}, BrokenCoverCase{"m4a", "m4a"},
                                           BrokenCoverCase{"mp3", "mp3"}),
                         [](const auto &info) { return std::string(info.param.Source) + "To" + info.param.Type; });

// --- Tags under other names -------------------------------------------------

// A FLAC with Vorbis comments under the names some taggers use, a track
// number of 0, and data of its encoding that must not follow the sound.
QString OtherNamesFlac(const QString &folder)
{
    // Made in the caller's folder, so each test gets its own copy.
    const QString path = folder + QStringLiteral("/other names.flac");
    // The cases expect these results: COMMENTS arrives as comment, Band as album_artist, and
    // track=0 stays "0"; iTunPGAP and encoded_by are dropped.
    Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=1000:duration=1.5"),
            QStringLiteral("-metadata"), QStringLiteral("COMMENTS=Take two"), QStringLiteral("-metadata"),
            QStringLiteral("Band=The Band"), QStringLiteral("-metadata"), QStringLiteral("track=0"),
            QStringLiteral("-metadata"), QStringLiteral("iTunPGAP=1"), QStringLiteral("-metadata"),
            QStringLiteral("encoded_by=Some Ripper"), path});
    return path;
}

// An MP3 tagged as ID3v2.2 (three-letter frames), as older taggers wrote;
// FFmpeg writes only 2.3 and 2.4.
QString Id3v22Mp3(const QString &folder)
{
    // A plain MP3 first; the hand-made tag is put in front of its bytes.
    const QString plain = folder + QStringLiteral("/plain.mp3");
    // "-id3v2_version 0" writes no ID3v2 tag, so the file carries only the v2.2 tag added below.
    Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=1000:duration=1.5"),
            QStringLiteral("-id3v2_version"), QStringLiteral("0"), plain});
    QByteArray frames;
    // TT2 is the title, TCM the composer and TEN the encoded-by frame in ID3v2.2's three-letter
    // IDs.
    for (const auto &[id, text] : {std::pair<const char *, const char *>{"TT2", "Night Drive"}, {"TCM", "Mira Holt"},
                                   {"TEN", "Some Ripper"}}) {
        // The body starts with text-encoding byte 0, followed by the text.
        const QByteArray body = QByteArray(1, '\0') + text;  // ISO-8859-1
        // A v2.2 frame header is the ID plus a 3-byte big-endian body size, with no flags. "Night
        // Drive" has 11 letters, so the body is 12 bytes, the size is 00 00 0C, and the frame is
        // 18 bytes.
        frames += QByteArray(id) + char(body.size() >> 16) + char((body.size() >> 8) & 0xff) + char(body.size() & 0xff)
            + body;
    }
    // "ID3", version 2, revision 0, flags 0. The explicit length of 6 keeps the zero bytes that a
    // C string would end at.
    QByteArray tag("ID3\x02\x00\x00", 6);
    // The size is written as four 7-bit groups, high first. The frames take 18+16+18=52 bytes,
    // which gives 00 00 00 34.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += char((frames.size() >> shift) & 0x7f);
    QFile sound(plain);
    EXPECT_TRUE(sound.open(QIODevice::ReadOnly));
    const QString path = folder + QStringLiteral("/id3v22.mp3");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The tag, then its frames, then the whole plain MP3.
    file.write(tag + frames + sound.readAll());
    return path;
}

// A source made under other tag names, and what the output must show.
struct OtherNamesCase
{
    // The test's name.
    const char *Name;
    // Makes the source in the folder given and returns its path.
    QString (*Source)(const QString &folder);
    const char *Type;
    // Names, lower-cased as ReadBack gives them, with the exact values expected.
    QMap<QString, QString> Held;
    // Lower-cased names that must not appear at all.
    QStringList Absent;
};

class OtherNamesTest : public ::testing::TestWithParam<OtherNamesCase> {};

TEST_P(OtherNamesTest, TagsUnderOtherNamesArriveUnderTheTypesOwn)
{
    const OtherNamesCase &test = GetParam();
    QTemporaryDir dir;
    // Each test makes its source in its own temporary folder.
    const QString source = test.Source(dir.path());
    const QString output = dir.filePath(QStringLiteral("out.") + QString::fromUtf8(test.Type));
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), Arguments(source, output), &errors), 0) << errors.toStdString();
    const HeldTags held = ReadBack(output);
    ASSERT_TRUE(held.Opened);
    for (auto tag = test.Held.begin(); tag != test.Held.end(); ++tag)
        EXPECT_EQ(held.Tags.value(tag.key()), tag.value()) << tag.key().toStdString();
    for (const QString &name : test.Absent)
        EXPECT_FALSE(held.Tags.contains(name)) << name.toStdString() << " = " << held.Tags.value(name).toStdString();
}

const QMap<QString, QString> FlacNamesHeld = {{QStringLiteral("comment"), QStringLiteral("Take two")},
                                              {QStringLiteral("album_artist"), QStringLiteral("The Band")},
                                              {QStringLiteral("track"), QStringLiteral("0")}};
// Listing "band" and "comments" checks that the source's own names do not travel beside the mapped
// ones.
const QStringList EncodingData = {QStringLiteral("itunpgap"), QStringLiteral("encoded_by"), QStringLiteral("band"),
                                  QStringLiteral("comments")};
const QMap<QString, QString> ComposerHeld = {{QStringLiteral("title"), QStringLiteral("Night Drive")},
                                             {QStringLiteral("composer"), QStringLiteral("Mira Holt")}};
// The raw v2.2 ID "tcm" must not reach the output as a name of its own.
const QStringList RawId3v22 = {QStringLiteral("tcm"), QStringLiteral("encoded_by")};

// For WAV only the comment is required of the FLAC's tags.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherNamesTest,
    ::testing::Values(OtherNamesCase{"FlacToM4a", OtherNamesFlac, "m4a", FlacNamesHeld, EncodingData},
                      OtherNamesCase{"FlacToMp3", OtherNamesFlac, "mp3", FlacNamesHeld, EncodingData},
                      OtherNamesCase{"FlacToOgg", OtherNamesFlac, "ogg", FlacNamesHeld, EncodingData},
                      OtherNamesCase{"FlacToWav", OtherNamesFlac, "wav", {{QStringLiteral("comment"), QStringLiteral("Take two")}}, EncodingData},
                      OtherNamesCase{"Id3v22ToMp3", Id3v22Mp3, "mp3", ComposerHeld, RawId3v22},
                      OtherNamesCase{"Id3v22ToM4a", Id3v22Mp3, "m4a", ComposerHeld, RawId3v22}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(Id3Tag, TagsGoUnderTheirOwnFrames)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("frames.mp3"));
    // The tagged M4A is converted, so every tag must cross into ID3 frames.
    ASSERT_EQ(RunProgram(Encoder(), Arguments(TaggedSource(QStringLiteral("m4a")), output)), 0);
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the first 64 KiB are searched, so the tag with its cover must lie within them.
    const QByteArray head = file.read(64 * 1024);
    // "ID3" followed by major version byte 4 marks ID3v2.4.
    ASSERT_TRUE(head.startsWith("ID3\x04"));
    // The ID3v2.4 frame for each source tag, plus APIC for the cover; contains is a plain byte
    // search.
    for (const char *frame : {"TIT2", "TPE1", "TALB", "TPE2", "TCOM", "TRCK", "TPOS", "TDRC", "TCON", "COMM", "USLT",
                              "APIC"})
        EXPECT_TRUE(head.contains(frame)) << frame;
    // Nothing of these went to a frame of free text.
    EXPECT_FALSE(head.contains("TXXX")) << head.left(400).toStdString();
    // The sound after the tag is whole.
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 1.5, 0.05);
}

// --- The sound track --------------------------------------------------------

struct TrackSpec
{
    // The tone, which later identifies in the output which track was taken.
    int Hz;
    // 6 gives 5.1 and 2 gives stereo; any other count gives mono.
    int Channels;
    // An empty string writes no title.
    const char *Title;
    // FFmpeg's disposition names joined by "+"; "0" for none.
    const char *Disposition;
};

// A file of sound tracks, each a tone of its own, with the languages,
// titles and marks given.
QString MakeTracks(const QString &path, const QList<TrackSpec> &tracks)
{
    // Each track comes from its own lavfi input, so input i is track i, 2 seconds long.
    QStringList args;
    QString graph;
    for (int i = 0; i < tracks.size(); ++i) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=2").arg(tracks[i].Hz);
        // pan copies the sine's one channel c0 into every output channel.
        const char *layout = tracks[i].Channels == 6 ? "5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"
                             : tracks[i].Channels == 2 ? "stereo|c0=c0|c1=c0"
                                                       : "mono|c0=c0";
        // For a stereo track 0 this adds "[0]pan=stereo|c0=c0|c1=c0[a0];".
        graph += QStringLiteral("[%1]pan=%2[a%1];").arg(i).arg(QString::fromUtf8(layout));
    }
    // Removes the ';' after the last filter.
    graph.chop(1);
    args << QStringLiteral("-filter_complex") << graph;
    for (int i = 0; i < tracks.size(); ++i) {
        const QString stream = QStringLiteral(":s:a:%1").arg(i);
        // Labels are mapped in order, so audio stream i is track i. ":s:a:i" aims the language
        // (eng on every track) and the title at that stream.
        args << QStringLiteral("-map") << QStringLiteral("[a%1]").arg(i) << QStringLiteral("-metadata") + stream
             << QStringLiteral("language=eng") << QStringLiteral("-disposition:a:%1").arg(i)
             << QString::fromUtf8(tracks[i].Disposition);
        if (*tracks[i].Title)
            args << QStringLiteral("-metadata") + stream << QStringLiteral("title=") + QString::fromUtf8(tracks[i].Title);
    }
    // Every track is AAC.
    args << QStringLiteral("-c:a") << QStringLiteral("aac");
    // Matroska would otherwise mark the first track default by itself.
    if (path.endsWith(QLatin1String(".mkv")))
        args << QStringLiteral("-default_mode") << QStringLiteral("passthrough");
    Ffmpeg(args << path);
    return path;
}

// A 440 Hz commentary track comes first, and the 1000 Hz main track second with no marks.
const QList<TrackSpec> CommentaryFirst = {{440, 2, "Director commentary", "comment"}, {1000, 2, "Main", "0"}};

struct TrackCase
{
    // The test's name.
    const char *Name;
    // The source's suffix, which picks the container ffmpeg writes.
    const char *Container;
    QList<TrackSpec> Tracks;
    // 0: the main track; else the number given with -track.
    int Asked;
    // The tone of the track that must be converted.
    int ExpectedHz;
};

class TrackChoiceTest : public ::testing::TestWithParam<TrackCase>
{
protected:
    QTemporaryDir m_dir;
};

TEST_P(TrackChoiceTest, TheTrackTakenIsTheMainOneOrTheOneAsked)
{
    const TrackCase &test = GetParam();
    const QString source = MakeTracks(m_dir.filePath(QStringLiteral("tracks.") + QString::fromUtf8(test.Container)),
                                      test.Tracks);
    const QString output = m_dir.filePath(QStringLiteral("out.mp3"));
    QStringList extra;
    // -track counts from 1, so Asked 1 takes the first track.
    if (test.Asked > 0)
        extra << QStringLiteral("-track") << QString::number(test.Asked);
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), Arguments(source, output, extra), &errors), 0) << errors.toStdString();
    // A 2% margin: 20 Hz at 1000 Hz.
    EXPECT_NEAR(ToneFrequency(output), test.ExpectedHz, test.ExpectedHz * 0.02);
    // The file has no title of its own: the taken track's tags fill in,
    // never another track's.
    for (const TrackSpec &track : test.Tracks) {
        // The track is matched by its tone. An untitled track expects "", which an absent title
        // also meets, since QMap::value returns an empty string.
        if (track.Hz == test.ExpectedHz) {
            EXPECT_EQ(ReadBack(output).Tags.value(QStringLiteral("title")), QString::fromUtf8(track.Title));
        }
    }
}

// The cases cover: default beats channels; hearing- and visually-impaired tracks are passed over;
// most channels wins; on equal tracks the first wins; and -track overrides the choice.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackChoiceTest,
    ::testing::Values(
        TrackCase{"CommentaryFirstNoDefault", "mkv", CommentaryFirst, 0, 1000},
        TrackCase{"UnmarkedMostChannels", "mkv", {{440, 1, "", "0"}, {1000, 6, "", "0"}}, 0, 1000},
        TrackCase{"EqualTracksTheFirst", "mkv", {{1000, 2, "", "0"}, {440, 2, "", "0"}}, 0, 1000},
        TrackCase{"DefaultBeatsChannels", "mkv", {{440, 6, "", "0"}, {1000, 2, "", "default"}}, 0, 1000},
        TrackCase{"HearingImpairedPassedOver", "mkv", {{440, 6, "", "hearing_impaired"}, {1000, 2, "", "0"}}, 0, 1000},
        TrackCase{"VisuallyImpairedPassedOver", "mkv", {{440, 6, "", "visual_impaired"}, {1000, 1, "", "0"}}, 0, 1000},
        TrackCase{"DefaultInMp4", "mp4", {{440, 6, "", "0"}, {1000, 2, "", "default"}}, 0, 1000},
        TrackCase{"AskedCommentary", "mkv", CommentaryFirst, 1, 440},
        TrackCase{"AskedSecondOfEquals", "mkv", {{1000, 2, "", "0"}, {440, 2, "", "0"}}, 2, 440}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(TrackChoice, ATrackTheFileLacksFailsAndWritesNothing)
{
    QTemporaryDir dir;
    const QString source = MakeTracks(dir.filePath(QStringLiteral("two.mkv")), CommentaryFirst);
    const QString output = dir.filePath(QStringLiteral("out.mp3"));
    QString errors;
    // Track 3 of a two-track file fails with exit code 1.
    EXPECT_EQ(RunProgram(Encoder(), Arguments(source, output, {QStringLiteral("-track"), QStringLiteral("3")}), &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("has no sound track 3 (it has 2)"))) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
    // Only the source remains, hidden files included: no output and no leftover file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A track asked for that is shorter than another of the file converts
// whole: its end is measured against its own length, not the longest
// track's, which gives the file its length.
class ShorterTrackTest : public ::testing::TestWithParam<const char *> {};

TEST_P(ShorterTrackTest, AShorterTrackAskedForIsNoEarlyEnd)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("tracks.") + QString::fromUtf8(GetParam()));
    // Track 1 is 440 Hz for 3 seconds and track 2 is 1000 Hz for 6, so the file lasts 6 seconds.
    ASSERT_TRUE(Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("sine=frequency=1000:duration=6"), QStringLiteral("-map"),
                        QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:a"),
                        QStringLiteral("aac"), source}));
    const QString output = dir.filePath(QStringLiteral("out.mp3"));
    QString errors;
    ASSERT_EQ(RunProgram(Encoder(), Arguments(source, output, {QStringLiteral("-track"), QStringLiteral("1")}), &errors), 0)
        << errors.toStdString();
    EXPECT_NEAR(ToneFrequency(output), 440, 10);
    // 3.0 seconds within 0.1: the whole of track 1, neither cut short nor padded to 6.
    EXPECT_NEAR(AnalyseAudio(output).DecodedSeconds, 3.0, 0.1);
}

// Each container is run as its own test, named by index.
INSTANTIATE_TEST_SUITE_P(Containers, ShorterTrackTest, ::testing::Values("mkv", "mp4", "ts"));

TEST(TrackChoice, TheRuleOnItsOwn)
{
    // By default a track is neither commentary nor undecodable.
    auto track = [](int channels, bool isDefault, bool commentary = false, bool decodable = true) {
        SoundTrack made;
        made.Channels = channels;
        made.Default = isDefault;
        made.Commentary = commentary;
        made.Decodable = decodable;
        return made;
    };
    // Indexes here count from 0 and -1 means none. In the third case track 0 is a default but a
    // commentary, so the other default, track 2, wins. In the fourth, the only default wins even
    // as a commentary with fewer channels.
    const struct
    {
        std::vector<SoundTrack> Tracks;
        int Expected;
    } cases[] = {
        {{}, -1},
        {{track(2, false)}, 0},
        // Several marked default: the rule applies among them.
        {{track(2, true, true), track(2, false), track(6, true)}, 2},
        {{track(6, true, true), track(8, false)}, 0},
        // Every track a commentary: the most channels.
        {{track(1, false, true), track(2, false, true)}, 1},
        // A track nobody can decode is taken last.
        {{track(6, true, false, false), track(1, false)}, 1},
    };
    // The message names the failing case by its index.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(MainSoundTrack(cases[i].Tracks), cases[i].Expected) << "case " << i;
}

TEST(TrackChoice, TheEncoderReadsTheTrackOption)
{
    std::string error;
    const auto options = ParseEncoderArguments({"-i", "a.mkv", "-track", "2", "b.mp3"}, &error);
    ASSERT_TRUE(options) << error;
    // soundTrack holds the number exactly as given, counting from 1.
    EXPECT_EQ(options->soundTrack, 2);
    // Without -track, soundTrack holds no track.
    EXPECT_FALSE(ParseEncoderArguments({"-i", "a.mkv", "b.mp3"}, &error)->soundTrack);
    // Zero and non-numbers are refused, so the parse gives no options.
    EXPECT_FALSE(ParseEncoderArguments({"-i", "a.mkv", "-track", "0", "b.mp3"}, &error));
    EXPECT_FALSE(ParseEncoderArguments({"-i", "a.mkv", "-track", "x", "b.mp3"}, &error));
}

// --- Through sonabrix-batch -------------------------------------------------

class BatchTracksTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // Installs the batch program in the test's own app folder before any run.
        ASSERT_TRUE(BatchProgram::Install(AppFolder()));
        // The commentary-first film is used by every test here.
        m_source = MakeTracks(TempPath(QStringLiteral("film.mkv")), CommentaryFirst);
    }

    BatchRun Run(const QStringList &arguments) { return BatchProgram::Run(AppFolder(), arguments); }

    QString m_source;
};

TEST_F(BatchTracksTest, ListTracksPrintsEachTrackAndTheOneTakenByDefault)
{
    const BatchRun run = Run({QStringLiteral("--list-tracks"), m_source});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    // Tracks are numbered from 1 with language, quoted title and channels; commentary is marked,
    // and so is the track taken by default.
    EXPECT_EQ(run.Out, QStringLiteral("1: eng, \"Director commentary\", 2 channels, commentary\n"
                                      "2: eng, \"Main\", 2 channels (converted by default)\n"));

    const QString text = TempPath(QStringLiteral("notes.mkv"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a film");
    notes.close();
    // A file that is not a film exits with 1 and names the file.
    const BatchRun unreadable = Run({QStringLiteral("--list-tracks"), text});
    EXPECT_EQ(unreadable.ExitCode, 1);
    EXPECT_TRUE(unreadable.Errors.contains(text)) << unreadable.Errors.toStdString();
    // Two files given exit with 2, a code distinct from the unreadable file's 1.
    EXPECT_EQ(Run({QStringLiteral("--list-tracks"), m_source, m_source}).ExitCode, 2);
}

TEST_F(BatchTracksTest, AudioTrackChoosesTheTrackConverted)
{
    const struct
    {
        QStringList Option;
        double Hz;
        // How the file's line names the track taken.
        const char *Track;
    } cases[] = {{{}, 1000, " (sound track 2 of 2: eng, \"Main\", 2 channels)"},
                 {{QStringLiteral("--audio-track"), QStringLiteral("1")}, 440,
                  " (sound track 1 of 2: eng, \"Director commentary\", 2 channels, commentary)"},
                 {{QStringLiteral("--audio-track"), QStringLiteral("2")}, 1000, " (sound track 2 of 2: eng, \"Main\", 2 channels)"}};
    int run = 0;
    for (const auto &test : cases) {
        // A separate output folder for each run: out0, out1, out2.
        const QString out = TempPath(QStringLiteral("out%1").arg(run++));
        const BatchRun batch = Run(QStringList{QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--output"),
                                               out, m_source} + test.Option);
        ASSERT_EQ(batch.ExitCode, 0) << batch.Out.toStdString() << batch.Errors.toStdString();
        // The output is named after the source, film.mp3.
        EXPECT_NEAR(ToneFrequency(out + QStringLiteral("/film.mp3")), test.Hz, test.Hz * 0.02) << test.Option.join(' ').toStdString();
        EXPECT_TRUE(batch.Out.contains(QStringLiteral("converted %1 -> %2/film.mp3%3")
                                           .arg(m_source, out, QString::fromUtf8(test.Track))))
            << batch.Out.toStdString();
    }
    // The track goes to the encoder as an option of its own; without it the
    // line is the window's.
    const BatchRun dry = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--dry-run"),
                              QStringLiteral("--audio-track"), QStringLiteral("2"), QStringLiteral("--output"),
                              TempPath(QStringLiteral("dry")), m_source});
    // The track number comes just before the quoted output path.
    EXPECT_TRUE(dry.Out.contains(QStringLiteral(" -track 2 \"") + TempPath(QStringLiteral("dry/film.mp3\""))))
        << dry.Out.toStdString();
    const BatchRun plain = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--dry-run"),
                                QStringLiteral("--output"), TempPath(QStringLiteral("dry")), m_source});
    EXPECT_FALSE(plain.Out.contains(QStringLiteral("-track"))) << plain.Out.toStdString();

    const BatchRun missing = Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--audio-track"),
                                  QStringLiteral("3"), QStringLiteral("--output"), TempPath(QStringLiteral("none")),
                                  m_source});
    EXPECT_EQ(missing.ExitCode, 1);
    // The missing-track message goes to Out, not Errors.
    EXPECT_TRUE(missing.Out.contains(QStringLiteral("has no sound track 3"))) << missing.Out.toStdString();
    // Zero, non-numbers and negatives exit with 2, even with no --output given.
    for (const char *bad : {"0", "x", "-1"})
        EXPECT_EQ(Run({QStringLiteral("--type"), QStringLiteral("mp3"), QStringLiteral("--audio-track"),
                       QString::fromUtf8(bad), m_source})
                      .ExitCode,
                  2)
            << bad;
}

} // namespace
