#include "UnitCustomProc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "AdvanceSystem.h"
#include "AppErrors.h"
#include "ConversionJob.h"
#include "ConversionQueue.h"
#include "EncoderPerFileDispatcher.h"
#include "FileOutcome.h"
#include "FuncObjects.h"
#include "IniFiles32.h"
#include "OriginalSound.h"
#include "PlatformLayer.h"
#include "ProfileStore.h"
#include "ProcessTable.h"
#include "Simple.h"
#include "Unit_CommonLib.h"
#include "Unit_ConfigInfo.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "UserSettings.h"

TCustomProc *CustomProc = nullptr;

namespace {

const QString CountFile = QStringLiteral("UserProfileCount.ini");

// Marks the own-settings entry apart from a custom profile of the same name.
constexpr int OwnSettingsRole = Qt::UserRole + 1;
// Marks the Original Sound entry apart from a custom profile of the same name.
constexpr int OriginalSoundRole = Qt::UserRole + 2;

// Lists the items of a choice list and selects its default; selecting from
// code is no user change.
void FillChoice(QComboBox *box, const QStringList &choiceList)
{
    const QSignalBlocker blocker(box);
    box->addItems(ChoiceItems(choiceList));
    box->setCurrentIndex(DefaultChoiceIndex(choiceList));
}

// Selects the item of that text; an empty or unknown text clears the
// selection, as an index outside the list always has.
void SelectText(QComboBox *box, const QString &text)
{
    SelectWithoutChange(box, text.isEmpty() ? -1 : box->findText(text, Qt::MatchExactly));
}

} // namespace

// --- Format and quality catalogue ---------------------------------------------

void TCustomProc::FillOutputTypeCombo(QComboBox *box) const { FillChoice(box, GetOutputTypeList()); }
void TCustomProc::FillAspectRatioCombo(QComboBox *box) const { FillChoice(box, GetAspectRatioList()); }
void TCustomProc::FillAudioBitrateCombo(QComboBox *box) const { FillChoice(box, GetAudioBitrateList()); }
void TCustomProc::FillAudioChannelCombo(QComboBox *box) const { FillChoice(box, GetAudioChannelList()); }
void TCustomProc::FillFrameRateCombo(QComboBox *box) const { FillChoice(box, GetFrameRateList()); }
void TCustomProc::FillAudioSampleCombo(QComboBox *box) const { FillChoice(box, GetAudioSampleList()); }
void TCustomProc::FillVideoBitrateCombo(QComboBox *box) const { FillChoice(box, GetVideoBitrateList()); }
void TCustomProc::FillVideoSizeCombo(QComboBox *box) const { FillChoice(box, GetVideoSizeList()); }
void TCustomProc::FillVolumeCombo(QComboBox *box) const { FillChoice(box, GetVolumeList()); }

void TCustomProc::FillProfileCombo(QComboBox *box) const
{
    FillChoice(box, GetQualityList());
    const QSignalBlocker blocker(box);
    // Original Sound goes last, after the custom profiles, so that levels
    // and profiles keep their places; it is listed also when the profile
    // file cannot be read.
    const auto originalSound = qScopeGuard([box] {
        box->addItem(OriginalSoundText());
        box->setItemData(box->count() - 1, true, OriginalSoundRole);
    });
    // A profile file that cannot be read leaves the quality levels listed
    // and selected.
    box->addItems(TProfileStore().Names());
}

void TCustomProc::FillAllCombos() const
{
    FillOutputTypeCombo(FrmMainForm->cbbOutputFiletype);
    FillAspectRatioCombo(frmOption->cbbAspectratio);
    FillVideoBitrateCombo(frmOption->cbbVideoBitrate);
    FillAudioBitrateCombo(frmOption->cbbAudioBitrate);
    FillAudioChannelCombo(frmOption->cbbAudioChannels);
    FillFrameRateCombo(frmOption->cbbFramerate);
    FillAudioSampleCombo(frmOption->cbbAudioSample);
    FillVolumeCombo(frmOption->cbbAudioVolumeGain);
    FillVideoSizeCombo(frmOption->cbbVideoSize);
    // A profile file that cannot be read is said once; the window starts
    // all the same, with the quality levels.
    try {
        FillProfileCombo(FrmMainForm->cbbProfile);
        frmOption->ListCustomProfiles();
    } catch (const EAppError &failure) {
        CommonLib->ShowMessageBox(failure.Message(), 0);
    }
}

