#include "EncoderPool.h"

#include <algorithm>
#include <exception>
#include <new>

#include "EncoderOptions.h"

ChunkCutter::ChunkCutter(int channels, const ChunkGrid &grid) : m_channels(channels), m_grid(grid) {}

int64_t ChunkCutter::CollectEnd(int64_t first) const
{
    return first + m_grid.ChunkSamples + m_grid.PostRollSamples;
}

void ChunkCutter::OpenNext(const SoundChunk *previous)
{
    const int64_t first = m_nextOpen * m_grid.ChunkSamples;
    const int64_t start = m_grid.SoundStartFor(first);
    auto chunk = std::make_unique<SoundChunk>();
    chunk->Index = m_nextOpen++;
    chunk->First = first;
    chunk->PreRoll = first - start;
    chunk->Planes = SparePlanes();
    chunk->Planes.resize(static_cast<size_t>(m_channels));
    for (size_t c = 0; c < chunk->Planes.size(); ++c) {
        std::vector<float> &plane = chunk->Planes[c];
        plane.clear();
        plane.reserve(static_cast<size_t>(CollectEnd(first) - start));
        if (previous) {
            // A chunk begins no earlier than the one before it, which holds
            // all the sound so far from there on.
            const std::vector<float> &shared = previous->Planes[c];
            const auto from = std::min(static_cast<size_t>(start - previous->SoundStart()), shared.size());
            plane.insert(plane.end(), shared.begin() + static_cast<std::ptrdiff_t>(from), shared.end());
        }
    }
    m_open = std::move(chunk);
}

int64_t ChunkCutter::Room() const
{
    const int64_t first = m_open ? m_open->First : m_nextOpen * m_grid.ChunkSamples;
    return std::max<int64_t>(0, CollectEnd(first) - m_total);
}

void ChunkCutter::Add(const float *const *planes, size_t count)
{
    const int64_t from = m_total;
    const int64_t to = m_total + static_cast<int64_t>(count);
    // The second chunk takes its sound as it comes; later ones open as the
    // one before them is cut.
    if (!m_open && m_nextOpen == 1 && m_grid.SoundStartFor(m_grid.ChunkSamples) < to)
        OpenNext(nullptr);
    if (m_open) {
        const int64_t start = std::max(from, m_open->SoundStart());
        const int64_t end = std::min(to, CollectEnd(m_open->First));
        for (int c = 0; start < end && c < m_channels; ++c) {
            const float *source = planes[c] + (start - from);
            std::vector<float> &plane = m_open->Planes[static_cast<size_t>(c)];
            plane.insert(plane.end(), source, source + (end - start));
        }
    }
    m_total = to;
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
        return Whole();
    const int64_t end = std::min((m_nextIndex + 1) * chunk, m_total);
    const bool last = end == m_total;
    return Cut(end, last ? 0 : std::min(m_grid.PostRollSamples, m_total - end), last);
}

// The first chunk's instance was given the sound up to the end of its
// post-roll; the second chunk holds the rest from its pre-roll on, which
// the whole chunk carries. No sound at all still makes one (empty) chunk.
std::unique_ptr<SoundChunk> ChunkCutter::Whole()
{
    auto whole = std::make_unique<SoundChunk>();
    whole->Planes.resize(static_cast<size_t>(m_channels));
    const int64_t held = std::min(m_total, CollectEnd(0));
    if (held < m_total) {
        const SoundChunk &rest = *m_open;
        for (size_t c = 0; c < whole->Planes.size(); ++c) {
            const std::vector<float> &more = rest.Planes[c];
            whole->Planes[c].insert(whole->Planes[c].end(), more.begin() + (held - rest.SoundStart()), more.end());
        }
    }
    return Cut(std::move(whole), m_total, 0, true);
}

std::unique_ptr<SoundChunk> ChunkCutter::Cut(int64_t end, int64_t postRoll, bool last)
{
    if (m_nextIndex == 0)
        return Cut(std::make_unique<SoundChunk>(), end, postRoll, last);
    std::unique_ptr<SoundChunk> chunk = std::move(m_open);
    if (!last)
        OpenNext(chunk.get());
    // The last chunks end where the sound does, short of what they would take.
    for (auto &plane : chunk->Planes)
        plane.resize(static_cast<size_t>(end + postRoll - chunk->SoundStart()));
    return Cut(std::move(chunk), end, postRoll, last);
}

std::unique_ptr<SoundChunk> ChunkCutter::Cut(std::unique_ptr<SoundChunk> chunk, int64_t end, int64_t postRoll, bool last)
{
    chunk->Length = end - chunk->First;
    chunk->PostRoll = postRoll;
    chunk->Last = last;
    ++m_nextIndex;
    m_cutLast = last;
    if (last && m_open) {
        Recycle(std::move(m_open->Planes));
        m_open.reset();
    }
    return chunk;
}

