#pragma once

#include <QString>

#include "MediaProbe.h"

// For a file with several sound tracks, the note that names the track a
// conversion takes, as the log line of the conversion ends:
// " (sound track 2 of 3: eng, "Main", 6 channels, default)". The track is
// the one asked for (from 1), or the main one for 0. Empty for a file with
// one track or none, and for a track the file lacks. Made from the probe of
// the file, so the file is not opened again.
QString TrackTakenNote(const RecMediaProbe &probe, int askedTrack);
