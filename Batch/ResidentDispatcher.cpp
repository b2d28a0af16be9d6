#include "ResidentDispatcher.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "ProcessCpu.h"
#include "ResidentEncoder.h"
#include "ThreadShare.h"

// One file in conversion and the thread that watches its encoder.
struct RecResidentJob
{
    std::unique_ptr<RecQueuedFile> File;
    // The job slot's encoder, which no other running job uses.
    TResidentEncoder *Encoder = nullptr;
    std::thread Thread;
    // Written by the job's thread under the dispatcher's lock.
    bool Ended = false;
    RecRunReport Run;
    // The encoder threads the file was given.
    int Threads = 1;
};

TResidentEncoderDispatcher::TResidentEncoderDispatcher(
    int jobs, std::function<bool()> stopRequested,
    std::function<void(const std::vector<const RecQueuedFile *> &)> showRunning)
    : m_jobs(std::max(1, jobs)), m_stopRequested(std::move(stopRequested)), m_showRunning(std::move(showRunning))
{
    for (int slot = 0; slot < m_jobs; ++slot)
        m_encoders.push_back(std::make_unique<TResidentEncoder>());
}

TResidentEncoderDispatcher::~TResidentEncoderDispatcher()
{
    for (auto &job : m_running) {
        job->Encoder->TerminateChild();
        if (job->Thread.joinable())
            job->Thread.join();
    }
}

void TResidentEncoderDispatcher::StopEncoders()
{
    for (auto &job : m_running)
        job->Encoder->TerminateChild();
}

void TResidentEncoderDispatcher::StartJob(TConversionQueue &queue, std::unique_ptr<RecQueuedFile> file, int threads)
{
    auto job = std::make_unique<RecResidentJob>();
    job->File = std::move(file);
    job->Threads = threads;
    for (const auto &encoder : m_encoders) {
        if (std::none_of(m_running.begin(), m_running.end(),
                         [&encoder](const auto &other) { return other->Encoder == encoder.get(); })) {
            job->Encoder = encoder.get();
            break;
        }
    }
    RecResidentJob *running = job.get();
    running->Thread = std::thread([this, &queue, running] {
        // The slot's encoder stays from file to file: its processor time for
        // this file is what it used while converting it.
        const qint64 earlierProcess = running->Encoder->LastProcessId();
        const double earlierCpu = ProcessCpuSeconds(earlierProcess);
        RecQueuedFile &file = *running->File;
        const bool started = running->Encoder->RunConsoleProgram(file.Formed.CommandLine, [&](const QString &chunk) {
            const std::lock_guard<std::mutex> lock(m_lock);
            queue.TakeOutput(file, chunk);
        });
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            running->Run = RecRunReport::Of(*running->Encoder, started, file.OutputTail);
            const double cpu = ProcessCpuSeconds(running->Run.ProcessId);
            file.EncoderCpuSeconds = cpu < 0                                                           ? -1
                                     : running->Run.ProcessId == earlierProcess && earlierCpu >= 0 ? cpu - earlierCpu
                                                                                                   : cpu;
            running->Ended = true;
        }
        m_jobEnded.notify_all();
    });
    m_running.push_back(std::move(job));
}

void TResidentEncoderDispatcher::Run(TConversionQueue &queue)
{
    for (;;) {
        if (!queue.StopAsked() && m_stopRequested && m_stopRequested())
            queue.Stop();
        if (queue.StopAsked()) {
            // Again at every pass: an encoder may only now have started its process.
            StopEncoders();
        } else {
            while (static_cast<int>(m_running.size()) < m_jobs) {
                int threads = 1;
                auto file = queue.TakeNext([&](RecQueuedFile &taken) {
                    // The encoder threads of the files side by side never
                    // outnumber the cores.
                    int threadsInUse = 0;
                    for (const auto &other : m_running)
                        threadsInUse += other->Threads;
                    threads = ThreadsForNextFile(UsableCores(), threadsInUse, m_jobs - static_cast<int>(m_running.size()),
                                                 queue.Waiting() + 1);
                    taken.Formed.ThreadsArg = QStringLiteral(" -threads %1").arg(threads);
                    taken.Formed.CommandLine = JoinCommandLine(taken.Formed);
                });
                if (!file)
                    break;
                StartJob(queue, std::move(file), threads);
            }
        }
        if (m_running.empty() && (queue.StopAsked() || queue.Waiting() == 0))
            break;
        GiveSpareCores(queue);

        std::list<std::unique_ptr<RecResidentJob>> ended;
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
        if (!queue.StopAsked() && m_stopRequested && m_stopRequested())
            queue.MarkStopped();
        for (auto &job : ended) {
            job->Thread.join();
            queue.Finish(*job->File, job->Run);
        }
        ShowRunning();
    }
}

void TResidentEncoderDispatcher::GiveSpareCores(const TConversionQueue &queue)
{
    if (queue.StopAsked() || queue.Waiting() > 0)
        return;
    int threadsInUse = 0;
    for (const auto &job : m_running)
        threadsInUse += job->Threads;
    int takersLeft = static_cast<int>(m_running.size());
    for (auto &job : m_running) {
        const int more = SpareThreadsFor(UsableCores(), threadsInUse, takersLeft--);
        // A file whose request is not yet out, or that has just ended, takes
        // none; it is asked again at the next pass.
        if (more > 0 && job->Encoder->GrantThreads(more)) {
            job->Threads += more;
            threadsInUse += more;
        }
    }
}

void TResidentEncoderDispatcher::ShowRunning()
{
    if (!m_showRunning)
        return;
    const std::lock_guard<std::mutex> lock(m_lock);
    std::vector<const RecQueuedFile *> running;
    for (const auto &job : m_running)
        running.push_back(job->File.get());
    m_showRunning(running);
}
