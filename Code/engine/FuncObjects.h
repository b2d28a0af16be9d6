#pragma once

#include <QString>
#include <QStringList>

// The log and the program's folder.
class TAppFunc final
{
public:
    // The folder of the running program, with a trailing "/".
    QString GetAppPath() const;
    // The folder that holds "log.txt" and "Config/", with a trailing "/".
    QString GetDataPath() const;
    // The data folder that goes with a program folder: the program folder
    // itself, unless it is the installed one or cannot be written; then the
    // user's data folder, made on first use with "Config/" seeded from the
    // program folder's copy.
    static QString DataPathFor(const QString &programFolder);
    // Appends one time-stamped line to "log.txt" in the data folder;
    // throws EFileError when the log cannot be written.
    void WriteLog(const QString &message) const;
    // Writes a line as WriteLog does, for records that must never stop a
    // conversion: a log that cannot be written is reported once (a warning
    // through the platform layer) until ResetLogReport, and never throws.
    // False when the line was not written.
    bool WriteLogOrReport(const QString &message) const;
    // Lets the next failure of WriteLogOrReport be reported again: each
    // batch reports an unwritable log once.
    static void ResetLogReport();

    // Makes another folder the program's folder (a copy of the program
    // folder that tests set up); an empty text returns to the real one.
    static void SetAppPathOverride(const QString &folder);
    // The folder a package installs the program into; empty when unknown.
    static void SetInstalledProgramFolder(const QString &folder);
};

class TStrFunc final
{
public:
    // The text after the last occurrence of a one-character delimiter, or the
    // whole text when it does not occur.
    QString GetLastPart(const QString &text, const QString &delimiter) const;
    // The last line of a text that holds more than blanks, trimmed; "" when none.
    QString GetLastLine(const QString &text) const;
};

// File name utilities that form the output file name of a conversion.
class TFileFunc final
{
public:
    // Everything up to and including the last "/", or "".
    QString GetFilePath(const QString &path) const;
    // The file name without folder and without its last extension; a name
    // without "." gives "".
    QString GetFileNameNoExt(const QString &path) const;
    // Full paths of the folder's entries that are not folders, in the order
    // of enumeration, kept only when their extension equals the filter.
    QStringList GetFileList(const QString &folder, const QString &extensionFilter) const;
    // The path itself, or the first of name_1, name_2, ... whose base name
    // no entry of the folder has (letter case not counting); a name that
    // another job or program has reserved counts as taken. The chosen name
    // is reserved before it is returned, by a hidden file beside it that is
    // created exclusively; the final name itself stays free until the
    // finished output is published there. The caller gives the name back
    // with ReleaseOutputName. Where the folder cannot take a file, the name
    // is returned without a reservation.
    QString GetUniqueFileName(const QString &path);

    QString OriginalName;

private:
    QString MakeUniqueFileName(const QString &path) const;
};

// Process look-ups; its operation lives with the encoder process control.
class TSysFunc final
{
public:
    // The id of a running process of that program file name that this
    // program started, 0 when none.
    qint64 FindProcessID(const QString &name) const;
};

// Creates a fresh set of the four service objects, replacing any earlier set.
void CreateFuncObjects();

extern TAppFunc *AppFunc;
extern TSysFunc *SysFunc;
extern TStrFunc *StrFunc;
extern TFileFunc *FileFunc;

// Gives back a name that GetUniqueFileName reserved in this process: its
// reservation file is removed, but only while it is still the very file
// this process created. Nothing happens for a name not held.
void ReleaseOutputName(const QString &path);
// Removes from a folder what programs and encoders ended by force left
// there: reservations that no running program holds, with their partial
// outputs, and partial outputs (".NAME.PID.part") that no encoder holds and
// no reservation covers. Choosing an output name does this on the way; a
// run that skips outputs already there calls it for their folders.
void RemoveForsakenOutputs(const QString &folder);
// True while this process holds the name's reservation.
bool HoldsOutputName(const QString &path);
// Moves a finished file to its final name only if nothing stands there, in
// one step; 0 on success, else the error number (EEXIST: the name is taken).
int PublishFile(const QString &from, const QString &to);

// The extension of a path's file name, from its last "." (dot included), or "".
QString FileExtension(const QString &path);
