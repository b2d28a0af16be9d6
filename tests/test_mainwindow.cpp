// The main window: its controls, the list's keys, drops and row drags, and
// a close request while a batch runs.
#include <cstdio>

#include <condition_variable>
#include <mutex>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include "AddingBar.h"
#include "BmpButton.h"
#include "FakeGraph.h"
#include "FileNameText.h"
#include "SourceProbe.h"
#include "FakePlatform.h"
#include "FlashForm.h"
#include "FuncObjects.h"
#include "SegmentBar.h"
#include "Simple.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "UnitCustomProc.h"

namespace {

// Encoder processes started from a program folder (machine-wide look-ups
// would also see other programs' encoders).
int EncodersRunningFrom(const QString &folder)
{
    // Every directory in /proc is tried. For entries that are not processes, or whose link cannot
    // be read, symLinkTarget gives an empty string, which never ends with the encoder's name.
    int count = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
        // A process counts only if its executable path begins with the folder and ends with the
        // encoder's file name.
        if (exe.startsWith(folder) && exe.endsWith(QStringLiteral("evc.exe")))
            ++count;
    }
    return count;
}

// Fixture over the window in m_main, with the fake graph installed and helpers for the source
// list, clips, drops and key presses.
class MainWindowTest : public WindowsTest
{
protected:
    void SetUp() override
    {
        // The fake graph is installed into *m_main only after the base setup has run.
        WindowsTest::SetUp();
        m_graph = InstallFakeGraph(*m_main);
    }

    QTreeWidget *List() const { return m_main->dxTreeSourceFileInfo; }
    // Counts only top-level rows of the source list.
    int Rows() const { return List()->topLevelItemCount(); }

    // A generated clip copied to a path of the test's own.
    QString Clip(const QString &relativePath, double seconds = 2.0)
    {
        const QString path = TempPath(relativePath);
        // The parent folders are made first because QFile::copy does not create them. The
        // generated clip's name follows its length, so 2.0 seconds copies window_clip_2.mp4 and
        // 3.0 seconds copies window_clip_3.mp4.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::copy(MakeClip({QStringLiteral("window_clip_%1.mp4").arg(seconds), seconds}), path);
        return path;
    }

