#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AvHandles.h"

// Where a long output is cut for its encoder instances: chunks of a whole
// number of codec frames, each given some sound before it (pre-roll) and
// after it (post-roll) that its instance encodes and the join then drops.
// The grid follows from the output's codec, rate and options alone, never
// from the number of threads, so that any number of threads makes the same
// bytes.
struct ChunkGrid
{
    int64_t ChunkSamples = 0;
    int64_t PreRollSamples = 0;
    int64_t PostRollSamples = 0;
    // Each instance begins on a multiple of this many samples, for codecs
    // whose frames fall on a grid of their own (Vorbis blocks).
    int64_t PreRollAlignment = 1;
    // For codecs whose instances settle only over many seconds of sound
    // (AAC): chunk k is encoded by the instance of lane k mod Lanes, which
    // goes on from that lane's chunk before, so that every chunk is encoded
    // by a settled instance. Zero: a fresh instance for every chunk. The
    // number is fixed, never the number of threads, so that the bytes do
    // not depend on it.
    int Lanes = 0;
    // The pre-roll of each lane's first chunk, long enough for its instance
    // to settle before the chunk's own sound.
    int64_t SettlingSamples = 0;

    int LaneOf(int64_t index) const { return Lanes > 0 ? static_cast<int>(index % Lanes) : 0; }

    // Where the sound given to the instance of the chunk that begins at
    // `first` begins.
    int64_t SoundStartFor(int64_t first) const
    {
        const bool firstOnLane = Lanes > 0 && ChunkSamples > 0 && first / ChunkSamples < Lanes;
        const int64_t preRoll = firstOnLane ? std::max(PreRollSamples, SettlingSamples) : PreRollSamples;
        const int64_t start = std::max<int64_t>(0, first - preRoll);
        return start - start % PreRollAlignment;
    }
};

class SoundStream;

// One chunk of sound for one encoder instance, and what the instance made
// of it. The samples are planar float: the pre-roll, the chunk's own sound,
// then the post-roll.
struct SoundChunk
{
    int64_t Index = 0;
    // The chunk's first sample, counted from the output's first.
    int64_t First = 0;
    int64_t Length = 0;
    int64_t PreRoll = 0;
    int64_t PostRoll = 0;
    // The last chunk: its instance is flushed at the end of the sound and
    // everything it gives is kept.
    bool Last = false;
    std::vector<std::vector<float>> Planes;
    // The first chunk's sound comes here instead, as the chain makes it;
    // where the chunk ends is known only when the stream ends.
    std::shared_ptr<SoundStream> Stream;

    // Filled by the encoding: every packet of the instance, stamped in
    // samples on the output's own count, and a failure's message.
    std::vector<PacketPtr> Packets;
    int64_t Delay = 0;
    std::string Failure;

    int64_t SoundStart() const { return First - PreRoll; }
};

// Sound handed from the chain to an instance that encodes on another
// thread while the chain goes on: sound in, in order, until the end, which
// brings the chunk as the cutter cut it. It holds what the instance has not
// yet taken, up to `mostHeld` samples: beyond that the chain waits for the
// instance, so that a first chunk of any length costs bounded memory.
class SoundStream final
{
public:
    explicit SoundStream(size_t mostHeld);
    // Waits while the stream holds its most; takes nothing once given up.
    void Put(const float *const *planes, size_t channels, size_t count);
    // The sound has ended; `cut` says where the chunk ends, and its planes
    // hold the last of its sound.
    void End(std::unique_ptr<SoundChunk> cut);
    // The conversion is given up, or the instance failed: neither side
    // waits any more.
    void Abandon();
    // All the sound that came since the last piece, waited for; false at
    // the end or once given up.
    bool Take(std::vector<std::vector<float>> &piece);
    bool Abandoned() const;
    // After the end: the chunk as it was cut.
    std::unique_ptr<SoundChunk> Cut();

private:
    size_t m_mostHeld;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::condition_variable m_room;
    std::vector<std::vector<float>> m_pending;
    std::unique_ptr<SoundChunk> m_cut;
    bool m_takerWaits = false;
    bool m_putterWaits = false;
    bool m_ended = false;
    bool m_abandoned = false;
};

