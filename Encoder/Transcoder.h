#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "EncoderOptions.h"

// Converts the main sound track of the input (or the track the options ask
// for), with the tags and cover the output type holds, into the output file
// that the options describe, writing progress reports to the given stream. Returns
// true when the output file is complete; otherwise sets a one-line message
// and leaves no output file behind, except that nameTaken is set when the
// finished file could not be published because another file took its name
// meanwhile (the file is then kept under its hidden partial name). Once
// `abandon` is set, the conversion fails at its next packet and leaves
// nothing behind: nobody is left to take the file. Threads granted while
// it converts (`moreThreads`, read as it goes) join those the options give.
bool Transcode(const EncoderOptions &options, std::FILE *progress, std::string *error, bool *nameTaken = nullptr,
               const std::atomic<bool> *abandon = nullptr, const std::atomic<int> *moreThreads = nullptr);
