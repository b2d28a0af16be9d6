// The windows for keyboard users and screen readers: Tab reaches every
// control in reading order, focus is marked, the shortcuts work, and the
// accessible tree names every control the user sees and nothing hidden.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <tuple>

#include <gtest/gtest.h>

#include "Accessibility.h"
#include "BmpButton.h"
#include "ConversionJob.h"
#include "FakeGraph.h"
#include "FakePlatform.h"
#include "SegmentBar.h"
#include "Simple.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"

namespace {

// What a screen reader is given of one interface.
struct RecExposed
{
    // Each step is a slash, the role in hex, a colon and the object's name, from the window down,
    // so a fault message shows where the node sits.
    QString Path;
    QAccessible::Role Role;
    QString Name;
    QString Value;
    // Taken from the node's invisible state flag; Faults reports every such node.
    bool Invisible;
};

// Roles the user acts on or reads a value from: each needs a name.
bool IsControl(QAccessible::Role role)
{
    // Windows, dialogs and groups count as controls, so they need names too; roles such as plain
    // labels are left out and may go unnamed.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::ProgressBar:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Animation:
    case QAccessible::Grouping:
    case QAccessible::Window:
    case QAccessible::Dialog:
        return true;
    default:
        return false;
    }
}

void Walk(QAccessibleInterface *node, const QString &path, QList<RecExposed> *out, int depth = 0)
{
    // The depth limit of 12 stops the walk on a tree that nests too deep or loops back on itself.
    if (!node || !node->isValid() || depth > 12)
        return;
    const QString here = path + QLatin1Char('/') + QString::number(int(node->role()), 16) + QLatin1Char(':')
                         + (node->object() ? node->object()->objectName() : QString());
    // The node itself is recorded even when its children are skipped below.
    out->append({here, node->role(), node->text(QAccessible::Name), node->text(QAccessible::Value),
                 node->state().invisible != 0});
    // A list's rows are read through the list, and a choice box's closed
    // list of items is part of the box: neither is walked here.
    if (node->role() == QAccessible::Tree || node->role() == QAccessible::List || node->role() == QAccessible::Table
        || node->role() == QAccessible::ComboBox)
        return;
    // Depth first, so the records come out in tree order.
    for (int i = 0; i < node->childCount(); ++i)
        Walk(node->child(i), here, out, depth + 1);
}

// Starting from an empty path, every recorded path begins with a slash.
QList<RecExposed> Exposed(QWidget *window)
{
    QList<RecExposed> all;
    Walk(QAccessible::queryAccessibleInterface(window), QString(), &all);
    return all;
}

// Controls a reader would meet without a name, and hidden ones it is given.
QStringList Faults(QWidget *window)
{
    // A hidden node is reported as hidden even if it is also an unnamed control, and Walk still
    // descends into it, so each hidden child is reported too.
    QStringList faults;
    for (const RecExposed &node : Exposed(window)) {
        if (node.Invisible)
            faults << QStringLiteral("hidden: ") + node.Path;
        else if (IsControl(node.Role) && node.Name.trimmed().isEmpty())
            faults << QStringLiteral("unnamed: ") + node.Path;
    }
    return faults;
}

// Every keyboard test starts with the main window shown and active, so key presses and focus
// changes reach it.
class KeyboardTest : public WindowsTest
{
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        Activate(m_main.get());
    }

    // Shows, activates and processes events, so focus and activation have taken effect before the
    // caller checks them.
    static void Activate(QWidget *window)
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QCoreApplication::processEvents();
    }

    QTreeWidget *List() const { return m_main->dxTreeSourceFileInfo; }
};

// --- Screen readers ---------------------------------------------------------------

TEST_F(KeyboardTest, EveryShownControlOfEveryWindowIsNamedAndNothingHiddenIsGiven)
{
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    // A window that is not shown would report its own node as hidden, so both are shown before the
    // walk.
    m_option->show();
    m_converting->show();
    for (QWidget *window : {static_cast<QWidget *>(m_main.get()), static_cast<QWidget *>(m_converting.get()),
                            static_cast<QWidget *>(m_option.get())}) {
        const QStringList faults = Faults(window);
        EXPECT_TRUE(faults.isEmpty()) << window->objectName().toStdString() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }
    // The progress window is hidden again; the options window is left shown.
    m_converting->hide();
}