void TCustomProc::ApplyProfile() const
{
    // The options that a copy does not use are shown unusable.
    frmOption->ShowSoundChoicesUsed(!ShowsOriginalSound());
    if (ShowsOriginalSound()) {
        // A copy takes no options; the encoding it falls back to takes its
        // own. The box stays open for AMR too, so that the choice can be left.
        const int outputType = FrmMainForm->cbbOutputFiletype->currentIndex();
        FrmMainForm->cbbProfile->setEnabled(true);
        FrmMainForm->SetOptionsOffered(outputType != 0);
        return;
    }
    int quality = FrmMainForm->cbbProfile->currentIndex();
    if (ShowsOwnSettings()) {
        // The options stand as the user set them. AMR takes only its own
        // levels: the box then shows the level it applies.
        if (FrmMainForm->cbbOutputFiletype->currentIndex() != AmrOutputType)
            return;
        quality = DefaultChoiceIndex(GetQualityList());
        SelectWithoutChange(FrmMainForm->cbbProfile, quality);
    }
    if (quality >= FirstCustomProfile) {
        // Found by name, not by position: after a Delete in the options
        // dialog its list no longer matches this one until OK refills it,
        // and a position would then apply another profile.
        const QString name = FrmMainForm->cbbProfile->currentText();
        SelectWithoutChange(frmOption->cbbCustomProfile, frmOption->cbbCustomProfile->findText(name));
        ApplyNamedProfile(name);
        return;
    }
    const int outputType = FrmMainForm->cbbOutputFiletype->currentIndex();
    if (outputType < 0 || outputType >= OutputTypeCount)
        return;
    const bool amr = outputType == AmrOutputType;
    FrmMainForm->cbbProfile->setEnabled(!amr);
    FrmMainForm->SetOptionsOffered(!amr);
    if (quality < 0)
        return;
    RecConversionChoices choices = ReadControls();
    ApplyQualityProfile(choices);
    WriteControls(choices);
}

QString TCustomProc::OwnSettingsText()
{
    return QStringLiteral("Settings from Options");
}

bool TCustomProc::ShowsOwnSettings() const
{
    return FrmMainForm->cbbProfile->currentData(OwnSettingsRole).toBool();
}

bool TCustomProc::ShowsOriginalSound() const
{
    return FrmMainForm->cbbProfile->currentData(OriginalSoundRole).toBool();
}

void TCustomProc::ShowChoicesInUse() const
{
    QComboBox *box = FrmMainForm->cbbProfile;
    // Original Sound uses no option: it is what the next conversion uses.
    if (ShowsOriginalSound())
        return;
    RecConversionChoices used = ReadControls();
    used.Quality = -1;
    const QString values = ProfileStringOf(used);
    const int levels = int(GetQualityList().size()) - 1;
    const TProfileStore store;
    const auto own = [box](int index) {
        return box->itemData(index, OwnSettingsRole).toBool() || box->itemData(index, OriginalSoundRole).toBool();
    };
    const auto gives = [&](int index) {
        RecConversionChoices choices = used;
        if (index < levels) {
            choices.Quality = index;
            ApplyQualityProfile(choices);
        } else {
            const QString name = box->itemText(index);
            try {
                ApplyCustomProfileString(choices, name, store.Read(name));
            } catch (const EProfileError &) {
                return false;
            }
        }
        return ProfileStringOf(choices) == values;
    };
    const int shown = box->currentIndex();
    int chosen = shown >= 0 && !own(shown) && gives(shown) ? shown : -1;
    for (int index = 0; chosen < 0 && index < box->count(); ++index)
        if (!own(index) && gives(index))
            chosen = index;
    if (chosen < 0) {
        chosen = box->findData(true, OwnSettingsRole);
        if (chosen < 0) {
            // Before Original Sound, which stays last.
            const QSignalBlocker blocker(box);
            const int originalSound = box->findData(true, OriginalSoundRole);
            chosen = originalSound >= 0 ? originalSound : box->count();
            box->insertItem(chosen, OwnSettingsText());
            box->setItemData(chosen, true, OwnSettingsRole);
        }
    }
    SelectWithoutChange(box, chosen);
}

// --- Custom profiles and user settings ------------------------------------------

QString TCustomProc::ReadCustomProfile() const
{
    QComboBox *box = frmOption->cbbCustomProfile;
    const int index = box->currentIndex();
    const QString name = index >= 0 ? box->itemText(index) : QString();
    if (name.isEmpty())
        return {};
    return TProfileStore().Read(name);
}

void TCustomProc::ApplyCustomProfile() const
{
    QComboBox *box = frmOption->cbbCustomProfile;
    const int index = box->currentIndex();
    if (index >= 0)
        ApplyNamedProfile(box->itemText(index));
}

