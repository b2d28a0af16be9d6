/*
 * Gathers a source's tags and cover into common names, then places them in an output as its muxer
 * takes them: for mp3 an ID3v2.4 tag written by hand ahead of the header, for Ogg the sound
 * stream's comments with a base64 picture block, for most other muxers the container's metadata,
 * with an attached-picture stream for MP4-like ones. The calls run in order: GatherSourceTags on
 * the input, PlaceSourceTags before the header (it may add the cover stream), then
 * WriteHeaderWithTags, which writes the header and that stream's one packet. For MP4-like files,
 * RestoreZeroNumbers then patches the finished file in place, turning the 0xFFFF track or disc
 * number back into 0.
 */
#include "SourceTags.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AvHandles.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace {

// Larger pictures are left out: no tag format is meant for them, and a
// player would load them whole before the sound.
constexpr size_t LargestPicture = 16 * 1024 * 1024;

std::string Lower(std::string text)
{
    // Each byte passes through unsigned char, since std::tolower takes only values an unsigned
    // char can hold, or EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsOrBegins(const std::string &key, const char *name)
{
    const size_t length = std::strlen(name);
    // Matches the name exactly or followed by '-': "lyrics" matches "lyrics" and "lyrics-eng", but
    // not "lyricsx".
    return key.compare(0, length, name) == 0 && (key.size() == length || key[length] == '-');
}

// Tags about how the source was made: the encoder, the container's brand,
// the gapless and loudness data of its encoding, a track's statistics.
bool DescribesEncoding(const std::string &key)
{
    // Keys arrive lowercased from CommonName; IsOrBegins also catches suffixed forms such as
    // "handler_name-eng".
    static const char *const names[] = {"encoder", "encoder_options", "encoded_by", "encoded-by", "encodedby",
                                        "major_brand", "minor_version", "compatible_brands", "handler_name",
                                        "vendor_id", "duration", "bps", "number_of_frames", "number_of_bytes",
                                        "itunsmpb", "itunnorm", "itunpgap", "itunes_cddb_ids"};
    for (const char *name : names)
        if (IsOrBegins(key, name))
            return true;
    // Prefixes match whatever follows, e.g. "replaygain_track_gain" or "r128_track_gain".
    static const char *const prefixes[] = {"_statistics_", "replaygain_", "r128_"};
    for (const char *prefix : prefixes)
        if (key.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

// The common name of a tag as the demuxers spell it; empty for a tag that
// stays behind. Names nobody else uses keep their spelling.
std::string CommonName(const std::string &key, std::string *lyricsLanguage)
{
    // Matching uses the lowercased key, but a name that is neither an alias nor a common name
    // keeps its own spelling.
    const std::string lower = Lower(key);
    if (DescribesEncoding(lower))
        return {};
    // ID3 lyrics come as "lyrics-eng" (and "lyrics-eng-description").
    if (IsOrBegins(lower, "lyrics") || lower == "unsyncedlyrics") {
        // "lyrics-eng" (size 10, '-' at 6) gives "eng", and so does "lyrics-eng-desc" ('-' at 10);
        // "lyrics", "lyrics-en" and "unsyncedlyrics" leave the language as it was.
        if (lower.size() >= 10 && lower[6] == '-' && (lower.size() == 10 || lower[10] == '-'))
            *lyricsLanguage = lower.substr(7, 3);
        return "lyrics";
    }
    // Vorbis comments' other spellings ("BAND" is ID3's TPE2, the album
    // artist), and the ID3v2.2 frames the demuxer leaves under their ids.
    static const std::map<std::string, std::string> aliases = {
        {"albumartist", "album_artist"}, {"album artist", "album_artist"}, {"band", "album_artist"},
        {"tracknumber", "track"},        {"discnumber", "disc"},          {"year", "date"},
        {"comments", "comment"},         {"tcm", "composer"},             {"tye", "date"},
        {"tpa", "disc"},                 {"tcr", "copyright"},            {"tpb", "publisher"},
        {"tla", "language"},             {"tt1", "grouping"},
    };
    // Map keys are lowercase, so "AlbumArtist" and "ALBUMARTIST" both become "album_artist".
    if (const auto alias = aliases.find(lower); alias != aliases.end())
        return alias->second;
    static const char *const common[] = {"title", "artist", "album", "album_artist", "composer", "date", "genre",
                                         "comment", "track", "disc", "copyright", "publisher", "performer",
                                         "language", "grouping", "compilation", "album-sort",
                                         "artist-sort", "title-sort", "creation_time", "description"};
    for (const char *name : common)
        if (lower == name)
            return lower;
    return key;
}

// The number ID3 and FLAC give each kind of picture, by the names the
// demuxers give them.
int PictureKind(const char *name)
{
    // A name's index here is its picture type number, e.g. "Cover (front)" is 3.
    static const char *const kinds[] = {"Other", "32x32 pixels 'file icon'", "Other file icon", "Cover (front)",
                                        "Cover (back)", "Leaflet page", "Media (e.g. label side of CD)",
                                        "Lead artist/lead performer/soloist", "Artist/performer", "Conductor",
                                        "Band/Orchestra", "Composer", "Lyricist/text writer", "Recording Location",
                                        "During recording", "During performance", "Movie/video screen capture",
                                        "A bright coloured fish", "Illustration", "Band/artist logotype",
                                        "Publisher/Studio logotype"};
    // A null name skips the loop; it and any unknown name give 3, the front cover.
    for (size_t i = 0; name && i < std::size(kinds); ++i)
        if (std::strcmp(name, kinds[i]) == 0)
            return static_cast<int>(i);
    return 3;
}

const char *MimeTypeOf(AVCodecID codec)
{
    // A codec with no type here makes PictureOf drop the picture.
    switch (codec) {
    case AV_CODEC_ID_MJPEG:
        return "image/jpeg";
    case AV_CODEC_ID_PNG:
        return "image/png";
    case AV_CODEC_ID_BMP:
        return "image/bmp";
    case AV_CODEC_ID_GIF:
        return "image/gif";
    case AV_CODEC_ID_WEBP:
        return "image/webp";
    case AV_CODEC_ID_TIFF:
        return "image/tiff";
    default:
        return nullptr;
    }
}

// Whether an attached picture is one: its decoder makes a picture of it.
// Its size comes from that picture when the stream does not give it. A
// "cover" of other bytes (text, a damaged file) is no picture, and an MP4
// cannot even be written with it.
bool DecodesAsPicture(const AVStream *stream, int *width, int *height)
{
    // With no decoder for the codec the context stays null and the picture is rejected.
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!decoder || !packet || !frame || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return false;
    decoder->thread_count = 1;
    // The packet gets its own reference to the stream's attached_pic, so sending it leaves the
    // stream's packet as it was.
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0 || av_packet_ref(packet.get(), &stream->attached_pic) < 0)
        return false;
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
        return false;
    // Sending null starts draining, so a decoder that holds its frame back still gives it up; its
    // result is ignored, as the receive below decides.
    avcodec_send_packet(decoder.get(), nullptr);
    // A frame with no width or height counts as no picture.
    if (avcodec_receive_frame(decoder.get(), frame.get()) < 0 || frame->width <= 0 || frame->height <= 0)
        return false;
    *width = frame->width;
    *height = frame->height;
    return true;
}

// The source's cover: its front cover when it has several pictures, else
// the first. Attachments that are no picture are left out; *dropped then
// tells.
std::optional<SourcePicture> PictureOf(const AVFormatContext *input, bool *dropped)
{
    std::optional<SourcePicture> found;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        // Empty pictures and those over 16 MiB are skipped without setting *dropped.
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0
            || static_cast<size_t>(stream->attached_pic.size) > LargestPicture)
            continue;
        const char *mime = MimeTypeOf(stream->codecpar->codec_id);
        int width = 0, height = 0;
        // An unlisted codec or bytes that fail to decode set *dropped; nothing here ever clears
        // it, so the caller's starting value stands when nothing is dropped.
        if (!mime || !DecodesAsPicture(stream, &width, &height)) {
            *dropped = true;
            continue;
        }
        // The picture's kind is read by name from the stream's "comment" entry, its description
        // from "title".
        const AVDictionaryEntry *kind = av_dict_get(stream->metadata, "comment", nullptr, 0);
        const AVDictionaryEntry *description = av_dict_get(stream->metadata, "title", nullptr, 0);
        SourcePicture picture;
        picture.CodecId = stream->codecpar->codec_id;
        picture.MimeType = mime;
        picture.Width = width;
        picture.Height = height;
        picture.Kind = PictureKind(kind ? kind->value : nullptr);
        picture.Description = description ? description->value : "";
        picture.Data.assign(stream->attached_pic.data, stream->attached_pic.data + stream->attached_pic.size);
        // The first usable picture is kept until a front cover comes, and the first front cover
        // stays: for back (4), front (3), front (3) the first front cover wins.
        if (!found || (found->Kind != 3 && picture.Kind == 3))
            found = std::move(picture);
    }
    return found;
}

