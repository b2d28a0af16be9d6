/*
 * Writes and reads the encoder's progress line. The reader only splits the line at '=' and takes
 * the third piece, so it depends on the order of the writer's fields.
 */
#include "ProgressLine.h"

#include <cstdio>
#include <vector>

std::string FormatProgressLine(int64_t bytes, double seconds, const std::string &note)
{
    // Size rounds up to whole units of 1024 bytes: 1 byte shows as 1kB, 0 bytes as 0kB. Bitrate is
    // 0 while no time has passed, which avoids a division by zero.
    const double kbits = seconds > 0 ? bytes * 8.0 / 1000.0 / seconds : 0.0;
    char line[128];
    std::snprintf(line, sizeof line, "size=%8lldkB time=%.2f bitrate=%6.1fkbits/s",
                  static_cast<long long>((bytes + 1023) / 1024), seconds, kbits);
    return line + note;
}

std::optional<std::string> ProgressTimeField(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t found = line.find('='); found != std::string_view::npos; found = line.find('=', start)) {
        pieces.push_back(line.substr(start, found - start));
        start = found + 1;
    }
    if (start < line.size())
        pieces.push_back(line.substr(start));
    if (pieces.size() < 4)
        return std::nullopt;
    // For "size=  12kB time=1.50 bitrate= 96.0kbits/s" the pieces are "size", "  12kB time", "1.50
    // bitrate" and " 96.0kbits/s"; the third is returned whole, including its label.
    return std::string(pieces[2]);
}
