/*
 * Counts the cores the process may use from its affinity mask, falling back to
 * hardware_concurrency, which can report 0; that is why the result is floored at 1. Also parses a
 * thread count from text made of digits only.
 */
#include "Cores.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

int UsableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0
        ? CPU_COUNT(&cores)
        : static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, count);
}

std::optional<int> ParseThreadCount(const std::string &text)
{
    // Text longer than nine digits could overflow atoi's int, so it is refused before parsing;
    // leading zeros pass, so "008" gives 8.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    const int count = std::atoi(text.c_str());
    if (count < 1 || count > MostEncoderThreads)
        return std::nullopt;
    return count;
}
