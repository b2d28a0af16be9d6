/*
 * Keeps conversions in a first-in, first-out list and lets a dispatcher drive them. Add queues a
 * file, and Run hands the queue to a dispatcher, which takes files with TakeNext, feeds encoder
 * output through TakeOutput and closes each file with Finish. Every refused or finished result
 * lands in m_results through Record, which also fires FileFinished. Stop sets a flag that ends the
 * hand-outs and reaches the dispatcher only while Run is active. FormEach instead forms every
 * waiting file without running any.
 */
#include "ConversionQueue.h"

#include <QFileInfo>
#include <QScopeGuard>

#include "AppErrors.h"
#include "FuncObjects.h"
#include "OriginalSound.h"
#include "ProgressReport.h"

namespace {

// Enough of the encoder's output for its last lines, which give a failed
// file's reason.
constexpr int KeptOutputChars = 4096;

RecFileResult RefusedResult(const RecQueuedFile &file, const QString &reason)
{
    RecFileResult result;
    result.SourceFile = file.SourceFile;
    result.Outcome = TFileOutcome::Failed;
    result.Reason = reason;
    return result;
}

} // namespace

TConversionQueue::TConversionQueue(QString appFolder) : m_appFolder(std::move(appFolder)) {}

TConversionQueue::~TConversionQueue() = default;

void TConversionQueue::Add(int tag, const QString &sourceFile, const RecConversionChoices &choices)
{
    RecQueuedFile file;
    file.Tag = tag;
    file.SourceFile = sourceFile;
    file.Choices = choices;
    m_waiting.append(std::move(file));
}

void TConversionQueue::Run(TQueueDispatcher &dispatcher)
{
    m_dispatcher = &dispatcher;
    // The guard clears the pointer even when the dispatcher throws, so Stop never reaches a
    // dispatcher after Run has returned.
    const auto done = qScopeGuard([this] { m_dispatcher = nullptr; });
    dispatcher.Run(*this);
}

void TConversionQueue::Stop()
{
    // The flag stops TakeNext from handing out files and is passed to FinishConversion. Files
    // still waiting stay in the list with no result.
    m_stopAsked = true;
    if (m_dispatcher)
        m_dispatcher->StopEncoders();
}

QString TConversionQueue::Form(RecQueuedFile &file) const
{
    try {
        // A segment that holds nothing is refused before any encoder starts.
        const QString refusal = SegmentRefusal(file.Choices);
        if (!refusal.isEmpty())
            return refusal;
        // The name service reserves the output name it chooses.
        file.Formed = ReserveConversion(file.Choices, file.SourceFile, m_appFolder);
    } catch (const EAppError &failure) {
        return failure.Message();
    }
    if (!HoldsOutputName(file.Formed.OutputPath))
        return QStringLiteral("the output name %1 cannot be reserved: the folder takes no file")
            .arg(file.Formed.OutputPath);
    // Without a segment SegmentLength is empty, and this reads as 0.
    file.Seconds = file.Formed.SegmentLength.toDouble();
    return {};
}

std::unique_ptr<RecQueuedFile> TConversionQueue::TakeNext(const std::function<void(RecQueuedFile &)> &prepare)
{
    while (!m_stopAsked && !m_waiting.isEmpty()) {
        auto file = std::make_unique<RecQueuedFile>(m_waiting.takeFirst());
        const QString refusal = Form(*file);
        if (!refusal.isEmpty()) {
            Refuse(*file, refusal);
            continue;
        }
        // prepare runs before the log line and FileStarted, so any change it makes to the formed
        // job is what those two see.
        if (prepare)
            prepare(*file);
        // The log is a record, not a condition of converting. Of a file with
        // several sound tracks it also names the one taken.
        AppFunc->WriteLogOrReport(QStringLiteral("parameter: ") + file->Formed.CommandLine
                                  + file->Choices.SoundTrackNote);
        if (m_events.FileStarted)
            m_events.FileStarted(*file);
        return file;
    }
    return nullptr;
}

void TConversionQueue::TakeOutput(RecQueuedFile &file, const QString &chunk)
{
    // Only the last 4096 characters are kept: a tail of 4000 plus a chunk of 200 keeps the final
    // 4096.
    file.OutputTail = (file.OutputTail + chunk).right(KeptOutputChars);
    // A chunk read while the reader was busy can hold several reports: the
    // latest is where the encoder stands now.
    file.DoneSeconds = LatestReportedSeconds(chunk, file.DoneSeconds);
    if (m_events.Progress)
        m_events.Progress(file, chunk);
}

RecFileResult TConversionQueue::Finish(RecQueuedFile &file, const RecRunReport &run)
{
    RecFileResult result = FinishConversion(file.Formed, run, m_stopAsked);
    result.SourceFile = file.SourceFile;
    result.EncoderCpuSeconds = file.EncoderCpuSeconds;
    if (result.Outcome == TFileOutcome::Converted) {
        // Read from the whole kept tail rather than from the last chunk.
        result.SoundSeconds = LatestReportedSeconds(file.OutputTail, file.DoneSeconds);
        // A missing output file gives a size of 0.
        result.Bytes = QFileInfo(result.OutputPath).size();
        if (file.Choices.OriginalSound) {
            result.SoundOutcome = OriginalSoundOutcome(file.OutputTail);
            if (!result.SoundOutcome.isEmpty())
                AppFunc->WriteLogOrReport(OriginalSoundText() + QStringLiteral(": ") + file.SourceFile
                                          + QStringLiteral(" -> ") + result.SoundOutcome);
        }
    }
    Record(file, result);
    return result;
}

void TConversionQueue::Refuse(const RecQueuedFile &file, const QString &reason)
{
    AppFunc->WriteLogOrReport(QStringLiteral("Not converted: ") + file.SourceFile + QStringLiteral(": ") + reason);
    Record(file, RefusedResult(file, reason));
}

void TConversionQueue::Record(const RecQueuedFile &file, const RecFileResult &result)
{
    m_results.append(result);
    if (m_events.FileFinished)
        m_events.FileFinished(file, result);
}

void TConversionQueue::FormEach(const std::function<void(const RecQueuedFile &, const QString &refusal)> &show)
{
    QStringList reserved;
    while (!m_waiting.isEmpty()) {
        RecQueuedFile file = m_waiting.takeFirst();
        const QString refusal = Form(file);
        // Refused files go straight into m_results, without the log line or the FileFinished event
        // that Refuse gives.
        if (refusal.isEmpty())
            reserved << file.Formed.OutputPath;
        else
            m_results.append(RefusedResult(file, refusal));
        show(file, refusal);
    }
    // Names stay reserved until every file is formed, so no two files of the pass get the same
    // output path. None runs, so all of them are given back.
    for (const QString &path : reserved)
        ReleaseOutputName(path);
}