void TCustomProc::ApplyNamedProfile(const QString &name) const
{
    if (name.isEmpty())
        return;
    RecConversionChoices choices = ReadControls();
    choices.Quality = FirstCustomProfile;
    choices.CustomProfileName = name;
    try {
        ApplyShownProfile(choices, TProfileStore());
    } catch (const EProfileError &failure) {
        CommonLib->ShowMessageBox(failure.Message(), 0);
        return;
    }
    WriteControls(choices);
}

namespace {

// Stores the current choices under the name, or says why it cannot.
void StoreProfile(const QString &name)
{
    const QString problem = TProfileStore().Store(name, ProfileStringOf(CustomProc->ReadControls()));
    if (!problem.isEmpty())
        CommonLib->ShowMessageBox(QStringLiteral("The profile \"%1\" was not stored. ").arg(name) + problem, 1);
}

} // namespace

void TCustomProc::AddCustomProfile() const
{
    const TProfileStore store;
    const QStringList existing = store.Names();
    const auto taken = [&existing](const QString &name) {
        return existing.contains(name, Qt::CaseInsensitive);
    };
    const QString stem = QStringLiteral("UserProfileInfo");
    int number = 0;
    {
        const TIniFile32 counter(CommonLib->ConfigFilePath(CountFile));
        const int count = counter.ReadInteger(QStringLiteral("count"), QStringLiteral("count"), 0);
        // The counter stops at the largest number instead of running over,
        // and a proposal skips names that a profile already has.
        number = count < INT_MAX ? count + 1 : INT_MAX;
        while (number < INT_MAX && taken(stem + QString::number(number)))
            ++number;
    }
    QString proposed = stem + QString::number(number);
    for (int suffix = 1; taken(proposed); ++suffix)
        proposed = stem + QString::number(number) + QLatin1Char('_') + QString::number(suffix);
    QString name = proposed;
    // A cancelled prompt stores nothing and leaves the counter as it was.
    if (!Platform().InputQuery(ApplicationTitle(), QStringLiteral("Plese input a name"), &name))
        return;
    TIniFile32(CommonLib->ConfigFilePath(CountFile))
        .WriteInteger(QStringLiteral("count"), QStringLiteral("count"), number);
    StoreProfile(name);
}

void TCustomProc::SaveCustomProfile() const
{
    StoreProfile(frmOption->cbbCustomProfile->currentText());
}

void TCustomProc::DeleteCustomProfile() const
{
    if (frmOption->cbbCustomProfile->count() > 0)
        TProfileStore().Erase(frmOption->cbbCustomProfile->currentText());
}

QString TCustomProc::ReadInitDir() const
{
    return TUserSettings(CommonLib->AppFolder).ReadString(QStringLiteral("InitDir"), QDir::homePath() + QLatin1Char('/'));
}

void TCustomProc::SaveInitDir() const
{
    const QString folder = FileFunc->GetFilePath(FrmMainForm->dlgOpenSourceFile.FileName);
    if (!folder.isEmpty())
        TUserSettings(CommonLib->AppFolder).Write(QStringLiteral("InitDir"), folder);
}

// --- Source list look-ups -------------------------------------------------------

QTreeWidgetItem *TCustomProc::FindRowByFileName(const QString &fileName) const
{
    QTreeWidget *list = FrmMainForm->dxTreeSourceFileInfo;
    const QString wanted = UpperAsciiName(fileName);
    QTreeWidgetItem *found = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (UpperAsciiName(list->topLevelItem(i)->text(colFileName)) == wanted)
            found = list->topLevelItem(i);
    return found;
}

int TCustomProc::SegmentSecondsOf(const QString &fileName) const
{
    const QTreeWidgetItem *row = FindRowByFileName(fileName);
    if (!row)
        return 0;
    return TCommonLib::TimeTextToSeconds(row->text(colEndTime)) - TCommonLib::TimeTextToSeconds(row->text(colStartTime));
}

// --- Encoder command line --------------------------------------------------------

QString TCustomProc::GetSegmentStart(const QString &fileName) const
{
    const QTreeWidgetItem *row = FindRowByFileName(fileName);
    return row ? row->text(colStartTime) : QString();
}

QString TCustomProc::PrepareOutputFolder() const
{
    return ::PrepareOutputFolder(FrmMainForm->edtOutputFolder->text());
}