// The list is read as a table of what the user sees: a named heading per
// shown column, then the rows' cells in those columns. The hidden check
// column gives nothing, and the cells follow the rows when rows go.
TEST_F(KeyboardTest, TheListIsReadAsATableOfTheColumnsShown)
{
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    AddRow(QStringLiteral("/clips/b.avi"), QStringLiteral("00:00:07"));
    AddRow(QStringLiteral("/clips/c.avi"), QStringLiteral("00:00:09"));
    QCoreApplication::processEvents();
    QList<int> shown;
    for (int column = 0; column < List()->columnCount(); ++column)
        if (!List()->isColumnHidden(column))
            shown << column;
    // Exactly one column, the check column, is hidden.
    ASSERT_EQ(shown.size(), SourceColumnCount - 1);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(List());
    ASSERT_NE(list, nullptr);
    QAccessibleTableInterface *table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    // Every child as a reader reaches it, by number and by row and column.
    const auto read = [&]() -> QStringList {
        QStringList faults;
        EXPECT_EQ(table->columnCount(), shown.size());
        // The first run of children is the headings. With five shown columns and three rows that
        // is twenty children, and child 7 is row 0 (7 / 5 - 1), column 2 (7 % 5).
        EXPECT_EQ(list->childCount(), (List()->topLevelItemCount() + 1) * shown.size());
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *child = list->child(i);
            // Row -1 marks a heading child.
            const int row = i / int(shown.size()) - 1;
            const int at = i % int(shown.size());
            // shown[at] turns the table's column number back into the tree's, skipping the hidden
            // check column.
            const QString expected = row < 0 ? List()->headerItem()->text(shown[at])
                                             : List()->topLevelItem(row)->text(shown[at]);
            const QString where = QStringLiteral("child %1: ").arg(i);
            if (!child || !child->isValid()) {
                faults << where + QStringLiteral("missing");
                continue;
            }
            if (child->state().invisible)
                faults << where + QStringLiteral("hidden ") + child->text(QAccessible::Name);
            if (child->text(QAccessible::Name).isEmpty())
                faults << where + QStringLiteral("unnamed");
            if (child->text(QAccessible::Name) != expected)
                faults << where + child->text(QAccessible::Name) + QStringLiteral(" for ") + expected;
            // The number a reader is given for a child must lead back to that same child.
            if (list->indexOfChild(child) != i)
                faults << where + QStringLiteral("numbered %1").arg(list->indexOfChild(child));
            // Reached by row and column, the cell must be the very same interface object as the
            // child reached by number.
            if (row >= 0 && table->cellAt(row, at) != child)
                faults << where + QStringLiteral("not the cell at its row and column");
            // The column a cell reports is its place among the shown columns, not the tree's
            // column number.
            if (row >= 0 && (!child->tableCellInterface() || child->tableCellInterface()->columnIndex() != at))
                faults << where + QStringLiteral("in the wrong column");
        }
        return faults;
    };
    QStringList faults = read();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();

    // The cell a reader is told of as current is the current cell (focused
    // while the list has the focus).
    List()->setFocus(Qt::TabFocusReason);
    List()->setCurrentItem(List()->topLevelItem(1), colDuration);
    // ShownCellChild turns a model index into the child number a reader uses; for the hidden check
    // column it gives -1, as checked below.
    QAccessibleInterface *current = list->child(ShownCellChild(List(), List()->currentIndex()));
    ASSERT_NE(current, nullptr);
    // Row 1 is b.avi, whose length was added as 00:00:07.
    EXPECT_EQ(current->text(QAccessible::Name), QStringLiteral("00:00:07"));
    EXPECT_TRUE(current->state().focused);
    EXPECT_EQ(list->focusChild(), current);
    EXPECT_EQ(ShownCellChild(List(), List()->currentIndex().siblingAtColumn(colCheckStatus)), -1);

    // A row removed by the user: the cells below it move up and are read
    // as before, and the new current cell, where a reader's focus is, lies
    // in a column the user sees.
    List()->setCurrentItem(List()->topLevelItem(2), colDuration);
    List()->clearSelection();
    List()->topLevelItem(0)->setSelected(true);
    List()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(List(), Qt::Key_Delete);
    ASSERT_EQ(List()->topLevelItemCount(), 2);
    faults = read();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // After the removal the current cell is expected on b.avi's file name, a shown column.
    current = list->child(ShownCellChild(List(), List()->currentIndex()));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(QAccessible::Name), QStringLiteral("/clips/b.avi"));
    // The table's selection count must follow the tree's, so the removed row leaves nothing
    // selected behind.
    EXPECT_EQ(table->selectedRowCount(), int(List()->selectedItems().size()));
}

// The main window is a plain window titled with the program's name; the other two are dialogs with
// their own titles.
TEST_F(KeyboardTest, WindowsArePlainWindowsAndDialogsWithTheirTitles)
{
    m_option->show();
    m_converting->show();
    const struct
    {
        QWidget *Window;
        QAccessible::Role Role;
        QString Title;
    } windows[] = {{m_main.get(), QAccessible::Window, ApplicationTitle()},
                   {m_converting.get(), QAccessible::Dialog, QStringLiteral("Converting")},
                   {m_option.get(), QAccessible::Dialog, QStringLiteral("Options")}};
    for (const auto &w : windows) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(w.Window);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), w.Role) << w.Title.toStdString();
        EXPECT_EQ(node->text(QAccessible::Name), w.Title);
    }
    m_converting->hide();
}

