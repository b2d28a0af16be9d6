#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "EncoderOptions.h"

// Converts with "Original Sound" (options.copySound): a source whose chosen
// sound track is in the output type's own codec has its packets copied
// into the output container without decoding, with the tags, the cover and
// the main-track rule of an encoded file and the same early-end rule. A
// source that cannot be copied (another codec, a gap or a late start that
// only silence can fill, a sound the container cannot state, a segment the
// type cannot cut exactly) is encoded as Transcode does, with the settings
// the options give. Which of the two happened, and why, goes on `progress`
// as the file's last line (SoundCopyNote.h). Otherwise as Transcode.
bool CopyOrTranscode(const EncoderOptions &options, std::FILE *progress, std::string *error, bool *nameTaken = nullptr,
                     const std::atomic<bool> *abandon = nullptr, const std::atomic<int> *moreThreads = nullptr);