SoundStream::SoundStream(size_t mostHeld) : m_mostHeld(std::max<size_t>(1, mostHeld)) {}

void SoundStream::Put(const float *const *planes, size_t channels, size_t count)
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto full = [this] { return !m_pending.empty() && m_pending[0].size() >= m_mostHeld; };
        if (full() && !m_abandoned) {
            m_putterWaits = true;
            m_room.wait(lock, [&] { return !full() || m_abandoned; });
            m_putterWaits = false;
        }
        if (m_abandoned)
            return;
        m_pending.resize(channels);
        for (size_t c = 0; c < channels; ++c)
            m_pending[c].insert(m_pending[c].end(), planes[c], planes[c] + count);
        wake = m_takerWaits;
    }
    if (wake)
        m_changed.notify_one();
}

void SoundStream::End(std::unique_ptr<SoundChunk> cut)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!cut->Planes.empty()) {
            m_pending.resize(cut->Planes.size());
            for (size_t c = 0; c < cut->Planes.size(); ++c)
                m_pending[c].insert(m_pending[c].end(), cut->Planes[c].begin(), cut->Planes[c].end());
        }
        cut->Planes.clear();
        m_cut = std::move(cut);
        m_ended = true;
    }
    m_changed.notify_one();
}

void SoundStream::Abandon()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_abandoned = true;
    }
    m_changed.notify_one();
    m_room.notify_one();
}

bool SoundStream::Take(std::vector<std::vector<float>> &piece)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto ready = [this] { return (!m_pending.empty() && !m_pending[0].empty()) || m_ended || m_abandoned; };
    if (!ready()) {
        m_takerWaits = true;
        m_changed.wait(lock, ready);
        m_takerWaits = false;
    }
    if (m_abandoned || m_pending.empty() || m_pending[0].empty())
        return false;
    // All that came, at once; the taker's emptied planes go back to be
    // filled again, so the stream allocates nothing once it runs.
    for (auto &plane : piece)
        plane.clear();
    piece.resize(m_pending.size());
    m_pending.swap(piece);
    if (m_putterWaits)
        m_room.notify_one();
    return true;
}

bool SoundStream::Abandoned() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_abandoned;
}

std::unique_ptr<SoundChunk> SoundStream::Cut()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return std::move(m_cut);
}

EncoderPool::EncoderPool(int threads, EncodeFunction encode, const std::atomic<int> *moreThreads, int lanes)
    : m_threads(std::max(1, threads)), m_lanes(std::max(0, lanes)), m_moreThreads(moreThreads),
      m_encode(std::move(encode))
{
}

size_t EncoderPool::Threads() const
{
    const int more = m_moreThreads ? std::max(0, m_moreThreads->load(std::memory_order_relaxed)) : 0;
    return static_cast<size_t>(std::min(m_threads + more, MostThreads));
}

EncoderPool::~EncoderPool()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        // An instance still waiting for streamed sound waits no more.
        for (const auto &slot : m_slots)
            if (slot->Chunk && slot->Chunk->Stream)
                slot->Chunk->Stream->Abandon();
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
    if (m_lanes > 0)
        slot->Lane = static_cast<size_t>(slot->Chunk->Index % m_lanes);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_slots.push_back(std::move(slot));
    }
    // A thread for every chunk, up to the pool's size: a short output,
    // one chunk, starts one.
    if (m_workers.size() < Threads())
        m_workers.emplace_back([this] { Work(); });
    m_wake.notify_one();
}

bool EncoderPool::Full() const
{
    // A chunk for every thread and no more: a chunk held beside them would
    // cost its whole sound in memory. The chain fills the next one's planes
    // meanwhile, so a thread that finishes waits for it only briefly.
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_slots.size() >= Threads();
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
                slot = NextToStart();
                return slot != nullptr;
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
        // The next chunk on its lane may start now.
        if (m_lanes > 0)
            m_wake.notify_all();
    }
}

std::shared_ptr<EncoderPool::Slot> EncoderPool::NextToStart() const
{
    // Slots are in the order the chunks were handed in, and a chunk's lane
    // is its index modulo the lanes: a lane is busy from its oldest slot
    // that is not done.
    std::vector<bool> busy(static_cast<size_t>(m_lanes), false);
    for (const auto &candidate : m_slots) {
        const size_t lane = candidate->Lane;
        if (m_lanes > 0 && busy[lane])
            continue;
        if (!candidate->Started)
            return candidate;
        if (m_lanes > 0 && !candidate->Done)
            busy[lane] = true;
    }
    return nullptr;
}