void AppendTags(const AVDictionary *dictionary, SourceTags *tags)
{
    const AVDictionaryEntry *entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX walks every entry in order.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        std::string language;
        const std::string name = CommonName(entry->key, &language);
        // Encoding tags, empty values and names already gathered are skipped, so the first
        // spelling of a name wins, and the container's tags, gathered first, win over the
        // stream's.
        if (name.empty() || !*entry->value || !tags->Value(name).empty())
            continue;
        // Set only for the lyrics entry kept; with no language in its key this stores an empty
        // string, which Id3Language turns into "und".
        if (name == "lyrics")
            tags->LyricsLanguage = language;
        tags->Tags.emplace_back(name, entry->value);
    }
}

enum class TagPlace { None, Id3, Container, Stream };

// mp3 gets an ID3 tag built here; ogg and oga the sound stream's metadata; adts, amr and ac3 no
// tags; every other muxer the container's metadata.
TagPlace PlaceFor(const std::string &muxer)
{
    if (muxer == "mp3")
        return TagPlace::Id3;
    if (muxer == "ogg" || muxer == "oga")
        return TagPlace::Stream;
    if (muxer == "adts" || muxer == "amr" || muxer == "ac3")
        return TagPlace::None;
    return TagPlace::Container;
}

bool TakesCoverPacket(const std::string &muxer)
{
    // Only these muxers get an attached-picture cover stream and the track and disc number
    // handling.
    return muxer == "ipod" || muxer == "mp4" || muxer == "mov";
}

