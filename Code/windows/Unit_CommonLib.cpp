#include "Unit_CommonLib.h"

#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QScopeGuard>
#include <QTreeWidget>

#include "AddingBar.h"
#include "AppErrors.h"
#include "ConversionJob.h"
#include "FileNameText.h"
#include "MediaProbe.h"
#include "FuncObjects.h"
#include "IniFiles32.h"
#include "PlatformLayer.h"
#include "ProfileStore.h"
#include "ProcessTable.h"
#include "Simple.h"
#include "SourceProbe.h"
#include "TrackNote.h"
#include "Unit_ConfigInfo.h"

TCommonLib *CommonLib = nullptr;

namespace {

// Freezes a list's display for the lifetime of the guard, on every path out.
class FrozenDisplay final
{
public:
    explicit FrozenDisplay(QWidget *widget) : m_widget(widget) { m_widget->setUpdatesEnabled(false); }
    ~FrozenDisplay() { m_widget->setUpdatesEnabled(true); }
    FrozenDisplay(const FrozenDisplay &) = delete;
    FrozenDisplay &operator=(const FrozenDisplay &) = delete;

private:
    QWidget *m_widget;
};

// Encoders that keep refusing to end are given up after this many attempts,
// about five seconds with the pause between them.
constexpr int StopAttempts = 50;

// How often rows read in the background join the list while files are added.
constexpr int InsertEveryMs = 100;

} // namespace

RecSourceFile RecSourceFile::FromRow(const QTreeWidgetItem *row)
{
    return {row->text(0), row->text(1), row->text(2), row->text(3), row->text(4), row->text(5), row->text(6)};
}

void RecSourceFile::WriteToRow(QTreeWidgetItem *row) const
{
    const QString cells[] = {CheckStatus, FileName, FileSize, Duration, StartTime, EndTime, CutTime};
    for (int column = 0; column < 7; ++column)
        row->setText(column, cells[column]);
}

TCommonLib::TCommonLib(const QString &appFolder)
    : AppFolder(appFolder)
{
}

// --- Settings files ---------------------------------------------------------

QString TCommonLib::ConfigFilePath(const QString &fileName) const
{
    return TAppFunc::DataPathFor(AppFolder) + QStringLiteral("Config/") + fileName;
}

// The profile store's rules: exact names, the first of duplicates.
QStringList TCommonLib::ReadConfigSections(const QString &fileName) const
{
    return TProfileStore(ConfigFilePath(fileName)).Names();
}

QString TCommonLib::ReadConfigValue(const QString &fileName, const QString &profileName) const
{
    return TProfileStore(ConfigFilePath(fileName)).Read(profileName);
}

// --- Source file list -------------------------------------------------------

bool TCommonLib::ShowMessageBox(const QString &text, int kind) const
{
    if (kind < 0 || kind > 3)
        return false;
    return Platform().MessageBox(ApplicationTitle(), text, static_cast<TPlatformLayer::MessageKind>(kind)) != 0;
}

void TCommonLib::ShowNoFilesMessage() const
{
    ShowMessageBox(QStringLiteral("Please add media files you want to convert into the list."), 1);
}

QStringList TCommonLib::ChooseSourceFiles(TOpenDialog &dialog, bool removeDuplicates,
                                          const QString &initialFolder) const
{
    dialog.InitialDir = initialFolder;
    const QStringList chosen = Platform().GetOpenFileNames(dialog.InitialDir, dialog.Filter);
    if (chosen.isEmpty())
        return {};
    dialog.Files = chosen;
    dialog.FileName = chosen.first();
    return removeDuplicates ? RemoveDuplicatePaths(chosen) : chosen;
}

QStringList TCommonLib::RemoveDuplicatePaths(const QStringList &paths)
{
    QStringList unique;
    for (const QString &path : paths)
        if (!unique.contains(path, Qt::CaseSensitive))
            unique << path;
    return unique;
}

QStringList TCommonLib::FolderSourceFiles(const QString &folder, QStringList *undecodable)
{
    QStringList found;
    FindMediaFiles(folder, false, SupportedExtensions(), &found, undecodable);
    return found;
}

