#pragma once

#include <QString>

// Why a media file cannot join a list of sources, checked when the file is
// added rather than found out by a failed conversion later.

// The words for a file without any sound to convert.
QString NoAudioTrackReason();

// True when the file holds at least one audio stream; false for a file that
// cannot be opened as media or holds video or other streams only.
bool HasAudioTrack(const QString &fileName);

// Why a file whose length the probe could not measure was refused: it
// cannot be opened as media, it is shorter than one second, or its length
// cannot be read.
QString UnmeasuredFileReason(const QString &fileName);
