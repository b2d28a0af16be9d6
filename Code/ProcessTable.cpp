/*
 * Reads the Linux /proc tree to list live processes with their program's file name and parent id,
 * and kills a process by id. SnapshotProcesses walks the numeric folders and drops zombies and
 * processes that vanish during the scan. SnapshotOwnChildren filters that list down to this
 * process's direct children.
 */
#include "ProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray ReadSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4096 bytes. An unreadable file yields an empty array, which the callers treat
    // as a process that is gone.
    return file.read(4096);
}

// The state letter and then the parent's id follow the command name in
// parentheses, which may itself hold blanks and parentheses, so they are
// found after the last ")". False for a process that has ended (a zombie)
// or is gone.
bool ReadLiveState(const QString &procDir, qint64 *parentPid)
{
    const QByteArray stat = ReadSmallFile(procDir + QStringLiteral("/stat"));
    const int close = stat.lastIndexOf(')');
    // Needs a blank and the state letter after the ")": for "12 (a) b) S 1 ..." the last ")"
    // stands just before " S", so the state is 'S' and fields[1] gives the parent 1.
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X')
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    *parentPid = fields.size() > 1 ? fields[1].toLongLong() : 0;
    return true;
}

QString ProgramFileName(const QString &procDir)
{
    // When the exe link cannot be read, the name in comm is used instead.
    const QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    return QString::fromUtf8(ReadSmallFile(procDir + QStringLiteral("/comm"))).trimmed();
}

} // namespace

QList<TProcessEntry> SnapshotProcesses()
{
    QList<TProcessEntry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid <= 0)
            continue;
        const QString procDir = QStringLiteral("/proc/") + name;
        qint64 parentPid = 0;
        if (!ReadLiveState(procDir, &parentPid))
            continue;
        const QString exeFile = ProgramFileName(procDir);
        if (!exeFile.isEmpty())
            entries.append({pid, exeFile, parentPid});
    }
    return entries;
}

QList<TProcessEntry> SnapshotOwnChildren()
{
    const qint64 self = ::getpid();
    QList<TProcessEntry> children;
    for (const TProcessEntry &entry : SnapshotProcesses())
        if (entry.ParentPid == self)
            children.append(entry);
    return children;
}

QString UpperAsciiName(const QString &name)
{
    QString upper = name;
    // Only a to z change; unlike QString::toUpper, no letter outside ASCII is mapped.
    for (QChar &c : upper)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return upper;
}

bool TerminateProcessById(qint64 pid)
{
    // Ids of 0 or below are refused, because kill with such an id signals a whole process group
    // rather than one process.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}
