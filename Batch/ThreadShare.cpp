/*
 * Splits the free cores among files: a starting file gets a rounded-down share of at least one
 * thread, and running files get a rounded-up share.
 */
#include "ThreadShare.h"

#include <algorithm>

#include "Cores.h"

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
