#pragma once

#include <QtGlobal>

// The processor time (user and system) a running process of ours has used
// so far, from /proc; below zero when it cannot be read (the process ended).
double ProcessCpuSeconds(qint64 processId);
