#pragma once

#include <cstdint>
#include <string>

#include "AvHandles.h"
#include "OutputTypes.h"

// What decides whether and how a source's own sound is copied into an
// output, apart from the copying itself.

// Stamps this close to where they should be are where they should be:
// containers that count in milliseconds round every packet's stamp.
constexpr int64_t StampSlackMicroseconds = 2000;
// Of a gap, this much more than the stamps' slack is sound that is missing.
constexpr double GapShareOfFrame = 0.5;
// An MP3 frame decodes right only with the frames whose bytes its bit
// reservoir reaches back into: this many bytes at most.
constexpr int LongestBitReservoir = 511;
// The LAME header states the delay in 12 bits, the decoder's own delay
// comes on top of it.
constexpr int64_t Mp3DecoderDelay = 528 + 1;
constexpr int64_t LongestMp3Delay = 4095;

// A source that cannot be copied: it is encoded instead, and the user told
// why in a few words.
struct CannotCopy
{
    std::string Why;
};

// How a copy is cut to the segment.
enum class Cut {
    // Every packet: the segment is the whole file.
    Whole,
    // The whole frames inside the segment: the type states no start or length.
    Frames,
    // Exact to the sample: plain samples are cut anywhere.
    Samples,
    // Exact: an edit list states the start and the length (M4A).
    EditList,
    // Exact: the LAME header states the delay and padding (MP3).
    Gapless,
    // Exact: granule positions state the length (OGG); the start must be the
    // sound's own.
    Granule,
};

// The sound's codec as the user knows it: "AAC", "Opus", "16-bit PCM" ...
std::string SoundName(const AVCodecParameters *sound);
// AAC-LC by its stated profile, else by the object type that the setup
// it carries begins with.
bool IsAacLowComplexity(const AVCodecParameters *sound);
// The type's own codec, the one its files hold; none for a type whose
// encoder is missing.
AVCodecID CodecOfType(const RecOutputType &type);
// The type as the user names it: "MP3", "M4A" ...
std::string TypeName(const RecOutputType &type);
