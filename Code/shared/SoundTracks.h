#pragma once

#include <string>
#include <vector>

struct AVFormatContext;

// One sound track of a media file, as a user tells tracks apart.
struct SoundTrack
{
    // The stream's index in the file.
    int StreamIndex = -1;
    std::string Language;
    std::string Title;
    int Channels = 0;
    bool Default = false;
    bool Commentary = false;
    bool HearingImpaired = false;
    bool VisuallyImpaired = false;
    // A decoder for its codec is at hand.
    bool Decodable = true;
};

// The sound tracks of an opened file, in the file's order. Attached
// pictures and other streams are not among them.
std::vector<SoundTrack> SoundTracksOf(const AVFormatContext *input);

// Opens a file and reads its sound tracks; false with *error when it cannot
// be opened or read as media.
bool ReadSoundTracks(const std::string &path, std::vector<SoundTrack> *tracks, std::string *error);

// The track a conversion takes unless told otherwise (a position in the
// list; -1 for none): the one marked default, else the one with most
// channels that is not marked commentary, hearing- or visually-impaired.
// Ties go to the first; a track the program cannot decode comes last.
int MainSoundTrack(const std::vector<SoundTrack> &tracks);

// How a track is named to the user: language, title, channels and marks,
// as in `eng, "Main", 6 channels, default`.
std::string SoundTrackText(const SoundTrack &track);