void PutBigEndian(std::vector<uint8_t> &out, uint32_t value)
{
    // Most significant byte first: 0x01020304 gives 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// ID3v2.4 sizes hold 7 bits a byte.
void PutSyncsafe(std::vector<uint8_t> &out, uint32_t value)
{
    // Four bytes of 7 bits, 28 bits in all: 300 gives 00 00 02 2C.
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0x7f));
}

void PutText(std::vector<uint8_t> &out, const std::string &text, bool terminated)
{
    out.insert(out.end(), text.begin(), text.end());
    if (terminated)
        out.push_back(0);
}

constexpr uint8_t Utf8Encoding = 3;
// The largest size four syncsafe bytes hold.
constexpr uint32_t LargestFrame = (1u << 28) - 1;

void PutFrame(std::vector<uint8_t> &tag, const char *id, const std::vector<uint8_t> &body)
{
    // A body too large for a syncsafe size is left out whole, with no error.
    if (body.size() > LargestFrame)
        return;
    // A 10-byte frame header: the 4-character id, the syncsafe size of the body alone, two zero
    // flag bytes.
    tag.insert(tag.end(), id, id + 4);
    PutSyncsafe(tag, static_cast<uint32_t>(body.size()));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), body.begin(), body.end());
}

// A language code as ID3 takes it: three letters, "und" when unknown.
std::string Id3Language(const std::string &language)
{
    // Any three letters, lowercased ("ENG" gives "eng"); "en", "" or "e1g" give "und".
    if (language.size() == 3
        && std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalpha(c); }))
        return Lower(language);
    return "und";
}

const char *Id3TextFrameFor(const std::string &name)
{
    // Keys are CommonName's names; any other name goes to COMM, USLT or TXXX in Id3v2Tag.
    static const std::map<std::string, const char *> frames = {
        {"title", "TIT2"},         {"artist", "TPE1"},        {"album", "TALB"},       {"album_artist", "TPE2"},
        {"composer", "TCOM"},      {"genre", "TCON"},         {"date", "TDRC"},        {"track", "TRCK"},
        {"disc", "TPOS"},          {"copyright", "TCOP"},     {"publisher", "TPUB"},   {"performer", "TPE3"},
        {"language", "TLAN"},      {"grouping", "TIT1"},      {"compilation", "TCMP"},
        {"album-sort", "TSOA"},    {"artist-sort", "TSOP"},   {"title-sort", "TSOT"},  {"creation_time", "TDEN"},
    };
    const auto frame = frames.find(name);
    return frame == frames.end() ? nullptr : frame->second;
}

