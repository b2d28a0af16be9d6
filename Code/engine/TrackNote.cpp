/*
 * Builds the note naming which of a source's several sound tracks a conversion takes, or nothing
 * for one track.
 */
#include "TrackNote.h"

QString TrackTakenNote(const RecMediaProbe &probe, int askedTrack)
{
    if (probe.SoundTracks.size() < 2)
        return {};
    // A positive asked track counts from one (asked 2 takes index 1); zero or less takes the
    // probe's main track.
    const int taken = askedTrack > 0 ? askedTrack - 1 : probe.MainSoundTrack;
    if (taken < 0 || taken >= probe.SoundTracks.size())
        return {};
    return QStringLiteral(" (sound track %1 of %2: %3)")
        .arg(taken + 1)
        .arg(probe.SoundTracks.size())
        .arg(probe.SoundTracks[taken]);
}
