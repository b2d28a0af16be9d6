/*
 * Declares the --audio-track and --list-tracks options, checks their values on a parsed command
 * line, and turns a file's sound tracks into numbered lines. ReadTrackOptions yields either a
 * 1-based track number or the one file to list. SoundTrackLines reads that file's tracks and marks
 * the one MainSoundTrack picks.
 */
#include "TrackOptions.h"

#include <QCommandLineParser>
#include <QFile>

#include "FileNameText.h"
#include "SoundTracks.h"

QList<QCommandLineOption> TrackCommandLineOptions()
{
    return {
        {QStringLiteral("audio-track"),
         QStringLiteral("Convert sound track N of each file (from 1, as --list-tracks counts them); "
                        "default: the main track."),
         QStringLiteral("N")},
        {QStringLiteral("list-tracks"),
         QStringLiteral("Print the sound tracks of FILE (language, title, channels, marks) and which one is "
                        "converted by default; convert nothing."),
         QStringLiteral("FILE")},
    };
}

bool ReadTrackOptions(const QCommandLineParser &parser, int *soundTrack, QString *listTracksFile, QString *error)
{
    *soundTrack = 0;
    if (parser.isSet(QStringLiteral("audio-track"))) {
        const QString value = parser.value(QStringLiteral("audio-track")).trimmed();
        bool ok = false;
        const int track = value.toInt(&ok);
        // Numbers count from 1, so 0 and negative numbers are refused here, because 0 is kept as
        // "none chosen"; text such as "x" or "12a" fails toInt and is refused too.
        if (!ok || track < 1 || track > 9999) {
            *error = QStringLiteral("invalid value '%1' for --audio-track; allowed values: a sound track's number "
                                    "from 1, as --list-tracks prints them")
                         .arg(value);
            return false;
        }
        *soundTrack = track;
    }
    // Cleared first so that the caller sees an empty name whenever the option is absent, even if
    // the variable held a name before.
    listTracksFile->clear();
    if (parser.isSet(QStringLiteral("list-tracks"))) {
        *listTracksFile = parser.value(QStringLiteral("list-tracks"));
        if (listTracksFile->isEmpty()) {
            *error = QStringLiteral("--list-tracks needs a file");
            return false;
        }
        // A name whose bytes did not come through as text would name
        // another file.
        if (IsUndecodablePath(*listTracksFile)) {
            *error = QStringLiteral("--list-tracks %1: %2").arg(*listTracksFile, NotUtf8Reason());
            return false;
        }
        // Listing excludes converting, so any FILE or FOLDER given beside it is an error rather
        // than silently ignored.
        if (!parser.positionalArguments().isEmpty()) {
            *error = QStringLiteral("--list-tracks lists one file and converts nothing: give no FILE or FOLDER "
                                    "beside it");
            return false;
        }
    }
    return true;
}

bool SoundTrackLines(const QString &fileName, QStringList *lines, QString *error)
{
    std::vector<SoundTrack> tracks;
    std::string failure;
    if (!ReadSoundTracks(QFile::encodeName(fileName).toStdString(), &tracks, &failure)) {
        *error = QString::fromStdString(failure);
        return false;
    }
    if (tracks.empty()) {
        *error = QStringLiteral("%1 has no sound track").arg(fileName);
        return false;
    }
    const int main = MainSoundTrack(tracks);
    lines->clear();
    // Lines count from 1 while the tracks and MainSoundTrack's index count from 0: the track at
    // index 0 prints as "1:", the number --audio-track takes for it.
    for (size_t i = 0; i < tracks.size(); ++i) {
        QString line = QStringLiteral("%1: %2").arg(i + 1).arg(QString::fromStdString(SoundTrackText(tracks[i])));
        if (static_cast<int>(i) == main)
            line += QStringLiteral(" (converted by default)");
        lines->append(line);
    }
    return true;
}
