#pragma once

#include <functional>
#include <map>

#include <QList>
#include <QString>

#include "BatchOptions.h"
#include "BatchView.h"
#include "ConversionQueue.h"
#include "FileOutcome.h"

// Converts a queue of files with up to a given number of encoders at once,
// through the conversion queue and resident encoders, and shows it on
// standard output.
class TBatchConverter final
{
public:
    TBatchConverter(const RecBatchOptions &options, QList<RecBatchSource> sources);
    ~TBatchConverter();
    TBatchConverter(const TBatchConverter &) = delete;
    TBatchConverter &operator=(const TBatchConverter &) = delete;

    // Runs the queue to its end, or until stopRequested() answers true; then
    // it ends the running encoders and removes their partial outputs.
    // Progress goes to standard output: live lines on a terminal, else one
    // line per finished file.
    void Run(const std::function<bool()> &stopRequested);

    // Forms every command line, reserving its output name as a real run
    // would, prints them and removes the reservations again.
    void PrintCommandLines();

    // The ended files, in the order given.
    const QList<RecFileResult> &Results() const { return m_results; }
    // Called as each file ends, for a record kept while the batch runs.
    void SetResultHandler(std::function<void(const RecFileResult &)> handler) { m_onResult = std::move(handler); }
    // Files never started because the run was stopped.
    int NotStarted() const { return m_queue.Waiting(); }

private:
    // Hands the sources to the queue, longest first or in the order given,
    // and adds up their seconds.
    void FillQueue(bool longestFirst, double *totalSeconds);
    void FileEnded(const RecQueuedFile &file, const RecFileResult &result);
    // Gives the line of a file; lines are shown in the order the files were
    // given, whatever order they start and end in.
    void Announce(int givenOrder, const QString &line);
    // Shows the lines held back for files not yet ended (after a stop).
    void FlushAnnouncements();

    RecBatchOptions m_options;
    QList<RecBatchSource> m_sources;
    TConversionQueue m_queue;
    std::map<int, QString> m_heldLines;
    int m_nextLine = 0;
    QList<RecFileResult> m_results;
    std::function<void(const RecFileResult &)> m_onResult;
    // Seconds of the files that have ended, for the overall bar.
    double m_doneSeconds = 0;
    TBatchView m_view;
};
