#pragma once

#include <QList>
#include <QString>

// One running process as /proc shows it.
struct TProcessEntry
{
    qint64 Pid = 0;
    // The program file name: the base name of /proc/PID/exe where readable,
    // else /proc/PID/comm.
    QString ExeFile;
    qint64 ParentPid = 0;
};

// Whether the entry is the program of that file name, compared as the
// program names processes everywhere: without regard to ASCII case, by the
// whole name or by its file name part.
bool IsProcessNamed(const TProcessEntry &entry, const QString &name);

// Every live process of the machine; processes that have ended but are not
// yet reaped (zombies) no longer count as running.
QList<TProcessEntry> SnapshotProcesses();
// The live processes that this program started itself (its children): the
// only ones the window ever finds, waits for or stops. Another window, a
// sonabrix-batch and other users' encoders are never among them.
QList<TProcessEntry> SnapshotOwnChildren();

// Upper-cases the letters a to z only, as the process name rules compare.
QString UpperAsciiName(const QString &name);

// Ends a process at once and waits (briefly) until it has ended; false when
// it cannot be signalled.
bool TerminateProcessById(qint64 pid);