    void Drop(QWidget *target, const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        QMimeData data;
        data.setUrls(urls);
        // The toolkit delivers a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // If the entry is refused, the drop would not be delivered, so the helper stops here.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        // The drop itself returns at once; the files are added right after.
        QCoreApplication::processEvents();
        // WaitForMoreEvents blocks until an event arrives, so the wait does not spin while the
        // files are read.
        while (CommonLib->AddingFiles())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void PressKey(QWidget *target, int key)
    {
        // Only the press is sent; no release follows it.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    }

    TFakeGraph *m_graph = nullptr;
};

// One row of the control table: a widget's expected size, caption and visibility.
struct ControlCase
{
    const char *Name;
    int Width, Height;  // 0: not checked
    const char *Text;   // nullptr: not checked
    // Compared with !isHidden(), so it checks the widget's own hidden flag rather than whether it
    // is on screen.
    bool Visible;
};

TEST_F(MainWindowTest, ControlsCarryTheirNamesSizesCaptionsAndStates)
{
    const ControlCase controls[] = {
        {"lblTitle", 433, 24, "Sonabrix Video to Audio Converter", true},
        {"imgTitle", 713, 65, nullptr, true},
        {"btnWindowMinimize", 31, 27, nullptr, true},
        {"btnWindowClose", 31, 27, nullptr, true},
        {"btnWindowMaxsize", 0, 0, nullptr, false},
        {"btnHomePage", 48, 41, nullptr, true},
        {"btnEMail", 48, 41, nullptr, true},
        {"btnHelp", 48, 41, nullptr, true},
        {"btnAbout", 48, 41, nullptr, true},
        {"lblOutputFileTypeName", 0, 0, "Output FileType:", true},
        {"cbbOutputFiletype", 304, 0, nullptr, true},
        {"lblProfileSettings", 0, 0, "Profile Settings:", true},
        {"cbbProfile", 304, 0, nullptr, true},
        {"lblOutputFolderInfo", 0, 0, "Output Folder:", true},
        {"edtOutputFolder", 264, 0, nullptr, true},
        {"btnSelectOutputFolder", 29, 26, nullptr, true},
        {"chkShutdown", 0, 0, "Shutdown computer when job is finished.", true},
        {"chkShowOutputDirectory", 0, 0, "Show output directory when done", true},
        {"chkDisableAudio", 0, 0, "Disable Audio", false},
        {"btnOptions", 87, 29, nullptr, true},
        {"dxTreeSourceFileInfo", 557, 158, nullptr, true},
        {"btnOpenFile", 108, 38, nullptr, true},
        {"btnRemoveFile", 108, 38, nullptr, true},
        {"btnClearFile", 108, 38, nullptr, true},
        {"btnConvert", 108, 60, nullptr, true},
        {"pnlMediaView", 260, 158, nullptr, true},
        {"DSVideoWindowEx1", 256, 154, nullptr, true},
        {"panLogo", 256, 154, nullptr, true},
        {"imgLOGO", 256, 154, nullptr, true},
        {"pbPlayState", 260, 10, nullptr, true},
        {"pnlCurTime", 81, 17, "00:00:00", true},
        {"btnPlay", 26, 22, nullptr, true},
        {"btnPause", 26, 22, nullptr, true},
        {"RzBmpButton1", 26, 22, nullptr, true},
        {"Panel1", 260, 21, nullptr, true},
        {"Panel2", 1, 19, nullptr, true},
        {"Splitter1", 20, 19, nullptr, true},
        {"Panel4", 216, 19, nullptr, true},
        {"Splitter2", 20, 19, nullptr, true},
        {"Panel3", 1, 19, nullptr, true},
        {"imgL", 18, 20, nullptr, false},
        {"imgR", 18, 20, nullptr, false},
    };
    EXPECT_EQ(m_main->size(), QSize(719, 511));
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Sonabrix"));
    EXPECT_TRUE(m_main->windowFlags() & Qt::FramelessWindowHint);
    for (const ControlCase &c : controls) {
        SCOPED_TRACE(c.Name);
        // Controls are looked up by object name, and a missing one fails its case at once.
        auto *widget = m_main->findChild<QWidget *>(QLatin1String(c.Name));
        ASSERT_NE(widget, nullptr);
        if (c.Width) {
            EXPECT_EQ(widget->width(), c.Width);
        }
        if (c.Height) {
            EXPECT_EQ(widget->height(), c.Height);
        }
        EXPECT_EQ(!widget->isHidden(), c.Visible);
        if (c.Text) {
            QString text;
            // Text is read from a label or any button. Any other kind of widget leaves text empty,
            // so a case naming a text for it would fail.
            if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *box = qobject_cast<QAbstractButton *>(widget))
                text = box->text();
            EXPECT_EQ(text, QString::fromUtf8(c.Text));
        }
        // Each visible TRzBmpButton must carry a tooltip.
        if (auto *button = qobject_cast<TRzBmpButton *>(widget); button && c.Visible) {
            EXPECT_FALSE(button->toolTip().isEmpty());
        }
    }
    EXPECT_EQ(m_main->lblTitle->font().pixelSize(), 15);
    EXPECT_TRUE(m_main->lblTitle->font().bold());
    EXPECT_FALSE(m_main->chkShutdown->isChecked());
    EXPECT_TRUE(m_main->chkShowOutputDirectory->isChecked());
    EXPECT_FALSE(m_main->chkDisableAudio->isChecked());
    EXPECT_TRUE(m_main->edtOutputFolder->isReadOnly());
    // Seven output file types are offered.
    EXPECT_EQ(m_main->cbbOutputFiletype->count(), 7);
    EXPECT_EQ(m_main->tmrClearMemory->interval(), 1000);
    EXPECT_TRUE(m_main->tmrClearMemory->isActive());
    EXPECT_FALSE(m_main->dstrckbrMainform->Ticking());
    // The window's outline is cut from its background picture.
    EXPECT_FALSE(m_main->mask().isEmpty());
    // The corner (0, 0) lies outside the cut outline, and a point near the middle of the 719 x 511
    // window lies inside it.
    EXPECT_FALSE(m_main->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(m_main->mask().contains(QPoint(360, 255)));
}

using FreshWindowTest = ProgramFolderTest;

TEST_F(FreshWindowTest, OutputFolderStartsInTheHomeFolder)
{
    // This window is built by the test itself rather than taken from the fixture. It shows a
    // subfolder of the home folder as output and an empty list.
    TFrmMainForm window;
    EXPECT_EQ(window.edtOutputFolder->text(), QDir::homePath() + QStringLiteral("/sonabrix"));
    EXPECT_EQ(window.dxTreeSourceFileInfo->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, TheMemoryTrimRestsWhileTheWindowIsMinimised)
{
    // Minimising stops the memory timer, and restoring the window state restarts it with the same
    // 1000 ms interval.
    m_main->btnWindowMinimize->click();
    EXPECT_TRUE(m_main->isMinimized());
    EXPECT_FALSE(m_main->tmrClearMemory->isActive());
    m_main->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(m_main->tmrClearMemory->isActive());
    EXPECT_EQ(m_main->tmrClearMemory->interval(), 1000);
}

TEST_F(MainWindowTest, HelpButtonsHandTheirAddressesToTheDesktop)
{
    m_main->btnHomePage->click();
    m_main->btnEMail->click();
    m_main->btnHelp->click();
    // The fake platform records the URLs in click order, so entries 0, 1 and 2 are the home page,
    // the mail address and the help file.
    ASSERT_EQ(FakePlatform().OpenedUrls.size(), 3);
    EXPECT_EQ(FakePlatform().OpenedUrls[0], ProductInfo.HomePage);
    EXPECT_EQ(FakePlatform().OpenedUrls[1], QStringLiteral("mailto:") + ProductInfo.SupportEmail);
    // The help file is opened as a file URL inside the program folder.
    EXPECT_EQ(FakePlatform().OpenedUrls[2], QUrl::fromLocalFile(AppFolder() + QStringLiteral("Help.chm")).toString());
    EXPECT_FALSE(ProductInfo.HomePage.isEmpty());
    EXPECT_FALSE(ProductInfo.SupportEmail.isEmpty());
}

TEST_F(MainWindowTest, ListShowsEveryColumnWithoutScrollingWhenEmpty)
{
    QHeaderView *header = List()->header();
    EXPECT_FALSE(header->sectionsMovable());
    // The check-status column is hidden and is left out of the width sum below, which covers
    // colFileName through colCutTime.
    EXPECT_TRUE(List()->isColumnHidden(colCheckStatus));
    EXPECT_EQ(List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(List()->horizontalScrollBar()->isVisible());
    int total = 0;
    for (int column = colFileName; column <= colCutTime; ++column) {
        total += List()->columnWidth(column);
        EXPECT_FALSE(List()->headerItem()->icon(column).isNull());
        // Each caption fits its column.
        const int needed = List()->fontMetrics().horizontalAdvance(List()->headerItem()->text(column)) + 12 + 4;
        EXPECT_GE(List()->columnWidth(column), needed) << List()->headerItem()->text(column).toStdString();
    }
    // Together the shown columns fit the viewport, so no horizontal scroll bar is needed.
    EXPECT_LE(total, List()->viewport()->width());
    // The file name column is about 68 / 28, near 2.43, times the start time column, within 0.05.
    EXPECT_NEAR(static_cast<double>(List()->columnWidth(colFileName)) / List()->columnWidth(colStartTime), 68.0 / 28,
                0.05);
}

TEST_F(MainWindowTest, DeleteRemovesSelectedRowsAndStopsThePreview)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/c.mp4"), QStringLiteral("00:01:00"));

    List()->topLevelItem(0)->setSelected(true);
    // The double-click handler, called directly, previews the selected row and sets
    // CommonLib->PlayingFile.
    m_main->dxTreeSourceFileInfoDblClick();
    ASSERT_FALSE(CommonLib->PlayingFile.isEmpty());
    List()->clearSelection();
    PressKey(List(), Qt::Key_Delete);  // nothing selected: only the preview stops
    EXPECT_EQ(Rows(), 3);
    EXPECT_TRUE(CommonLib->PlayingFile.isEmpty());

    List()->topLevelItem(0)->setSelected(true);
    // Rows 0 and 2 are deleted together, leaving only b.
    List()->topLevelItem(2)->setSelected(true);
    PressKey(List(), Qt::Key_Delete);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(List()->topLevelItem(0)->text(colFileName), QStringLiteral("/m/b.mp4"));
    // Deleting shows no message box.
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

TEST_F(MainWindowTest, DroppedSupportedFilesAddRowsInOrderAndNothingElse)
{
    const QString first = Clip(QStringLiteral("drop/first.mp4"));
    // second.avi.mp4 has two suffixes and is still taken as a supported file.
    const QString second = Clip(QStringLiteral("drop/second.avi.mp4"));
    // A folder named like a media file and a text file are dropped too; both must be skipped.
    QDir().mkpath(TempPath(QStringLiteral("drop/folder.mp4")));
    QFile text(TempPath(QStringLiteral("drop/notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not media");
    text.close();
    // The remembered start folder is read before the drop, so the check at the end shows that
    // dropping leaves it unchanged.
    CustomProc->SaveInitDir();
    const QString remembered = CustomProc->ReadInitDir();

    // Rows follow the order of the drop, not of the names, so second comes before first.
    Drop(m_main.get(), {second, TempPath(QStringLiteral("drop/folder.mp4")), TempPath(QStringLiteral("drop/notes.txt")), first});
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(List()->topLevelItem(0)->text(colFileName), second);
    EXPECT_EQ(List()->topLevelItem(1)->text(colFileName), first);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    EXPECT_EQ(CustomProc->ReadInitDir(), remembered);

    // The same file again, here on the list itself, adds nothing.
    Drop(List()->viewport(), {first, first});
    EXPECT_EQ(Rows(), 2);
}

// A drop hands its files over and returns before they are read, so that the
// program they came from is not held; Convert pressed while they are read
// waits for them, says so, and then converts the whole list.
TEST_F(MainWindowTest, ADropReturnsAtOnceAndConvertWaitsForTheAdding)
{
    const QString first = Clip(QStringLiteral("drop/first.mp4"));
    const QString second = Clip(QStringLiteral("drop/second.mp4"));
    m_main->chkShowOutputDirectory->setChecked(false);
    m_main->edtOutputFolder->setText(TempPath(QStringLiteral("out")));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("WAV Audio Files"));
    // The second file's reading waits until the test lets it go.
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    // The hook runs as each file's reading starts. File 0 goes through at once, and any later file
    // waits on the condition variable until open is set.
    TSourceProbe::StartingFile = [&](int index) {
        std::unique_lock<std::mutex> locked(lock);
        released.wait(locked, [&] { return index == 0 || open; });
    };
    // release sets open under the lock and wakes every waiting reader.
    const auto release = [&] {
        const std::lock_guard<std::mutex> locked(lock);
        open = true;
        released.notify_all();
    };
    // The guard releases and unhooks on every way out of the test, so no reader is left waiting
    // after a failed assertion.
    const auto unhook = qScopeGuard([&] {
        release();
        TSourceProbe::StartingFile = nullptr;
    });

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_main.get(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_main.get(), &drop);
    // Straight after the drop event nothing is being added and no row exists yet; adding begins
    // only once events are processed.
    EXPECT_FALSE(CommonLib->AddingFiles()) << "the drop returned before adding";
    EXPECT_EQ(Rows(), 0);

    bool pressed = false;
    QString said;
    int rowsWhenPressed = -1;
    QTimer poll;
    // Every 5 ms the timer checks whether adding has begun, and the first time it has, Convert is
    // pressed once.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pressed || !CommonLib->AddingFiles())
            return;
        pressed = true;
        rowsWhenPressed = Rows();
        m_main->btnConvert->click();
        // Pressed while files are still being added, Convert waits instead of starting a batch on
        // the rows read so far.
        EXPECT_TRUE(m_main->ConvertWaitsForAdding());
        EXPECT_FALSE(m_main->BatchRunning()) << "no half list is converted";
        // The adding bar's label text, if such a bar exists, is kept for the check below.
        if (auto *bar = m_main->findChild<TAddingBar *>())
            said = bar->lblAddingCount->text();
        // Only now is the second file let through, so the press always lands while adding is under
        // way.
        release();
    });
    poll.start();
    // The drop's adding runs, the press waits for it, then converts.
    while (CustomProc->FileCount == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    poll.stop();
    ASSERT_TRUE(pressed);
    // Fewer than two rows at the press shows that it came while the files were still being read.
    EXPECT_LT(rowsWhenPressed, 2);
    EXPECT_TRUE(said.endsWith(QStringLiteral(", then converting"))) << said.toStdString();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(CustomProc->FileCount, 2);
    // Each output takes its input's base name with the .wav suffix.
    EXPECT_TRUE(QFile::exists(TempPath(QStringLiteral("out/first.wav"))));
    EXPECT_TRUE(QFile::exists(TempPath(QStringLiteral("out/second.wav"))));
}

// A file named on the command line is chosen and the keyboard starts in the
// list: Return previews it at once, with its segment on the bar.
TEST_F(MainWindowTest, AFileGivenOnTheCommandLineIsChosenAndTheKeyboardStartsInTheList)
{
    AddRow(QStringLiteral("/m/listed.mp4"), QStringLiteral("00:01:00"));
    const QString clip = Clip(QStringLiteral("given/clip.mp4"), 3.0);
    // Focus is put on the open button first, so the focus check below shows that opening the file
    // moves focus to the list.
    m_main->btnOpenFile->setFocus(Qt::TabFocusReason);
    OpenStartupFiles(*m_main, {clip});
    ASSERT_EQ(Rows(), 2);
    // The new row is appended after the existing one, and it is both the only selected item and
    // the current item.
    QTreeWidgetItem *added = List()->topLevelItem(1);
    EXPECT_EQ(List()->selectedItems(), QList<QTreeWidgetItem *>{added});
    EXPECT_EQ(List()->currentItem(), added);
    EXPECT_EQ(m_main->focusWidget(), List());
    // MarkDurationSeconds equals the 3-second clip's length.
    EXPECT_EQ(MarkDurationSeconds, 3);
    // Return on the list previews the current row.
    QTest::keyClick(List(), Qt::Key_Return);
    EXPECT_EQ(CommonLib->PlayingFile, clip);
    EXPECT_TRUE(CustomProc->IsPlaying);
}

TEST_F(MainWindowTest, DroppingKeepsThePreviewPlaying)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    List()->topLevelItem(0)->setSelected(true);
    m_main->dxTreeSourceFileInfoDblClick();
    // Dropping a new file while the preview plays adds a row without stopping the preview.
    Drop(m_main.get(), {Clip(QStringLiteral("drop/x.mp4"))});
    EXPECT_EQ(Rows(), 2);
    EXPECT_TRUE(CustomProc->IsPlaying);
}

TEST_F(MainWindowTest, ALongDroppedPathIsAddedWhole)
{
    QString relative = QStringLiteral("long");
    // Segments are appended until the relative path reaches 300 characters. Each segment carries
    // the length so far, so no two are alike.
    while (relative.size() < 300)
        relative += QStringLiteral("/folder_with_a_rather_long_name_") + QString::number(relative.size());
    const QString path = Clip(relative + QStringLiteral("/clip.mp4"));
    ASSERT_GT(path.size(), 300);
    // The row must show the whole path, which is longer than 300 characters.
    Drop(m_main.get(), {path});
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(List()->topLevelItem(0)->text(colFileName), path);
}

TEST_F(MainWindowTest, RowsDraggedOutAreRemovedAndDroppedBackKept)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/b.mp4"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/m/c.mp4"), QStringLiteral("00:01:00"));
    List()->topLevelItem(1)->setSelected(true);

