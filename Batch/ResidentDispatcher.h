#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "ConversionQueue.h"

class TResidentEncoder;
struct RecResidentJob;

// The batch command's way of running a queue: up to a given number of files
// at once, each job slot with one resident encoder process that converts its
// files one after another, watched on a thread of the job's own. Files are
// taken and finished on the queue's thread only, one at a time, so output
// names never clash between jobs. It stops only the encoders it started, each
// by its own process. Each file's encoder gets its share of the cores
// (-threads), so that the files side by side never run more encoder threads
// than there are cores; once no file is left to start, the cores of the
// slots that stand empty go to the files still converting.
class TResidentEncoderDispatcher final : public TQueueDispatcher
{
public:
    // stopRequested is asked between waits of at most 100 ms; a true answer
    // stops the queue. Each pass ends with showRunning, given the running
    // files under the lock that guards their progress.
    TResidentEncoderDispatcher(int jobs, std::function<bool()> stopRequested,
                           std::function<void(const std::vector<const RecQueuedFile *> &)> showRunning);
    ~TResidentEncoderDispatcher() override;
    TResidentEncoderDispatcher(const TResidentEncoderDispatcher &) = delete;
    TResidentEncoderDispatcher &operator=(const TResidentEncoderDispatcher &) = delete;

    void Run(TConversionQueue &queue) override;
    void StopEncoders() override;

private:
    void StartJob(TConversionQueue &queue, std::unique_ptr<RecQueuedFile> file, int threads);
    void ShowRunning();
    void GiveSpareCores(const TConversionQueue &queue);

    int m_jobs = 1;
    std::function<bool()> m_stopRequested;
    std::function<void(const std::vector<const RecQueuedFile *> &)> m_showRunning;
    // One encoder a job slot; they outlive the jobs that use them.
    std::vector<std::unique_ptr<TResidentEncoder>> m_encoders;
    std::list<std::unique_ptr<RecResidentJob>> m_running;
    std::mutex m_lock;
    std::condition_variable m_jobEnded;
};
