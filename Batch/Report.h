#pragma once

#include <QString>

#include "FileOutcome.h"
#include "SkippedFile.h"

// How one file of a worker's run ended, as its report line says it: the
// file's result, with the report's own status words, which also name files
// never converted (skipped, or their output already there).
struct RecReportLine
{
    enum class Status { Converted, Failed, Skipped, Exists, Stopped };
    Status Result = Status::Failed;
    RecFileResult File;
};

// What a worker did in all, for the line that ends its part of the report.
struct RecReportSummary
{
    QString Worker;
    QString Shard;
    int Converted = 0;
    int Failed = 0;
    int Skipped = 0;
    int Exists = 0;
    int Stopped = 0;
    double SoundSeconds = 0;
    qint64 Bytes = 0;
    double EncoderCpuSeconds = 0;
    double ElapsedSeconds = 0;
    int ExitStatus = 0;
};

// A report of JSON lines, one object a line, that several workers append
// to at once: the file is opened for appending and each line goes out in
// a single write, so lines of different workers never mix, whatever order
// they come in. Nothing is ever truncated.
class TBatchReport final
{
public:
    TBatchReport() = default;
    ~TBatchReport();
    TBatchReport(const TBatchReport &) = delete;
    TBatchReport &operator=(const TBatchReport &) = delete;

    // Opens (and creates) the report. False with *error naming the cause.
    bool Open(const QString &fileName, QString *error);
    bool IsOpen() const { return m_fd >= 0; }

    // Appends one line; false when it could not be written whole.
    bool Write(const RecReportLine &line);
    bool Write(const RecReportSummary &summary);
    RecReportSummary &Summary() { return m_summary; }
    // Whether a line could not be written whole (a full disk, say).
    bool LostLines() const { return m_lostLines; }

private:
    bool Append(const QByteArray &line);

    int m_fd = -1;
    bool m_lostLines = false;
    RecReportSummary m_summary;
};

// The line's JSON text, without the line end.
QByteArray ReportLineJson(const RecReportLine &line);
QByteArray ReportSummaryJson(const RecReportSummary &summary);
// A JSON string: quotes, backslashes and control characters escaped.
QByteArray JsonString(const QString &text);
// The status word of the report: "converted", "failed", "skipped", "exists", "stopped".
QString ReportStatusText(RecReportLine::Status status);

// The report line of a file the converter ended, or of one never converted.
RecReportLine ReportLineOf(const RecFileResult &result);
RecReportLine ReportLineOf(const RecSkippedFile &file);