    // What a drag of rows carries: no file names, no links.
    std::unique_ptr<QMimeData> data(m_main->dxTreeSourceFileInfo->mimeData(List()->selectedItems()));
    EXPECT_FALSE(data->hasUrls());
    EXPECT_FALSE(data->hasText());
    // The data under the list's own rows type does not contain the file name either.
    EXPECT_FALSE(data->data(TSourceListView::RowsMimeType()).contains("b.mp4"));

    // A drag ending on the list's viewport keeps all rows. One ending on another control, here
    // Convert, removes the selected row b and leaves c second.
    m_main->dxTreeSourceFileInfoEndDrag(List()->viewport());
    EXPECT_EQ(Rows(), 3);
    m_main->dxTreeSourceFileInfoEndDrag(m_main->btnConvert);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(List()->topLevelItem(1)->text(colFileName), QStringLiteral("/m/c.mp4"));
    List()->clearSelection();
    List()->topLevelItem(0)->setSelected(true);
    m_main->dxTreeSourceFileInfoEndDrag(nullptr);  // released outside the program, or cancelled
    EXPECT_EQ(Rows(), 1);
}

TEST_F(MainWindowTest, DoubleClickOnAStartTimeCellOpensNoEditor)
{
    AddRow(QStringLiteral("/m/a.mp4"), QStringLiteral("00:01:00"));
    const QRect cell = List()->visualItemRect(List()->topLevelItem(0));
    // The point lies 10 pixels into the start-time column, at the row's vertical middle.
    const QPoint at(List()->columnViewportPosition(colStartTime) + 10, cell.center().y());
    QWidget *viewport = List()->viewport();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        // Releases report no held button, while the press and the double click hold the left one.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    // Pending events are run so that any deferred editor would have opened before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(List()->isPersistentEditorOpen(List()->topLevelItem(0), colStartTime));
    EXPECT_TRUE(viewport->findChildren<QLineEdit *>().isEmpty());
    // The cell still reads 00:00:00 after the double click.
    EXPECT_EQ(List()->topLevelItem(0)->text(colStartTime), QStringLiteral("00:00:00"));
    // The double click played the row's file.
    EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/m/a.mp4"));
}

