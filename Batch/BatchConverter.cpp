#include "BatchConverter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <QFile>
#include <QFileInfo>

#include "AppErrors.h"
#include "FileNameText.h"
#include "FuncObjects.h"
#include "ProgressReport.h"
#include "ProcessCpu.h"
#include "ResidentEncoder.h"
#include "TextHelpers.h"
#include "ThreadShare.h"

// One file in conversion: what its command line is and what its runner saw.
struct RecBatchJob
{
    RecBatchSource Source;
    RecConversionJob Formed;
    double Seconds = 0;
    // The job slot's encoder, which no other running job uses.
    TResidentEncoder *Runner = nullptr;
    std::thread Thread;
    // Written by the job's thread under the converter's lock.
    QString OutputTail;
    double DoneSeconds = 0;
    bool Ended = false;
    RecRunReport Run;
    // The encoder's processor time for this file; below zero when unknown.
    double CpuSeconds = -1;
    int Threads = 1;
};

namespace {

void Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace

TBatchConverter::TBatchConverter(const RecBatchOptions &options, QList<RecBatchSource> sources)
    : m_options(options), m_queue(std::move(sources)), m_view(stdout, ::isatty(STDOUT_FILENO) == 1)
{
    for (int slot = 0; slot < std::max(1, m_options.Jobs); ++slot)
        m_encoders.push_back(std::make_unique<TResidentEncoder>());
}

TBatchConverter::~TBatchConverter()
{
    for (auto &job : m_running) {
        job->Runner->TerminateChild();
        if (job->Thread.joinable())
            job->Thread.join();
    }
}

bool TBatchConverter::FormJob(const RecBatchSource &source, RecBatchJob &job, QString *error)
{
    RecConversionChoices choices;
    try {
        if (!ChoicesForSource(m_options, source, &choices)) {
            *error = SegmentRefusal(choices);
            return false;
        }
        // The name service reserves the output name it chooses.
        const RecConversionJob formed = FormConversion(choices, source.FileName, AppFunc->GetAppPath());
        if (!HoldsOutputName(formed.OutputPath)) {
            *error = QStringLiteral("the output name %1 cannot be reserved: the folder takes no file")
                         .arg(formed.OutputPath);
            return false;
        }
        job.Source = source;
        job.Formed = formed;
        job.Seconds = formed.SegmentLength.toDouble();
        return true;
    } catch (const EAppError &failure) {
        *error = failure.Message();
    }
    return false;
}

TBatchConverter::StartResult TBatchConverter::MaybeStartNextJob()
{
    if (m_queue.isEmpty())
        return StartResult::NoMoreJobs;
    if (static_cast<int>(m_running.size()) >= m_options.Jobs)
        return StartResult::AllThreadsBusy;

    const RecBatchSource source = m_queue.takeFirst();
    auto job = std::make_unique<RecBatchJob>();
    QString error;
    if (!FormJob(source, *job, &error)) {
        AddResult({source.FileName, QString(), TFileOutcome::Failed, error});
        Announce(source.FileName, QStringLiteral("failed    %1: %2").arg(source.FileName, error));
        return StartResult::FailedToStart;
    }
    int threadsInUse = 0;
    for (const auto &other : m_running)
        threadsInUse += other->Threads;
    job->Threads = ThreadsForNextFile(UsableCores(), threadsInUse, m_options.Jobs - static_cast<int>(m_running.size()),
                                      static_cast<int>(m_queue.size()) + 1);
    job->Formed.CommandLine = WithEncoderThreads(job->Formed.CommandLine, job->Formed.OutputPath, job->Threads);
    // The log is a record, not a condition of converting.
    AppFunc->WriteLogOrReport(QStringLiteral("parameter: ") + job->Formed.CommandLine);

    for (const auto &encoder : m_encoders) {
        if (std::none_of(m_running.begin(), m_running.end(),
                         [&encoder](const auto &other) { return other->Runner == encoder.get(); })) {
            job->Runner = encoder.get();
            break;
        }
    }
    RecBatchJob *running = job.get();
    running->Thread = std::thread([this, running] {
        // The slot's encoder stays from file to file: its processor time for
        // this file is what it used while converting it.
        const qint64 earlierProcess = running->Runner->LastProcessId();
        const double earlierCpu = ProcessCpuSeconds(earlierProcess);
        const bool started = running->Runner->RunConsoleProgram(running->Formed.CommandLine, [this, running](const QString &chunk) {
            const std::lock_guard<std::mutex> lock(m_lock);
            running->OutputTail = (running->OutputTail + chunk).right(4096);
            running->DoneSeconds = LatestReportedSeconds(chunk, running->DoneSeconds);
        });
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            running->Run = RecRunReport::Of(*running->Runner, started, running->OutputTail);
            const double cpu = ProcessCpuSeconds(running->Run.ProcessId);
            running->CpuSeconds = cpu < 0                                                           ? -1
                                  : running->Run.ProcessId == earlierProcess && earlierCpu >= 0 ? cpu - earlierCpu
                                                                                                : cpu;
            running->Ended = true;
        }
        m_jobEnded.notify_all();
    });
    m_running.push_back(std::move(job));
    return StartResult::Started;
}