// MP4's number atoms (trkn, disk) hold a 16-bit number, and the muxer
// writes none for 0, which a source may well give ("track 0", a hidden
// track or an intro). Such a number is written as this stand-in and set to
// 0 in the finished file.
constexpr unsigned StandInNumber = 0xFFFF;

// Each pair is a common tag name and the MP4 atom that holds it.
const char *const NumberTags[][2] = {{"track", "trkn"}, {"disc", "disk"}};

// Whether a number tag's value ("0", "0/12") starts with the number 0; *rest
// is what follows the number.
bool IsZeroNumber(const std::string &value, std::string *rest)
{
    // "0" gives rest "", "00/12" gives "/12"; "03", "10" and "" are not 0.
    size_t digits = 0;
    while (digits < value.size() && value[digits] == '0')
        ++digits;
    if (digits == 0 || (digits < value.size() && value[digits] != '/'))
        return false;
    *rest = value.substr(digits);
    return true;
}

// Reads `count` bytes, most significant first; 8 at most fits in the result.
uint64_t BigEndianAt(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Start is the atom's file offset, Size its whole length including the header, Header 8 or 16
// bytes.
struct Atom
{
    uint64_t Start = 0;
    uint64_t Size = 0;
    uint64_t Header = 8;
};

// The first atom of a type among those from `from` to `end`; false when
// there is none or the atoms are broken.
bool FindAtom(int fd, uint64_t from, uint64_t end, const char *type, Atom *found)
{
    // Each step needs room for an 8-byte header within the range.
    for (uint64_t at = from; at + 8 <= end;) {
        uint8_t head[16];
        if (::pread(fd, head, 8, static_cast<off_t>(at)) != 8)
            return false;
        Atom atom{at, BigEndianAt(head, 4), 8};
        // A size of 1 means a 64-bit size follows the type; 0 means the atom runs to the end of
        // the range.
        if (atom.Size == 1) {
            if (::pread(fd, head + 8, 8, static_cast<off_t>(at + 8)) != 8)
                return false;
            atom.Size = BigEndianAt(head + 8, 8);
            atom.Header = 16;
        } else if (atom.Size == 0) {
            atom.Size = end - at;
        }
        // A size below its own header or past the range marks the atoms broken; since every size
        // is at least 8, the loop always moves on.
        if (atom.Size < atom.Header || atom.Size > end - at)
            return false;
        if (std::memcmp(head + 4, type, 4) == 0) {
            *found = atom;
            return true;
        }
        at += atom.Size;
    }
    return false;
}

} // namespace

// Linear and first match; a missing tag and an empty value look alike, but AppendTags never stores
// an empty value.
std::string SourceTags::Value(const std::string &name) const
{
    for (const auto &tag : Tags)
        if (tag.first == name)
            return tag.second;
    return {};
}

SourceTags GatherSourceTags(const AVFormatContext *input, int soundStream)
{
    SourceTags tags;
    // The container's tags come first so they win over the sound stream's.
    AppendTags(input->metadata, &tags);
    // A negative or out-of-range stream index skips the stream's tags.
    if (soundStream >= 0 && static_cast<unsigned>(soundStream) < input->nb_streams)
        AppendTags(input->streams[soundStream]->metadata, &tags);
    tags.Picture = PictureOf(input, &tags.CoverDropped);
    return tags;
}

