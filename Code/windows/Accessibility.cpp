/*
 * Gives screen readers what the user sees and draws a focus frame around the focused control.
 * Factory, installed once by InstallAccessibility, picks an interface by class name: windows and
 * groups that list only exposed children, choice boxes named by their caption, their dropdown
 * lists with items made on demand, segment thumbs as sliders, the clock, and the source list as a
 * table of its visible columns only. Items and cells have no object of their own; they are
 * registered with QAccessible and their ids kept per list or table, then deleted with it.
 * ShownCellChild, NotifyCurrentCell and NotifySelection turn model indexes into that table's child
 * numbers for focus and selection events.
 */
#include "Accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFocusFrame>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QProxyStyle>
#include <QSizeGrip>
#include <QTreeView>
#include <QWindow>

#include "SegmentBar.h"
#include "SegmentMath.h"

namespace {

// A picture of the skin: a label that shows a pixmap and no words.
bool IsPicture(const QWidget *widget)
{
    // A null result from the cast, a label with words, or a label without a pixmap is no picture.
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && label->text().isEmpty() && !label->pixmap().isNull();
}

bool Exposed(const QWidget *widget)
{
    // Decides which children TShownChildrenAccessible lists: top-level windows, widgets hidden
    // themselves, pictures, size grips and focus frames, the program's own focus mark among them,
    // are left out.
    if (widget->isWindow() || widget->isHidden() || IsPicture(widget) || qobject_cast<const QSizeGrip *>(widget)
        || qobject_cast<const QFocusFrame *>(widget))
        return false;
    // The regions beside the segment bar's thumbs take mouse clicks only;
    // the thumbs themselves carry the segment for the keyboard.
    return !widget->inherits("TBarRegion");
}

// A widget whose children are given to screen readers as the user sees them.
class TShownChildrenAccessible final : public QAccessibleWidget
{
public:
    TShownChildrenAccessible(QWidget *widget, QAccessible::Role role, const QString &name = QString())
        : QAccessibleWidget(widget, role), m_name(name)
    {
    }

    // Counted afresh from the present children each time, so a widget shown or hidden since the
    // last call is followed at once.
    int childCount() const override { return int(Shown().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> shown = Shown();
        // The index is a position in the freshly built shown list; out of range gives null rather
        // than a wrong child.
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // A child whose object is not a widget, or not among the shown ones, gives -1 from
        // indexOf.
        return int(Shown().indexOf(qobject_cast<QWidget *>(child->object())));
    }

    QString text(QAccessible::Text t) const override
    {
        // The name given at construction only stands in while the widget has no accessible name of
        // its own.
        if (t == QAccessible::Name && !m_name.isEmpty() && widget()->accessibleName().isEmpty())
            return m_name;
        return QAccessibleWidget::text(t);
    }

private:
    QList<QWidget *> Shown() const
    {
        QList<QWidget *> shown;
        // Keeps the order of the widget's children list, so child numbers shift when a widget
        // earlier in that list is shown or hidden.
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child && Exposed(child))
                shown << child;
        }
        return shown;
    }

    QString m_name;
};

