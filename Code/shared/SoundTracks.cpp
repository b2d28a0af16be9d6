/*
 * Turns the audio streams of a media file into SoundTrack records, picks the one a conversion
 * takes by default, and words a track for the user. ReadSoundTracks opens and probes the file,
 * then hands the open context to SoundTracksOf; MainSoundTrack and SoundTrackText work on the
 * resulting list alone, with no file open.
 */
#include "SoundTracks.h"

#include <tuple>

#include "AvHandles.h"

std::vector<SoundTrack> SoundTracksOf(const AVFormatContext *input)
{
    std::vector<SoundTrack> tracks;
    // Non-audio streams are skipped, so a track's place in the list can differ from its
    // StreamIndex: with a video stream first, the first track sits at position 0 with StreamIndex
    // 1.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        SoundTrack track;
        track.StreamIndex = static_cast<int>(i);
        if (const AVDictionaryEntry *language = av_dict_get(stream->metadata, "language", nullptr, 0))
            track.Language = language->value;
        if (const AVDictionaryEntry *title = av_dict_get(stream->metadata, "title", nullptr, 0))
            track.Title = title->value;
        track.Channels = stream->codecpar->ch_layout.nb_channels;
        track.Default = stream->disposition & AV_DISPOSITION_DEFAULT;
        track.Commentary = stream->disposition & AV_DISPOSITION_COMMENT;
        track.HearingImpaired = stream->disposition & AV_DISPOSITION_HEARING_IMPAIRED;
        track.VisuallyImpaired = stream->disposition & AV_DISPOSITION_VISUAL_IMPAIRED;
        // False when the linked libraries have no decoder for the codec id; MainSoundTrack then
        // ranks the track behind every decodable one.
        track.Decodable = avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
        tracks.push_back(track);
    }
    return tracks;
}

bool ReadSoundTracks(const std::string &path, std::vector<SoundTrack> *tracks, std::string *error)
{
    int result = 0;
    InputFormatPtr input = OpenInputFormat(path.c_str(), &result);
    if (!input) {
        *error = "cannot open '" + path + "' (" + AvErrorText(result) + ")";
        return false;
    }
    // Channel counts of some containers are known only from their packets;
    // the encoder reads them the same way before it chooses.
    std::vector<AVDictionary *> probeOptions(input->nb_streams, nullptr);
    for (AVDictionary *&options : probeOptions)
        av_dict_set(&options, "threads", "1", 0);
    result = avformat_find_stream_info(input.get(), probeOptions.data());
    // Freed before the result is checked, so both the failing and the succeeding path release
    // them.
    for (AVDictionary *&options : probeOptions)
        av_dict_free(&options);
    if (result < 0) {
        *error = "cannot read the streams of '" + path + "' (" + AvErrorText(result) + ")";
        return false;
    }
    *tracks = SoundTracksOf(input.get());
    return true;
}

int MainSoundTrack(const std::vector<SoundTrack> &tracks)
{
    // Compared in this order; a track is taken only when it ranks above all
    // before it, so ties keep the first.
    auto rank = [](const SoundTrack &track) {
        const bool secondary = track.Commentary || track.HearingImpaired || track.VisuallyImpaired;
        return std::make_tuple(track.Decodable, track.Default, !secondary, track.Channels);
    };
    // Stays -1 for an empty list.
    int best = -1;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (best < 0 || rank(tracks[i]) > rank(tracks[static_cast<size_t>(best)]))
            best = static_cast<int>(i);
    return best;
}

std::string SoundTrackText(const SoundTrack &track)
{
    // A track with no tags, one channel and no decoder reads "language unknown, no title, 1
    // channel, no decoder".
    std::string text = track.Language.empty() ? "language unknown" : track.Language;
    text += track.Title.empty() ? ", no title" : ", \"" + track.Title + "\"";
    text += ", " + std::to_string(track.Channels) + (track.Channels == 1 ? " channel" : " channels");
    if (track.Default)
        text += ", default";
    if (track.Commentary)
        text += ", commentary";
    if (track.HearingImpaired)
        text += ", hearing impaired";
    if (track.VisuallyImpaired)
        text += ", visually impaired";
    if (!track.Decodable)
        text += ", no decoder";
    return text;
}
