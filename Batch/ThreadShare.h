#pragma once

// How the cores are shared between the files a batch converts side by side:
// the encoder threads of the files running at once never outnumber the cores.

#include "Cores.h"

// The encoder threads a file gets as it starts: the cores that the files
// already converting leave free, shared among the job slots that may still
// fill (as many as there are files left to start, this one included), and
// at least one. With many files each job gets its share; when fewer files
// are left than slots, a long file takes the cores that stand free.
int ThreadsForNextFile(int cores, int threadsInUse, int freeSlots, int filesLeft);

// Once no file is left to start, the cores that the files still converting
// leave free go to them: the share of one of `takersLeft` of them, rounded
// up so that none stays free.
int SpareThreadsFor(int cores, int threadsInUse, int takersLeft);