void TBatchConverter::JobComplete(RecBatchJob &job, bool stopped)
{
    const RecFileResult finished = FinishConversion(job.Formed, job.Run, stopped);
    RecBatchResult result{job.Source.FileName, finished.OutputPath, finished.Outcome, finished.Reason};
    result.EncoderCpuSeconds = job.CpuSeconds;
    switch (finished.Outcome) {
    case TFileOutcome::Converted:
        // The length written, as the encoder's last report gives it: the
        // source may hold less sound than its stated length.
        result.SoundSeconds = LatestReportedSeconds(job.OutputTail, job.DoneSeconds);
        result.Bytes = QFileInfo(finished.OutputPath).size();
        Announce(job.Source.FileName, QStringLiteral("converted %1 -> %2").arg(job.Source.FileName, finished.OutputPath));
        break;
    case TFileOutcome::Stopped:
        Announce(job.Source.FileName, QStringLiteral("stopped   %1").arg(job.Source.FileName));
        break;
    case TFileOutcome::Failed:
        Announce(job.Source.FileName, QStringLiteral("failed    %1: %2").arg(job.Source.FileName, finished.Reason));
        break;
    }
    m_doneSeconds += job.Seconds;
    AddResult(result);
}

void TBatchConverter::Run(const std::function<bool()> &stopRequested)
{
    double totalSeconds = 0;
    QHash<QString, double> lengths;
    for (int i = 0; i < m_queue.size(); ++i) {
        const RecBatchSource &source = m_queue[i];
        m_givenOrder.insert(source.FileName, i);
        RecConversionChoices choices;
        double length = 0;
        if (ChoicesForSource(m_options, source, &choices))
            length = SegmentLengthFor(choices).toDouble();
        lengths.insert(source.FileName, length);
        totalSeconds += length;
    }
    // The longest conversions start first: a long file started last would
    // run alone at the end while the other jobs stand idle. Equal lengths
    // keep the order given.
    std::stable_sort(m_queue.begin(), m_queue.end(), [&lengths](const RecBatchSource &a, const RecBatchSource &b) {
        return lengths.value(a.FileName) > lengths.value(b.FileName);
    });

    m_view.Begin(m_queue.size(), totalSeconds);
    bool stopping = false;
    for (;;) {
        stopping = stopping || stopRequested();
        if (stopping) {
            // Again at every pass: a runner may only now have started its child.
            for (auto &job : m_running)
                job->Runner->TerminateChild();
        } else {
            StartResult started;
            do
                started = MaybeStartNextJob();
            while (started == StartResult::Started || started == StartResult::FailedToStart);
        }
        if (m_running.empty() && (stopping || m_queue.isEmpty()))
            break;

        std::list<std::unique_ptr<RecBatchJob>> ended;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_jobEnded.wait_for(lock, std::chrono::milliseconds(100), [this] {
                return std::any_of(m_running.begin(), m_running.end(), [](const auto &job) { return job->Ended; });
            });
            for (auto it = m_running.begin(); it != m_running.end();) {
                if ((*it)->Ended) {
                    ended.push_back(std::move(*it));
                    it = m_running.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // An interrupt from the terminal reaches the encoders too; a job that
        // ended by it counts as stopped, not as failed.
        stopping = stopping || stopRequested();
        for (auto &job : ended) {
            job->Thread.join();
            JobComplete(*job, stopping);
        }
        ShowProgress();
    }
    FlushAnnouncements();
    ShowProgress();
    // The results, as the lines, follow the order given.
    std::stable_sort(m_results.begin(), m_results.end(), [this](const RecBatchResult &a, const RecBatchResult &b) {
        return m_givenOrder.value(a.SourceFile) < m_givenOrder.value(b.SourceFile);
    });
}

void TBatchConverter::PrintCommandLines()
{
    QStringList reserved;
    while (!m_queue.isEmpty()) {
        const RecBatchSource source = m_queue.takeFirst();
        RecBatchJob job;
        QString error;
        if (FormJob(source, job, &error)) {
            reserved << job.Formed.OutputPath;
            Print(stdout, EscapeControlCharacters(job.Formed.CommandLine) + QLatin1Char('\n'));
        } else {
            AddResult({source.FileName, QString(), TFileOutcome::Failed, error});
            Print(stderr, EscapeControlCharacters(QStringLiteral("sonabrix-batch: %1: %2").arg(source.FileName, error))
                              + QLatin1Char('\n'));
        }
    }
    std::fflush(stdout);
    for (const QString &path : reserved)
        ReleaseOutputName(path);
}

void TBatchConverter::AddResult(const RecBatchResult &result)
{
    m_results.append(result);
    if (m_onResult)
        m_onResult(result);
}

void TBatchConverter::Announce(const QString &fileName, const QString &line)
{
    const auto given = m_givenOrder.constFind(fileName);
    if (given == m_givenOrder.constEnd()) {
        ShowAnnouncement(line);
        return;
    }
    m_heldLines[given.value()] = line;
    while (!m_heldLines.empty() && m_heldLines.begin()->first == m_nextLine) {
        ShowAnnouncement(m_heldLines.begin()->second);
        m_heldLines.erase(m_heldLines.begin());
        ++m_nextLine;
    }
}

void TBatchConverter::FlushAnnouncements()
{
    for (const auto &held : m_heldLines)
        ShowAnnouncement(held.second);
    m_heldLines.clear();
}

void TBatchConverter::ShowAnnouncement(const QString &line)
{
    m_view.Announce(line);
}

void TBatchConverter::ShowProgress()
{
    QList<RecRunningFile> running;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &job : m_running)
            running.append({job->Source.FileName, job->Formed.OutputPath, job->DoneSeconds, job->Seconds});
    }
    m_view.Show(running, m_results.size(), m_doneSeconds);
}