// Choice boxes are named by their caption and read their item as the value;
// picture buttons speak their description.
TEST_F(KeyboardTest, NamesAreTheProgramsWordsAndValuesAreValues)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    m_option->show();
    // The expected values are read from the widgets when this array is built, after the MP3 choice
    // above, so they hold the state that choice gave.
    const struct
    {
        QWidget *Widget;
        const char *Name;
        QString Value;
    } cases[] = {
        {m_main->cbbOutputFiletype, "Output FileType", QStringLiteral("MP3 Files (*.mp3)")},
        {m_main->cbbProfile, "Profile Settings", m_main->cbbProfile->currentText()},
        {m_main->edtOutputFolder, "Output Folder", m_main->edtOutputFolder->text()},
        {m_main->dxTreeSourceFileInfo, "Source Files", QString()},
        {m_option->cbbAudioBitrate, "Audio Bitrate(kbps)", m_option->cbbAudioBitrate->currentText()},
        {m_option->cbbAudioSample, "Audio Sample(khz)", m_option->cbbAudioSample->currentText()},
        {m_option->cbbAudioVolumeGain, "Audio Volume(%)", m_option->cbbAudioVolumeGain->currentText()},
        {m_option->cbbCustomProfile, "Custom Profile", QString()},
        {m_main->btnOpenFile, "Add Files", QString()},
        {m_main->btnRemoveFile, "Remove", QString()},
        {m_main->btnClearFile, "Clear", QString()},
        {m_main->btnConvert, "Convert", QString()},
        {m_main->btnOptions, "Options", QString()},
        {m_main->pnlCurTime, "Playing time", QStringLiteral("00:00:00")},
        {m_converting->btnStop, "Stop", QString()},
        {m_converting->pbTotal, "Total File", QString()},
    };
    for (const auto &c : cases) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(c.Widget);
        ASSERT_NE(node, nullptr) << c.Name;
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(c.Name));
        // An empty expected value means only the name is checked, as for the buttons and the list.
        if (!c.Value.isEmpty()) {
            EXPECT_EQ(node->text(QAccessible::Value), c.Value) << c.Name;
        }
    }
}

// Picture buttons are named by the words their pictures show; the longer
// explanation is the description, and the tooltip.
TEST_F(KeyboardTest, PictureButtonsAreNamedByTheirWordsAndDescribedAtLength)
{
    const struct
    {
        TRzBmpButton *Button;
        const char *Shown;
        const char *Description;
    } cases[] = {
        {m_main->btnOpenFile, "Add Files", "Add media files to the list"},
        {m_main->btnRemoveFile, "Remove", "Remove the selected files from the list"},
        {m_main->btnClearFile, "Clear", "Remove all files from the list"},
        {m_main->btnOptions, "Options", "Advanced audio settings and custom profiles"},
        {m_main->btnConvert, "Convert", "Convert the listed files"},
    };
    // The name only has to start with the shown words, and the tooltip with the description, so
    // more may follow; the shortcut test expects shortcuts at the end of tooltips.
    for (const auto &c : cases) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(c.Button);
        ASSERT_NE(node, nullptr) << c.Shown;
        EXPECT_TRUE(node->text(QAccessible::Name).startsWith(QString::fromUtf8(c.Shown))) << c.Shown;
        EXPECT_EQ(node->text(QAccessible::Description), QString::fromUtf8(c.Description)) << c.Shown;
        EXPECT_TRUE(c.Button->toolTip().startsWith(QString::fromUtf8(c.Description))) << c.Shown;
    }
}

// Each choice box gives its shown item as its value, and its closed list
// gives its items as not on screen, the shown one selected, whether it was
// chosen with the mouse, with letters or with the arrow keys.
TEST_F(KeyboardTest, ChoiceBoxesGiveTheirValueAndTheirClosedListsNothingOnScreen)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    // Shows the options window once, then gives the activation back to the main window.
    Activate(m_option.get());
    Activate(m_main.get());
    const auto faults = [](QComboBox *box) {
        QStringList found;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(box);
        if (!node)
            return QStringList{QStringLiteral("no interface")};
        if (node->text(QAccessible::Value) != box->currentText())
            found << QStringLiteral("value ") + node->text(QAccessible::Value);
        // The box's closed list is the child whose role is List.
        QAccessibleInterface *list = nullptr;
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i) && node->child(i)->role() == QAccessible::List)
                list = node->child(i);
        if (!list)
            return found << QStringLiteral("no list");
        if (list->childCount() != box->count())
            found << QStringLiteral("%1 items").arg(list->childCount());
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *item = list->child(i);
            // Each item of the closed list must be invisible and have no place on screen, only the
            // item the box shows may be selected, and none may be focused.
            if (!item || !item->state().invisible)
                found << QStringLiteral("item %1 shown").arg(i);
            if (item && !item->rect().isEmpty())
                found << QStringLiteral("item %1 has a place").arg(i);
            if (item && bool(item->state().selected) != (i == box->currentIndex()))
                found << QStringLiteral("item %1 %2").arg(i).arg(item->state().selected ? "selected" : "not selected");
            if (item && item->state().focused)
                found << QStringLiteral("item %1 focused").arg(i);
        }
        return found;
    };
    // Boxes from both windows; each box is checked as it stands, then again after an arrow key.
    QComboBox *boxes[] = {m_main->cbbOutputFiletype, m_main->cbbProfile, m_option->cbbAudioBitrate,
                          m_option->cbbAudioSample, m_option->cbbAudioVolumeGain, m_option->cbbAudioChannels};
    for (QComboBox *box : boxes) {
        const QString name = box->objectName();
        EXPECT_TRUE(faults(box).isEmpty()) << name.toStdString() << ": " << faults(box).join(", ").toStdString();
        // The box's own window is activated, since the boxes lie in two windows.
        Activate(box->window());
        box->setFocus(Qt::TabFocusReason);
        const int before = box->currentIndex();
        // Down unless the box is already on its last item, then Up, so the current item always
        // changes.
        QTest::keyClick(box, before + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_NE(box->currentIndex(), before) << name.toStdString();
        EXPECT_TRUE(faults(box).isEmpty()) << name.toStdString() << " after an arrow key: "
                                           << faults(box).join(", ").toStdString();
    }
}

