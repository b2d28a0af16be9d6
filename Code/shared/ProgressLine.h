#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The encoder's progress line, written by the encoder and read by the
// progress window and sonabrix-batch, both only through this pair:
// "size=    1234kB time=12.34 bitrate= 128.0kbits/s", then a note, if any.

// The line (without its line end) for the bytes written so far and the
// seconds of sound they hold.
std::string FormatProgressLine(int64_t bytes, double seconds, const std::string &note = std::string());

// The time field of a line: cut at every "=" (an empty piece at the end
// does not count), a progress line has at least four pieces, and the third
// ("12.34 bitrate") begins with the elapsed output time. Nothing for a line
// with fewer pieces.
std::optional<std::string> ProgressTimeField(std::string_view line);
