#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How a long output encoded in chunks compares with the same command encoded
// in one piece, both held against the sound that entered the encoders: the
// error in short windows at every place inside a chunk, the decoded length,
// and where the sound sits against the source stretch by stretch. Shared by
// the tests and the benchmarks, and built optimised: it reads minutes of
// sound.

// Every channel of a file's first sound stream, decoded to float.
struct DecodedSound
{
    bool Opened = false;
    int Rate = 0;
    int Channels = 0;
    std::vector<float> Samples;  // interleaved

    size_t Frames() const { return Channels > 0 ? Samples.size() / size_t(Channels) : 0; }
};

DecodedSound DecodeSound(const std::string &path);

// The error at one 1-s place inside a chunk (0 is each chunk's first
// second), over every chunk but the first: the chunked encode's median and
// 99.9th-percentile window error against the one-piece encode's.
struct PlaceErrors
{
    int Second = 0;
    size_t Windows = 0;
    double Median = 0;
    double PieceMedian = 0;
    double High = 0;
    double PieceHigh = 0;

    double MedianRatio() const { return PieceMedian > 0 ? Median / PieceMedian : 0; }
    double HighRatio() const { return PieceHigh > 0 ? High / PieceHigh : 0; }
};

struct ChunkComparison
{
    bool Valid = false;
    std::string Problem;
    size_t PieceFrames = 0;
    size_t ChunkedFrames = 0;
    std::vector<PlaceErrors> Places;
    // Where the decoded sound sits against the source (decoded sample =
    // source sample + lag), per 2-s stretch.
    std::vector<long> PieceLags;
    std::vector<long> ChunkedLags;

    double WorstMedianRatio() const;
    double WorstHighRatio() const;
    // The stretches whose lag differs from one piece's by more than
    // `tolerance` samples, and the first of them (-1 for none).
    size_t Misaligned(long tolerance, long *first = nullptr) const;
};

// `chunkSamples` is the chunk length on the grid the encoder uses (whole
// codec frames).
ChunkComparison CompareChunked(const DecodedSound &source, const DecodedSound &piece, const DecodedSound &chunked,
                               size_t chunkSamples);

constexpr size_t CompareWindow = 256;

// The chunk length on the encoder's grid: whole frames of the codec,
// `frameSize` samples each, nearest to the seconds asked.
size_t ChunkSamplesFor(double seconds, int rate, int frameSize);
// The frame size of the program's encoder for an output type ("aac", "ogg").
int FrameSizeOf(const std::string &type);