// The thumbs are sliders whose value is the time they mark, from 0 to the
// file's length.
TEST_F(KeyboardTest, TheThumbsGiveTheTimeTheyMarkWithinTheFile)
{
    // The row's length is 00:04:18, 258 s; the next two times become its start and end, 30 s and
    // 240 s, which the thumbs must give.
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:04:18"), QStringLiteral("00:00:30"),
           QStringLiteral("00:04:00"));
    List()->setFocus(Qt::TabFocusReason);
    // Clicking the row loads its segment into the bar the thumbs sit on.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(List()->topLevelItem(0)).center());
    const struct
    {
        TSegmentThumb *Thumb;
        int Column;
        int Seconds;
    } thumbs[] = {{m_main->Splitter1, colStartTime, 30}, {m_main->Splitter2, colEndTime, 240}};
    for (const auto &t : thumbs) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(t.Thumb);
        ASSERT_NE(node, nullptr);
        QAccessibleValueInterface *value = node->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Slider);
        EXPECT_EQ(value->currentValue().toInt(), t.Seconds);
        EXPECT_EQ(value->minimumValue().toInt(), 0);
        EXPECT_EQ(value->maximumValue().toInt(), 258);
        EXPECT_EQ(node->text(QAccessible::Value), List()->topLevelItem(0)->text(t.Column));
        // Moved by the keyboard, the value is the row's new time.
        t.Thumb->setFocus(Qt::TabFocusReason);
        // After a Shift+Left press the value must differ from before and still read the row's time
        // as the list shows it.
        QTest::keyClick(t.Thumb, Qt::Key_Left, Qt::ShiftModifier);
        EXPECT_NE(value->currentValue().toInt(), t.Seconds);
        EXPECT_EQ(node->text(QAccessible::Value), List()->topLevelItem(0)->text(t.Column));
    }
}

// The list's current cell is focused for a reader only while the list has
// the focus.
TEST_F(KeyboardTest, TheCurrentCellIsFocusedOnlyWhileTheListIsFocused)
{
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    List()->setFocus(Qt::TabFocusReason);
    List()->setCurrentItem(List()->topLevelItem(0), colFileName);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(List());
    // The cell's interface is taken once, so its focused state has to follow the focus as it
    // moves.
    QAccessibleInterface *cell = list->child(ShownCellChild(List(), List()->currentIndex()));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->state().focused);
    // Three controls of different kinds: with the focus on any of them, the cell must no longer
    // read as focused.
    for (QWidget *elsewhere : {static_cast<QWidget *>(m_main->btnConvert), static_cast<QWidget *>(m_main->Splitter1),
                               static_cast<QWidget *>(m_main->cbbProfile)}) {
        elsewhere->setFocus(Qt::TabFocusReason);
        EXPECT_FALSE(cell->state().focused) << elsewhere->objectName().toStdString();
    }
}

// --- Keyboard ----------------------------------------------------------------------

// However the row is chosen, by keyboard or mouse, the thumbs move its
// segment, and the conversion takes the segment the bar shows.
class ChosenRowTest : public KeyboardTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ChosenRowTest, TheThumbsTrimTheRowAndTheConversionTakesIt)
{
    // The parameter names how the row is chosen: Down, Space or a click.
    const std::string how = GetParam();
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/clips/b.avi"), QStringLiteral("00:04:18"));
    QTreeWidgetItem *b = List()->topLevelItem(1);
    List()->setFocus(Qt::TabFocusReason);
    if (how == "Down") {
        List()->setCurrentItem(List()->topLevelItem(0));
        QTest::keyClick(List(), Qt::Key_Down);
    } else if (how == "Space") {
        // The current row is set without selecting it, and the selection is cleared, so only Space
        // can select it.
        List()->selectionModel()->setCurrentIndex(List()->model()->index(1, colFileName), QItemSelectionModel::NoUpdate);
        List()->clearSelection();
        QTest::keyClick(List(), Qt::Key_Space);
    } else {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(b).center());
    }
    ASSERT_EQ(List()->selectedItems(), QList<QTreeWidgetItem *>{b});
    // b.avi's length, 00:04:18.
    ASSERT_EQ(MarkDurationSeconds, 258);

    m_main->Splitter1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_main->Splitter1, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(m_main->Splitter1, Qt::Key_Right, Qt::ShiftModifier);
    // 20 pixels of 260: 9 % of 258 s.
    EXPECT_EQ(b->text(colStartTime), QStringLiteral("00:00:23"));
    // The cut length is the rest of the file: 258 s - 23 s = 235 s, 00:03:55.
    EXPECT_EQ(b->text(colCutTime), QStringLiteral("00:03:55"));
    // The other row keeps its start; only the chosen row is trimmed.
    EXPECT_EQ(List()->topLevelItem(0)->text(colStartTime), QStringLiteral("00:00:00"));
    // The conversion's own reading of the row must start where the list shows.
    const RecConversionChoices made = CustomProc->ReadChoices(b->text(colFileName));
    EXPECT_EQ(made.SegmentStart, b->text(colStartTime));
}