RecConversionChoices TCustomProc::ReadControls() const
{
    RecConversionChoices choices;
    choices.OutputType = FrmMainForm->cbbOutputFiletype->currentIndex();
    choices.Quality = FrmMainForm->cbbProfile->currentIndex();
    // With the own-settings entry shown no level or profile applies; with
    // Original Sound the engine forms the settings it falls back to.
    if (ShowsOwnSettings())
        choices.Quality = -1;
    else if (ShowsOriginalSound()) {
        choices.OriginalSound = true;
        choices.Quality = -1;
    }
    else if (choices.Quality >= FirstCustomProfile)
        choices.CustomProfileName = FrmMainForm->cbbProfile->currentText();
    choices.VideoSize = frmOption->cbbVideoSize->currentText();
    choices.FrameRate = frmOption->cbbFramerate->currentText();
    choices.VideoBitrate = frmOption->cbbVideoBitrate->currentText();
    choices.AudioBitrate = frmOption->cbbAudioBitrate->currentText();
    choices.AudioChannels = frmOption->cbbAudioChannels->currentText();
    choices.AudioSample = frmOption->cbbAudioSample->currentText();
    choices.Volume = frmOption->cbbAudioVolumeGain->currentText();
    choices.AspectRatio = frmOption->cbbAspectratio->currentText();
    choices.OutputFolder = FrmMainForm->edtOutputFolder->text();
    return choices;
}

void TCustomProc::WriteControls(const RecConversionChoices &choices) const
{
    SelectText(frmOption->cbbVideoSize, choices.VideoSize);
    SelectText(frmOption->cbbFramerate, choices.FrameRate);
    SelectText(frmOption->cbbVideoBitrate, choices.VideoBitrate);
    SelectText(frmOption->cbbAudioBitrate, choices.AudioBitrate);
    SelectText(frmOption->cbbAudioChannels, choices.AudioChannels);
    SelectText(frmOption->cbbAudioSample, choices.AudioSample);
    SelectText(frmOption->cbbAudioVolumeGain, choices.Volume);
    SelectText(frmOption->cbbAspectratio, choices.AspectRatio);
}

// The one place where the windows' controls become the choices of a
// conversion; everything after it is the same code the batch command runs.
// A custom profile applies only when the main window's profile box shows
// it, over the options dialog's choices; a quality level shown there was
// applied to those choices when it was selected, and the dialog's later
// changes stand.
RecConversionChoices TCustomProc::ReadChoices() const
{
    RecConversionChoices choices = ReadControls();
    if (choices.Quality >= FirstCustomProfile)
        ApplyShownProfile(choices, TProfileStore());
    return choices;
}

RecConversionChoices TCustomProc::ReadChoices(const QString &fileName) const
{
    return WithRowSegment(ReadChoices(), FindRowByFileName(fileName));
}

RecConversionChoices TCustomProc::WithRowSegment(RecConversionChoices choices, const QTreeWidgetItem *row)
{
    if (!row)
        return choices;
    choices.HasSegment = true;
    choices.SegmentStart = row->text(colStartTime);
    choices.SegmentEnd = row->text(colEndTime);
    choices.SourceMilliseconds = row->data(colDuration, Qt::UserRole).toLongLong();
    choices.SoundTrackNote = row->data(colFileName, Qt::UserRole).toString();
    return choices;
}

QString TCustomProc::BuildCommandLine(const QString &fileName)
{
    RecQueuedFile file;
    file.SourceFile = fileName;
    file.Choices = ReadChoices(fileName);
    if (!TConversionQueue(CommonLib->AppFolder).Form(file).isEmpty())
        return {};
    // The name of an earlier line that never ran is given back.
    if (!m_job.OutputPath.isEmpty() && m_job.OutputPath != file.Formed.OutputPath)
        ReleaseOutputName(m_job.OutputPath);
    m_job = file.Formed;
    KeepJob(file.Formed);
    return file.Formed.CommandLine;
}

void TCustomProc::KeepJob(const RecConversionJob &formed)
{
    SegmentStart = formed.SegmentStart;
    SegmentLength = formed.SegmentLength;
    TCommonLib &job = *CommonLib;
    job.EncoderPath = formed.EncoderPath;
    job.SourceFile = formed.SourceFile;
    job.OutputFolder = formed.OutputFolder;
    job.OutputPath = formed.OutputPath;
}

// --- Batch conversion ------------------------------------------------------------

namespace {

// Each failed file on a line of its own with the reason the log gives.
QString FailureMessage(const QList<RecFileResult> &failed)
{
    constexpr int Named = 10;
    QString text = failed.size() == 1 ? QStringLiteral("1 file could not be converted:")
                                      : QStringLiteral("%1 files could not be converted:").arg(failed.size());
    for (int i = 0; i < failed.size() && i < Named; ++i)
        text += QLatin1Char('\n') + failed[i].SourceFile + QStringLiteral(": ") + failed[i].Reason;
    if (failed.size() > Named)
        text += QStringLiteral("\nand %1 more").arg(failed.size() - Named);
    return text;
}

// The options dialog's choice; the designed pauses when there is no dialog.
bool PausesBetweenFiles()
{
    return !frmOption || frmOption->PauseBetweenFiles();
}

} // namespace