std::vector<uint8_t> Id3v2Tag(const SourceTags &tags)
{
    std::vector<uint8_t> frames;
    for (const auto &[name, value] : tags.Tags) {
        // Each frame body starts with the encoding byte, 3 for UTF-8.
        std::vector<uint8_t> body{Utf8Encoding};
        if (const char *frame = Id3TextFrameFor(name)) {
            PutText(body, value, false);
            PutFrame(frames, frame, body);
        } else if (name == "comment" || name == "lyrics") {
            // COMM and USLT: encoding, a 3-letter language ("und" for comments), an empty
            // terminated description, then the text.
            PutText(body, Id3Language(name == "lyrics" ? tags.LyricsLanguage : std::string()), false);
            PutText(body, std::string(), true);
            PutText(body, value, false);
            PutFrame(frames, name == "comment" ? "COMM" : "USLT", body);
        } else {
            // TXXX: the tag's name as a terminated description, then its value.
            PutText(body, name, true);
            PutText(body, value, false);
            PutFrame(frames, "TXXX", body);
        }
    }
    if (tags.Picture) {
        // APIC: encoding, terminated MIME type, the picture type byte, terminated description,
        // then the image bytes.
        std::vector<uint8_t> body{Utf8Encoding};
        PutText(body, tags.Picture->MimeType, true);
        body.push_back(static_cast<uint8_t>(tags.Picture->Kind));
        PutText(body, tags.Picture->Description, true);
        body.insert(body.end(), tags.Picture->Data.begin(), tags.Picture->Data.end());
        PutFrame(frames, "APIC", body);
    }
    // With no frames there is no tag at all; frames too large for the header's size give none
    // either.
    if (frames.empty() || frames.size() > LargestFrame)
        return {};
    // "ID3", version 4.0, no flags, then the syncsafe size of the frames, which leaves out this
    // 10-byte header.
    std::vector<uint8_t> tag{'I', 'D', '3', 4, 0, 0};
    PutSyncsafe(tag, static_cast<uint32_t>(frames.size()));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

std::string PictureBlockText(const SourcePicture &picture)
{
    std::vector<uint8_t> block;
    // The FLAC picture block: each number a 32-bit big-endian field, each string preceded by its
    // length; a negative width or height is written as 0.
    PutBigEndian(block, static_cast<uint32_t>(picture.Kind));
    PutBigEndian(block, static_cast<uint32_t>(picture.MimeType.size()));
    PutText(block, picture.MimeType, false);
    PutBigEndian(block, static_cast<uint32_t>(picture.Description.size()));
    PutText(block, picture.Description, false);
    PutBigEndian(block, static_cast<uint32_t>(std::max(picture.Width, 0)));
    PutBigEndian(block, static_cast<uint32_t>(std::max(picture.Height, 0)));
    // Colour depth and palette size: unknown, which the format allows as 0.
    PutBigEndian(block, 0);
    PutBigEndian(block, 0);
    PutBigEndian(block, static_cast<uint32_t>(picture.Data.size()));
    block.insert(block.end(), picture.Data.begin(), picture.Data.end());
    // AV_BASE64_SIZE counts the terminating null; the resize below trims the string to the encoded
    // text.
    std::string text(AV_BASE64_SIZE(block.size()), '\0');
    // On failure the block is empty and the caller adds no picture.
    if (!av_base64_encode(text.data(), static_cast<int>(text.size()), block.data(), static_cast<int>(block.size())))
        return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

void PlaceSourceTags(const SourceTags &tags, AVFormatContext *output, AVStream *sound, const std::string &muxer)
{
    const TagPlace place = PlaceFor(muxer);
    // mp3 tags go into the ID3 tag WriteHeaderWithTags writes; adts, amr and ac3 get none.
    if (place == TagPlace::None || place == TagPlace::Id3)
        return;
    AVDictionary **target = place == TagPlace::Stream ? &sound->metadata : &output->metadata;
    for (const auto &[name, value] : tags.Tags)
        av_dict_set(target, name.c_str(), value.c_str(), 0);
    if (TakesCoverPacket(muxer)) {
        // A track or disc starting with 0 is written as 65535 with its rest, "0/12" becoming
        // "65535/12".
        for (const auto &number : NumberTags) {
            std::string rest;
            if (IsZeroNumber(tags.Value(number[0]), &rest))
                av_dict_set(target, number[0], (std::to_string(StandInNumber) + rest).c_str(), 0);
        }
    }
    if (!tags.Picture)
        return;
    // Ogg carries the cover as a METADATA_BLOCK_PICTURE comment.
    if (place == TagPlace::Stream) {
        const std::string block = PictureBlockText(*tags.Picture);
        if (!block.empty())
            av_dict_set(target, "METADATA_BLOCK_PICTURE", block.c_str(), 0);
    } else if (TakesCoverPacket(muxer)) {
        const auto codec = static_cast<AVCodecID>(tags.Picture->CodecId);
        // The picture types an MP4 cover can be.
        if (codec != AV_CODEC_ID_MJPEG && codec != AV_CODEC_ID_PNG && codec != AV_CODEC_ID_BMP)
            return;
        // This stream has to exist before avformat_write_header, so PlaceSourceTags must run
        // before WriteHeaderWithTags, which gives it its packet.
        AVStream *cover = avformat_new_stream(output, nullptr);
        if (!cover)
            return;
        cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
        cover->time_base = AVRational{1, 90000};
        cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        cover->codecpar->codec_id = codec;
        cover->codecpar->width = tags.Picture->Width;
        cover->codecpar->height = tags.Picture->Height;
    }
}

int WriteHeaderWithTags(const SourceTags &tags, AVFormatContext *output, const std::string &muxer)
{
    AVDictionary *options = nullptr;
    // The ID3 bytes go to the output before the muxer writes anything, so the tag opens the file;
    // "id3v2_version" 0 keeps the mp3 muxer from writing a tag of its own.
    if (PlaceFor(muxer) == TagPlace::Id3) {
        const std::vector<uint8_t> tag = Id3v2Tag(tags);
        if (!tag.empty())
            avio_write(output->pb, tag.data(), static_cast<int>(tag.size()));
        // The muxer's own tag would hold only the names it knows, and
        // comments and lyrics as plain text frames.
        av_dict_set(&options, "id3v2_version", "0", 0);
    }
    // Returns the muxer's error, else 0 once every cover packet is written.
    int result = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (result < 0 || !tags.Picture)
        return result;
    // Every attached-picture stream gets the picture's bytes as one key packet at time 0.
    for (unsigned i = 0; i < output->nb_streams; ++i) {
        if (!(output->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        PacketPtr packet(av_packet_alloc());
        if (!packet)
            return AVERROR(ENOMEM);
        result = av_new_packet(packet.get(), static_cast<int>(tags.Picture->Data.size()));
        if (result < 0)
            return result;
        std::memcpy(packet->data, tags.Picture->Data.data(), tags.Picture->Data.size());
        packet->stream_index = static_cast<int>(i);
        packet->pts = packet->dts = 0;
        packet->flags |= AV_PKT_FLAG_KEY;
        result = av_write_frame(output, packet.get());
        if (result < 0)
            return result;
    }
    return 0;
}

int RestoreZeroNumbers(const SourceTags &tags, const std::string &path, const std::string &muxer)
{
    // Only MP4-like files carry the 0xFFFF numbers.
    if (!TakesCoverPacket(muxer))
        return 0;
    std::string rest;
    bool any = false;
    // `rest` is unused here; the loop below sets it again.
    for (const auto &number : NumberTags)
        any = any || IsZeroNumber(tags.Value(number[0]), &rest);
    if (!any)
        return 0;
    // Opens the finished file read-write to patch it in place.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return AVERROR(errno);
    struct stat info {};
    // If fstat fails, `found` is false, nothing is patched, and the descriptor is still closed.
    int result = ::fstat(fd, &info) == 0 ? 0 : AVERROR(errno);
    // moov > udta > meta (a full atom: 4 bytes of version and flags) > ilst.
    Atom moov, udta, meta, ilst;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // The path is moov, udta, meta, ilst; meta's children begin after its 4 bytes of version and
    // flags.
    const bool found = result == 0 && FindAtom(fd, 0, size, "moov", &moov)
        && FindAtom(fd, moov.Start + moov.Header, moov.Start + moov.Size, "udta", &udta)
        && FindAtom(fd, udta.Start + udta.Header, udta.Start + udta.Size, "meta", &meta)
        && FindAtom(fd, meta.Start + meta.Header + 4, meta.Start + meta.Size, "ilst", &ilst);
    for (const auto &number : NumberTags) {
        Atom item, data;
        // Each number is patched only when it is 0 in the tags and its item and data atoms are
        // found.
        if (!found || !IsZeroNumber(tags.Value(number[0]), &rest)
            || !FindAtom(fd, ilst.Start + ilst.Header, ilst.Start + ilst.Size, number[1], &item)
            || !FindAtom(fd, item.Start + item.Header, item.Start + item.Size, "data", &data))
            continue;
        // After the data atom's type and locale: two bytes of padding, the
        // number, the count.
        const uint64_t at = data.Start + data.Header + 8 + 2;
        uint8_t bytes[2];
        // With an 8-byte data header the number sits 18 bytes into the data atom; only 0xFFFF
        // there is zeroed, so an atom too short or holding another number is left alone.
        if (at + 2 > data.Start + data.Size || ::pread(fd, bytes, 2, static_cast<off_t>(at)) != 2
            || BigEndianAt(bytes, 2) != StandInNumber)
            continue;
        const uint8_t zero[2] = {0, 0};
        // A failed write is noted, and the other number is still tried.
        if (::pwrite(fd, zero, 2, static_cast<off_t>(at)) != 2)
            result = AVERROR(errno);
    }
    // A close error is reported only when nothing failed before it.
    if (::close(fd) != 0 && result == 0)
        result = AVERROR(errno);
    return result;
}