// One run per way of choosing the row, each named by its parameter.
INSTANTIATE_TEST_SUITE_P(ByKeyboardOrMouse, ChosenRowTest, ::testing::Values("Down", "Space", "Click"));

// Return on a row plays it (and pauses or resumes it when it plays); Play
// plays the row the user is on.
TEST_F(KeyboardTest, ReturnOnARowPlaysItAndPlayPlaysTheCurrentRow)
{
    // The fake graph records which file was loaded and each render.
    TFakeGraph *graph = InstallFakeGraph(*m_main);
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:01:00"));
    AddRow(QStringLiteral("/clips/b.avi"), QStringLiteral("00:02:00"));
    List()->setFocus(Qt::TabFocusReason);
    List()->setCurrentItem(List()->topLevelItem(0));
    const struct
    {
        Qt::Key Key;
        const char *Playing;
        bool IsPlaying;
    } steps[] = {
        {Qt::Key_Return, "/clips/a.avi", true},
        {Qt::Key_Enter, "/clips/a.avi", false},
        {Qt::Key_Return, "/clips/a.avi", true},
        {Qt::Key_Down, "", false},
        {Qt::Key_Return, "/clips/b.avi", true},
    };
    for (const auto &step : steps) {
        QTest::keyClick(List(), step.Key);
        EXPECT_EQ(CommonLib->PlayingFile, QString::fromUtf8(step.Playing)) << int(step.Key);
        EXPECT_EQ(CustomProc->IsPlaying, step.IsPlaying) << int(step.Key);
    }
    // The bar now measures b.avi, 00:02:00.
    EXPECT_EQ(MarkDurationSeconds, 120);
    // Back up to the first row: Play plays it, not the file played before.
    QTest::keyClick(List(), Qt::Key_Up);
    m_main->btnPlay->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_main->btnPlay, Qt::Key_Space);
    EXPECT_EQ(CommonLib->PlayingFile, QStringLiteral("/clips/a.avi"));
    EXPECT_EQ(graph->Loaded, QStringLiteral("/clips/a.avi"));
    EXPECT_TRUE(CustomProc->IsPlaying);
    // Three renders: a, b, and a again by Play, so the resume after the pause did not render
    // again.
    EXPECT_EQ(graph->Renders.size(), 3);
}

// Tab in the options dialog follows the dialog as it reads.
TEST_F(KeyboardTest, TabInTheOptionsDialogFollowsReadingOrder)
{
    Activate(m_option.get());
    TfrmOption &o = *m_option;
    // Eleven stops, the profile controls first, then the audio settings, then Apply and Cancel.
    const QList<QWidget *> expected = {o.cbbCustomProfile,   o.btnAdd,           o.btnSave,
                                       o.btnDel,             o.cbbAudioBitrate,  o.cbbAudioSample,
                                       o.cbbAudioVolumeGain, o.cbbAudioChannels, o.chkPauseBetweenFiles,
                                       o.btnApply,           o.btnCancel};
    o.cbbCustomProfile->setFocus(Qt::TabFocusReason);
    QList<QWidget *> reached;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget *focus = QApplication::focusWidget();
        // The profile box takes typing in its own edit field.
        if (focus && focus->parentWidget() == o.cbbCustomProfile)
            focus = o.cbbCustomProfile;
        reached << focus;
        // Tab goes to the widget that really has the focus, which may be the box's edit field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, expected);
}

// A focused control carries a mark a sighted keyboard user sees: the
// window around it looks clearly different with the focus on it.
TEST_F(KeyboardTest, EveryFocusedControlIsMarkedAtAGlance)
{
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    const struct
    {
        QWidget *Control;
        QWidget *Elsewhere;
    } cases[] = {
        {m_main->cbbOutputFiletype, m_main->btnConvert},   {m_main->cbbProfile, m_main->btnConvert},
        {m_main->dxTreeSourceFileInfo, m_main->btnConvert}, {m_main->chkShutdown, m_main->btnConvert},
        {m_main->edtOutputFolder, m_main->btnConvert},     {m_option->btnApply, m_option->btnCancel},
        {m_option->btnCancel, m_option->btnApply},         {m_option->cbbAudioBitrate, m_option->btnCancel},
        {m_option->chkPauseBetweenFiles, m_option->btnCancel}, {m_option->btnAdd, m_option->btnCancel},
    };
    for (const auto &c : cases) {
        QWidget *window = c.Control->window();
        Activate(window);
        // Three pixels are added all round, so a mark drawn just outside the control is counted
        // too.
        const QRect around = QRect(c.Control->mapTo(window, QPoint(0, 0)), c.Control->size()).adjusted(-3, -3, 3, 3);
        // The plain picture is taken with the focus on another control of the same window, then
        // the marked one with the focus on the control.
        c.Elsewhere->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage plain = window->grab(around).toImage();
        c.Control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.Control->hasFocus()) << c.Control->objectName().toStdString();
        const QImage marked = window->grab(around).toImage();
        int differing = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                differing += plain.pixel(x, y) != marked.pixel(x, y) ? 1 : 0;
        // At least a line all round the control.
        EXPECT_GE(differing, 2 * (c.Control->width() + c.Control->height())) << c.Control->objectName().toStdString();
    }
}

