#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVStream;

// A picture attached to the source, its cover as a rule.
struct SourcePicture
{
    // An AVCodecID: MJPEG, PNG, BMP ...
    int CodecId = 0;
    std::string MimeType;
    int Width = 0;
    int Height = 0;
    // The kind of picture, numbered as ID3 and FLAC number them (3, the
    // front cover, when the source does not say).
    int Kind = 3;
    std::string Description;
    std::vector<uint8_t> Data;
};

// What the source says about its content, under the libraries' common
// names ("title", "track", "album_artist", "lyrics" ...), in its order.
struct SourceTags
{
    std::vector<std::pair<std::string, std::string>> Tags;
    // The language the lyrics are marked with ("eng"), when one is.
    std::string LyricsLanguage;
    std::optional<SourcePicture> Picture;
    // The source has an attached "cover" that is no picture; it is left
    // out, and the sound converts.
    bool CoverDropped = false;

    // The value of a tag; empty when the source has none.
    std::string Value(const std::string &name) const;
};

// The file's own tags, filled up with those of the sound track taken where
// the file has none of that name, and its cover. Tags that describe the
// source's encoding rather than its content (encoder, gapless and
// loudness data) stay behind: they would be wrong for the new file.
SourceTags GatherSourceTags(const AVFormatContext *input, int soundStream);

// Places the tags and the cover in an output before its header is written,
// where its muxer holds them: MP4 atoms and the cover as `covr`, Vorbis
// comments with the cover as METADATA_BLOCK_PICTURE, WAV INFO. An MP3 gets
// its ID3v2 tag from WriteHeaderWithTags; ADTS, AMR and AC3 hold none.
void PlaceSourceTags(const SourceTags &tags, AVFormatContext *output, AVStream *sound, const std::string &muxer);

// Writes the output's header (an MP3's ID3v2 tag first) and then the cover
// where the muxer takes it as a packet. A negative library error on failure.
int WriteHeaderWithTags(const SourceTags &tags, AVFormatContext *output, const std::string &muxer);

// Completes what the muxer could not write, in the finished file at path
// (closed): an MP4's track or disc number 0. A negative library error on
// failure.
int RestoreZeroNumbers(const SourceTags &tags, const std::string &path, const std::string &muxer);

// An ID3v2.4 tag of the tags and the picture, each under its own frame
// (TRCK, TPE2, TCOM, TPOS, COMM, USLT, APIC ...; TXXX for the others).
std::vector<uint8_t> Id3v2Tag(const SourceTags &tags);

// A FLAC picture block, base64-encoded, as Vorbis comments carry a picture.
std::string PictureBlockText(const SourcePicture &picture);
