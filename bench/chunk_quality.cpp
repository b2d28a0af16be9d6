// Compares a chunked encode with the same command encoded in one piece,
// both against the sound that entered the encoders (the command's WAV
// output): prints the worst place inside a chunk for the median and the
// 99.9th-percentile window error, as ratios to one piece, the difference in
// decoded length and the 2-s stretches where the sound sits elsewhere.
//
//   chunk_quality TYPE CHUNK-SECONDS SOURCE.wav ONE-PIECE.TYPE CHUNKED.TYPE [-v]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SoundCompare.h"

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s TYPE CHUNK-SECONDS SOURCE.wav ONE-PIECE CHUNKED [-v]\n", argv[0]);
        return 2;
    }
    const std::string type = argv[1];
    const double chunk = std::atof(argv[2]);
    const DecodedSound source = DecodeSound(argv[3]);
    const DecodedSound piece = DecodeSound(argv[4]);
    const DecodedSound chunked = DecodeSound(argv[5]);
    const ChunkComparison result
        = CompareChunked(source, piece, chunked, ChunkSamplesFor(chunk, source.Rate, FrameSizeOf(type)));
    if (!result.Valid) {
        std::fprintf(stderr, "%s\n", result.Problem.c_str());
        return 1;
    }
    long first = -1;
    const size_t moved = result.Misaligned(2, &first);
    std::printf("median %.2f x  99.9th %.2f x  length %+ld  moved %zu of %zu stretches", result.WorstMedianRatio(),
                result.WorstHighRatio(), long(result.ChunkedFrames) - long(result.PieceFrames), moved,
                result.PieceLags.size());
    if (moved > 0)
        std::printf(" (first at %ld s: %+ld samples)", 2 * first,
                    size_t(first) < result.ChunkedLags.size() && size_t(first) < result.PieceLags.size()
                        ? result.ChunkedLags[size_t(first)] - result.PieceLags[size_t(first)]
                        : 0L);
    std::printf("\n");
    if (argc > 6 && std::strcmp(argv[6], "-v") == 0) {
        for (const PlaceErrors &place : result.Places)
            std::printf("  second %2d: median %.2f x (%.4g / %.4g)  99.9th %.2f x (%.4g / %.4g)  %zu windows\n",
                        place.Second, place.MedianRatio(), place.Median, place.PieceMedian, place.HighRatio(),
                        place.High, place.PieceHigh, place.Windows);
    }
    return 0;
}
