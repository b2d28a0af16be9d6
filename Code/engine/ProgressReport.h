#pragma once

#include <optional>

#include <QString>

// The encoder's progress report (ProgressLine.h), read the one way the
// progress window and the batch command share.
struct RecProgressReport
{
    // The part after the second "=" as the encoder wrote it ("3.45 bitrate").
    QString TimeField;
    // The time field up to its first "." ("3"); empty when the field is.
    QString WholeSeconds;
    // The elapsed output seconds, fraction included. None for the encoder's
    // "no time yet" value (whole seconds "10000000000") and for a time that
    // holds no number.
    std::optional<double> Seconds;
};

// The report the text begins with, counting the parts from its start; none
// when it has too few parts to be one.
std::optional<RecProgressReport> ReadProgressReport(const QString &text);

// The report of a chunk of output, read the same way by the progress window
// and the batch: the encoder writes one report a line, and a chunk read
// while the reader was busy can hold several; its last report is where the
// encoder stands now, so that one counts. None when no line is a report.
std::optional<RecProgressReport> LatestProgressReport(const QString &chunk);

// The elapsed seconds of the chunk's latest report; `previous` when it has
// none, or holds no time yet.
double LatestReportedSeconds(const QString &chunk, double previous);
