#pragma once

#include <QString>

// For a file with several sound tracks, the note that names the track a
// conversion takes by default, as the log line of the conversion ends:
// " (sound track 2 of 3: eng, "Main", 6 channels, default)". Empty for a
// file with one track or none, and for one that cannot be read.
QString TrackTakenNote(const QString &fileName);
