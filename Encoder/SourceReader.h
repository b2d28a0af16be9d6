#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AvHandles.h"
#include "EncoderOptions.h"

// Decoded frames on their way, in order, from the thread that reads and
// decodes the source to the chain; bounded, so that reading runs only a
// little ahead of the chain. A side that has to wait is woken only once
// the other has filled or emptied a good part of the queue: frames cross
// in runs, not one wake-up each.
class FrameQueue final
{
public:
    struct Item
    {
        FramePtr Frame;
        // The damaged packets skipped up to this frame.
        long long Skipped = 0;
        std::exception_ptr Failure;
        bool End = false;
    };

    // False once the chain wants no more.
    bool Push(Item item);
    // The next frame; none when `patience` passes without one. When the
    // reading stalls (a pipe, a slow disk), the frames that came are taken
    // after that wait rather than held back for a full run.
    std::optional<Item> Pop(std::chrono::milliseconds patience);
    // A frame the chain is done with goes back to be freed by the thread
    // that made it: its memory returns to that thread's heap and the
    // decoder's buffer pool, so neither thread waits on the other's locks.
    void GiveBack(FramePtr frame);
    void Stop();
    bool Stopped();

private:
    static constexpr size_t Capacity = 128;
    static constexpr size_t Run = 48;
    std::mutex m_lock;
    std::condition_variable m_space;
    std::condition_variable m_ready;
    // A ring: nothing is allocated on one thread and freed on the other.
    std::array<Item, Capacity> m_items;
    size_t m_first = 0;
    size_t m_count = 0;
    std::vector<FramePtr> m_done;
    bool m_producerWaits = false;
    bool m_consumerWaits = false;
    bool m_stopped = false;
};

// Ends the reading thread on every way out of the chain.
class ReaderThread final
{
public:
    ReaderThread(FrameQueue &queue, std::function<void()> read) : m_queue(queue), m_thread(std::move(read)) {}
    ~ReaderThread() { Join(); }
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;
    void Join()
    {
        m_queue.Stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    FrameQueue &m_queue;
    std::thread m_thread;
};

// The source: its container, the sound track that converts and its
// decoder. Once reading has begun, everything here belongs to the reading
// thread until it has ended.
class SourceReader final
{
public:
    // Once `abandon` is set, reading fails at its next packet.
    SourceReader(const EncoderOptions &options, const std::atomic<bool> *abandon);

    // Opens the file, chooses its sound track and opens its decoder.
    void Open();
    // Starts reading near the segment start (the cut itself is exact to the
    // sample); true when it sought, false when it reads from the file's start.
    bool SeekToStart();
    // The reading thread: reads the source's packets, decodes the sound's
    // and queues the frames, then the end or the failure that ended
    // reading. `rewound` is told when reading begins again at the file's start.
    void ReadAndDecode(FrameQueue &queue, const std::function<void()> &rewound);

    const AVFormatContext *Input() const { return m_input.get(); }
    const AVCodecContext *Decoder() const { return m_decoder.get(); }
    AVRational TimeBase() const { return m_input->streams[m_streamIndex]->time_base; }
    int StreamIndex() const { return m_streamIndex; }
    // Whether the sound stream's own header states its length (MP4, MOV,
    // Ogg): such a length is exact, and what the stream carries past it is
    // the codec's padding, not sound.
    bool SoundStatesItsLength() const;
    int64_t SizeAtOpen() const { return m_sizeAtOpen; }

    // The length of the asked segment that the source holds; 0 when unknown.
    double SegmentSeconds() const;
    // A source that shrinks while it converts, or is cut short of what its
    // header states, ends decoding early: that is a failure, not a short
    // file that looks converted. `reached` is where the sound placed on the
    // timeline ends.
    void CheckEndedEarly(int64_t segmentStart, int64_t segmentEnd, int64_t reached) const;
    // What was read beyond the segment's end does not count: the damaged
    // packets skipped are those up to its last frame.
    void CountSkippedUpTo(long long skipped) { m_skippedPackets = skipped; }
    std::string SkippedText() const;

private:
    void WatchWhereTheFileEnds();
    void NoteFileEnd(const AVPacket *packet);
    void OpenDecoder();
    void RewindToOrigin();
    int64_t StatedSourceEnd() const;
    void SkipDamagedPacket(int result);
    bool Decode(const AVPacket *packet, AVFrame *frame, FrameQueue &queue, const std::function<void()> &rewound);

    const EncoderOptions &m_options;
    const std::atomic<bool> *m_abandon;
    InputFormatPtr m_input;
    const AVCodec *m_decoderCodec = nullptr;
    CodecContextPtr m_decoder;
    int m_streamIndex = -1;
    int64_t m_originPts = 0;
    int64_t m_startPts = 0;
    bool m_checkFirstFrame = false;
    // Whether, and where, the file's last packet of any stream ends.
    bool m_watchFileEnd = false;
    int64_t m_fileEnd = 0;
    // Each stream's length as the header states it; AV_NOPTS_VALUE for none.
    std::vector<int64_t> m_statedDurations;
    int64_t m_sizeAtOpen = -1;
    long long m_skippedPackets = 0;
    int m_damagedInARow = 0;
};

// The sound track the options ask for, else the file's main one; the same
// for an encoded and a copied file.
int ChosenSoundStream(const AVFormatContext *input, const EncoderOptions &options);

// Opens a source and reads its streams' setup, noting first what its header
// itself states of each stream's length (`statedDurations`) and its size.
InputFormatPtr OpenSource(const std::string &path, std::vector<int64_t> *statedDurations, int64_t *sizeAtOpen);
