#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "BatchOptions.h"
#include "BatchView.h"
#include "FileOutcome.h"

struct RecBatchJob;
class TResidentEncoder;

// How a file of the batch ended.
struct RecBatchResult
{
    using Outcome = TFileOutcome;
    QString SourceFile;
    QString OutputPath;
    Outcome Result = Outcome::Failed;
    // For a failed file: why, in the words of the log.
    QString Reason;
    // For a converted file: the seconds of sound and the output's size.
    double SoundSeconds = 0;
    qint64 Bytes = 0;
    // The encoder's processor time for the file; below zero when unknown.
    double EncoderCpuSeconds = -1;
};

// Converts a queue of files with up to a given number of encoders at once.
// Each job slot keeps one resident encoder process, which converts its
// files one after another, watched on a thread of the job's own;
// the converter forms command lines and chooses output names on its own
// thread only, one at a time, so names never clash between jobs. It stops
// only encoders it started, by their runner.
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

    const QList<RecBatchResult> &Results() const { return m_results; }
    // Called on the converter's thread as each file ends, for a record kept
    // while the batch runs.
    void SetResultHandler(std::function<void(const RecBatchResult &)> handler) { m_onResult = std::move(handler); }
    // Files never started because the run was stopped.
    int NotStarted() const { return m_queue.size(); }

private:
    enum class StartResult { Started, FailedToStart, NoMoreJobs, AllThreadsBusy };
    StartResult MaybeStartNextJob();
    void JobComplete(RecBatchJob &job, bool stopped);
    // Forms the conversion of a source and reserves its output name.
    bool FormJob(const RecBatchSource &source, RecBatchJob &job, QString *error);
    // Hands the running files to the view, which redraws them on a terminal.
    void ShowProgress();
    void AddResult(const RecBatchResult &result);
    // Gives the line of a file; lines are shown in the order the files were
    // given, whatever order they start and end in.
    void Announce(const QString &fileName, const QString &line);
    void ShowAnnouncement(const QString &line);
    // Shows the lines held back for files not yet ended (after a stop).
    void FlushAnnouncements();

    RecBatchOptions m_options;
    QList<RecBatchSource> m_queue;
    // Each file's place in the order given.
    QHash<QString, int> m_givenOrder;
    std::map<int, QString> m_heldLines;
    int m_nextLine = 0;
    // One encoder a job slot; they outlive the jobs that use them.
    std::vector<std::unique_ptr<TResidentEncoder>> m_encoders;
    std::list<std::unique_ptr<RecBatchJob>> m_running;
    QList<RecBatchResult> m_results;
    std::function<void(const RecBatchResult &)> m_onResult;

    std::mutex m_lock;
    std::condition_variable m_jobEnded;

    // Seconds of the files that have ended, for the overall bar.
    double m_doneSeconds = 0;
    TBatchView m_view;
};
