#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AvHandles.h"

// The early-end rule, one for every way of converting: a source that ends
// well before its stated length (cut short, or shrinking while it converts)
// fails "ended early" and leaves nothing, rather than a short file that
// looks converted.

// Where the audio of the source ends, in microseconds from its start, as
// its header states it: the audio stream's own stated length (`stated`, each
// stream's as the header gave it before the probe), or the container's when
// the file holds sound only. Unknown (0) when the container's length is only
// a guess from its bit rate (a VBR MP3 without an index), and in a container
// that states no length for its sound stream beside a video, where the sound
// may end well before the picture, or beside other sound tracks, the longest
// of which gives the container's length.
// A Matroska track's length tag counts whole milliseconds up to where its last
// block starts, short of a Vorbis stream's last samples: enough to tell an
// early end, never a place to cut the sound.
enum class StatedBy { HeaderOrTags, HeaderOnly };
int64_t StatedSoundEnd(const AVFormatContext *input, int soundStream, const std::vector<int64_t> &stated,
                       StatedBy statedBy = StatedBy::HeaderOrTags);

// Where the header states no length for the sound beside other streams,
// only where the last packet of any stream ends tells a whole file from a
// cut-short one: then the other streams' packets must be read too.
bool MustWatchFileEnd(const AVFormatContext *input, int64_t statedSoundEnd);
// Where a packet of any stream ends, in microseconds from the file's start;
// 0 for one without a stamp.
int64_t PacketEndOf(const AVFormatContext *input, const AVPacket *packet);

// A second, and 2 % of the length, are allowed for streams that end a
// little apart.
bool EndsShortOf(int64_t reached, int64_t end, int64_t segmentStart);

// What the rule reads of one conversion. Times in microseconds from the
// file's start.
struct EarlyEndFacts
{
    const AVFormatContext *Input = nullptr;
    int SoundStream = -1;
    std::vector<int64_t> StatedDurations;
    std::string Path;
    int64_t SizeAtOpen = -1;
    bool WatchFileEnd = false;
    int64_t FileEnd = 0;
    int64_t SegmentStart = 0;
    int64_t SegmentEnd = INT64_MAX;
    // Where the sound that was read ends.
    int64_t Reached = 0;
};

// Throws a ConversionFailure "ended early: ..." for a source that ended
// before the segment's end, or before its own stated end.
void CheckEndedEarly(const EarlyEndFacts &facts);