void TCustomProc::ShowFileStarted(const RecQueuedFile &file)
{
    FileIndex = file.Tag;
    CommandLine = file.Formed.CommandLine;
    KeepJob(file.Formed);
    RefreshCount = 0;
    frmConverting->ProgressBar1->SetPosition(0);
    frmConverting->show();
    FrmMainForm->setEnabled(false);
}

void TCustomProc::GiveFocusBack()
{
    if (m_focus)
        m_focus->Restore();
}

void TCustomProc::StopBatch()
{
    StopRequested = true;
    if (m_queue)
        m_queue->Stop();
}

QList<RecFileResult> TCustomProc::FailedFiles() const
{
    QList<RecFileResult> failed;
    for (const RecFileResult &result : m_results)
        if (result.Outcome == TFileOutcome::Failed)
            failed << result;
    return failed;
}

void TCustomProc::ConvertFileList(QTreeWidget *list)
{
    // The windows answer during the batch's waits, and a stopped batch still
    // finishes its current row with the main window enabled again: a Convert
    // reaching it then must not start a second batch inside the first, nor
    // be lost. The next batch starts once this one has ended.
    if (m_converting) {
        m_convertAgain = true;
        return;
    }
    m_converting = true;
    m_convertAgain = false;
    const auto converted = qScopeGuard([this] {
        m_converting = false;
        if (m_convertAgain && FrmMainForm) {
            m_convertAgain = false;
            // Through the button, as the press itself would go.
            QMetaObject::invokeMethod(FrmMainForm->btnConvert, &QAbstractButton::click, Qt::QueuedConnection);
        }
    });
    // The disabled window loses its focus: it goes back to the control that
    // had it when the batch started, else to Convert.
    TFocusKeeper focus(FrmMainForm ? FrmMainForm->btnConvert : nullptr);
    m_focus = &focus;
    const auto forgetFocus = qScopeGuard([this] { m_focus = nullptr; });
    // Every way out of the batch, an error's included, leaves the main
    // window enabled and the progress window hidden: the program is never
    // left disabled with no batch running.
    auto enable = qScopeGuard([&focus] {
        if (frmConverting)
            frmConverting->hide();
        if (FrmMainForm) {
            FrmMainForm->HoldOptions(false);
            FrmMainForm->setEnabled(true);
            focus.Restore();
        }
    });

    FileIndex = 0;
    FileCount = list->topLevelItemCount();
    StopRequested = false;
    m_results.clear();
    TAppFunc::ResetLogReport();
    TConversionQueue queue(CommonLib->AppFolder);
    m_queue = &queue;
    const auto forget = qScopeGuard([this] { m_queue = nullptr; });
    if (list->topLevelItemCount() == 0) {
        CommonLib->ShowNoFilesMessage();
        return;
    }
    // A custom profile that cannot be applied stops the batch before it
    // starts, with the reason.
    try {
        const RecConversionChoices chosen = ReadChoices();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const QTreeWidgetItem *item = list->topLevelItem(row);
            if (item->text(colCheckStatus) == QLatin1String("True"))
                queue.Add(row, item->text(colFileName), WithRowSegment(chosen, item));
        }
    } catch (const EProfileError &failure) {
        CommonLib->ShowMessageBox(failure.Message(), 0);
        return;
    }
    queue.SetEvents({
        [this](const RecQueuedFile &file) { ShowFileStarted(file); },
        [](const RecQueuedFile &, const QString &chunk) { OnEncoderOutput(chunk); },
        nullptr,
    });
    TEncoderPerFileDispatcher dispatcher({
        PausesBetweenFiles,
        [] { frmConverting->repaint(); },
        // The designed stop: every encoder of this program by its name.
        [] { CommonLib->StopEncoder(CommonLib->EncoderPath); },
    });
    queue.Run(dispatcher);
    m_results = queue.Results();
    FileIndex = FileCount;
    const QList<RecFileResult> failed = FailedFiles();
    if (!failed.isEmpty())
        CommonLib->ShowMessageBox(FailureMessage(failed), 1);
    if (FrmMainForm->chkShowOutputDirectory->isChecked())
        CommonLib->OpenFolderInExplorer(CommonLib->OutputFolder);
    if (FrmMainForm->chkShutdown->isChecked()) {
        enable.dismiss();
        m_convertAgain = false;
        CommonLib->ShutdownComputer();
        Platform().EndProgram();
        return;
    }
}
