#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "ConversionJob.h"
#include "FileOutcome.h"

// One file of a conversion queue: as it was given, and, once taken, its
// formed conversion and what its encoder has said.
struct RecQueuedFile
{
    // The caller's mark of the file: the window's row, the batch's place in
    // the order given.
    int Tag = 0;
    QString SourceFile;
    RecConversionChoices Choices;

    // Set when the file is taken.
    RecConversionJob Formed;
    // The seconds of sound the file converts.
    double Seconds = 0;
    // The end of the encoder's output, and the seconds of sound its latest
    // progress report gives.
    QString OutputTail;
    double DoneSeconds = 0;
    // The encoder's processor time for the file, when the dispatcher measures
    // it; below zero when unknown.
    double EncoderCpuSeconds = -1;
};

class TConversionQueue;

// How a queue's files reach encoders. A dispatcher takes files from the queue
// one by one, runs an encoder for each and hands each end back; how many
// run at once, on which threads, with which pauses, is the dispatcher's.
class TQueueDispatcher
{
public:
    virtual ~TQueueDispatcher() = default;
    // Converts the queue's files until it hands out no more and every file
    // taken is finished.
    virtual void Run(TConversionQueue &queue) = 0;
    // Ends the encoders this dispatcher started that still run; never another
    // process. Called on the queue's thread, also while Run is inside a
    // callback.
    virtual void StopEncoders() = 0;
};

// What the queue tells its user, on the queue's thread unless a dispatcher's
// documentation says otherwise.
struct RecQueueEvents
{
    // A file was formed and logged, and its encoder is about to start.
    std::function<void(const RecQueuedFile &)> FileStarted;
    // A chunk of a running file's encoder output.
    std::function<void(const RecQueuedFile &, const QString &chunk)> Progress;
    // A file ended: converted, failed (refused ones included) or stopped.
    std::function<void(const RecQueuedFile &, const RecFileResult &)> FileFinished;
};

// The conversion of a list of files, whoever shows it. The queue forms each
// file's conversion when its turn comes (so the log reads in the order
// files run), refuses with the reason what cannot be converted, reserves
// and numbers output names, reads progress the one way, finishes every
// file the one way and keeps its result, and owns the stop. The window and
// sonabrix-batch fill it, pick a dispatcher and draw what it says.
class TConversionQueue final
{
public:
    explicit TConversionQueue(QString appFolder);
    ~TConversionQueue();
    TConversionQueue(const TConversionQueue &) = delete;
    TConversionQueue &operator=(const TConversionQueue &) = delete;

    void Add(int tag, const QString &sourceFile, const RecConversionChoices &choices);
    void SetEvents(RecQueueEvents events) { m_events = std::move(events); }

    // Runs the files through the dispatcher; returns when every file has ended
    // or a stop has ended the run (files never taken then stay waiting).
    void Run(TQueueDispatcher &dispatcher);
    // Asks the run to end: no further file starts and the dispatcher ends its
    // encoders; the files that were running finish as stopped.
    void Stop();
    // Records a stop that came from outside (an interrupt that reached the
    // encoders too) without asking the dispatcher for anything.
    void MarkStopped() { m_stopAsked = true; }
    bool StopAsked() const { return m_stopAsked; }

    // --- For dispatchers, on the queue's thread -----------------------------
    // The next file, formed, logged and announced, its output name
    // reserved. Files that cannot be converted are finished on the way as
    // failed, with the reason, and logged. Null when none is left or a stop
    // was asked. A dispatcher that adds arguments of its own to the command
    // line does so in prepare, before the line is logged and announced.
    std::unique_ptr<RecQueuedFile> TakeNext(const std::function<void(RecQueuedFile &)> &prepare = nullptr);
    // A chunk of a running file's encoder output. A dispatcher may call it
    // on a thread of its own, for one file from one thread at a time; the
    // Progress event then runs on that thread.
    void TakeOutput(RecQueuedFile &file, const QString &chunk);
    // Finishes a taken file from what its dispatcher saw; a file never started
    // because of a stop is finished with an empty report.
    RecFileResult Finish(RecQueuedFile &file, const RecRunReport &run);

    // Forms every waiting file without running it, showing each formed
    // conversion or its refusal (whose result is then the last of Results),
    // then gives the reserved names back.
    void FormEach(const std::function<void(const RecQueuedFile &, const QString &refusal)> &show);

    int Waiting() const { return m_waiting.size(); }
    // Every ended file, in the order they ended.
    const QList<RecFileResult> &Results() const { return m_results; }

    // Forms the file as its turn does, without logging or announcing it:
    // an empty text with its output name reserved, or why it cannot be
    // converted.
    QString Form(RecQueuedFile &file) const;

private:
    void Refuse(const RecQueuedFile &file, const QString &reason);
    void Record(const RecQueuedFile &file, const RecFileResult &result);

    QString m_appFolder;
    QList<RecQueuedFile> m_waiting;
    QList<RecFileResult> m_results;
    RecQueueEvents m_events;
    TQueueDispatcher *m_dispatcher = nullptr;
    std::atomic<bool> m_stopAsked{false};
};