TEST_F(KeyboardTest, TabReachesEveryControlInReadingOrder)
{
    TFrmMainForm &w = *m_main;
    UserSelects(w.cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    // Twenty-three stops from the title-bar buttons down to Convert.
    const QList<QWidget *> expected = {
        w.btnWindowMinimize, w.btnWindowClose, w.btnHomePage, w.btnEMail, w.btnHelp, w.btnAbout,
        w.cbbOutputFiletype, w.cbbProfile, w.btnOptions, w.edtOutputFolder, w.btnSelectOutputFolder,
        w.chkShutdown, w.chkShowOutputDirectory, w.btnPlay, w.btnPause, w.RzBmpButton1, w.Splitter1, w.Splitter2,
        w.dxTreeSourceFileInfo, w.btnOpenFile, w.btnRemoveFile, w.btnClearFile, w.btnConvert};
    w.btnWindowMinimize->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), w.btnWindowMinimize);
    QList<QWidget *> reached;
    // Tab is pressed once per expected stop, so the last press must wrap round to the first.
    for (int i = 0; i < expected.size(); ++i) {
        reached << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, expected);
    // Round again to the start: nothing else takes a stop.
    EXPECT_EQ(QApplication::focusWidget(), w.btnWindowMinimize);
}

TEST_F(KeyboardTest, AnEmptyListStartsTheKeyboardAtAddingFiles)
{
    // With no rows, the first focus is on adding files.
    EXPECT_EQ(m_main->focusWidget(), m_main->btnOpenFile);
}

TEST_F(KeyboardTest, AFocusedPictureButtonShowsAMarkAndReturnOrSpacePressesIt)
{
    TRzBmpButton *button = m_main->btnOpenFile;
    List()->setFocus(Qt::TabFocusReason);
    // The button's look without focus, taken while the list holds it.
    const QImage plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_NE(button->grab().toImage(), plain);

    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Space);
    // Return and Space each opened the file dialog once.
    EXPECT_EQ(FakePlatform().OpenDialogFolders.size(), 2);
    // A mouse click leaves the focus where it was.
    List()->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(m_main->btnClearFile, Qt::LeftButton);
    EXPECT_TRUE(List()->hasFocus());
}