TEST_F(MainWindowTest, MinimumSizeHoldsAndControlsFollowTheWindow)
{
    // A size below the minimum is raised to at least 686 x 511.
    m_main->resize(100, 100);
    EXPECT_GE(m_main->width(), 686);
    EXPECT_GE(m_main->height(), 511);

    // The window grows by 200 x 100 from 719 x 511. The list grows by the same amount, from 557 x
    // 158 to 757 x 258, and the profile box widens from 304 to 504.
    m_main->resize(919, 611);
    EXPECT_EQ(List()->size(), QSize(757, 258));
    EXPECT_EQ(m_main->cbbProfile->width(), 504);
    // Convert and the close button move with the right and bottom edges, while the media panel
    // stays at (18, 78).
    EXPECT_EQ(m_main->btnConvert->geometry().bottomRight(), QPoint(900, 602));
    EXPECT_EQ(m_main->btnWindowClose->geometry().right(), 909);
    EXPECT_EQ(m_main->pnlMediaView->pos(), QPoint(18, 78));
    // The outline is recut for the new size, so (900, 600) is inside it.
    EXPECT_TRUE(m_main->mask().contains(QPoint(900, 600)));
}

// --- A close request while a batch runs -------------------------------------------------

class CloseDuringBatchTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        // Each batch writes MP3 files into out under the test's folder and does not show the
        // folder afterwards.
        MainWindowTest::SetUp();
        m_out = TempPath(QStringLiteral("out"));
        m_main->edtOutputFolder->setText(m_out);
        UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
        m_main->chkShowOutputDirectory->setChecked(false);
    }

    // A first file long enough to be caught converting, and a short second one.
    void AddFiles(const ClipSpec &first)
    {
        QStringList paths;
        // The given clip becomes in/one with its own suffix, so long.avi gives in/one.avi, and a
        // 2-second clip becomes in/two.mp4.
        for (const ClipSpec &clip : {first, ClipSpec(QStringLiteral("window_clip_2.mp4"), 2.0)}) {
            const QString path = TempPath(QStringLiteral("in/") + (paths.isEmpty() ? QStringLiteral("one") : QStringLiteral("two"))
                                          + QStringLiteral(".") + QFileInfo(clip.FileName).suffix());
            QDir().mkpath(TempPath(QStringLiteral("in")));
            QFile::copy(MakeClip(clip), path);
            paths << path;
        }
        // The files are added straight to the list, with no drop or dialog.
        CommonLib->AddSourceFiles(List(), paths);
        ASSERT_EQ(Rows(), 2);
    }

    // Asks the main window to close once the encoder runs and has reported.
    void CloseWhileEncoding(bool answer)
    {
        // The yes/no answer is queued before the close, ready for the question the close raises.
        FakePlatform().YesNoAnswers.push_back(answer);
        // The timer is parented to the window, and with a zero interval it polls on every pass of
        // the event loop.
        auto *timer = new QTimer(m_main.get());
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, m_main.get(), [this, timer] {
            // Close is asked only while the first file converts, after at least one progress
            // refresh and while an encoder process from the program folder is running.
            if (CustomProc->FileIndex != 0 || CustomProc->RefreshCount < 1 || EncodersRunningFrom(AppFolder()) == 0)
                return;
            timer->stop();
            // Whether the close was accepted is kept for the checks.
            m_closeAccepted = m_main->close();
        });
        timer->start();
    }

    // Output folder that every batch in these tests writes to.
    QString m_out;
    bool m_closeAccepted = false;
};

