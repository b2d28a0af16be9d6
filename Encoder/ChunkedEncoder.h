#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AvHandles.h"
#include "ChunkJoin.h"
#include "EncoderInstance.h"
#include "EncoderPool.h"

// What the chunks' instances are set up from: fixed before the first chunk
// is cut and only read while they encode, on any thread.
struct ChunkSetup
{
    InstanceSetup Instance;
    // The encoder opened first, its settings only: every instance must
    // agree with its global header.
    const AVCodecContext *Pattern = nullptr;
    int FrameSize = 0;
    std::string MuxerName;
    double ChunkSeconds = 0;
};

class InstanceFeed;

// The sound of a long output cut into chunks on a grid, each encoded by an
// instance of its own on a pool of threads, and joined again, in order,
// into one stream of packets for the output.
class ChunkedEncoder final
{
public:
    // Where the joined packets go, with how many of the output's samples
    // are written once they are.
    using PacketSink = std::function<void(std::vector<PacketPtr> &packets, int64_t samplesWritten)>;

    ChunkedEncoder(const ChunkSetup &setup, int threads, const std::atomic<int> *moreThreads, PacketSink write);
    ~ChunkedEncoder();
    ChunkedEncoder(const ChunkedEncoder &) = delete;
    ChunkedEncoder &operator=(const ChunkedEncoder &) = delete;

    // Sound from the chain, in planar float.
    void AddSound(const float *const *planes, int64_t count);
    // Writes the chunks encoded meanwhile, waiting for none.
    void WriteEncoded();
    // The end of the sound (`soundSamples` of it): cuts the last chunks and
    // writes everything still in work.
    void Finish(int64_t soundSamples);
    // The samples cut into chunks so far.
    int64_t Total() const { return m_cutter->Total(); }

private:
    ChunkGrid Grid() const;
    int64_t ShortestPlayableSamples() const;
    void PadToShortestPlayable(int64_t soundSamples);
    void Dispatch();
    void WriteChunk(std::unique_ptr<SoundChunk> chunk);
    template <typename Step> static void FailAsConversion(Step step);
    void EncodeChunk(SoundChunk &chunk, const std::atomic<bool> &cancelled, bool withoutReservoir,
                     int64_t soundStart) const;
    void EncodePooled(SoundChunk &chunk, const std::atomic<bool> &cancelled) const;
    void EncodeStreamed(SoundChunk &chunk, const std::atomic<bool> &cancelled) const;

    const ChunkSetup m_setup;
    PacketSink m_write;
    int64_t m_samplesWritten = 0;
    std::unique_ptr<ChunkCutter> m_cutter;
    // The first chunk's sound on its way to its instance, until it is cut.
    std::shared_ptr<SoundStream> m_firstStream;
    std::unique_ptr<ChunkJoiner> m_joiner;
    // The instance of every lane, between its chunks; each is used by the
    // thread that encodes the lane's chunk, one chunk at a time.
    mutable std::vector<std::unique_ptr<InstanceFeed>> m_lanes;
    // Last, so that its threads end before anything they read goes.
    std::unique_ptr<EncoderPool> m_pool;
};
