#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "MediaProbe.h"

// A source file as the probe found it: what its row shows, or why it cannot
// have one.
struct RecProbedSource
{
    QString Path;
    // Why the file cannot join the list; empty when it can.
    QString Refusal;
    RecMediaProbe Probe;
    qint64 Size = 0;
    // Set when the file was probed but could not be opened to read its size.
    QString SizeError;
};

// Probes source files on worker threads, so that the window goes on
// answering while a long list is read. Results are handed over in the
// order of the paths, as many as are ready each time they are asked for.
class TSourceProbe final
{
public:
    // Called on a worker thread when results are ready that nobody has been
    // told of; it must only wake the thread that takes them.
    using TWake = std::function<void()>;

    TSourceProbe(const QStringList &paths, TWake wake);
    // Stops the workers after the files they are probing.
    ~TSourceProbe();
    TSourceProbe(const TSourceProbe &) = delete;
    TSourceProbe &operator=(const TSourceProbe &) = delete;

    // No further file is started.
    void Cancel();
    // The results, in order, that are ready and were not taken before.
    QList<RecProbedSource> TakeReady();
    bool AllTaken() const { return m_taken == m_results.size(); }
    int Count() const { return static_cast<int>(m_results.size()); }
    int Taken() const { return static_cast<int>(m_taken); }

    // Called on a worker as it starts on a file, with the file's place in
    // the list; tests hold the workers with it. Empty in the program.
    static std::function<void(int index)> StartingFile;

private:
    void Work();

    // Read by every worker: never changed, so never detached.
    const QStringList m_paths;
    TWake m_wake;
    std::mutex m_lock;
    std::vector<std::optional<RecProbedSource>> m_results;
    size_t m_taken = 0;
    std::atomic<int> m_next{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_wakePending{false};
    std::vector<std::thread> m_workers;
};