void TCommonLib::AddSourceFiles(QTreeWidget *list, const QStringList &paths, const QStringList &undecodable) const
{
    // Every refused file is named with its reason, all in one message after
    // the whole action, under the usual first line.
    QStringList refused;
    for (const QString &name : undecodable)
        refused << name + QStringLiteral(": ") + NotUtf8Reason();
    const auto sayRefused = qScopeGuard([this, &refused] {
        if (!refused.isEmpty())
            ShowMessageBox(QStringLiteral("Files reading error! Please check your files.\n")
                               + refused.join(QLatin1Char('\n')),
                           1);
    });
    QSet<QString> listed;
    const auto readListed = [&listed, list] {
        listed.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            listed.insert(list->topLevelItem(i)->text(colFileName));
    };
    readListed();
    QStringList toProbe;
    for (const QString &path : paths)
        if (!listed.contains(path) && IsSupportedSourceType(path))
            toProbe << path;
    if (toProbe.isEmpty())
        return;

    // The files are probed on worker threads while the window answers: the
    // list fills as their results come, in the order given, and a count
    // shows how far the adding is.
    QObject waker;
    TSourceProbe probe(toProbe, [&waker] { QMetaObject::invokeMethod(&waker, [] {}, Qt::QueuedConnection); });
    const QPointer<QTreeWidget> watched(list);
    // The bar goes with the window should the window go first.
    QPointer<TAddingBar> bar;
    const auto removeBar = qScopeGuard([&bar] { delete bar; });
    if (list->parentWidget()) {
        bar = new TAddingBar(list);
        bar->OnStop = [this] { StopAddingFiles(); };
        bar->ShowCount(0, probe.Count());
        bar->show();
        bar->raise();
    }
    ++m_addsRunning;
    const auto ended = qScopeGuard([this] {
        if (--m_addsRunning != 0)
            return;
        m_stopAdding = false;
        if (OnAddingEnded)
            OnAddingEnded();
    });
    // Rows go into the list a batch at a time, each batch one change, a few
    // times a second: every change lays the whole list out again.
    QList<QTreeWidgetItem *> rows;
    const auto dropRows = qScopeGuard([&rows] { qDeleteAll(rows); });
    QElapsedTimer sinceInsert;
    sinceInsert.start();
    QTimer flush;
    flush.setSingleShot(true);
    const auto insertRows = [&rows, &watched, &sinceInsert] {
        if (watched && !rows.isEmpty())
            watched->addTopLevelItems(rows);
        else
            qDeleteAll(rows);
        rows.clear();
        sinceInsert.restart();
    };
    for (;;) {
        // Once stopped, only what was read before stays.
        if (m_stopAdding || !watched) {
            insertRows();
            break;
        }
        // Rows removed meanwhile may come again.
        if (watched && watched->topLevelItemCount() + rows.size() != listed.size()) {
            readListed();
            for (const QTreeWidgetItem *row : std::as_const(rows))
                listed.insert(row->text(colFileName));
        }
        for (const RecProbedSource &source : probe.TakeReady()) {
            // A file is refused only when it cannot be opened or holds no
            // audio; one shorter than a second joins with the duration 00:00:00.
            if (listed.contains(source.Path))
                continue;
            if (!source.Refusal.isEmpty()) {
                refused << source.Path + QStringLiteral(": ") + source.Refusal;
                continue;
            }
            if (!source.SizeError.isEmpty()) {
                insertRows();
                throw EFileError(source.SizeError);
            }
            const RecWholeFileSegment whole = WholeFileSegment(source.Probe.Milliseconds);
            auto *row = new QTreeWidgetItem;
            row->setText(colCheckStatus, QStringLiteral("True"));
            row->setText(colFileName, source.Path);
            row->setText(colFileSize, FileSizeToText(source.Size));
            row->setText(colDuration, whole.End);
            // The exact length, for a segment that runs to the end of the file.
            row->setData(colDuration, Qt::UserRole, source.Probe.Milliseconds);
            // The track a conversion takes, for its log line: the window's
            // command lines never name one.
            row->setData(colFileName, Qt::UserRole, TrackTakenNote(source.Probe, 0));
            row->setText(colStartTime, whole.Start);
            row->setText(colEndTime, whole.End);
            row->setText(colCutTime, whole.End);
            rows << row;
            listed.insert(source.Path);
        }
        const bool ending = probe.AllTaken();
        if (ending || sinceInsert.elapsed() >= InsertEveryMs) {
            insertRows();
            if (bar)
                bar->ShowCount(probe.Taken(), probe.Count());
        }
        if (ending)
            break;
        // Rows read but not shown yet are shown in time even when the next
        // file is slow to read.
        if (!rows.isEmpty() && !flush.isActive())
            flush.start(static_cast<int>(std::max<qint64>(InsertEveryMs - sinceInsert.elapsed(), 1)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void TCommonLib::StopAddingFiles() const
{
    if (m_addsRunning > 0)
        m_stopAdding = true;
}

bool TCommonLib::AddingFiles() const
{
    return m_addsRunning > 0;
}

void TCommonLib::RemoveSelectedRows(QTreeWidget *list) const
{
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    const QSet<QTreeWidgetItem *> going(selected.cbegin(), selected.cend());
    QTreeWidgetItem *focused = list->currentItem();
    const int focusedIndex = focused ? list->indexOfTopLevelItem(focused) : -1;
    QTreeWidgetItem *remembered = focusedIndex > 0 ? list->topLevelItem(focusedIndex - 1) : nullptr;
    if (going.contains(remembered))
        remembered = nullptr;

    {
        FrozenDisplay frozen(list);
        // The kept rows are put back in one change, however many rows go:
        // taking them out one by one costs a change of the whole view each.
        const QList<QTreeWidgetItem *> rows = list->invisibleRootItem()->takeChildren();
        QList<QTreeWidgetItem *> kept;
        QList<QTreeWidgetItem *> removed;
        for (QTreeWidgetItem *row : rows)
            (going.contains(row) ? removed : kept) << row;
        list->addTopLevelItems(kept);
        qDeleteAll(removed);
        if (remembered) {
            list->setCurrentItem(remembered);
            remembered->setSelected(true);
            list->scrollToItem(remembered);
        } else {
            list->setCurrentItem(nullptr);
        }
    }
}

bool TCommonLib::ClearRows(QTreeWidget *list) const
{
    try {
        FrozenDisplay frozen(list);
        list->clear();
        return true;
    } catch (...) {
        return false;
    }
}

// --- Encoder process control ----------------------------------------------------

bool TCommonLib::StopEncoder(const QString &encoderPath) const
{
    const QString names[] = {QFileInfo(encoderPath).fileName(), QStringLiteral("evc.exe")};
    for (const QString &name : names) {
        int attempts = 0;
        while (GetProcessIdByName(name) != 0) {
            if (attempts++ == StopAttempts) {
                ShowMessageBox(QStringLiteral("The encoder could not be stopped. Please end the process \"%1\" "
                                              "yourself.").arg(name), 1);
                return false;
            }
            KillProcessByName(name);
            Platform().Pause(100);
            QApplication::processEvents();
        }
    }
    return true;
}

bool TCommonLib::KillProcessByName(const QString &name) const
{
    EnableDebugPrivilege();
    bool matched = false;
    bool latestSucceeded = false;
    for (const TProcessEntry &entry : SnapshotOwnChildren()) {
        if (!IsProcessNamed(entry, name))
            continue;
        matched = true;
        latestSucceeded = TerminateProcessById(entry.Pid);
    }
    if (!matched || !latestSucceeded) {
        AppFunc->WriteLogOrReport(QStringLiteral("Terminate process error."));
        return false;
    }
    return true;
}

qint64 TCommonLib::GetProcessIdByName(const QString &name) const
{
    const qint64 pid = SysFunc->FindProcessID(name);
    if (pid == 0)
        AppFunc->WriteLogOrReport(QStringLiteral("Get Process id error."));
    return pid;
}

bool TCommonLib::EnableDebugPrivilege() const
{
    // Linux has no privilege to enable: a process may signal what its user may.
    return SetPrivilege(0, QStringLiteral("SeDebugPrivilege"), true);
}

bool TCommonLib::SetPrivilege(int, const QString &, bool) const
{
    return true;
}

// --- System actions ---------------------------------------------------------------

void TCommonLib::TrimWorkingSet() const
{
    malloc_trim(0);
    QApplication::processEvents();
}

void TCommonLib::ShutdownComputer() const
{
    Platform().PowerOff();
}

void TCommonLib::OpenFolderInExplorer(const QString &folder) const
{
    Platform().OpenFolder(folder, [folder](const QString &why) {
        ShowOpenFailure(QStringLiteral("The output folder"), folder, why);
    });
}

QString TCommonLib::ChooseOutputFolder(const QString &currentFolder) const
{
    const QString chosen = Platform().GetExistingDirectory(QStringLiteral("Please select output folder:"));
    bool accepted = false;
    if (!chosen.isEmpty()) {
        if (!QFileInfo(chosen).isDir()) {
            ShowMessageBox(QStringLiteral("The path is invalid."), 1);
        } else {
            // The write probe uses a sub-folder that does not exist yet, so a
            // folder of the user's is never removed by it.
            QString probe = chosen + QStringLiteral("/test");
            for (int n = 1; QFileInfo::exists(probe); ++n)
                probe = chosen + QStringLiteral("/test") + QString::number(n);
            accepted = QDir().mkpath(probe);
            if (!accepted)
                ShowMessageBox(QStringLiteral("This is a read-only path."), 1);
            QDir().rmdir(probe);
        }
    }
    if (accepted)
        return chosen;
    if (!QFileInfo::exists(currentFolder))
        QDir().mkpath(currentFolder);
    return currentFolder;
}

int TCommonLib::ProbeDurationSeconds(const QString &fileName)
{
    return static_cast<int>(ProbeMedia(fileName).Milliseconds / 1000);
}

qint64 TCommonLib::SourceFileSize(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    return file.size();
}
