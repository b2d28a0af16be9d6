#pragma once

#include <QString>
#include <QStringList>

// What the probe learns of a source file.
struct RecMediaProbe
{
    // The file could be opened as media.
    bool Opened = false;
    // It holds at least one audio stream.
    bool HasAudio = false;
    // It holds a moving picture (a cover picture does not count).
    bool HasVideo = false;
    // Its duration to the millisecond; 0 when unknown.
    qint64 Milliseconds = 0;
    // Its sound tracks as the user is told of them, in the file's order,
    // and the place among them of the one a conversion takes by default
    // (-1 for none).
    QStringList SoundTracks;
    int MainSoundTrack = -1;
};

// Opens a regular file as media and reads what its header (or, when that
// is not enough, a look at its streams) tells.
RecMediaProbe ProbeMedia(const QString &fileName);

// Why a file cannot join the list of files to convert: its name is not
// UTF-8, it cannot be opened as media, or it holds no audio. Empty when it
// can; *probe then holds what the probe found.
QString SourceRefusal(const QString &fileName, RecMediaProbe *probe);
