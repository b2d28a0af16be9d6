#include "ThreadShare.h"

#include <sched.h>

#include <algorithm>

namespace {

// The most threads the encoder takes.
constexpr int MostEncoderThreads = 64;

} // namespace

int UsableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&cores));
}

int ThreadsForNextFile(int cores, int threadsInUse, int freeSlots, int filesLeft)
{
    const int sharers = std::max(1, std::min(freeSlots, filesLeft));
    return std::clamp((cores - threadsInUse) / sharers, 1, MostEncoderThreads);
}

int SpareThreadsFor(int cores, int threadsInUse, int takersLeft)
{
    const int free = cores - threadsInUse;
    if (free <= 0 || takersLeft <= 0)
        return 0;
    return (free + takersLeft - 1) / takersLeft;
}
