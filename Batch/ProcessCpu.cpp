#include "ProcessCpu.h"

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>

double ProcessCpuSeconds(qint64 processId)
{
    if (processId <= 0)
        return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks; the fields after it
    // start with the state, field 3 of the table, and utime and stime are
    // fields 14 and 15.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return -1;
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / static_cast<double>(ticks);
}
