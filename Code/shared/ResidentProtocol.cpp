/*
 * Encodes and decodes the messages exchanged with an encoder. A request is a NUL-terminated
 * argument count followed by that many NUL-terminated arguments; a grant of threads is the single
 * field "+N"; a status is a decimal number on its own line. The reader works on a buffer that may
 * still be growing: it answers NeedMore until a whole message is present, and only on Read does it
 * report through *used how many bytes the message took. Any unfinished field longer than
 * LongestField is called malformed, so a stream that never sends a NUL cannot make the buffer grow
 * without bound.
 */
#include "ResidentProtocol.h"

#include <cerrno>
#include <cstdlib>

#include "Cores.h"

namespace {

// Far more than any command line of the program; a longer field means the
// requests are not ours.
constexpr std::size_t LongestField = 64 * 1024;
// Caps the count, so a bad count field cannot make the resize allocate an enormous vector.
constexpr long MostArguments = 1024;

// The field that starts at *at, without its NUL; false while its NUL has
// not come yet.
bool NextField(std::string_view bytes, std::size_t *at, std::string *field)
{
    // Searches from *at, and *at moves only past a field whose NUL has been found, so on NeedMore
    // the position still marks the start of the unfinished field.
    const std::size_t end = bytes.find('\0', *at);
    if (end == std::string_view::npos)
        return false;
    field->assign(bytes.substr(*at, end - *at));
    *at = end + 1;
    return true;
}

TMessageRead Unfinished(std::string_view bytes, std::size_t fieldStart, std::string *problem)
{
    // Measures from the start of the unfinished field to the end of the buffer: 70000 bytes
    // without a NUL exceed 65536 and are Malformed, while fewer bytes wait for more.
    if (bytes.size() - fieldStart <= LongestField)
        return TMessageRead::NeedMore;
    *problem = "a field of a request is longer than " + std::to_string(LongestField) + " bytes";
    return TMessageRead::Malformed;
}

} // namespace

std::string WriteEncoderMessage(const EncoderMessage &message)
{
    // A grant takes precedence: when MoreThreads is above 0 the message is written as "+N" alone,
    // for example "+4\0", and any arguments are dropped.
    if (message.MoreThreads > 0)
        return "+" + std::to_string(message.MoreThreads) + '\0';
    // For example, the arguments {"-i", "a.wav"} become "2\0-i\0a.wav\0", and an empty list
    // becomes "0\0".
    std::string bytes = std::to_string(message.Arguments.size()) + '\0';
    for (const std::string &argument : message.Arguments)
        bytes += argument + '\0';
    return bytes;
}

TMessageRead ReadEncoderMessage(std::string_view bytes, EncoderMessage *message, std::size_t *used,
                                std::string *problem)
{
    std::size_t at = 0;
    std::string field;
    if (!NextField(bytes, &at, &field))
        return Unfinished(bytes, at, problem);
    *message = EncoderMessage();
    // A first field starting with '+' is a grant; any other first field must be a count. *used is
    // set only on Read, so after NeedMore the caller's next call parses again from byte 0 of the
    // longer buffer.
    if (!field.empty() && field[0] == '+') {
        const std::optional<int> more = ParseThreadCount(field.substr(1));
        if (!more) {
            *problem = "a grant of threads is not '+' and a number from 1 to " + std::to_string(MostEncoderThreads);
            return TMessageRead::Malformed;
        }
        message->MoreThreads = *more;
        *used = at;
        return TMessageRead::Read;
    }
    char *end = nullptr;
    errno = 0;
    const long count = std::strtol(field.c_str(), &end, 10);
    // The end pointer must reach the end of the field, and errno catches overflow; a count of 0 is
    // valid and makes a request with no arguments.
    if (field.empty() || *end != '\0' || errno != 0 || count < 0 || count > MostArguments) {
        *problem = "a request's argument count is not a number from 0 to " + std::to_string(MostArguments);
        return TMessageRead::Malformed;
    }
    message->Arguments.resize(static_cast<std::size_t>(count));
    for (std::string &argument : message->Arguments)
        if (!NextField(bytes, &at, &argument))
            return Unfinished(bytes, at, problem);
    *used = at;
    return TMessageRead::Read;
}

std::string WriteStatusLine(int status)
{
    return std::to_string(status) + "\n";
}

int ReadStatusLine(std::string_view line)
{
    const std::string text(line);
    char *end = nullptr;
    errno = 0;
    const long status = std::strtol(text.c_str(), &end, 10);
    // The end pointer must have moved for the text to count as a number, and the range check keeps
    // the long within a 32-bit int before the cast.
    const bool number = end != text.c_str() && errno == 0 && status >= -(1L << 31) && status <= (1L << 31) - 1;
    // Trailing spaces, tabs and line ends are skipped, so "0\n" and "0\r\n" both read as 0. Empty
    // text, or any other trailing text such as "12abc", returns 1.
    while (*end == '\n' || *end == ' ' || *end == '\r' || *end == '\t')
        ++end;
    if (!number || *end != '\0')
        return 1;
    return static_cast<int>(status);
}
