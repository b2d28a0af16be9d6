#pragma once

#include <QString>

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
};

// Opens a regular file as media and reads what its header (or, when that
// is not enough, a look at its streams) tells.
RecMediaProbe ProbeMedia(const QString &fileName);

// Why a file cannot join the list of files to convert: its name is not
// UTF-8, it cannot be opened as media, or it holds no audio. Empty when it
// can; *probe then holds what the probe found.
QString SourceRefusal(const QString &fileName, RecMediaProbe *probe);