TEST_F(KeyboardTest, ShortcutsWorkFromAnywhereInTheWindowAndAreListedInTheTooltips)
{
    // Every shortcut below is pressed on the profile box, away from the control it works.
    m_main->cbbProfile->setFocus(Qt::TabFocusReason);
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);

    QTest::keyClick(focus, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(FakePlatform().OpenDialogFolders.size(), 1);
    EXPECT_TRUE(m_main->btnOpenFile->toolTip().endsWith(QStringLiteral("(Ctrl+O)")))
        << m_main->btnOpenFile->toolTip().toStdString();

    QTest::keyClick(focus, Qt::Key_F1);
    ASSERT_EQ(FakePlatform().OpenedUrls.size(), 1);
    EXPECT_TRUE(FakePlatform().OpenedUrls[0].endsWith(QStringLiteral("Help.chm")));
    EXPECT_TRUE(m_main->btnHelp->toolTip().endsWith(QStringLiteral("(F1)")));

    FakePlatform().Messages.clear();
    QTest::keyClick(focus, Qt::Key_Return, Qt::ControlModifier);
    // With no rows, Convert answers with a single message.
    ASSERT_EQ(FakePlatform().Messages.size(), 1) << "Convert with an empty list says so";
    EXPECT_TRUE(m_main->btnConvert->toolTip().endsWith(QStringLiteral("(Ctrl+Return)")));

    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    AddRow(QStringLiteral("/clips/b.avi"), QStringLiteral("00:00:05"));
    // Only the first row is selected, so Delete must remove a.avi and leave b.avi.
    List()->topLevelItem(0)->setSelected(true);
    List()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(List(), Qt::Key_Delete);
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(List()->topLevelItem(0)->text(colFileName), QStringLiteral("/clips/b.avi"));
    EXPECT_TRUE(List()->hasFocus()) << "the focus stays in the list";
    EXPECT_FALSE(List()->isColumnHidden(List()->currentIndex().column())) << "a reader lands on a cell it can show";

    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    // Options is offered for MP3, so the shortcut opens it.
    QTest::keyClick(focus, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(m_option->isVisible());
    m_option->hide();
    // Not for AMR, where Options is not offered.
    Activate(m_main.get());
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("AMR Audio Files (*.amr)"));
    QTest::keyClick(focus, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_FALSE(m_option->isVisible());
}

// The arrow keys move a focused thumb as a drag does.
TEST_F(KeyboardTest, ArrowKeysMoveTheSegmentThumbs)
{
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:04:18"));
    List()->topLevelItem(0)->setSelected(true);
    // Called directly, it loads the selected row into the bar before the thumbs are moved.
    m_main->actDxTreeListOnClickExecute();
    m_main->Splitter1->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(m_main->Splitter1, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NE(List()->topLevelItem(0)->text(colStartTime), QStringLiteral("00:00:00"));
    m_main->Splitter2->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(m_main->Splitter2, Qt::Key_Left, Qt::ShiftModifier);
    // Five presses each way move the start away from 0 and the end away from the row's length.
    EXPECT_NE(List()->topLevelItem(0)->text(colEndTime), QStringLiteral("00:04:18"));
}

// --- A batch from the keyboard -------------------------------------------------------

// Escape in the progress window asks the Stop button's question; while the
// stopped file finishes, Options stays disabled though the window is back.
TEST_F(KeyboardTest, EscapeStopsWithTheQuestionAndOptionsWaitsForTheStoppedFile)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    // Neither file exists; the batch still runs and pauses between files, which is where the hook
    // below acts.
    AddRow(TempPath(QStringLiteral("missing.avi")), QStringLiteral("00:00:05"));
    AddRow(TempPath(QStringLiteral("missing2.avi")), QStringLiteral("00:00:05"));
    // Answers yes to the stop question.
    FakePlatform().YesNoAnswers.push_back(true);
    bool checked = false;
    // Acts once, at the first pause while the progress window is shown.
    FakePlatform().OnPause = [&](int) {
        if (checked || !m_converting->isVisible())
            return;
        checked = true;
        Activate(m_converting.get());
        // Stop holds the focus, and its mark shows it.
        EXPECT_TRUE(m_converting->btnStop->hasFocus());
        QTest::keyClick(m_converting->btnStop, Qt::Key_Escape);
        EXPECT_FALSE(m_converting->isVisible());
        EXPECT_TRUE(m_main->isEnabled());
        EXPECT_TRUE(m_main->BatchRunning());
        EXPECT_FALSE(m_main->btnOptions->isEnabled());
    };
    // Returns only once the batch is over, so the checks below see the state after the stopped
    // file ended.
    CustomProc->ConvertFileList(List());
    FakePlatform().OnPause = nullptr;
    EXPECT_TRUE(checked);
    // Escape asked the same question the Stop button asks, and only once.
    EXPECT_EQ(FakePlatform().Questions, QStringList{QStringLiteral("Are you sure you want to stop the work ? ")});
    EXPECT_TRUE(m_main->btnOptions->isEnabled());
    EXPECT_TRUE(m_converting->btnStop->toolTip().endsWith(QStringLiteral("(Esc)")));
}

// After a batch, finished or stopped, the focus is back on the control that
// had it when Convert was pressed.
class FocusAfterBatchTest : public KeyboardTest, public ::testing::WithParamInterface<std::tuple<const char *, bool>> {};

TEST_P(FocusAfterBatchTest, GoesBackToTheControlThatHadIt)
{
    // Which control had the focus when Convert was started, and whether the batch is stopped or
    // left to finish.
    const auto [from, stopped] = GetParam();
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    AddRow(TempPath(QStringLiteral("missing.avi")), QStringLiteral("00:00:05"));
    AddRow(TempPath(QStringLiteral("missing2.avi")), QStringLiteral("00:00:05"));
    bool stopSeen = false;
    if (stopped) {
        FakePlatform().YesNoAnswers.push_back(true);
        FakePlatform().OnPause = [&](int) {
            if (stopSeen || !m_converting->isVisible())
                return;
            stopSeen = true;
            // While the progress window is shown, the main window is disabled.
            EXPECT_FALSE(m_main->isEnabled());
            Activate(m_converting.get());
            QTest::keyClick(m_converting->btnStop, Qt::Key_Escape);
            // Given back at once, while the stopped file finishes.
            EXPECT_EQ(m_main->focusWidget(), std::string(from) == "list" ? static_cast<QWidget *>(List())
                                                                         : m_main->btnConvert);
        };
    }
    // Convert is started from the list with Ctrl+Return, or with Space on the button itself.
    QWidget *had = std::string(from) == "list" ? static_cast<QWidget *>(List()) : m_main->btnConvert;
    had->setFocus(Qt::TabFocusReason);
    if (had == List())
        QTest::keyClick(List(), Qt::Key_Return, Qt::ControlModifier);
    else
        QTest::keyClick(m_main->btnConvert, Qt::Key_Space);
    FakePlatform().OnPause = nullptr;
    EXPECT_EQ(stopSeen, stopped);
    EXPECT_FALSE(m_main->BatchRunning());
    EXPECT_TRUE(m_main->isEnabled());
    // Lets any focus change still queued take effect before the last checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_main->focusWidget(), had);
    EXPECT_EQ(QApplication::focusWidget(), had);
}

INSTANTIATE_TEST_SUITE_P(
    FinishedOrStopped, FocusAfterBatchTest,
    ::testing::Combine(::testing::Values("list", "Convert"), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<const char *, bool>> &info) {
        // Names such as FromTheListStopped or FromConvertFinished.
        return std::string(std::get<0>(info.param) == std::string("list") ? "FromTheList" : "FromConvert")
               + (std::get<1>(info.param) ? "Stopped" : "Finished");
    });

// A window that takes the focus (a message box, a dialog) gives it back to
// the control that had it when it closes, also when its owner lost it
// meanwhile; a control gone or disabled meanwhile gives way to the fallback.
TEST_F(KeyboardTest, AClosedBoxGivesTheFocusBack)
{
    const struct
    {
        const char *Case;
        bool DisableHad;
        QWidget *Expected;
    } cases[] = {{"had it", false, m_main->cbbProfile}, {"disabled meanwhile", true, m_main->btnConvert}};
    for (const auto &c : cases) {
        m_main->cbbProfile->setEnabled(true);
        m_main->cbbProfile->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), m_main->cbbProfile);
        {
            // The keeper lives only for this block; it hands the focus back once the box is hidden
            // and the keeper ends.
            TFocusKeeper keeper(m_main->btnConvert);
            QWidget box;
            auto *ok = new QPushButton(QStringLiteral("OK"), &box);
            box.show();
            Activate(&box);
            ok->setFocus();
            // What a modal box does to its owner's focus on some desktops.
            m_main->setEnabled(false);
            m_main->setEnabled(true);
            m_main->cbbProfile->setEnabled(!c.DisableHad);
            box.hide();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(m_main->focusWidget(), c.Expected) << c.Case;
    }
    m_main->cbbProfile->setEnabled(true);
}

