#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// File names as the program shows, checks and shortens them.

// The reason given for a file whose name cannot be handled as text.
QString NotUtf8Reason();

// True when the bytes form valid UTF-8.
bool IsValidUtf8(const QByteArray &bytes);

// A path that came from a name whose bytes are not UTF-8: decoding put
// replacement characters into it, so it names no existing file.
bool IsUndecodablePath(const QString &path);

// A text safe to write to a terminal or a log: control characters (C0, DEL
// and C1) are written as \xNN, so a file name cannot move the cursor, clear
// the screen, set the title or break a line.
QString EscapeControlCharacters(const QString &text);

// Bytes of a name for display: valid UTF-8 as text, every other byte and
// every control character as \xNN.
QString BytesForDisplay(const QByteArray &bytes);

// The longest start of a base name that, followed by the rest of the name
// (a number and the extension), fits in a file name's 255 bytes of UTF-8.
// The cut never falls inside a UTF-8 sequence nor between the halves of a
// surrogate pair.
// The name a base name takes when the names before it are taken: the base
// itself for 0, then "base_1", "base_2", ... The window's free names and the
// batch's planned ones are numbered this one way.
QString NumberedName(const QString &base, qint64 number);
QString FitBaseName(const QString &base, const QString &rest, int mostBytes = 255);

// The files of a folder (and of its sub-folders, recursively) whose lower-
// cased extension is one of the given ones, sorted by path. Folders are
// entered without following links, as QDirIterator does. Names whose bytes
// are not UTF-8 cannot be handled as text: they go to *undecodable, shown
// with their bytes escaped, instead of being lost.
void FindMediaFiles(const QString &folder, bool recursive, const QStringList &extensions, QStringList *found,
                    QStringList *undecodable);
// The same search, in the order the folders give their entries, each file
// handed over by the bytes the file system knows it by.
void ForEachMediaFile(const QByteArray &folder, bool recursive, const QStringList &extensions,
                      const std::function<void(const QByteArray &)> &take);
