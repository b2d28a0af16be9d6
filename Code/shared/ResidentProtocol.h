#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the program talks to an encoder that stays ("evc.exe --serve"): the
// messages it sends on the encoder's standard input, and the status line
// the encoder gives back for each file on a descriptor of its own. Both
// sides write and read them here only.

// The encoder's descriptor for the status lines.
inline constexpr int ResidentStatusFd = 3;

// One message to a resident encoder: a file to convert, or more threads
// for the file of the request before it while that one still converts.
struct EncoderMessage
{
    std::vector<std::string> Arguments;
    // More than 0 for a grant of threads; a grant has no arguments.
    int MoreThreads = 0;
};

// A request is the number of its arguments in decimal, then the arguments;
// each of these fields ends with a NUL byte, which no argument can hold. A
// grant is the one field "+N": N more threads (1 to MostEncoderThreads).
std::string WriteEncoderMessage(const EncoderMessage &message);

enum class TMessageRead { Read, NeedMore, Malformed };
// Reads the message at the front of the bytes: Read with the message and
// the bytes it took (*used); NeedMore while it is not whole yet; Malformed
// with the reason (a count that is not a number in range, a grant out of
// range, a field far longer than any command line of the program's) for
// bytes that are not ours.
TMessageRead ReadEncoderMessage(std::string_view bytes, EncoderMessage *message, std::size_t *used,
                                std::string *problem);

// The status line of a file: the encoder's exit status for it.
std::string WriteStatusLine(int status);
// The exit status a whole status line (ending with '\n') gives; 1, a
// failure, for a line that holds no number.
int ReadStatusLine(std::string_view line);
