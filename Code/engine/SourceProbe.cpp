#include "SourceProbe.h"

#include <algorithm>

#include <QFile>

namespace {

// Probing waits on the disk as much as on the processor: a few files at a
// time keep both busy without crowding the machine.
constexpr unsigned MostWorkers = 4;

RecProbedSource ProbeSource(const QString &path)
{
    RecProbedSource source;
    source.Path = path;
    source.Refusal = SourceRefusal(path, &source.Probe);
    if (!source.Refusal.isEmpty())
        return source;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        source.Size = file.size();
    else
        source.SizeError = QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString());
    return source;
}

} // namespace

std::function<void(int index)> TSourceProbe::StartingFile;

TSourceProbe::TSourceProbe(const QStringList &paths, TWake wake)
    : m_paths(paths), m_wake(std::move(wake)), m_results(static_cast<size_t>(paths.size()))
{
    const unsigned workers =
        std::min({MostWorkers, std::max(1u, std::thread::hardware_concurrency()), static_cast<unsigned>(paths.size())});
    for (unsigned i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { Work(); });
}

TSourceProbe::~TSourceProbe()
{
    Cancel();
    for (std::thread &worker : m_workers)
        worker.join();
}

void TSourceProbe::Cancel()
{
    m_cancelled = true;
}

void TSourceProbe::Work()
{
    for (;;) {
        const int index = m_next++;
        if (index >= m_paths.size() || m_cancelled)
            return;
        if (StartingFile)
            StartingFile(index);
        RecProbedSource source = ProbeSource(m_paths.at(index));
        {
            const std::lock_guard<std::mutex> locked(m_lock);
            m_results[static_cast<size_t>(index)] = std::move(source);
        }
        // One wake for all that is ready until the results are taken.
        if (!m_wakePending.exchange(true))
            m_wake();
    }
}

QList<RecProbedSource> TSourceProbe::TakeReady()
{
    // Cleared before reading: a result stored after the read wakes again.
    m_wakePending = false;
    QList<RecProbedSource> ready;
    const std::lock_guard<std::mutex> locked(m_lock);
    while (m_taken < m_results.size() && m_results[m_taken]) {
        ready << std::move(*m_results[m_taken]);
        m_results[m_taken].reset();
        ++m_taken;
    }
    return ready;
}
