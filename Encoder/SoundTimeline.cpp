/*
 * Keeps the sound's running position as a base stamp plus a count of samples at the current rate.
 * For each frame, Place works out the silence to insert before it, the samples to skip before the
 * segment start and the samples to take inside the segment. Restart resets the position.
 */
#include "SoundTimeline.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

SoundTimeline::SoundTimeline(int64_t segmentStart, int64_t segmentEnd, int64_t longestGap, int64_t timelineEnd)
    : m_segmentStart(segmentStart), m_segmentEnd(segmentEnd), m_longestGap(longestGap), m_timelineEnd(timelineEnd)
{
}

void SoundTimeline::Restart(bool atStartMark)
{
    // When not at the start mark, the next frame's own stamp becomes the base.
    m_known = atStartMark;
    m_base = 0;
    m_samples = 0;
}

int64_t SoundTimeline::Position() const
{
    return m_rate > 0 ? m_base + av_rescale(m_samples, AV_TIME_BASE, m_rate) : m_base;
}

SoundTimeline::Placement SoundTimeline::Place(int64_t at, int samples, int rate)
{
    Placement placement;
    if (samples <= 0 || rate <= 0)
        return placement;
    if (!m_known) {
        m_base = at == NoStamp ? 0 : at;
        m_samples = 0;
        m_known = true;
    } else if (rate != m_rate) {
        // A rate change folds the samples counted so far into the base, so the count is always at
        // one rate.
        m_base = Position();
        m_samples = 0;
    }
    m_rate = rate;

    int64_t first = Position();
    const int64_t gap = at == NoStamp ? 0 : at - first;
    const bool pastTheEnd = m_timelineEnd > 0 && at > m_timelineEnd + AV_TIME_BASE;
    // Example: first 1,000,000 and at 1,050,000 give a 50,000 µs gap; within longestGap and
    // segment [0, INT64_MAX) at 48000 Hz, Silence is 2400 samples.
    if (gap >= SmallestGap && gap <= m_longestGap && !pastTheEnd) {
        const int64_t from = std::max(first, m_segmentStart);
        const int64_t to = std::min(at, m_segmentEnd);
        if (to > from)
            placement.Silence = av_rescale(to - from, rate, AV_TIME_BASE);
        m_base = at;
        m_samples = 0;
        first = at;
    }
    m_samples += samples;

    if (first >= m_segmentEnd) {
        placement.SegmentEnded = true;
        return placement;
    }
    placement.Skip = first < m_segmentStart
        ? std::min<int64_t>(samples, av_rescale(m_segmentStart - first, rate, AV_TIME_BASE))
        : 0;
    const int64_t end = m_segmentEnd == INT64_MAX
        ? samples
        : std::min<int64_t>(samples, av_rescale(m_segmentEnd - first, rate, AV_TIME_BASE));
    placement.Take = std::max<int64_t>(end - placement.Skip, 0);
    placement.SegmentEnded = Position() >= m_segmentEnd;
    return placement;
}