// A stopped file skips the pauses it has left, so the batch ends at once.
TEST_F(KeyboardTest, AStoppedFileSkipsItsRemainingPauses)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    AddRow(TempPath(QStringLiteral("missing.avi")), QStringLiteral("00:00:05"));
    AddRow(TempPath(QStringLiteral("missing2.avi")), QStringLiteral("00:00:05"));
    // Pauses are cleared so only the pauses of this batch are counted.
    FakePlatform().Pauses.clear();
    FakePlatform().YesNoAnswers.push_back(true);
    // Every pause while the progress window is shown clicks Stop; the yes answer above lets the
    // stop go ahead.
    FakePlatform().OnPause = [&](int) {
        if (m_converting->isVisible())
            m_converting->btnStop->click();
    };
    CustomProc->ConvertFileList(List());
    FakePlatform().OnPause = nullptr;
    // Only one pause was taken; the stopped file skipped the ones it had left.
    EXPECT_EQ(FakePlatform().Pauses, QList<int>{2000});
}

// An empty segment is refused before any encoder starts, in the batch
// command's words, and the rest of the list is converted.
TEST_F(KeyboardTest, AnEmptySegmentIsRefusedBeforeTheEncoderStarts)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    // Start and end are both 00:00:30, so the segment is empty.
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:01:00"), QStringLiteral("00:00:30"),
           QStringLiteral("00:00:30"));
    FakePlatform().Messages.clear();
    FakePlatform().Pauses.clear();
    CustomProc->ConvertFileList(List());
    EXPECT_TRUE(FakePlatform().Pauses.isEmpty()) << "no file was started";
    // No encoder command line was built either.
    EXPECT_TRUE(CustomProc->CommandLine.isEmpty());
    // The refusal the batch is expected to quote, built from the same empty segment.
    RecConversionChoices same;
    same.HasSegment = true;
    same.SegmentStart = same.SegmentEnd = QStringLiteral("00:00:30");
    ASSERT_FALSE(SegmentRefusal(same).isEmpty());
    const QStringList texts = FakePlatform().MessageTexts();
    ASSERT_EQ(texts.size(), 1) << texts.join(QLatin1Char('\n')).toStdString();
    // One message for the batch, naming the file and giving the refusal in the same words.
    EXPECT_EQ(texts[0], QStringLiteral("1 file could not be converted:\n/clips/a.avi: ") + SegmentRefusal(same));
}

// --- Notices -------------------------------------------------------------------------

TEST(Notices, TheSameNewsRaisesTheOpenNoticeInsteadOfAnother)
{
    QWidget box;
    // The box is marked with a title and a text, but not shown yet.
    MarkAsNotice(&box, QStringLiteral("Sonabrix"), QStringLiteral("The output folder could not be opened"));
    EXPECT_FALSE(RaiseOpenNotice(QStringLiteral("Sonabrix"), QStringLiteral("The output folder could not be opened")))
        << "a box that is not shown is no open notice";
    box.show();
    // Only a shown box with the same title and the same text counts as the open notice.
    EXPECT_TRUE(RaiseOpenNotice(QStringLiteral("Sonabrix"), QStringLiteral("The output folder could not be opened")));
    EXPECT_FALSE(RaiseOpenNotice(QStringLiteral("Sonabrix"), QStringLiteral("The home page could not be opened")));
    box.hide();
    // Once hidden, the box no longer counts.
    EXPECT_FALSE(RaiseOpenNotice(QStringLiteral("Sonabrix"), QStringLiteral("The output folder could not be opened")));
}

} // namespace