// A choice box named by its caption (its accessible name) whose value is
// the item it shows. The toolkit's own gives the item as the name on this
// system and leaves the caption to a relation that readers do not all follow.
class TChoiceBoxAccessible final : public QAccessibleWidget
{
public:
    explicit TChoiceBoxAccessible(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Box()->isEditable() && Box()->lineEdit() ? Box()->lineEdit()->text() : Box()->currentText();
        // With no caption set, the name falls back to the toolkit's own, which on this system is
        // the item.
        if (t == QAccessible::Name && !Box()->accessibleName().isEmpty())
            return Box()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    // The list of items that drops down, and the edit field of a box that
    // takes typing.
    int childCount() const override { return int(Parts().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QObject *> parts = Parts();
        return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(Parts().indexOf(child->object())) : -1;
    }

    QStringList actionNames() const override
    {
        // Both names are listed ahead of the base actions and do the same thing in doAction.
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // Either action toggles: an open list closes, a closed one drops down.
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

private:
    QComboBox *Box() const { return static_cast<QComboBox *>(widget()); }

    QList<QObject *> Parts() const
    {
        QList<QObject *> parts;
        // The list comes first, so an editable box's field is always child 1 and its list child 0.
        if (Box()->view())
            parts << Box()->view();
        if (Box()->isEditable() && Box()->lineEdit())
            parts << Box()->lineEdit();
        return parts;
    }
};

// Declared ahead because TChoiceItem calls it before its definition further down.
QWindow *WindowOf(const QWidget *widget);

// The list of a choice box. Closed, none of its items is on screen; the item
// the box shows is the selected one, whichever way it was chosen (the arrow
// keys on the closed box change no selection of the list itself).
QComboBox *BoxOfList(const QWidget *view)
{
    // Stops at the nearest combo box among the ancestors; if that box's list is another widget the
    // answer is null, and no box further up is tried.
    for (QWidget *up = view ? view->parentWidget() : nullptr; up; up = up->parentWidget())
        if (auto *box = qobject_cast<QComboBox *>(up))
            return box->view() == view ? box : nullptr;
    return nullptr;
}

bool ListShown(const QComboBox *box)
{
    return box && box->view() && box->view()->isVisible();
}

// One item of a box's list, known by its row and not by any object, so object() is null and
// TChoiceListAccessible owns it through its registered id. The QPointer turns null when the box is
// destroyed, which makes the item invalid.
class TChoiceItem final : public QAccessibleInterface
{
public:
    TChoiceItem(QComboBox *box, int row) : m_box(box), m_row(row) {}

    int Row() const { return m_row; }
    const QComboBox *Box() const { return m_box; }

    // Valid only while the box lives and the row lies within its present count of items.
    bool isValid() const override { return m_box && m_row >= 0 && m_row < m_box->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return isValid() ? WindowOf(m_box) : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        // The list interface is the parent, matching TChoiceListAccessible, which lists these
        // items as its children.
        return m_box ? QAccessible::queryAccessibleInterface(m_box->view()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? m_box->itemText(m_row) : QString();
    }

    QRect rect() const override
    {
        // Closed, no item has a place on screen, so the rectangle is empty.
        if (!isValid() || !ListShown(m_box))
            return {};
        const QAbstractItemView *view = m_box->view();
        // visualRect gives viewport coordinates; moving by the viewport's global origin yields the
        // screen coordinates readers expect. A null rect, for a row with no place, stays empty.
        const QModelIndex index = m_box->model()->index(m_row, m_box->modelColumn(), m_box->rootModelIndex());
        const QRect inViewport = view->visualRect(index);
        return inViewport.isNull() ? QRect() : inViewport.translated(view->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invisible = true;
            return state;
        }
        // Open, the list's current row is the selected item and it is focused only while the list
        // holds the focus; closed, the selected item is the one the box shows.
        const bool shown = ListShown(m_box);
        state.invisible = !shown;
        state.offscreen = !shown;
        state.selectable = true;
        state.focusable = shown;
        if (shown) {
            const QAbstractItemView *view = m_box->view();
            state.selected = view->currentIndex().row() == m_row;
            state.focused = state.selected && view->hasFocus();
        } else {
            state.selected = m_box->currentIndex() == m_row;
        }
        return state;
    }

private:
    QPointer<QComboBox> m_box;
    int m_row;
};

class TChoiceListAccessible final : public QAccessibleWidget
{
public:
    explicit TChoiceListAccessible(QAbstractItemView *view) : QAccessibleWidget(view, QAccessible::List) {}

    ~TChoiceListAccessible() override
    {
        // Items have no object to tie their life to, so every id kept in m_made is released here
        // along with the list's interface.
        for (const QAccessible::Id id : std::as_const(m_made))
            QAccessible::deleteAccessibleInterface(id);
    }

    QAccessibleInterface *parent() const override
    {
        // The box is the parent rather than the popup's container, so readers find the list under
        // the box it belongs to.
        QComboBox *box = BoxOfList(widget());
        return box ? QAccessible::queryAccessibleInterface(box) : QAccessibleWidget::parent();
    }

    QString text(QAccessible::Text t) const override
    {
        QComboBox *box = BoxOfList(widget());
        if (t == QAccessible::Name && box)
            return box->accessibleName();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Invisible follows the view's real visibility, so a closed list is reported hidden.
        state.invisible = !widget()->isVisible();
        return state;
    }

    int childCount() const override
    {
        QComboBox *box = BoxOfList(widget());
        return box ? box->count() : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        QComboBox *box = BoxOfList(widget());
        if (!box || index < 0 || index >= box->count())
            return nullptr;
        // An item made before is reused while its id still resolves; otherwise a new one is
        // registered and its id replaces the stale one, since insert overwrites the entry for the
        // row.
        const auto found = m_made.constFind(index);
        if (found != m_made.constEnd())
            if (QAccessibleInterface *kept = QAccessible::accessibleInterface(found.value()))
                return kept;
        auto *made = new TChoiceItem(box, index);
        m_made.insert(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *item = dynamic_cast<const TChoiceItem *>(child);
        // An item of another box, or one whose row no longer exists, is no child of this list.
        return item && item->Box() == BoxOfList(widget()) && item->isValid() ? item->Row() : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Asks for every row's item, making those not yet made; while the list is closed every
        // rect is empty and the answer is null.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *item = child(i); item && item->rect().contains(x, y))
                return item;
        return nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        QComboBox *box = BoxOfList(widget());
        // Only an open list with a valid current row has a focused item.
        return box && ListShown(box) && box->view()->currentIndex().isValid()
                   ? child(box->view()->currentIndex().row())
                   : nullptr;
    }

private:
    // Row to registered id; mutable because the const child() fills it.
    mutable QHash<int, QAccessible::Id> m_made;
};

// A segment thumb: a slider whose value is the time it marks, from the
// file's start to its end, so that a reader tells where the segment starts
// and ends.
class TThumbAccessible final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    // The thumb's position is exposed as a slider value in seconds, from 0 to the file's length,
    // one second per step.
    explicit TThumbAccessible(TSegmentThumb *thumb) : QAccessibleWidget(thumb, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override
    {
        // The spoken value is the thumb's seconds in the clock form SegmentMath gives, not the raw
        // number.
        if (t == QAccessible::Value)
            return SegmentMath::ClockText(Thumb()->Seconds());
        return QAccessibleWidget::text(t);
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return Thumb()->Seconds(); }
    // The thumb is moved by its keys, as the user moves it; a reader sets no time.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return Thumb()->FileSeconds(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    TSegmentThumb *Thumb() const { return static_cast<TSegmentThumb *>(widget()); }
};

// The preview's clock: named by what it tells, its time as the value.
class TClockAccessible final : public QAccessibleWidget
{
public:
    explicit TClockAccessible(QLabel *clock) : QAccessibleWidget(clock, QAccessible::Clock) {}

    QString text(QAccessible::Text t) const override
    {
        // The label's own text is the value; the name still comes from the base.
        if (t == QAccessible::Value)
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The source list as screen readers get it. The list keeps the check state
// of each row in a hidden first column; the tree view's own accessible
// table counts every column of the model, so readers met an unnamed heading
// and a cell "True" in each row. This table gives the columns the user sees,
// in the order shown, as a plain table of cells.

QList<int> ShownColumns(const QTreeView *view)
{
    QList<int> shown;
    const QHeaderView *header = view->header();
    // Walks visual positions and keeps logical numbers, so the result is in the order shown. With
    // logical column 0 hidden and column 2 dragged before 1, the header gives 0, 2, 1 and the
    // result is [2, 1].
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            shown << logical;
    }
    return shown;
}

QWindow *WindowOf(const QWidget *widget)
{
    // windowHandle is null until the top-level window has a native window, so parts may report no
    // window early on.
    return widget ? widget->window()->windowHandle() : nullptr;
}

// A part of the list's table: a heading or a cell, with no children of its
// own, that lives while its view does.
class TListPart : public QAccessibleInterface
{
public:
    explicit TListPart(QTreeView *view) : m_view(view) {}

    const QTreeView *View() const { return m_view; }

    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return WindowOf(m_view); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    // The parent is whatever interface the view has, which for the source list is
    // TShownColumnsTable.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    // Turns null when the view is destroyed, which makes every part built on it invalid.
    QPointer<QTreeView> m_view;
};

// A heading of the table: the caption of one column.
class TShownHeading final : public TListPart
{
public:
    TShownHeading(QTreeView *view, int column)
        : TListPart(view), m_column(column)
    {
    }

    int Column() const { return m_column; }

    bool isValid() const override
    {
        // Valid while the view and its model exist, the column is within the model's count and it
        // is not hidden.
        return m_view && m_view->model() && m_column < m_view->model()->columnCount(m_view->rootIndex())
               && !m_view->isColumnHidden(m_column);
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        return m_view->model()->headerData(m_column, Qt::Horizontal).toString();
    }

    QRect rect() const override
    {
        if (!isValid() || !m_view->header()->isVisible())
            return {};
        const QHeaderView *header = m_view->header();
        const QPoint origin = header->mapToGlobal(QPoint(0, 0));
        // sectionViewportPosition is the section's place within the header as scrolled, added to
        // the header's global origin.
        return {origin.x() + header->sectionViewportPosition(m_column), origin.y(), header->sectionSize(m_column),
                header->height()};
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !isValid() || !m_view->header()->isVisible();
        return state;
    }

private:
    int m_column;
};

// One cell of a row; selecting it selects its row, as a click does.
class TShownCell final : public TListPart,
                         public QAccessibleTableCellInterface,
                         public QAccessibleActionInterface
{
public:
    TShownCell(QTreeView *view, const QModelIndex &index)
        : TListPart(view), m_index(index)
    {
    }

    QModelIndex Index() const { return m_index; }

    bool isValid() const override
    {
        // The persistent index follows its row through insertions, removals and moves, and turns
        // invalid once its row is removed, so the cell knows its present place.
        return m_view && m_index.isValid() && !m_view->isColumnHidden(m_index.column());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            const QString spoken = m_index.data(Qt::AccessibleTextRole).toString();
            // The text a model gives for readers wins; the shown text stands in when that is
            // empty.
            return spoken.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : spoken;
        }
        if (t == QAccessible::Description)
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect inViewport = m_view->visualRect(m_index);
        if (inViewport.isNull())
            return {};
        // The view gives viewport coordinates; moving by the viewport's global origin yields
        // screen coordinates.
        return inViewport.translated(m_view->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invisible = true;
            return state;
        }
        // Rows scrolled out of the list are not on screen.
        const QRect shown(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
        // An empty rect intersects nothing, so a cell with no place in the view also counts as
        // invisible.
        state.invisible = !m_view->isVisible() || !shown.intersects(rect());
        const QItemSelectionModel *selection = m_view->selectionModel();
        state.selected = selection && selection->isSelected(m_index);
        // The current cell is focused only while the list has the focus.
        state.focused = selection && selection->currentIndex() == m_index && m_view->hasFocus();
        // Only selectable items take selection and focus; the multi and extended flags follow the
        // view's selection mode.
        if (m_index.flags() & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
            state.multiSelectable = m_view->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // The cell in its table.
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    // The position among shown columns, not the model column: with shown columns [2, 1], a cell of
    // logical column 1 is column 1 of the table.
    int columnIndex() const override { return isValid() ? int(ShownColumns(m_view).indexOf(m_index.column())) : -1; }
    // The model row under the root, which the table uses unchanged as its row number.
    int rowIndex() const override { return isValid() ? m_index.row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    void doAction(const QString &actionName) override
    {
        // Does nothing for another action name, an invalid cell or a view without a selection
        // model.
        if (actionName != toggleAction() || !isValid() || !m_view->selectionModel())
            return;
        const QItemSelectionModel::SelectionFlags how = isSelected() ? QItemSelectionModel::Deselect
                                                                     : QItemSelectionModel::Select;
        // Rows widens the change to the whole row, as a click on the list does.
        m_view->selectionModel()->select(m_index, how | QItemSelectionModel::Rows);
    }

private:
    QPersistentModelIndex m_index;
};

// The list itself: the headings, then the cells row by row, of the shown
// columns only. Cells are made as readers ask for them and kept until the
// rows change under them.
class TShownColumnsTable final : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TShownColumnsTable(QTreeView *view)
        : QAccessibleWidget(view, QAccessible::Table)
    {
    }

    ~TShownColumnsTable() override
    {
        // Headings and cells have no object to tie their life to, so every id kept in m_made is
        // released here.
        for (const QAccessible::Id id : std::as_const(m_made))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The child number of a model cell; -1 for a cell the user does not see.
    int ChildOf(const QModelIndex &index) const
    {
        // Only indexes of the view's own model directly under its root have a child number;
        // anything else, hidden columns included, gives -1.
        if (!index.isValid() || index.model() != View()->model() || index.parent() != View()->rootIndex())
            return -1;
        const QList<int> columns = ShownColumns(View());
        const int at = int(columns.indexOf(index.column()));
        // Child numbers 0 to width-1 are the headings, then the cells row by row. With shown
        // columns [2, 1], row 3 of logical column 1 is at 1 and gets (3+1)*2+1 = 9.
        return at < 0 ? -1 : (index.row() + 1) * int(columns.size()) + at;
    }

    int childCount() const override
    {
        const qsizetype width = ShownColumns(View()).size();
        // With no shown column there are no children, which also keeps child() from dividing by
        // zero.
        return width == 0 ? 0 : int((rowCount() + 1) * width);
    }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (QAccessibleInterface *kept = Kept(index))
            return kept;
        // The rows moved since the cells were made: file them anew.
        Refile();
        if (QAccessibleInterface *kept = Kept(index))
            return kept;
        const QList<int> columns = ShownColumns(View());
        // Reverses ChildOf: with a width of 2, child 9 is row 9/2-1 = 3 and shown position 9%2 =
        // 1; row -1 means the heading row.
        const int row = index / int(columns.size()) - 1;
        const int column = columns[index % columns.size()];
        QAccessibleInterface *made = nullptr;
        if (row < 0)
            made = new TShownHeading(View(), column);
        else
            made = new TShownCell(View(), View()->model()->index(row, column, View()->rootIndex()));
        // insert replaces any stale id left for this number by Refile.
        m_made.insert(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (const auto *heading = dynamic_cast<const TShownHeading *>(child))
            return heading->View() == View() && heading->isValid()
                       ? int(ShownColumns(View()).indexOf(heading->Column()))
                       : -1;
        if (const auto *cell = dynamic_cast<const TShownCell *>(child))
            return cell->View() == View() ? ChildOf(cell->Index()) : -1;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point is in screen coordinates; the header is checked first and a point on it gives
        // that column's heading.
        const QPoint global(x, y);
        const QHeaderView *header = View()->header();
        const QPoint onHeader = header->mapFromGlobal(global);
        if (header->isVisible() && header->rect().contains(onHeader)) {
            const int at = int(ShownColumns(View()).indexOf(header->logicalIndexAt(onHeader)));
            return at < 0 ? nullptr : child(at);
        }
        const QPoint onRows = View()->viewport()->mapFromGlobal(global);
        if (!View()->viewport()->rect().contains(onRows))
            return nullptr;
        // A point below the last row gives an invalid index, which ChildOf turns into -1 and so
        // into null.
        const int at = ChildOf(View()->indexAt(onRows));
        return at < 0 ? nullptr : child(at);
    }

    QAccessibleInterface *focusChild() const override
    {
        const int at = ChildOf(View()->currentIndex());
        // With no current index in a shown column, the base answer stands.
        return at < 0 ? QAccessibleWidget::focusChild() : child(at);
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The table's rows and columns, counted as shown.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }

    QAccessibleInterface *cellAt(int row, int column) const override
    {
        const int width = int(ShownColumns(View()).size());
        if (row < 0 || row >= rowCount() || column < 0 || column >= width)
            return nullptr;
        // Table rows are offset by one to step over the heading row.
        return child((row + 1) * width + column);
    }

    int columnCount() const override { return int(ShownColumns(View()).size()); }

    int rowCount() const override
    {
        // Only rows directly under the root are counted, as ChildOf gives numbers to no others.
        return View()->model() ? View()->model()->rowCount(View()->rootIndex()) : 0;
    }

    QString columnDescription(int column) const override
    {
        const QList<int> columns = ShownColumns(View());
        if (column < 0 || column >= columns.size() || !View()->model())
            return {};
        return View()->model()->headerData(columns[column], Qt::Horizontal).toString();
    }

    QString rowDescription(int) const override { return {}; }

    // Selected cells in hidden columns get -1 from ChildOf and are left out, so only cells the
    // user sees are given.
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        if (!View()->selectionModel())
            return cells;
        for (const QModelIndex &index : View()->selectionModel()->selectedIndexes()) {
            const int at = ChildOf(index);
            if (at >= 0)
                cells << child(at);
        }
        return cells;
    }

    int selectedCellCount() const override { return int(selectedCells().size()); }

    // A row counts as selected by its shown cells: the hidden check cell is
    // not selected when the user selects a row.
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        for (int row = 0; row < rowCount(); ++row)
            if (isRowSelected(row))
                rows << row;
        return rows;
    }

    int selectedRowCount() const override { return int(selectedRows().size()); }

    bool isRowSelected(int row) const override
    {
        const QList<int> columns = ShownColumns(View());
        if (columns.isEmpty() || !View()->selectionModel() || !View()->model())
            return false;
        // A row is judged by its first shown column, in the order shown.
        return View()->selectionModel()->isSelected(View()->model()->index(row, columns.first(), View()->rootIndex()));
    }

    // The list selects whole rows only.
    QList<int> selectedColumns() const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    bool isColumnSelected(int) const override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    bool selectRow(int row) override { return ChangeRow(row, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return ChangeRow(row, QItemSelectionModel::Deselect); }

    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        // Inserted, removed or reset rows and columns move cells to other child numbers; a data
        // change moves none, so only that case skips refiling.
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
            Refile();
    }

private:
    QTreeView *View() const { return static_cast<QTreeView *>(widget()); }

    // The cell made before for this child number, if it is still that cell.
    QAccessibleInterface *Kept(int index) const
    {
        const auto found = m_made.constFind(index);
        if (found == m_made.constEnd())
            return nullptr;
        // An id that no longer resolves, or a cell whose row or column has moved so that its
        // number differs, counts as not kept.
        QAccessibleInterface *kept = QAccessible::accessibleInterface(found.value());
        return kept && indexOfChild(kept) == index ? kept : nullptr;
    }

    // Files the cells made so far under their present child numbers and
    // lets go of those whose row or column is gone.
    void Refile() const
    {
        QHash<int, QAccessible::Id> refiled;
        for (auto it = m_made.constBegin(); it != m_made.constEnd(); ++it) {
            QAccessibleInterface *made = QAccessible::accessibleInterface(it.value());
            // Cells whose row or column is gone get -1; when two cells land on one number only one
            // is kept; both losers are deleted, and ids that resolve to nothing are just dropped.
            const int at = made ? indexOfChild(made) : -1;
            if (at >= 0 && !refiled.contains(at))
                refiled.insert(at, it.value());
            else if (made)
                QAccessible::deleteAccessibleInterface(it.value());
        }
        m_made = refiled;
    }

    bool ChangeRow(int row, QItemSelectionModel::SelectionFlag change)
    {
        QItemSelectionModel *selection = View()->selectionModel();
        // Refused for a row out of range, a view without a selection model, or a view that takes
        // no selection.
        if (!selection || row < 0 || row >= rowCount() || View()->selectionMode() == QAbstractItemView::NoSelection)
            return false;
        if (change == QItemSelectionModel::Select && View()->selectionMode() == QAbstractItemView::SingleSelection)
            View()->clearSelection();
        // Column 0 with the Rows flag covers the whole row, hidden columns included.
        selection->select(View()->model()->index(row, 0, View()->rootIndex()), change | QItemSelectionModel::Rows);
        return true;
    }

    mutable QHash<int, QAccessible::Id> m_made;
};

QList<QAccessibleInterface *> TShownCell::columnHeaderCells() const
{
    // The heading of a cell's column is the table's child with the cell's shown-column position,
    // since headings take the first child numbers.
    QAccessibleInterface *list = parent();
    QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
    const int column = columnIndex();
    if (!table || column < 0)
        return {};
    return {list->child(column)};
}

TShownColumnsTable *ShownTableOf(QTreeView *view)
{
    // The toolkit may make the interface through Factory here; the cast gives null for a view that
    // is no source list.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    return iface ? dynamic_cast<TShownColumnsTable *>(iface) : nullptr;
}

QAccessibleInterface *Factory(const QString &className, QObject *object)
{
    // Only widgets are handled; null lets the toolkit give its own interface for everything not
    // matched below.
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("TFrmMainForm"))
        return new TShownChildrenAccessible(widget, QAccessible::Window);
    if (className == QLatin1String("TfrmConverting") || className == QLatin1String("TfrmOption"))
        return new TShownChildrenAccessible(widget, QAccessible::Dialog);
    if (className == QLatin1String("TDSVideoWindow"))
        return new TShownChildrenAccessible(widget, QAccessible::Animation, QStringLiteral("Preview"));
    if (className == QLatin1String("TSegmentBar"))
        return new TShownChildrenAccessible(widget, QAccessible::Grouping, QStringLiteral("Segment to convert"));
    if (className == QLatin1String("QComboBox"))
        return new TChoiceBoxAccessible(static_cast<QComboBox *>(widget));
    if (className == QLatin1String("TSegmentThumb"))
        return new TThumbAccessible(static_cast<TSegmentThumb *>(widget));
    if (className == QLatin1String("QComboBoxListView") || className == QLatin1String("QListView"))
        if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && BoxOfList(view))
            return new TChoiceListAccessible(view);
    // Of all labels, only the one with this object name is the clock.
    if (className == QLatin1String("QLabel") && widget->objectName() == QLatin1String("pnlCurTime"))
        return new TClockAccessible(static_cast<QLabel *>(widget));
    if (className == QLatin1String("TSourceListView"))
        if (auto *view = qobject_cast<QTreeView *>(widget))
            return new TShownColumnsTable(view);
    return nullptr;
}

// The focus mark: a frame laid over the edge of the focused control. It
// takes no clicks and is no part of what screen readers are given.
class TFocusMarkStyle final : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // Room for the frame all round, outside the control's own edge.
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class TFocusMark final : public QFocusFrame
{
public:
    TFocusMark()
    {
        setObjectName(QStringLiteral("FocusMark"));
        auto *style = new TFocusMarkStyle;
        // Parented to the mark so it is destroyed with it.
        style->setParent(this);
        setStyle(style);
    }

    void Follow(QWidget *focused)
    {
        // Moves the frame onto the focused control and raises it at once, before any event of that
        // control arrives.
        setWidget(focused);
        KeepOnTop();
    }

protected:
    // Over the control, whatever the toolkit's style would stack it under:
    // the frame is drawn at its edge and lets the control show through.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The base handles the control's moves and resizes first; then the frame is raised again
        // after each event on the control, since any of them may restack it.
        const bool handled = QFocusFrame::eventFilter(watched, event);
        if (watched == widget())
            KeepOnTop();
        return handled;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x1a, 0x66, 0xd8), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2-pixel pen is centred on its path; insetting the rectangle by 1 keeps the whole
        // stroke inside the frame widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 2, 2);
    }

private:
    void KeepOnTop()
    {
        // Raising applies only to a frame that follows a control and is on screen.
        if (widget() && isVisible())
            raise();
    }
};

// Controls that draw their own mark.
bool MarksItself(const QWidget *widget)
{
    // Matched by class name, so subclasses of these are left unmarked too.
    return widget->inherits("TRzBmpButton") || widget->inherits("TSegmentThumb");
}

void MarkFocus(QWidget *focused)
{
    // One mark for the whole program, made the first time a control needs it; the QPointer turns
    // null if it is destroyed, and a new one is then made.
    static QPointer<TFocusMark> mark;
    // No focus, a window or a control that draws its own mark leaves the mark detached from any
    // control.
    if (!focused || focused->isWindow() || MarksItself(focused)) {
        if (mark)
            mark->setWidget(nullptr);
        return;
    }
    // A box's own edit field is marked as the box.
    if (auto *box = qobject_cast<QComboBox *>(focused->parentWidget()); box && box->lineEdit() == focused)
        focused = box;
    if (!mark)
        mark = new TFocusMark;
    mark->Follow(focused);
}

} // namespace

void InstallFocusMarks()
{
    static bool installed = false;
    // Without an application nothing is connected and installed stays false, so a later call can
    // still install.
    if (installed || !qApp)
        return;
    installed = true;
    // Only the widget that gains the focus matters; the one losing it is ignored.
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) { MarkFocus(now); });
}

void InstallAccessibility()
{
    static bool installed = false;
    // The factory is installed once, however often this is called.
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
}

int ShownCellChild(QTreeView *view, const QModelIndex &index)
{
    const TShownColumnsTable *table = ShownTableOf(view);
    // -1 when the view has no TShownColumnsTable or the index is no shown cell.
    return table ? table->ChildOf(index) : -1;
}

void NotifyCurrentCell(QTreeView *view, const QModelIndex &current)
{
    // Sent only while readers are listening and the list has the focus, so moving the current row
    // of an unfocused list stays silent.
    if (!QAccessible::isActive() || !view->hasFocus())
        return;
    const int at = ShownCellChild(view, current);
    if (at < 0)
        return;
    QAccessibleEvent event(view, QAccessible::Focus);
    // The child number lets a reader announce the very cell, not just the list.
    event.setChild(at);
    QAccessible::updateAccessibility(&event);
}

void NotifySelection(QTreeView *view, const QItemSelection &selected, const QItemSelection &deselected)
{
    if (!QAccessible::isActive())
        return;
    // One notice each way, for the first cell the user sees, as the tree
    // view itself gives.
    const auto notify = [view](const QItemSelection &cells, QAccessible::Event kind) {
        for (const QModelIndex &index : cells.indexes()) {
            const int at = ShownCellChild(view, index);
            // Cells of hidden columns have no child number and are skipped; the first shown cell
            // ends the loop.
            if (at < 0)
                continue;
            QAccessibleEvent event(view, kind);
            event.setChild(at);
            QAccessible::updateAccessibility(&event);
            return;
        }
    };
    notify(selected, QAccessible::SelectionAdd);
    notify(deselected, QAccessible::SelectionRemove);
}