// Cuts the sound of the chain into chunks on the grid. Sound shorter than
// two chunks stays one chunk with neither pre- nor post-roll: it is encoded
// by one instance from start to end, as if there were no grid. The sound
// goes straight into the planes of the chunk that takes it, and only the
// sound still needed is held: memory does not grow with the length. One
// chunk takes sound at a time: the next one opens when it is cut, with the
// pre-roll it shares with it, so the caller gives no more sound than
// `Room()` before it takes the chunk that is then complete.
//
// The first chunk is streamed: its instance is given the sound as it comes,
// up to `StreamedFirstEnd()`, which it takes whether the sound turns out
// one chunk or many. The cutter holds none of that; the first chunk it gives
// carries no sound, or, for sound that is one chunk, the sound beyond what
// the instance was given.
class ChunkCutter final
{
public:
    ChunkCutter(int channels, const ChunkGrid &grid);

    // At most `Room()` samples.
    void Add(const float *const *planes, size_t count);
    // How much more sound completes the chunk that takes it now.
    int64_t Room() const;
    // The end of the sound: the rest becomes the last chunks.
    void Finish();
    // Whether a chunk is complete.
    bool Ready() const;
    // The next chunk that is complete, in order; null for none yet.
    std::unique_ptr<SoundChunk> Next();

    int64_t Total() const { return m_total; }
    const ChunkGrid &Grid() const { return m_grid; }
    // The sound the first chunk's instance is given as it comes.
    int64_t StreamedFirstEnd() const { return CollectEnd(0); }

    // Takes back the planes of a chunk that needs its sound no longer, from
    // any thread: the next chunks reuse them rather than fresh memory.
    void Recycle(std::vector<std::vector<float>> planes);

private:
    static constexpr size_t MostSpare = 2;
    std::vector<std::vector<float>> SparePlanes();

    // Where the chunk that begins at `first` stops taking sound.
    int64_t CollectEnd(int64_t first) const;
    // Opens the next chunk, given the sound it shares with `previous`.
    void OpenNext(const SoundChunk *previous);
    std::unique_ptr<SoundChunk> Whole();
    std::unique_ptr<SoundChunk> Cut(int64_t end, int64_t postRoll, bool last);
    std::unique_ptr<SoundChunk> Cut(std::unique_ptr<SoundChunk> chunk, int64_t end, int64_t postRoll, bool last);

    int m_channels;
    ChunkGrid m_grid;
    // The chunk whose sound is coming in; never the first, whose sound
    // goes straight to its instance.
    std::unique_ptr<SoundChunk> m_open;
    int64_t m_nextOpen = 1;
    int64_t m_total = 0;
    int64_t m_nextIndex = 0;
    bool m_finished = false;
    bool m_cutLast = false;
    std::mutex m_spareLock;
    std::vector<std::vector<std::vector<float>>> m_spare;
};

// Encodes chunks on a number of threads of its own, beside the thread that
// decodes, and gives them back in the order they were handed in. Only so
// many chunks are in work at once: the caller takes finished ones before it
// hands in more, so memory stays bounded.
class EncoderPool final
{
public:
    using EncodeFunction = std::function<void(SoundChunk &, const std::atomic<bool> &cancelled)>;

    // Threads granted later (`moreThreads`, read at every chunk handed in)
    // join the pool's; the bytes do not depend on them. With `lanes`, a
    // chunk starts only once the chunk before it on its lane (its index
    // less `lanes`) is done, as their instance goes on from one to the next.
    EncoderPool(int threads, EncodeFunction encode, const std::atomic<int> *moreThreads = nullptr, int lanes = 0);
    ~EncoderPool();
    EncoderPool(const EncoderPool &) = delete;
    EncoderPool &operator=(const EncoderPool &) = delete;

    void Submit(std::unique_ptr<SoundChunk> chunk);
    // Whether the pool holds a chunk for every thread (done or not): then
    // the caller takes the oldest before it submits another.
    bool Full() const;
    bool Empty() const;
    // The oldest chunk handed in, once encoded; waits for it when `wait`,
    // else null while it is still in work.
    std::unique_ptr<SoundChunk> TakeOldest(bool wait);
    // Set once the pool is given up: a chunk in work stops at its next frame.
    const std::atomic<bool> &Cancelled() const { return m_cancelled; }

private:
    struct Slot
    {
        std::unique_ptr<SoundChunk> Chunk;
        size_t Lane = 0;
        bool Started = false;
        bool Done = false;
    };
    void Work();
    size_t Threads() const;
    // The oldest chunk not yet started whose lane is free; null for none.
    std::shared_ptr<Slot> NextToStart() const;

    int m_threads;
    int m_lanes;
    const std::atomic<int> *m_moreThreads;
    EncodeFunction m_encode;
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Slot>> m_slots;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
