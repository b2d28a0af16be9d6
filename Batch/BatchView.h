#pragma once

#include <chrono>
#include <cstdio>

#include <QList>
#include <QString>
#include <QStringList>

// One running file as the view shows it.
struct RecRunningFile
{
    QString SourceFile;
    QString OutputPath;
    double DoneSeconds = 0;
    double Seconds = 0;
};

// What sonabrix-batch shows while it converts, apart from the queue that
// converts: on a terminal, a live block of one line per running file and an
// overall bar with the time left, redrawn in place, with the finished
// files' lines above it; elsewhere, one line per finished file.
class TBatchView final
{
public:
    TBatchView(std::FILE *stream, bool terminal);

    // The run begins: how many files and how many seconds of them.
    void Begin(int files, double seconds);
    // A line about a file that has ended (or could not start).
    void Announce(const QString &line);
    // Redraws the live block on a terminal; nothing elsewhere.
    void Show(const QList<RecRunningFile> &running, int finishedFiles, double finishedSeconds);

private:
    std::FILE *m_stream;
    bool m_terminal;
    int m_liveLines = 0;
    int m_total = 0;
    double m_totalSeconds = 0;
    QStringList m_announcements;
    std::chrono::steady_clock::time_point m_startTime;
};
