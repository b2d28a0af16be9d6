/*
 * Turns file results and worker totals into single-line JSON objects and appends them to a report
 * file. ReportLineOf maps a converter result or a skipped file to a report line. Write adds that
 * line to the running summary and appends it. The caller finishes a worker's part by writing a
 * summary, normally filled from Summary(). Every append is one write call on a descriptor opened
 * with O_APPEND.
 */
#include "Report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

namespace {

QByteArray Number(double value)
{
    // Fixed notation with three decimals, e.g. 1.5 gives "1.500".
    return QByteArray::number(value, 'f', 3);
}

} // namespace

QByteArray JsonString(const QString &text)
{
    // Escaping works on UTF-8 bytes; bytes of 0x80 and above are copied as they are, so multi-byte
    // characters pass through whole.
    const QByteArray bytes = text.toUtf8();
    QByteArray json;
    json.reserve(bytes.size() + 2);
    json += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\t') {
            json += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            json += QByteArray("\\u00") + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            json += c;
        }
    }
    json += '"';
    return json;
}

QString ReportStatusText(RecReportLine::Status status)
{
    switch (status) {
    case RecReportLine::Status::Converted: return QStringLiteral("converted");
    case RecReportLine::Status::Failed: return QStringLiteral("failed");
    case RecReportLine::Status::Skipped: return QStringLiteral("skipped");
    case RecReportLine::Status::Exists: return QStringLiteral("exists");
    case RecReportLine::Status::Stopped: return QStringLiteral("stopped");
    }
    // Reached only for a value outside the enum's named cases.
    return QString();
}

QByteArray ReportLineJson(const RecReportLine &line)
{
    // A negative encoder time, which means it could not be measured, is written as null rather
    // than as a number.
    return QByteArray("{\"source\":") + JsonString(line.File.SourceFile) + ",\"output\":" + JsonString(line.File.OutputPath)
        + ",\"status\":" + JsonString(ReportStatusText(line.Result)) + ",\"reason\":" + JsonString(line.File.Reason)
        + ",\"seconds\":" + Number(line.File.SoundSeconds) + ",\"bytes\":" + QByteArray::number(line.File.Bytes)
        + ",\"cpu_seconds\":" + (line.File.EncoderCpuSeconds < 0 ? QByteArray("null") : Number(line.File.EncoderCpuSeconds))
        + '}';
}

QByteArray ReportSummaryJson(const RecReportSummary &summary)
{
    return QByteArray("{\"summary\":true,\"worker\":") + JsonString(summary.Worker)
        + ",\"shard\":" + JsonString(summary.Shard) + ",\"converted\":" + QByteArray::number(summary.Converted)
        + ",\"failed\":" + QByteArray::number(summary.Failed) + ",\"skipped\":" + QByteArray::number(summary.Skipped)
        + ",\"exists\":" + QByteArray::number(summary.Exists) + ",\"stopped\":" + QByteArray::number(summary.Stopped)
        + ",\"seconds\":" + Number(summary.SoundSeconds) + ",\"bytes\":" + QByteArray::number(summary.Bytes)
        + ",\"cpu_seconds\":" + Number(summary.EncoderCpuSeconds)
        + ",\"elapsed_seconds\":" + Number(summary.ElapsedSeconds)
        + ",\"exit_status\":" + QByteArray::number(summary.ExitStatus) + '}';
}

TBatchReport::~TBatchReport()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TBatchReport::Open(const QString &fileName, QString *error)
{
    // O_APPEND means existing lines are never overwritten; the 0666 mode applies only on creation
    // and is reduced by the umask.
    m_fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        return true;
    *error = QStringLiteral("cannot open the report %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool TBatchReport::Append(const QByteArray &line)
{
    if (m_fd < 0)
        return false;
    // One write a line: with O_APPEND the system places each write at the
    // end as a whole, so concurrent workers' lines stay apart. A write cut
    // short (a full disk) is not continued, which could put the rest after
    // another worker's line; it counts as a failed line instead.
    for (;;) {
        const ssize_t written = ::write(m_fd, line.constData(), static_cast<size_t>(line.size()));
        if (written < 0 && errno == EINTR)
            continue;
        // The flag is sticky: one short or failed write marks the whole report as having lost
        // lines.
        m_lostLines = m_lostLines || written != line.size();
        return written == line.size();
    }
}

bool TBatchReport::Write(const RecReportLine &line)
{
    switch (line.Result) {
    // Every status is counted, whether or not its line is later written whole.
    case RecReportLine::Status::Converted: ++m_summary.Converted; break;
    case RecReportLine::Status::Failed: ++m_summary.Failed; break;
    case RecReportLine::Status::Skipped: ++m_summary.Skipped; break;
    case RecReportLine::Status::Exists: ++m_summary.Exists; break;
    case RecReportLine::Status::Stopped: ++m_summary.Stopped; break;
    }
    if (line.Result == RecReportLine::Status::Converted) {
        // Sound time and bytes count only for converted files.
        m_summary.SoundSeconds += line.File.SoundSeconds;
        m_summary.Bytes += line.File.Bytes;
    }
    // Encoder time of failed or stopped files counts too, but a negative (unknown) value is left
    // out.
    if (line.File.EncoderCpuSeconds > 0)
        m_summary.EncoderCpuSeconds += line.File.EncoderCpuSeconds;
    // The line end is added before Append, so line and newline go out in the same single write.
    return Append(ReportLineJson(line) + '\n');
}

bool TBatchReport::Write(const RecReportSummary &summary)
{
    return Append(ReportSummaryJson(summary) + '\n');
}

RecReportLine ReportLineOf(const RecFileResult &result)
{
    RecReportLine line;
    line.File = result;
    // An outcome not named here leaves the status at its default, Failed.
    switch (result.Outcome) {
    case TFileOutcome::Converted: line.Result = RecReportLine::Status::Converted; break;
    case TFileOutcome::Failed: line.Result = RecReportLine::Status::Failed; break;
    case TFileOutcome::Stopped: line.Result = RecReportLine::Status::Stopped; break;
    }
    // Only a converted file reports an output path, so a failed or stopped file never names a
    // partial output.
    if (line.Result != RecReportLine::Status::Converted)
        line.File.OutputPath.clear();
    // With Original Sound a converted file's reason says whether its sound
    // was copied or encoded, and why.
    if (line.Result == RecReportLine::Status::Converted && line.File.Reason.isEmpty())
        line.File.Reason = result.SoundOutcome;
    if (line.Result == RecReportLine::Status::Stopped && line.File.Reason.isEmpty())
        line.File.Reason = QStringLiteral("stopped during its conversion; the partial output was removed");
    return line;
}

RecReportLine ReportLineOf(const RecSkippedFile &file)
{
    RecReportLine line;
    line.File.SourceFile = file.FileName;
    // Only source and reason are set; every other field keeps the defaults of RecFileResult.
    line.Result = RecReportLine::Status::Skipped;
    line.File.Reason = file.Reason;
    return line;
}
