#pragma once

#include <QString>
#include <QStringList>

#include "ConversionJob.h"
#include "FileOutcome.h"

class TConversionQueue;
class TFocusKeeper;
struct RecQueuedFile;

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

// The window's side of a conversion: fills the choice lists from the
// catalogue, applies quality levels and custom profiles to the controls,
// keeps the remembered add-files folder, reads the controls into the
// engine's choices, and hands the checked rows to the engine's conversion
// queue, showing what it says. Command lines, output names and the run
// itself are the engine's. One instance lives for the whole run.
class TCustomProc final
{
public:
    // --- Format and quality catalogue ------------------------------------
    void FillOutputTypeCombo(QComboBox *box) const;
    void FillProfileCombo(QComboBox *box) const;
    void FillAspectRatioCombo(QComboBox *box) const;
    void FillAudioBitrateCombo(QComboBox *box) const;
    void FillAudioChannelCombo(QComboBox *box) const;
    void FillFrameRateCombo(QComboBox *box) const;
    void FillAudioSampleCombo(QComboBox *box) const;
    void FillVideoBitrateCombo(QComboBox *box) const;
    void FillVideoSizeCombo(QComboBox *box) const;
    void FillVolumeCombo(QComboBox *box) const;
    void FillAllCombos() const;
    void ApplyProfile() const;
    // The profile box's entry for the options dialog's own values, when no
    // quality level and no custom profile gives them; with it shown, the
    // options are used as they stand and a change of type leaves them.
    static QString OwnSettingsText();
    bool ShowsOwnSettings() const;
    // Whether the profile box shows "Original Sound", the last entry.
    bool ShowsOriginalSound() const;
    // Makes the main window's profile box show what the next conversion
    // uses, the options' values: the shown item when it gives them, else
    // the first quality level that does, else the first custom profile that
    // does, else the own-settings entry. Selecting from code applies nothing.
    void ShowChoicesInUse() const;

    // --- Custom profiles and user settings --------------------------------
    // The profile string of the options dialog's selected custom profile.
    QString ReadCustomProfile() const;
    // Applies the options dialog's selected custom profile to its choices.
    void ApplyCustomProfile() const;
    // Applies a stored custom profile to the options dialog's choices; a
    // profile that cannot be applied is shown with its reason and changes
    // nothing.
    void ApplyNamedProfile(const QString &name) const;
    void AddCustomProfile() const;
    void SaveCustomProfile() const;
    void DeleteCustomProfile() const;
    QString ReadInitDir() const;
    void SaveInitDir() const;

    // --- Source list look-ups ---------------------------------------------
    QTreeWidgetItem *FindRowByFileName(const QString &fileName) const;
    int SegmentSecondsOf(const QString &fileName) const;

    // --- Encoder command line ---------------------------------------------
    // Forms the conversion of the list's row of the file as Convert forms it
    // when the row's turn comes (the same choices, the same forming and
    // refusals), without running it; its output name stays reserved until
    // the conversion is finished or another line is built. Empty when
    // Convert would refuse the file.
    QString BuildCommandLine(const QString &fileName);
    QString GetSegmentStart(const QString &fileName) const;
    QString PrepareOutputFolder() const;
    // The main window's and the options dialog's controls as choices, and
    // those choices written back into the controls.
    RecConversionChoices ReadControls() const;
    void WriteControls(const RecConversionChoices &choices) const;
    // The choices of a conversion: the controls, and the custom profile the
    // main window's profile box shows applied over them. Throws
    // EProfileError for a custom profile that cannot be applied.
    RecConversionChoices ReadChoices() const;
    // Those choices for the list's row of the file, as Convert forms them.
    RecConversionChoices ReadChoices(const QString &fileName) const;

    // --- Batch conversion -------------------------------------------------
    // Called again while a stopped batch still finishes its current row
    // (the main window is enabled again by then), it asks for the next
    // batch, which starts once this one has ended.
    void ConvertFileList(QTreeWidget *list);
    // True while ConvertFileList runs, including the steps a stopped batch
    // still finishes.
    bool IsConverting() const { return m_converting; }

    // --- Preview ------------------------------------------------------------
    void PlayVideoFile(const QString &fileName);
    void ResumeVideo();
    void PauseVideo();
    void StopVideo();
    // True after a play request succeeded, false after pause or stop.
    bool IsPlaying = false;
    // The file in the preview did not load or stopped through a fault:
    // nothing is loaded to resume, so Play loads it again.
    bool PreviewFailed = false;

    QString SegmentStart;
    QString SegmentLength;
    QString CommandLine;
    int FileIndex = 0;
    int FileCount = 0;
    int RefreshCount = 0;

    // Set by a confirmed stop of the progress window during a batch.
    bool StopRequested = false;
    // The files of the last batch that could not be converted, each with
    // why, in the words of the log.
    QList<RecFileResult> FailedFiles() const;
    // Ends the batch in progress: no further file starts, and the running
    // encoder is ended the designed way, by its name among this program's
    // processes. The batch still finishes the steps of its current file.
    void StopBatch();
    // The main window is given back during a batch (a confirmed stop): the
    // focus goes back where it was when the batch started.
    void GiveFocusBack();

private:
    bool m_converting = false;
    // Where the focus goes back to after the batch in progress.
    TFocusKeeper *m_focus = nullptr;
    // Convert was pressed while a stopped batch finished its current row.
    bool m_convertAgain = false;
    // The one way a row's choices are formed: the chosen ones with the
    // segment of the source list's row (none without a row).
    static RecConversionChoices WithRowSegment(RecConversionChoices choices, const QTreeWidgetItem *row);
    // Keeps a formed conversion's segment and paths where the progress
    // window and the stop read them.
    void KeepJob(const RecConversionJob &formed);
    // Shows the progress window for a file the queue has started.
    void ShowFileStarted(const RecQueuedFile &file);

    // The conversion BuildCommandLine formed last.
    RecConversionJob m_job;
    // The queue of the batch in progress, while there is one.
    TConversionQueue *m_queue = nullptr;
    QList<RecFileResult> m_results;
};

// The program-wide instance, created with the main window.
extern TCustomProc *CustomProc;