TEST_F(CloseDuringBatchTest, YesStopsTheBatchAndEndsTheProgram)
{
    // A 240-second first file keeps the encoder busy long enough to be caught.
    AddFiles({QStringLiteral("long.avi"), 240.0, true, false});
    CloseWhileEncoding(true);
    // Convert is clicked from inside the event loop started below.
    QTimer::singleShot(0, m_main.get(), [this] { m_main->btnConvertClick(); });
    // A generous bound: the program must end long before it.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(2); });
    // The loop runs until the program ends; an exit code of 2 means the time bound was hit.
    const int exitCode = QCoreApplication::exec();

    // Code 0 shows that the loop ended by the program itself and not by the bound.
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(m_closeAccepted);
    EXPECT_EQ(FakePlatform().Questions, QStringList{QStringLiteral("Are you sure to stop processing ?")});
    EXPECT_FALSE(m_main->isVisible());
    EXPECT_FALSE(m_converting->isVisible());
    EXPECT_FALSE(m_main->BatchRunning());
    // No encoder process is left running.
    EXPECT_EQ(EncodersRunningFrom(AppFolder()), 0);
    // The file cut short is removed; the next one was never started.
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files), QStringList());
}

TEST_F(CloseDuringBatchTest, NoKeepsTheWindowAndTheBatch)
{
    AddFiles({QStringLiteral("long.avi"), 240.0, true, false});
    CloseWhileEncoding(false);
    // Called directly, the click is expected to return after the whole batch, with the close
    // question asked and refused while it ran.
    m_main->btnConvertClick();

    EXPECT_FALSE(m_closeAccepted);
    EXPECT_EQ(FakePlatform().Questions, QStringList{QStringLiteral("Are you sure to stop processing ?")});
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_TRUE(m_main->isEnabled());
    // Both files are converted in full, 240 and 2 seconds, within 0.1 s.
    EXPECT_NEAR(AnalyseAudio(m_out + QStringLiteral("/one.mp3")).DecodedSeconds, 240.0, 0.1);
    EXPECT_NEAR(AnalyseAudio(m_out + QStringLiteral("/two.mp3")).DecodedSeconds, 2.0, 0.1);
}

