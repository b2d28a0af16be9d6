#include "SourceEnd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "ConversionFailure.h"

extern "C" {
#include <libavutil/parseutils.h>
}

int64_t StatedSoundEnd(const AVFormatContext *input, int soundStream, const std::vector<int64_t> &stated,
                       StatedBy statedBy)
{
    if (input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return 0;
    const int64_t origin = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    const AVStream *stream = input->streams[soundStream];
    const int64_t statedHere = static_cast<size_t>(soundStream) < stated.size() ? stated[static_cast<size_t>(soundStream)]
                                                                                : AV_NOPTS_VALUE;
    if (statedHere != AV_NOPTS_VALUE && statedHere > 0) {
        const int64_t first = stream->start_time == AV_NOPTS_VALUE
            ? origin
            : av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
        return first - origin + av_rescale_q(statedHere, stream->time_base, AV_TIME_BASE_Q);
    }
    // Matroska states a track's length only as its tag ("00:00:28.000000000"),
    // which counts to where the track's last block ends on the file's clock,
    // not from the track's own first block.
    int64_t tagged = 0;
    if (const AVDictionaryEntry *tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
        statedBy == StatedBy::HeaderOrTags && tag && av_parse_time(&tagged, tag->value, 1) == 0 && tagged > origin)
        return tagged - origin;
    // The container's length is the longest track's: it states the sound's
    // only when the file holds this one sound stream and nothing else.
    int soundStreams = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            return 0;
        ++soundStreams;
    }
    if (soundStreams > 1)
        return 0;
    return input->duration == AV_NOPTS_VALUE || input->duration <= 0 ? 0 : input->duration;
}

bool MustWatchFileEnd(const AVFormatContext *input, int64_t statedSoundEnd)
{
    return input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && input->duration != AV_NOPTS_VALUE
        && input->duration > 0 && statedSoundEnd == 0;
}

int64_t PacketEndOf(const AVFormatContext *input, const AVPacket *packet)
{
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE || packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= input->nb_streams)
        return 0;
    const int64_t origin = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    return av_rescale_q(stamp + std::max<int64_t>(packet->duration, 0), input->streams[packet->stream_index]->time_base,
                        AV_TIME_BASE_Q)
        - origin;
}

bool EndsShortOf(int64_t reached, int64_t end, int64_t segmentStart)
{
    const double expected = static_cast<double>(end - segmentStart) / AV_TIME_BASE;
    const double missing = static_cast<double>(end - reached) / AV_TIME_BASE;
    return missing > 1.0 && missing > 0.02 * expected;
}

void CheckEndedEarly(const EarlyEndFacts &facts)
{
    const AVFormatContext *input = facts.Input;
    if (input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return;
    int64_t sourceEnd = StatedSoundEnd(input, facts.SoundStream, facts.StatedDurations);
    // Without a stated length of the sound, a file whose streams all end
    // short of its stated length is cut short, whatever it holds.
    if (sourceEnd == 0 && facts.WatchFileEnd && EndsShortOf(facts.FileEnd, input->duration, facts.SegmentStart))
        sourceEnd = input->duration;
    // A file that is smaller now than when it was opened has shrunk
    // under the encoder, whatever its header states.
    struct stat now {};
    if (sourceEnd == 0 && facts.SizeAtOpen > 0 && ::stat(facts.Path.c_str(), &now) == 0 && now.st_size < facts.SizeAtOpen
        && input->duration != AV_NOPTS_VALUE && input->duration > 0)
        sourceEnd = input->duration;
    if (sourceEnd == 0)
        return;
    const int64_t expectedEnd = std::min(facts.SegmentEnd, sourceEnd);
    const double expected = static_cast<double>(expectedEnd - facts.SegmentStart) / AV_TIME_BASE;
    const double decoded = static_cast<double>(std::max<int64_t>(facts.Reached - facts.SegmentStart, 0)) / AV_TIME_BASE;
    if (EndsShortOf(facts.Reached, expectedEnd, facts.SegmentStart)) {
        char text[128];
        std::snprintf(text, sizeof text, "ended early: %.1f s of %.1f s decoded", decoded, expected);
        throw ConversionFailure(text);
    }
}
