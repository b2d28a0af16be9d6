#include "EncoderPool.h"

#include <algorithm>
#include <exception>
#include <new>

ChunkCutter::ChunkCutter(int channels, const ChunkGrid &grid)
    : m_channels(channels), m_grid(grid), m_held(static_cast<size_t>(channels))
{
}

void ChunkCutter::Add(const float *const *planes, size_t count)
{
    for (int c = 0; c < m_channels; ++c)
        m_held[static_cast<size_t>(c)].insert(m_held[static_cast<size_t>(c)].end(), planes[c], planes[c] + count);
    m_total += static_cast<int64_t>(count);
}

bool ChunkCutter::Ready() const
{
    if (m_finished)
        return !m_cutLast;
    // Until there are two chunks of sound, it may yet all be one.
    const int64_t chunk = m_grid.ChunkSamples;
    return m_total >= 2 * chunk && m_total >= (m_nextIndex + 1) * chunk + m_grid.PostRollSamples;
}

void ChunkCutter::Finish()
{
    m_finished = true;
}

void ChunkCutter::Recycle(std::vector<std::vector<float>> planes)
{
    if (planes.empty())
        return;
    const std::lock_guard<std::mutex> lock(m_spareLock);
    if (m_spare.size() < MostSpare)
        m_spare.push_back(std::move(planes));
}

std::vector<std::vector<float>> ChunkCutter::SparePlanes()
{
    const std::lock_guard<std::mutex> lock(m_spareLock);
    if (m_spare.empty())
        return {};
    std::vector<std::vector<float>> planes = std::move(m_spare.back());
    m_spare.pop_back();
    return planes;
}

std::unique_ptr<SoundChunk> ChunkCutter::Next()
{
    if (!Ready())
        return nullptr;
    const int64_t chunk = m_grid.ChunkSamples;
    if (!m_finished)
        return Cut((m_nextIndex + 1) * chunk, m_grid.PostRollSamples, false);
    // One instance from start to end, exactly as without a grid.
    if (m_nextIndex == 0 && m_total < 2 * chunk)
        return Cut(m_total, 0, true);
    const int64_t end = std::min((m_nextIndex + 1) * chunk, m_total);
    const bool last = end == m_total;
    return Cut(end, last ? 0 : std::min(m_grid.PostRollSamples, m_total - end), last);
}

std::unique_ptr<SoundChunk> ChunkCutter::Cut(int64_t end, int64_t postRoll, bool last)
{
    auto chunk = std::make_unique<SoundChunk>();
    chunk->Index = m_nextIndex;
    chunk->First = m_nextIndex * m_grid.ChunkSamples;
    chunk->Length = end - chunk->First;
    chunk->Last = last;
    // The single chunk of a short sound has no pre-roll; every other but
    // the first takes what the grid gives it.
    chunk->PreRoll = chunk->First - m_grid.SoundStartFor(chunk->First);
    chunk->PostRoll = postRoll;
    const auto from = static_cast<size_t>(chunk->First - chunk->PreRoll - m_heldStart);
    const auto to = static_cast<size_t>(end + postRoll - m_heldStart);
    chunk->Planes = SparePlanes();
    chunk->Planes.resize(m_held.size());
    for (size_t c = 0; c < m_held.size(); ++c)
        chunk->Planes[c].assign(m_held[c].begin() + static_cast<std::ptrdiff_t>(from),
                                m_held[c].begin() + static_cast<std::ptrdiff_t>(to));
    ++m_nextIndex;
    m_cutLast = last;
    DropBefore(m_grid.SoundStartFor(m_nextIndex * m_grid.ChunkSamples));
    return chunk;
}

void ChunkCutter::DropBefore(int64_t sample)
{
    const int64_t drop = std::min(sample, m_total) - m_heldStart;
    if (drop <= 0)
        return;
    for (auto &plane : m_held)
        plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(drop));
    m_heldStart += drop;
}

EncoderPool::EncoderPool(int threads, EncodeFunction encode) : m_threads(std::max(1, threads)), m_encode(std::move(encode))
{
}

EncoderPool::~EncoderPool()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    // Chunks still in work are given up at their next frame.
    m_cancelled = true;
    m_wake.notify_all();
    for (auto &worker : m_workers)
        worker.join();
}

void EncoderPool::Submit(std::unique_ptr<SoundChunk> chunk)
{
    auto slot = std::make_shared<Slot>();
    slot->Chunk = std::move(chunk);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_slots.push_back(std::move(slot));
    }
    // A thread for every chunk, up to the pool's size: a short output,
    // one chunk, starts one.
    if (m_workers.size() < static_cast<size_t>(m_threads))
        m_workers.emplace_back([this] { Work(); });
    m_wake.notify_one();
}

bool EncoderPool::Full() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_slots.size() >= static_cast<size_t>(m_threads);
}

bool EncoderPool::Empty() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_slots.empty();
}

std::unique_ptr<SoundChunk> EncoderPool::TakeOldest(bool wait)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_slots.empty())
        return nullptr;
    const std::shared_ptr<Slot> oldest = m_slots.front();
    if (!oldest->Done) {
        if (!wait)
            return nullptr;
        m_finished.wait(lock, [&oldest] { return oldest->Done; });
    }
    m_slots.pop_front();
    return std::move(oldest->Chunk);
}

void EncoderPool::Work()
{
    for (;;) {
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this, &slot] {
                if (m_stop)
                    return true;
                for (const auto &candidate : m_slots) {
                    if (!candidate->Started) {
                        slot = candidate;
                        return true;
                    }
                }
                return false;
            });
            if (m_stop)
                return;
            slot->Started = true;
        }
        try {
            m_encode(*slot->Chunk, m_cancelled);
        } catch (const std::bad_alloc &) {
            slot->Chunk->Failure = "out of memory";
        } catch (const std::exception &failure) {
            slot->Chunk->Failure = failure.what();
        }
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            slot->Done = true;
        }
        m_finished.notify_all();
    }
}