TEST_F(CloseDuringBatchTest, WithoutABatchTheWindowClosesWithoutAsking)
{
    // With no batch running, the window closes and no question is asked.
    EXPECT_TRUE(m_main->close());
    EXPECT_TRUE(FakePlatform().Questions.isEmpty());
}

} // namespace

// A folder, dropped or named on the command line, gives the media files the
// add dialog shows in it, by name; files that cannot be read are named with
// their reasons as any others are.
class FolderSourceTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderSourceTest, GivesItsMediaFilesAndNamesTheRefused)
{
    // The clips are made in b, a order, so the a-then-b rows checked below do not follow creation
    // order.
    const QString b = Clip(QStringLiteral("videos/b.avi"));
    const QString a = Clip(QStringLiteral("videos/a.mp4"));
    // A clip in a subfolder must not be added.
    Clip(QStringLiteral("videos/deeper/c.mp4"));
    QFile text(TempPath(QStringLiteral("videos/notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not media");
    text.close();
    QFile broken(TempPath(QStringLiteral("videos/broken.mkv")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not media either");
    broken.close();
    // The odd name ends in a byte that is not valid UTF-8. Copying to the decoded name and then
    // renaming to the raw bytes puts it on disk as such, and oddMade records whether that worked.
    const QByteArray odd = QFile::encodeName(TempPath(QStringLiteral("videos/"))) + "bad\xff.mp4";
    QFile::copy(a, QFile::decodeName(odd));
    const bool oddMade = ::rename(QFile::encodeName(QFile::decodeName(odd)).constData(), odd.constData()) == 0;
    // The test's folder is removed by names as text, which this one is not.
    const auto removeOdd = qScopeGuard([&odd] { ::remove(odd.constData()); });

    // The parameter picks between dropping the folder and naming it on the command line.
    if (GetParam())
        Drop(m_main.get(), {TempPath(QStringLiteral("videos"))});
    else
        OpenStartupFiles(*m_main, {TempPath(QStringLiteral("videos"))});

    // Only the two readable clips in the folder itself become rows, and the text file is passed
    // over without a message.
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(List()->topLevelItem(0)->text(colFileName), a);
    EXPECT_EQ(List()->topLevelItem(1)->text(colFileName), b);
    // All refused files are named together in a single message.
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    const QString message = FakePlatform().Messages[0].Text;
    EXPECT_TRUE(message.startsWith(QStringLiteral("Files reading error! Please check your files.\n")));
    EXPECT_TRUE(message.contains(TempPath(QStringLiteral("videos/broken.mkv"))
                                 + QStringLiteral(": cannot be opened as a media file")));
    if (oddMade) {
        // The odd name appears with its byte written as the escape text \xff, followed by its
        // reason.
        EXPECT_TRUE(message.contains(QStringLiteral("bad\\xff.mp4: ") + NotUtf8Reason())) << message.toStdString();
    }
}

// The parameter gives the test names Dropped and OnTheCommandLine.
INSTANTIATE_TEST_SUITE_P(DroppedOrOpened, FolderSourceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Dropped" : "OnTheCommandLine");
                         });
