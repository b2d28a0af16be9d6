#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// --audio-track N and --list-tracks FILE: which sound track of a file is
// converted, and which tracks a file has.
QList<QCommandLineOption> TrackCommandLineOptions();

// Reads the two options from a parsed command line: *soundTrack is 0 when
// none is chosen, *listTracksFile empty when no listing is asked for. False
// with *error for a bad value.
bool ReadTrackOptions(const QCommandLineParser &parser, int *soundTrack, QString *listTracksFile, QString *error);

// The lines --list-tracks prints for a file, one a track, numbered as
// --audio-track counts; false with *error when the file cannot be read as
// media or has no sound track.
bool SoundTrackLines(const QString &fileName, QStringList *lines, QString *error);
