#pragma once

#include <optional>
#include <string>

// The most threads one encoder takes: what a command line may ask for,
// what a grant may raise it to, what a batch ever gives one file.
inline constexpr int MostEncoderThreads = 64;

// The cores this process may run on, as nproc counts them (its affinity);
// where that cannot be read, the cores the machine has. At least 1.
int UsableCores();

// A number of threads from 1 to MostEncoderThreads, in decimal digits;
// nothing for any other text.
std::optional<int> ParseThreadCount(const std::string &text);
