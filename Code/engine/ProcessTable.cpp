#include "ProcessTable.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ProcessHandles.h"

namespace {

QByteArray ReadSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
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
    const QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    return QString::fromUtf8(ReadSmallFile(procDir + QStringLiteral("/comm"))).trimmed();
}

// The process as /proc shows it; nothing for one that has ended or is gone.
std::optional<TProcessEntry> ReadLiveEntry(qint64 pid)
{
    const QString procDir = QStringLiteral("/proc/") + QString::number(pid);
    qint64 parentPid = 0;
    if (!ReadLiveState(procDir, &parentPid))
        return std::nullopt;
    const QString exeFile = ProgramFileName(procDir);
    if (exeFile.isEmpty())
        return std::nullopt;
    return TProcessEntry{pid, exeFile, parentPid};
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
        if (const std::optional<TProcessEntry> entry = ReadLiveEntry(pid))
            entries.append(*entry);
    }
    return entries;
}

namespace {

// The ids the kernel lists as children of this process, thread by thread
// (each thread's children are its own list). False where the kernel keeps
// no such lists: then every process of the machine has to be looked at.
bool ReadOwnChildIds(QList<qint64> *ids)
{
    const QString tasks = QStringLiteral("/proc/self/task/");
    bool listed = false;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        listed = true;
        for (const QByteArray &field : file.readAll().split(' ')) {
            bool numeric = false;
            const qint64 pid = field.trimmed().toLongLong(&numeric);
            if (numeric && pid > 0)
                ids->append(pid);
        }
    }
    return listed;
}

} // namespace

QList<TProcessEntry> SnapshotOwnChildren()
{
    const qint64 self = ::getpid();
    QList<TProcessEntry> children;
    QList<qint64> ids;
    // The window looks for its encoders after every file; reading its own
    // few children costs a handful of reads where the whole machine's
    // processes cost thousands.
    if (!ReadOwnChildIds(&ids)) {
        for (const TProcessEntry &entry : SnapshotProcesses())
            if (entry.ParentPid == self)
                children.append(entry);
        return children;
    }
    for (const qint64 pid : ids) {
        const std::optional<TProcessEntry> entry = ReadLiveEntry(pid);
        if (entry && entry->ParentPid == self)
            children.append(*entry);
    }
    return children;
}

QString UpperAsciiName(const QString &name)
{
    QString upper = name;
    for (QChar &c : upper)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return upper;
}

bool TerminateProcessById(qint64 pid)
{
    if (pid <= 0)
        return false;
    // The descriptor names this very process, whatever happens to its id.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (process.get() < 0)
        return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    if (::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) != 0)
        return false;
    // The end follows the signal within moments, not within the call: it is
    // waited for, so that whoever looks next finds the process gone. A
    // process stuck in the kernel (a hung network file system) is not
    // waited for longer than this.
    constexpr int EndWaitMs = 500;
    pollfd end{process.get(), POLLIN, 0};
    while (::poll(&end, 1, EndWaitMs) < 0 && errno == EINTR) {
    }
    return true;
}

bool IsProcessNamed(const TProcessEntry &entry, const QString &name)
{
    const QString wanted = UpperAsciiName(name);
    return UpperAsciiName(entry.ExeFile) == wanted || UpperAsciiName(QFileInfo(entry.ExeFile).fileName()) == wanted;
}
