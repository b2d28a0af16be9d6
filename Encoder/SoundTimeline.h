#pragma once

#include <cstdint>

// Places decoded sound on the file's own timeline, so that a moment of sound
// stays at its moment of picture: sound that starts after the file's start
// mark is preceded by silence, and a gap between two frames is filled with
// silence. Frames whose stamps run back (overlaps, a clock that starts
// again in joined recordings) follow on sample by sample, and so do jumps
// too far forward to be a gap, so no sound is lost. Positions are in
// microseconds from the start mark; the segment is [start, end).
class SoundTimeline final
{
public:
    // A gap shorter than this is stamp jitter, not missing sound.
    static constexpr int64_t SmallestGap = 20000;

    // longestGap: a forward jump beyond it is a new clock, not a gap;
    // timelineEnd: where the file says it ends (0 when it does not say); a
    // jump past it is a new clock as well.
    SoundTimeline(int64_t segmentStart, int64_t segmentEnd, int64_t longestGap, int64_t timelineEnd);

    // Reading begins again: at the start mark, or where a seek landed, when
    // the first frame's own stamp says where the sound stands.
    void Restart(bool atStartMark);

    // What a frame of `samples` samples at `rate` stamped `at` (microseconds
    // from the start mark, or NoStamp) gives the segment, in its own samples.
    struct Placement
    {
        int64_t Silence = 0;  // silence before the frame
        int64_t Skip = 0;     // the frame's samples before the segment
        int64_t Take = 0;     // the frame's samples in the segment, after those
        bool SegmentEnded = false;
    };
    static constexpr int64_t NoStamp = INT64_MIN;
    Placement Place(int64_t at, int samples, int rate);

    // Where the sound placed so far ends, in microseconds from the start mark.
    int64_t Position() const;

private:
    int64_t m_segmentStart;
    int64_t m_segmentEnd;
    int64_t m_longestGap;
    int64_t m_timelineEnd;
    bool m_known = true;
    // The position is kept as a base and a count of samples since it, so
    // that rounding never adds up over a long file.
    int64_t m_base = 0;
    int64_t m_samples = 0;
    int m_rate = 0;
};
