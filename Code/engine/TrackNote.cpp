#include "TrackNote.h"

#include <QFile>

#include "SoundTracks.h"

QString TrackTakenNote(const QString &fileName)
{
    std::vector<SoundTrack> tracks;
    std::string error;
    if (!ReadSoundTracks(QFile::encodeName(fileName).toStdString(), &tracks, &error) || tracks.size() < 2)
        return {};
    const int taken = MainSoundTrack(tracks);
    return QStringLiteral(" (sound track %1 of %2: %3)")
        .arg(taken + 1)
        .arg(tracks.size())
        .arg(QString::fromStdString(SoundTrackText(tracks[static_cast<size_t>(taken)])));
}
