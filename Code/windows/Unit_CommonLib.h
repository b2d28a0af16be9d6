#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "TextHelpers.h"

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class TFilterGraph;

// The settings of the open dialog for source files, and what it chose last.
struct TOpenDialog
{
    QString Filter;
    QString InitialDir;
    // The file, or the first of the files, chosen when it was last confirmed.
    QString FileName;
    QStringList Files;
};

// Source list cells, in column order.
enum TSourceColumn {
    colCheckStatus = 0,
    colFileName,
    colFileSize,
    colDuration,
    colStartTime,
    colEndTime,
    colCutTime,
    SourceColumnCount
};

// One row of the source list: seven text cells in column order.
struct RecSourceFile
{
    QString CheckStatus;
    QString FileName;
    QString FileSize;
    QString Duration;
    QString StartTime;
    QString EndTime;
    QString CutTime;

    static RecSourceFile FromRow(const QTreeWidgetItem *row);
    void WriteToRow(QTreeWidgetItem *row) const;
};

// The common services object: text helpers, the source list operations, the
// media probe, the current job of the encoder command line, encoder process
// control and the system actions. One instance lives for the whole run.
class TCommonLib final
{
public:
    explicit TCommonLib(const QString &appFolder);

    // --- Text, number and time helpers (TextHelpers.h) ----------------
    static QStringList SplitByDelimiter(const QString &text, QChar delimiter)
    {
        return TextHelpers::SplitByDelimiter(text, delimiter);
    }
    static double TextToNumber(const QString &text) { return TextHelpers::TextToNumber(text); }
    static QString SecondsToTimeText(qint64 seconds) { return TextHelpers::SecondsToTimeText(seconds); }
    static QString ZeroPadQuotient(qint64 value, qint64 divisor, int width)
    {
        return TextHelpers::ZeroPadQuotient(value, divisor, width);
    }
    static QString FileSizeToText(qint64 bytes) { return TextHelpers::FileSizeToText(bytes); }
    static int TimeTextToSeconds(const QString &text) { return TextHelpers::TimeTextToSeconds(text); }
    static int LenientTimeTextToSeconds(const QString &text) { return TextHelpers::LenientTimeTextToSeconds(text); }

    // --- Settings files in Config/ --------------------------------------
    QStringList ReadConfigSections(const QString &fileName) const;
    QString ReadConfigValue(const QString &fileName, const QString &profileName) const;
    QString ConfigFilePath(const QString &fileName) const;

    // --- Source file list -----------------------------------------------
    QStringList ChooseSourceFiles(TOpenDialog &dialog, bool removeDuplicates, const QString &initialFolder) const;
    static QStringList RemoveDuplicatePaths(const QStringList &paths);
    // Names given in undecodable (names that are not UTF-8, shown with
    // their bytes) are refused with the files that cannot be read.
    void AddSourceFiles(QTreeWidget *list, const QStringList &paths, const QStringList &undecodable = {}) const;
    // The media files of a folder, of the types the add dialog offers, by
    // path; names that are not UTF-8 go to *undecodable for the refusal.
    static QStringList FolderSourceFiles(const QString &folder, QStringList *undecodable);
    // Stops an adding of files under way after the files being read: those
    // read so far stay listed, and the refused among them are named.
    void StopAddingFiles() const;
    bool AddingFiles() const;
    // Called when the last adding under way has ended.
    std::function<void()> OnAddingEnded;
    void RemoveSelectedRows(QTreeWidget *list) const;
    bool ClearRows(QTreeWidget *list) const;
    // Kinds 0 error, 1 warning, 2 question, 3 information; any other shows nothing.
    bool ShowMessageBox(const QString &text, int kind) const;
    void ShowNoFilesMessage() const;

    // --- Media probe ------------------------------------------------------
    // Whole seconds, truncated; 0 for anything that cannot be measured.
    static int ProbeDurationSeconds(const QString &fileName);
    // Throws EFileError when the file cannot be opened.
    static qint64 SourceFileSize(const QString &fileName);

    // --- Encoder process control ------------------------------------------
    // Process control acts on the encoders this program started (its own
    // children) only, never on another program's.
    // Terminates every encoder process; false when one could not be ended
    // within its bound of attempts (the user has been told).
    bool StopEncoder(const QString &encoderPath) const;
    bool KillProcessByName(const QString &name) const;
    qint64 GetProcessIdByName(const QString &name) const;
    bool EnableDebugPrivilege() const;
    bool SetPrivilege(int token, const QString &privilegeName, bool enable) const;

    // --- System actions ---------------------------------------------------
    void TrimWorkingSet() const;
    void ShutdownComputer() const;
    void OpenFolderInExplorer(const QString &folder) const;
    QString ChooseOutputFolder(const QString &currentFolder) const;

    // --- Preview ------------------------------------------------------------
    // Moves the player to an absolute position; throws EAppError when
    // nothing is loaded.
    void SeekVideo(TFilterGraph *graph, qint64 ms) const;
    // The file loaded into the preview; empty when none is.
    QString PlayingFile;

    // --- The current job: what the progress window, Stop and the after-job
    // actions read of it ----------------------------------------------------
    QString AppFolder;
    QString EncoderPath;
    QString SourceFile;
    QString OutputFolder;
    // The output path of the current job, as the command line names it.
    QString OutputPath;

private:
    // Adds under way (one may start while another waits), and whether they
    // were asked to stop.
    mutable int m_addsRunning = 0;
    mutable bool m_stopAdding = false;
};

// The program-wide instance, created with the main window.
extern TCommonLib *CommonLib;
