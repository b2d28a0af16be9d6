#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Cores.h"

// What one command line of the encoder asks for.
struct EncoderOptions
{
    bool overwrite = false;          // -y
    std::string input;               // -i PATH
    std::string codec;               // -acodec NAME
    // "-acodec copy": the source's own sound where the output type holds
    // it, else encoded with the type's codec and the other options.
    bool copySound = false;
    std::string format;              // -f NAME
    std::optional<int> bitrateKbps;  // -ab N
    std::optional<int> volumePercent; // -vol N
    std::optional<int> channels;     // -ac N
    std::optional<int> sampleRate;   // -ar N
    std::optional<double> startSeconds; // -ss HH:MM:SS
    std::optional<double> lengthSeconds; // -t N or N.NNN
    // The sound track to convert, from 1 among the file's sound tracks;
    // without it the file's main track.
    std::optional<int> soundTrack;   // -track N
    // Encoder instances that work at once on a long output; without it the
    // number of cores the process may use.
    std::optional<int> threads;      // -threads N (1..64)
    // The length of the chunks a long output is cut into for the instances,
    // in seconds; the output depends on it, never on the thread count.
    std::optional<double> chunkSeconds; // -chunk N or N.NNN
    std::string output;              // the last argument
};

// Reads the arguments after the program name. On a bad command line it
// returns nothing and sets a one-line message.
std::optional<EncoderOptions> ParseEncoderArguments(const std::vector<std::string> &arguments, std::string *error);

constexpr int MostThreads = MostEncoderThreads;
// Long enough that the joins cost little, short enough that the chunks in
// work on two cores stay within 64 MB of memory in all.
constexpr double DefaultChunkSeconds = 12.0;

// The threads a conversion uses without "-threads": the cores the process
// may run on, at most MostThreads.
int DefaultThreadCount();

// Reads a start time "HH:MM:SS" (hours may have more digits, seconds may
// have a fraction); nothing for any other text.
std::optional<double> ParseTimeText(const std::string &text);

// Reads a length in seconds, whole or with up to nine decimals ("90",
// "1.54"); nothing for any other text.
std::optional<double> ParseSecondsText(const std::string &text);
