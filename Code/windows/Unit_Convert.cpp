/*
 * Builds and runs the program's main window: a frameless, skin-painted form with the output
 * choices, a preview player with a segment bar for start and end marks, and the list of source
 * files. The constructor creates the shared service objects first, then the controls, the preview,
 * the layout and the keyboard order, in that order. Buttons, actions and list callbacks reach
 * their handlers through RunReportingErrors or ReportingErrors. The list view passes drags,
 * dropped files and keys back through callbacks, and the track bar polls the filter graph once a
 * second to drive the progress bar, the clock and the rewind at the end mark. The globals below
 * carry the current row's duration and end mark between list clicks, thumb moves and the player
 * tick.
 */
#include "Unit_Convert.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QProgressBar>
#include <QScreen>
#include <QSizeGrip>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "Accessibility.h"
#include "AddingBar.h"
#include "AppErrors.h"
#include "FlashForm.h"
#include "FuncObjects.h"
#include "PlatformLayer.h"
#include "PreviewGraph.h"
#include "RememberedChoices.h"
#include "SegmentBar.h"
#include "SegmentMath.h"
#include "Simple.h"
#include "Skin.h"
#include "Unit_ConfigInfo.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"
#include "WindowShape.h"

// Set by the constructor; the destructor clears it only when it still points at that window.
TFrmMainForm *FrmMainForm = nullptr;
// Whole seconds of the row whose marks the bar shows. The thumb handlers turn bar percentages into
// seconds of it, and it is set whenever a row's marks are placed or its file is loaded.
int MarkDurationSeconds = 0;
// Time text of the end mark, as Splitter2Moved last wrote it; each player tick compares the clock
// with it to pause at the segment's end.
QString EndMarkText;
// Splitter1Moved seeks the preview only while this is true. actDxTreeListOnClickExecute clears it
// while it places a row's thumbs and sets it again afterwards.
bool MarksPlaced = false;

namespace {

// The service objects live until the process ends; creating another main
// window (as tests do) replaces them with a fresh set.
void CreateServiceObjects()
{
    // Function-local statics own the objects. Each assignment below builds the new object first,
    // then destroys the one it replaces.
    static std::unique_ptr<TCustomProc> customProc;
    static std::unique_ptr<TCommonLib> commonLib;
    // Runs before AppFunc is read to build the common library.
    CreateFuncObjects();
    customProc = std::make_unique<TCustomProc>();
    commonLib = std::make_unique<TCommonLib>(AppFunc->GetAppPath());
    // The global pointers are published only once both objects exist.
    CustomProc = customProc.get();
    CommonLib = commonLib.get();
}

// Gives a widget its object name and hands back the same pointer with its own type, so creation
// and naming fit in one expression.
template <typename Widget>
Widget *Named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A picture button named as the user sees it: by the words on its picture
// where it has some, the longer explanation being its description (and its
// tooltip), so that speech commands and readers agree with the screen.
TRzBmpButton *MakeButton(QWidget *parent, const char *name, const QString &skin, const QRect &geometry,
                         const QString &tip, const QKeySequence &shortcut = QKeySequence(),
                         const QString &description = QString())
{
    auto *button = Named(new TRzBmpButton(parent), name);
    // The pictures are rendered at the button's designed size, so none is scaled when drawn.
    const TButtonPictures pictures = SkinButtonPictures(skin, geometry.size());
    button->SetPictures(pictures.Up, pictures.Hot, pictures.Down);
    button->setGeometry(geometry);
    button->SetDescription(tip, shortcut);
    if (!description.isEmpty()) {
        button->setAccessibleDescription(description);
        // With a shortcut, the tooltip reads as the description followed by the keys in
        // parentheses, for example "Add media files to the list (Ctrl+O)" on a desktop that shows
        // Ctrl that way.
        const QString keys = shortcut.toString(QKeySequence::NativeText);
        button->setToolTip(keys.isEmpty() ? description : description + QStringLiteral(" (") + keys + QLatin1Char(')'));
    }
    return button;
}

// A picture of the skin: it keeps its colours while the window is disabled
// during a batch, where a plain label would grey it out.
class TPictureLabel final : public QLabel
{
public:
    explicit TPictureLabel(QWidget *parent) : QLabel(parent) {}

protected:
    // Stretches the pixmap over the contents rectangle, ignoring the label's alignment and scaling
    // settings.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(contentsRect(), pixmap());
    }
};

// The picture is rendered once at the geometry's size; ArrangeControls re-renders the title
// picture when the window grows.
QLabel *MakePicture(QWidget *parent, const char *name, const QString &skin, const QRect &geometry)
{
    auto *picture = Named(new TPictureLabel(parent), name);
    picture->setGeometry(geometry);
    picture->setPixmap(SkinPicture(skin, geometry.size()));
    return picture;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = Named(new QLabel(text, parent), name);
    label->setGeometry(geometry);
    return label;
}

// Column headers with 12-pixel pictures and narrow margins, so that every
// caption fits its column at the window's designed size.
class THeaderStyle final : public QProxyStyle
{
public:
    // Every metric except these two comes from the wrapped style.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_SmallIconSize)
            return 12;
        if (metric == PM_HeaderMargin)
            return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The list's top edge never moves; ArrangeControls grows it downwards and to the right instead.
constexpr int ListTop = 345;
// What of the title and background pictures keeps its shape when the window grows.
const QMargins TitleKeep(320, 0, 24, 0);
const QMargins BackgroundKeep(16, 16, 16, 16);

// The size that the background picture is designed for; FormResize stretches from it to the
// window's current size.
QSize DesignSize()
{
    return {TFrmMainForm::DesignWidth, TFrmMainForm::DesignHeight};
}
// The settings panel's rectangle at design size. CreateControls places the choices relative to its
// corner, and paintEvent stretches only its width as the window grows.
constexpr int PanelLeft = 292;
constexpr int PanelTop = 118;
constexpr int PanelWidth = 413;
constexpr int PanelHeight = 192;

} // namespace

// --- TSourceListView -------------------------------------------------------------------

TSourceListView::TSourceListView(QWidget *parent)
    : QTreeWidget(parent)
{
    // The check status column stays in the model but is never shown; currentChanged moves the
    // current cell off it.
    setColumnCount(SourceColumnCount);
    setHeaderLabels({QString(), QStringLiteral("File Name"), QStringLiteral("File Size"), QStringLiteral("Duration"),
                     QStringLiteral("Start Time"), QStringLiteral("End Time"), QStringLiteral("Cut Time")});
    hideColumn(colCheckStatus);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    // Long paths keep their beginning and the file's own name in view.
    setTextElideMode(Qt::ElideMiddle);
    // Rows are chosen whole and can be dragged; startDrag and dropEvent below replace the tree's
    // own drag handling.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setMinimumSectionSize(24);
    // QWidget::setStyle takes no ownership, so the header is made the style's parent and deletes
    // it.
    auto *headerStyle = new THeaderStyle;
    headerStyle->setParent(header());
    header()->setStyle(headerStyle);
    // Grid lines between cells and a selection that stays visible without focus.
    setStyleSheet(QStringLiteral(
        "QTreeView { gridline-color: #c4cedb; }"
        "QTreeView::item { border-right: 1px solid #d5dde8; border-bottom: 1px solid #d5dde8; padding: 0 2px; }"
        "QTreeView::item:selected { background: #3d74c2; color: white; }"
        "QHeaderView::section { padding: 2px 1px; border: none; border-right: 1px solid #aab6c6;"
        " border-bottom: 1px solid #8f9db0; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #fdfdfe, stop:1 #dde4ee); }"));
}

// Marks a drag of the list's own rows. The list and the main window both refuse to read a drag
// carrying it as files.
QString TSourceListView::RowsMimeType()
{
    return QStringLiteral("application/x-sonabrix-source-rows");
}

QStringList TSourceListView::mimeTypes() const
{
    return {RowsMimeType(), QStringLiteral("text/uri-list")};
}

// For example, rows 0 and 3 dragged together carry the text "0,3", in the order the items are
// given.
QMimeData *TSourceListView::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    // The row numbers only: a drag of rows never names a file to the outside.
    QStringList rows;
    for (const QTreeWidgetItem *item : items)
        rows << QString::number(indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item)));
    auto *data = new QMimeData;
    data->setData(RowsMimeType(), rows.join(QLatin1Char(',')).toLatin1());
    return data;
}

// Always offers a move, whatever actions are passed in. When exec returns, the target is the
// widget the rows were dropped on, or null outside the program; OnEndDrag decides what that means.
void TSourceListView::startDrag(Qt::DropActions)
{
    const QList<QTreeWidgetItem *> items = selectedItems();
    if (items.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData(items));
    drag->exec(Qt::MoveAction);
    QObject *target = drag->target();
    if (OnEndDrag)
        OnEndDrag(target);
}

// Everything is accepted here; dropEvent chooses what to act on.
void TSourceListView::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void TSourceListView::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

// The tree's own drop handling is never called, so dropping the list's own rows onto it leaves the
// order as it was. Only URLs from outside are passed on.
void TSourceListView::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    const QMimeData *data = event->mimeData();
    if (!data->hasFormat(RowsMimeType()) && data->hasUrls() && OnFilesDropped)
        OnFilesDropped(data->urls());
}

// The window's handler is asked first. A key it claims, such as Delete, goes no further.
void TSourceListView::keyPressEvent(QKeyEvent *event)
{
    if (OnKeyDown && OnKeyDown(event->key())) {
        event->accept();
        return;
    }
    // Return or Enter with Ctrl, Alt or Meta is left to the base handler. Convert's Ctrl+Return
    // does not play the row.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        if (OnRowReturn)
            OnRowReturn();
        event->accept();
        return;
    }
    // Sorted row indexes, so a selection that only changed order does not count as a new choice.
    const auto chosen = [this] {
        QList<int> rows;
        for (const QTreeWidgetItem *item : selectedItems())
            rows << indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const QList<int> before = chosen();
    QTreeWidget::keyPressEvent(event);
    // Rows chosen by the keyboard get their segment on the bar as clicked ones do.
    if (OnKeySelection && chosen() != before)
        OnKeySelection();
}

// The base handler runs first, so FitColumns sees the viewport's new width.
bool TSourceListView::viewportEvent(QEvent *event)
{
    const bool handled = QTreeWidget::viewportEvent(event);
    if (event->type() == QEvent::Resize)
        FitColumns();
    return handled;
}

// Moving the current index to the file name column calls this method again for the new cell. The
// return keeps the notices from being sent twice.
void TSourceListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (current.isValid() && isColumnHidden(current.column())) {
        selectionModel()->setCurrentIndex(current.siblingAtColumn(colFileName), QItemSelectionModel::NoUpdate);
        return;
    }
    // Past the tree view's own handling, which adds only a repaint for
    // whole-row focus and a screen reader notice that counts the hidden
    // column; the list gives its own notice instead.
    QAbstractItemView::currentChanged(current, previous);
    // The repaint the tree view would add for whole-row focus.
    if (allColumnsShowFocus())
        viewport()->update();
    NotifyCurrentCell(this, current);
}

void TSourceListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // As above: the tree view adds only its screen reader notice.
    QAbstractItemView::selectionChanged(selected, deselected);
    NotifySelection(this, selected, deselected);
}

// The visible columns share the viewport width 68:28:28:28:28:28, with no column narrower than 24
// pixels. For a 540-pixel viewport, the file name gets 540*68/208 = 176 and the next four get 72
// each. The cut time column takes the remainder, 540 - 464 = 76, so the widths add up exactly.
void TSourceListView::FitColumns()
{
    constexpr int shares[] = {68, 28, 28, 28, 28, 28};
    constexpr int total = 68 + 5 * 28;
    const int width = viewport()->width();
    int used = 0;
    for (int i = 0; i < 6; ++i) {
        const int column = colFileName + i;
        // The running total adds the computed width, not the width after the 24-pixel floor.
        const int w = i == 5 ? width - used : width * shares[i] / total;
        setColumnWidth(column, std::max(w, 24));
        used += w;
    }
}

// --- TDSTrackBar ----------------------------------------------------------------------

TDSTrackBar::TDSTrackBar(QObject *parent)
    : QObject(parent)
{
    // Ticks once a second, only while SetTicking has started it.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TDSTrackBar::Tick);
}

void TDSTrackBar::SetTicking(bool ticking)
{
    if (ticking)
        m_timer->start();
    else
        m_timer->stop();
}

bool TDSTrackBar::Ticking() const
{
    return m_timer->isActive();
}

// Does nothing without a graph or while the graph is inactive. Negative positions count as 0, and
// the bar fields are whole seconds: 95500 ms gives a Position of 95. OnTimer still receives the
// milliseconds.
void TDSTrackBar::Tick()
{
    if (!Graph || !Graph->Active())
        return;
    const qint64 duration = std::max<qint64>(Graph->DurationMs(), 0);
    const qint64 current = std::max<qint64>(Graph->CurrentPositionMs(), 0);
    Min = 0;
    Max = static_cast<int>(duration / 1000);
    Position = static_cast<int>(current / 1000);
    if (OnTimer)
        RunReportingErrors([&] { OnTimer(static_cast<quint64>(current), static_cast<quint64>(duration)); });
}

// --- TFrmMainForm ----------------------------------------------------------------------

TFrmMainForm::TFrmMainForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // Set before anything else, so code run during construction that reads FrmMainForm finds this
    // window.
    FrmMainForm = this;
    // FormCreate: the service objects first; everything else reaches them.
    CreateServiceObjects();
    // Acts only when Convert was pressed while files were still being added. The flag is cleared
    // first, so one press gives one conversion.
    CommonLib->OnAddingEnded = [this] {
        if (!m_convertWhenAdded)
            return;
        m_convertWhenAdded = false;
        // Through the button, as the press itself would go, once the adding
        // has unwound.
        QMetaObject::invokeMethod(btnConvert, &QAbstractButton::click, Qt::QueuedConnection);
    };
    setObjectName(QStringLiteral("FrmMainForm"));
    setWindowTitle(ApplicationTitle());
    PrepareShapedWindow(this);
    // The layout is made for an 11-pixel sans-serif, whatever the desktop's font size.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    // The window starts at its designed size.
    resize(DesignWidth, DesignHeight);
    setMinimumSize(MinWidth, MinHeight);

    // The preview is built after the controls and before the layout. PrepareForKeyboardAndReaders
    // needs widgets from both for the tab order.
    CreateControls();
    CreatePreview();
    ArrangeControls();
    PrepareForKeyboardAndReaders();

    // Centred in the primary screen's usable area, outside any panels.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CheckRequiredFiles();
}

// Ticking stops so the track bar no longer reaches the graph.
TFrmMainForm::~TFrmMainForm()
{
    dstrckbrMainform->SetTicking(false);
    // The common library outlives this window, and its callback captures this window, so the
    // callback is removed.
    if (CommonLib)
        CommonLib->OnAddingEnded = nullptr;
    // Another main window may have taken the global since, as when tests create a fresh one.
    if (FrmMainForm == this)
        FrmMainForm = nullptr;
}

void TFrmMainForm::CreateControls()
{
    // Geometries here are design coordinates; ArrangeControls shifts and stretches them as the
    // window grows.
    imgTitle = MakePicture(this, "imgTitle", QStringLiteral("title"), QRect(3, 3, 713, 65));
    lblTitle = MakeLabel(this, "lblTitle", QStringLiteral("Sonabrix"), QRect(64, 10, 433, 24));
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    lblTitle->setFont(titleFont);
    lblTitle->setStyleSheet(QStringLiteral("color: white;"));
    // The title label and picture are watched so that dragging them moves the frameless window
    // (see eventFilter).
    lblTitle->installEventFilter(this);
    imgTitle->installEventFilter(this);

    btnWindowMinimize = MakeButton(this, "btnWindowMinimize", QStringLiteral("minimize"), QRect(646, 7, 31, 27),
                                   QStringLiteral("Minimize"));
    btnWindowClose = MakeButton(this, "btnWindowClose", QStringLiteral("close"), QRect(679, 7, 31, 27),
                                QStringLiteral("Close"));
    // Hidden, yet ArrangeControls still keeps it in place.
    btnWindowMaxsize = MakeButton(this, "btnWindowMaxsize", QStringLiteral("maximize"), QRect(613, 7, 31, 27),
                                  QString());
    btnWindowMaxsize->hide();

    btnHomePage = MakeButton(this, "btnHomePage", QStringLiteral("homepage"), QRect(501, 72, 48, 41),
                             QStringLiteral("Home page"));
    btnEMail = MakeButton(this, "btnEMail", QStringLiteral("email"), QRect(552, 72, 48, 41),
                          QStringLiteral("Write to support"));
    btnHelp = MakeButton(this, "btnHelp", QStringLiteral("help"), QRect(603, 72, 48, 41), QStringLiteral("Help"),
                         QKeySequence::HelpContents);
    btnAbout = MakeButton(this, "btnAbout", QStringLiteral("about"), QRect(654, 72, 48, 41), QStringLiteral("About"));

    // The choices are laid out 12 pixels inside the settings panel.
    const int x = PanelLeft + 12;
    lblOutputFileTypeName = MakeLabel(this, "lblOutputFileTypeName", QStringLiteral("Output FileType:"),
                                      QRect(x, PanelTop + 8, 200, 15));
    cbbOutputFiletype = Named(new QComboBox(this), "cbbOutputFiletype");
    cbbOutputFiletype->setGeometry(x, PanelTop + 24, 304, 22);
    lblProfileSettings = MakeLabel(this, "lblProfileSettings", QStringLiteral("Profile Settings:"),
                                   QRect(x, PanelTop + 53, 200, 15));
    cbbProfile = Named(new QComboBox(this), "cbbProfile");
    cbbProfile->setGeometry(x, PanelTop + 69, 304, 22);
    btnOptions = MakeButton(this, "btnOptions", QStringLiteral("options"), QRect(x + 310, PanelTop + 66, 87, 29),
                            QStringLiteral("Options"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                            QStringLiteral("Advanced audio settings and custom profiles"));
    lblOutputFolderInfo = MakeLabel(this, "lblOutputFolderInfo", QStringLiteral("Output Folder:"),
                                    QRect(x, PanelTop + 98, 200, 15));
    // Read-only, so the folder changes only through the folder button or restored choices; it
    // starts as a sonabrix folder under the home directory.
    edtOutputFolder = Named(new QLineEdit(QDir::homePath() + QStringLiteral("/sonabrix"), this), "edtOutputFolder");
    edtOutputFolder->setReadOnly(true);
    edtOutputFolder->setGeometry(x, PanelTop + 114, 264, 22);
    btnSelectOutputFolder = MakeButton(this, "btnSelectOutputFolder", QStringLiteral("folder"),
                                       QRect(x + 270, PanelTop + 112, 29, 26), QStringLiteral("Choose the output folder"));
    chkShutdown = Named(new QCheckBox(QStringLiteral("Shutdown computer when job is finished."), this), "chkShutdown");
    chkShutdown->setGeometry(x, PanelTop + 146, 300, 18);
    chkShowOutputDirectory =
        Named(new QCheckBox(QStringLiteral("Show output directory when done"), this), "chkShowOutputDirectory");
    chkShowOutputDirectory->setGeometry(x, PanelTop + 166, 300, 18);
    chkShowOutputDirectory->setChecked(true);
    // Built but kept hidden.
    chkDisableAudio = Named(new QCheckBox(QStringLiteral("Disable Audio"), this), "chkDisableAudio");
    chkDisableAudio->setGeometry(x + 250, PanelTop + 166, 120, 18);
    chkDisableAudio->hide();
    // Tab gives these boxes focus, but a click does not take focus from the list.
    for (QWidget *w : {static_cast<QWidget *>(chkShutdown), static_cast<QWidget *>(chkShowOutputDirectory)})
        w->setFocusPolicy(Qt::TabFocus);

    dxTreeSourceFileInfo = Named(new TSourceListView(this), "dxTreeSourceFileInfo");
    dxTreeSourceFileInfo->setGeometry(18, ListTop, 557, 158);
    // Picture i belongs to column colFileName + i, the same mapping FitColumns uses.
    const char *headerPictures[] = {"hdr_file", "hdr_size", "hdr_duration", "hdr_start", "hdr_end", "hdr_cut"};
    for (int i = 0; i < 6; ++i)
        dxTreeSourceFileInfo->headerItem()->setIcon(colFileName + i,
                                                    QIcon(SkinPicture(QLatin1String(headerPictures[i]), QSize(14, 14))));
    // If the handler throws, the error is reported, handled stays false and the key falls through
    // to the list's default handling.
    dxTreeSourceFileInfo->OnKeyDown = [this](int key) {
        bool handled = false;
        RunReportingErrors([&] { handled = dxTreeSourceFileInfoKeyDown(key); });
        return handled;
    };
    dxTreeSourceFileInfo->OnEndDrag = [this](QObject *target) {
        RunReportingErrors([&] { dxTreeSourceFileInfoEndDrag(target); });
    };
    dxTreeSourceFileInfo->OnFilesDropped = [this](const QList<QUrl> &urls) { AddDroppedFiles(urls); };
    // Rows chosen by keys take the same path as a clicked row.
    dxTreeSourceFileInfo->OnKeySelection = [this] { actDxTreeListOnClick->trigger(); };
    dxTreeSourceFileInfo->OnRowReturn = [this] { RunReportingErrors([this] { dxTreeSourceFileInfoReturn(); }); };

    btnOpenFile = MakeButton(this, "btnOpenFile", QStringLiteral("openfile"), QRect(593, 319, 108, 38),
                             QStringLiteral("Add Files"), QKeySequence::Open,
                             QStringLiteral("Add media files to the list"));
    btnRemoveFile = MakeButton(this, "btnRemoveFile", QStringLiteral("removefile"), QRect(593, 360, 108, 38),
                               QStringLiteral("Remove"), QKeySequence::Delete,
                               QStringLiteral("Remove the selected files from the list"));
    btnClearFile = MakeButton(this, "btnClearFile", QStringLiteral("clearfile"), QRect(593, 401, 108, 38),
                              QStringLiteral("Clear"), QKeySequence(), QStringLiteral("Remove all files from the list"));
    btnConvert = MakeButton(this, "btnConvert", QStringLiteral("convert"), QRect(593, 443, 108, 60),
                            QStringLiteral("Convert"), QKeySequence(Qt::CTRL | Qt::Key_Return),
                            QStringLiteral("Convert the listed files"));
    dlgOpenSourceFile.Filter = SourceFileDialogFilter();

    SizeGrip = Named(new QSizeGrip(this), "SizeGrip");
    SizeGrip->resize(14, 14);

    // The Options and Move actions are created and connected like the others.
    actMinimize = Named(new QAction(this), "actMinimize");
    actCloseWindow = Named(new QAction(this), "actCloseWindow");
    actOpenOptions = Named(new QAction(this), "actOpenOptions");
    actMoveWindow = Named(new QAction(this), "actMoveWindow");
    actDxTreeListOnClick = Named(new QAction(this), "actDxTreeListOnClick");
    // Each action handler runs under ReportingErrors, so an error becomes a report rather than
    // escaping the slot.
    connect(actMinimize, &QAction::triggered, this, ReportingErrors(this, &TFrmMainForm::actMinimizeExecute));
    connect(actCloseWindow, &QAction::triggered, this, ReportingErrors(this, &TFrmMainForm::actCloseWindowExecute));
    connect(actOpenOptions, &QAction::triggered, this, ReportingErrors(this, &TFrmMainForm::actOpenOptionsExecute));
    connect(actMoveWindow, &QAction::triggered, this, ReportingErrors(this, &TFrmMainForm::actMoveWindowExecute));
    connect(actDxTreeListOnClick, &QAction::triggered, this,
            ReportingErrors(this, &TFrmMainForm::actDxTreeListOnClickExecute));
    connect(btnWindowMinimize, &QAbstractButton::clicked, actMinimize, &QAction::trigger);
    // Close goes through the action to close(), and so to closeEvent's check for a running batch.
    connect(btnWindowClose, &QAbstractButton::clicked, actCloseWindow, &QAction::trigger);
    connect(btnHomePage, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::ActSysHomePageExecute));
    connect(btnEMail, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::ActSysEmailExecute));
    connect(btnHelp, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::ActSysHelpExecute));
    connect(btnAbout, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::ActSysAboutExecute));

    // Choices react to the user's changes only, never to selections from code.
    connect(cbbOutputFiletype, &QComboBox::activated, this, ReportingErrors(this, &TFrmMainForm::cbbOutputFiletypeChange));
    connect(cbbProfile, &QComboBox::activated, this, ReportingErrors(this, &TFrmMainForm::cbbProfileChange));
    connect(btnOpenFile, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnOpenFileClick));
    connect(btnRemoveFile, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnRemoveFileClick));
    connect(btnClearFile, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnClearFileClick));
    connect(btnOptions, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnOptionsClick));
    connect(btnSelectOutputFolder, &QAbstractButton::clicked, this,
            ReportingErrors(this, &TFrmMainForm::btnSelectOutputFolderClick));
    connect(btnConvert, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnConvertClick));
    // A click on a row places its marks through the same action the keyboard uses.
    connect(dxTreeSourceFileInfo, &QTreeWidget::itemClicked, actDxTreeListOnClick, &QAction::trigger);
    connect(dxTreeSourceFileInfo, &QTreeWidget::itemDoubleClicked, this,
            ReportingErrors(this, &TFrmMainForm::dxTreeSourceFileInfoDblClick));

    // Trims memory every second while the window is not minimised; changeEvent stops and restarts
    // it.
    tmrClearMemory = Named(new QTimer(this), "tmrClearMemory");
    tmrClearMemory->setInterval(1000);
    connect(tmrClearMemory, &QTimer::timeout, this, ReportingErrors(this, &TFrmMainForm::tmrClearMemoryTimer));
    tmrClearMemory->start();

    // Both pictures are kept and rebuilt only when the window's size no longer matches them.
    m_background = SkinPicture(QStringLiteral("background"), DesignSize());
    m_panel = SkinPicture(QStringLiteral("panel"), QSize(PanelWidth, PanelHeight));
}

void TFrmMainForm::CreatePreview()
{
    // Lowered so the video frame and controls drawn on it stay on top.
    imgPlayer = MakePicture(this, "imgPlayer", QStringLiteral("player"), QRect(12, 72, 272, 236));
    imgPlayer->lower();

    pnlMediaView = Named(new QFrame(this), "pnlMediaView");
    pnlMediaView->setGeometry(18, 78, 260, 158);
    pnlMediaView->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlMediaView->setLineWidth(2);
    DSVideoWindowEx1 = Named(new TDSVideoWindow(pnlMediaView), "DSVideoWindowEx1");
    DSVideoWindowEx1->setGeometry(2, 2, 256, 154);
    // The logo panel covers the whole video window.
    panLogo = Named(new QWidget(DSVideoWindowEx1), "panLogo");
    panLogo->setGeometry(0, 0, 256, 154);
    imgLOGO = MakePicture(panLogo, "imgLOGO", QStringLiteral("logo"), QRect(0, 0, 256, 154));

    pbPlayState = Named(new QProgressBar(this), "pbPlayState");
    pbPlayState->setGeometry(18, 239, 260, 10);
    pbPlayState->setTextVisible(false);
    // A range of 0..0 would make the bar a busy indicator, so the maximum is raised to 1 and the
    // bar starts empty at 0.
    pbPlayState->setRange(0, 0);
    pbPlayState->setMaximum(1);
    pbPlayState->setValue(0);
    pbPlayState->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #0d1520; border-radius: 3px; background: #101820; }"
        "QProgressBar::chunk { border-radius: 2px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #9fd0ff, stop:1 #2f78d0); }"));

    imgPlay = MakePicture(this, "imgPlay", QStringLiteral("playstrip"), QRect(18, 252, 260, 26));
    btnPlay = MakeButton(this, "btnPlay", QStringLiteral("play"), QRect(21, 254, 26, 22), QStringLiteral("Play"));
    btnPause = MakeButton(this, "btnPause", QStringLiteral("pause"), QRect(49, 254, 26, 22), QStringLiteral("Pause"));
    RzBmpButton1 = MakeButton(this, "RzBmpButton1", QStringLiteral("stop"), QRect(77, 254, 26, 22), QStringLiteral("Stop"));
    // Named before it shows a time, so that screen readers meet it as the clock.
    pnlCurTime = MakeLabel(this, "pnlCurTime", QString(), QRect(193, 256, 81, 17));
    pnlCurTime->setText(SegmentMath::ClockText(0));
    pnlCurTime->setAlignment(Qt::AlignCenter);
    pnlCurTime->setToolTip(QStringLiteral("Playing time"));
    QFont clockFont = font();
    clockFont.setFamily(QStringLiteral("Monospace"));
    clockFont.setStyleHint(QFont::Monospace);
    clockFont.setPixelSize(15);
    clockFont.setBold(true);
    pnlCurTime->setFont(clockFont);
    pnlCurTime->setStyleSheet(QStringLiteral("background: black; color: #7fc4ff; border: 1px solid #0b1118;"));

    // The bar's parts are also kept under the names the handlers use: Panel2, Panel4 and Panel3
    // for the left, middle and right regions, and Splitter1 and Splitter2 for the start and end
    // thumbs.
    Panel1 = Named(new TSegmentBar(this), "Panel1");
    Panel1->setGeometry(18, 282, SegmentMath::BarWidth, 21);
    Panel2 = Named(Panel1->LeftRegion, "Panel2");
    Splitter1 = Named(Panel1->StartThumb, "Splitter1");
    Panel4 = Named(Panel1->MiddleRegion, "Panel4");
    Splitter2 = Named(Panel1->EndThumb, "Splitter2");
    Panel3 = Named(Panel1->RightRegion, "Panel3");
    Panel1->SetTexture(SkinPicture(QStringLiteral("bar"), QSize(258, 19)));
    Splitter1->setToolTip(QStringLiteral("Start of the segment to convert"));
    Splitter2->setToolTip(QStringLiteral("End of the segment to convert"));
    // The dark Window colour is what PaintThumb fills each thumb with, and it shows through the
    // masked black pixels.
    for (QWidget *thumb : {static_cast<QWidget *>(Splitter1), static_cast<QWidget *>(Splitter2)}) {
        QPalette palette = thumb->palette();
        palette.setColor(QPalette::Window, QColor(0x2b, 0x34, 0x41));
        thumb->setPalette(palette);
    }

    // These labels stay hidden; they only carry the thumb pictures that the masks below are made
    // from.
    imgL = MakeLabel(this, "imgL", QString(), QRect(0, 0, 18, 20));
    imgR = MakeLabel(this, "imgR", QString(), QRect(0, 0, 18, 20));
    imgL->setPixmap(SkinPicture(QStringLiteral("thumb_left"), imgL->size()));
    imgR->setPixmap(SkinPicture(QStringLiteral("thumb_right"), imgR->size()));
    imgL->hide();
    imgR->hide();
    // Black pixels of the thumb pictures show the thumb's own colour.
    m_thumbLeft = imgL->pixmap();
    m_thumbLeft.setMask(m_thumbLeft.createMaskFromColor(Qt::black));
    m_thumbRight = imgR->pixmap();
    m_thumbRight.setMask(m_thumbRight.createMaskFromColor(Qt::black));

    // Moves are wrapped in error reporting; the paint callbacks only draw a picture.
    Splitter1->OnMoved = [this] { RunReportingErrors([this] { Splitter1Moved(); }); };
    Splitter2->OnMoved = [this] { RunReportingErrors([this] { Splitter2Moved(); }); };
    Splitter1->OnPaint = [this] { Splitter1Paint(); };
    Splitter2->OnPaint = [this] { Splitter2Paint(); };
    Panel2->OnMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons bs, Qt::KeyboardModifiers m) {
        RunReportingErrors([&] { Panel2MouseDown(b, bs, m); });
    };
    Panel4->OnMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons bs, Qt::KeyboardModifiers m) {
        RunReportingErrors([&] { Panel4MouseDown(b, bs, m); });
    };
    Panel3->OnMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons bs, Qt::KeyboardModifiers m) {
        RunReportingErrors([&] { Panel3MouseDown(b, bs, m); });
    };

    dstrckbrMainform = Named(new TDSTrackBar(this), "dstrckbrMainform");
    dstrckbrMainform->OnTimer = [this](quint64 current, quint64 stop) { dstrckbrMainformTimer(current, stop); };
    // Must come after the track bar exists, because SetFilterGraph stops it and points it at the
    // graph.
    SetFilterGraph(std::make_unique<TQtFilterGraph>(DSVideoWindowEx1));

    connect(btnPlay, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnPlayClick));
    connect(btnPause, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::btnPauseClick));
    connect(RzBmpButton1, &QAbstractButton::clicked, this, ReportingErrors(this, &TFrmMainForm::RzBmpButton1Click));
}

void TFrmMainForm::PrepareForKeyboardAndReaders()
{
    // Accessibility support is installed before the names and tab order below are set.
    InstallAccessibility();
    InstallFocusMarks();
    // The captions beside the controls name them; a choice box's value is
    // its selected item, not its name.
    cbbOutputFiletype->setAccessibleName(QStringLiteral("Output FileType"));
    cbbProfile->setAccessibleName(QStringLiteral("Profile Settings"));
    edtOutputFolder->setAccessibleName(QStringLiteral("Output Folder"));
    dxTreeSourceFileInfo->setAccessibleName(QStringLiteral("Source Files"));
    pbPlayState->setAccessibleName(QStringLiteral("Playing position"));
    // The clock is read as a clock with its time as the value.
    pnlCurTime->setAccessibleName(QStringLiteral("Playing time"));
    // Each caption becomes the buddy of the control it labels, so focus passes from the caption to
    // that control.
    lblOutputFileTypeName->setBuddy(cbbOutputFiletype);
    lblProfileSettings->setBuddy(cbbProfile);
    lblOutputFolderInfo->setBuddy(edtOutputFolder);
    // The names come from the tooltips set in CreatePreview, so this must run after it.
    for (TSegmentThumb *thumb : {Splitter1, Splitter2})
        thumb->setAccessibleName(thumb->toolTip());

    // Tab follows the window as it reads: the title's buttons, the choices,
    // the preview, the list and the buttons beside it.
    const QList<QWidget *> order = {
        btnWindowMinimize, btnWindowClose, btnHomePage, btnEMail, btnHelp, btnAbout,
        cbbOutputFiletype, cbbProfile, btnOptions, edtOutputFolder, btnSelectOutputFolder,
        chkShutdown, chkShowOutputDirectory, btnPlay, btnPause, RzBmpButton1, Splitter1, Splitter2,
        dxTreeSourceFileInfo, btnOpenFile, btnRemoveFile, btnClearFile, btnConvert};
    // Chains each neighbouring pair, so Tab walks the list from first to last.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Ticking stops before the swap, so Tick never reads the graph being replaced. The assignment
// destroys the old graph, and the timer stays off until something starts it again.
void TFrmMainForm::SetFilterGraph(std::unique_ptr<TFilterGraph> graph)
{
    dstrckbrMainform->SetTicking(false);
    FilterGraph = std::move(graph);
    dstrckbrMainform->Graph = FilterGraph.get();
}

// For example, a window 100 pixels wider than designed moves the close button from 679 to 779 and
// widens both choices from 304 to 404. The list also grows by the extra height.
void TFrmMainForm::ArrangeControls()
{
    // Controls keep their designed places; those anchored right or at the
    // bottom follow the window's growth, the list and the choices stretch.
    const int dw = width() - DesignWidth;
    const int dh = height() - DesignHeight;
    imgTitle->resize(713 + dw, 65);
    // The title picture is re-rendered only when its size no longer matches the label, keeping the
    // TitleKeep margins unstretched.
    if (imgTitle->pixmap().deviceIndependentSize().toSize() != imgTitle->size())
        imgTitle->setPixmap(SkinPictureStretched(QStringLiteral("title"), QSize(713, 65), imgTitle->size(), TitleKeep));
    btnWindowMinimize->move(646 + dw, 7);
    btnWindowClose->move(679 + dw, 7);
    btnWindowMaxsize->move(613 + dw, 7);
    btnHomePage->move(501 + dw, 72);
    btnEMail->move(552 + dw, 72);
    btnHelp->move(603 + dw, 72);
    btnAbout->move(654 + dw, 72);
    cbbOutputFiletype->resize(304 + dw, 22);
    cbbProfile->resize(304 + dw, 22);
    // 322 = 12 + 310 and, below, 282 = 12 + 270: the places CreateControls gave these buttons,
    // shifted right by the growth.
    btnOptions->move(PanelLeft + 322 + dw, PanelTop + 66);
    edtOutputFolder->resize(264 + dw, 22);
    btnSelectOutputFolder->move(PanelLeft + 282 + dw, PanelTop + 112);
    dxTreeSourceFileInfo->setGeometry(18, ListTop, 557 + dw, 158 + dh);
    btnOpenFile->move(593 + dw, 319 + dh);
    btnRemoveFile->move(593 + dw, 360 + dh);
    btnClearFile->move(593 + dw, 401 + dh);
    btnConvert->move(593 + dw, 443 + dh);
    // Keeps the grip 2 pixels inside the bottom-right corner and above the list.
    SizeGrip->move(width() - SizeGrip->width() - 2, height() - SizeGrip->height() - 2);
    SizeGrip->raise();
}

// --- Window handlers ------------------------------------------------------------------

void TFrmMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The setup in FormShow runs on the first show only, not on each restore from minimised.
    if (!m_shownOnce) {
        m_shownOnce = true;
        RunReportingErrors([this] { FormShow(); });
    }
}

// The memory trim rests while the window is minimised: a program out of
// sight and idle uses no processor at all.
void TFrmMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized())
        tmrClearMemory->stop();
    else if (!tmrClearMemory->isActive())
        tmrClearMemory->start();
}

// The title is set again after the splash screen has been shown.
void TFrmMainForm::FormShow()
{
    // The combos are filled before the profile is applied and remembered choices are restored.
    CustomProc->FillAllCombos();
    setAcceptDrops(true);
    ShowSplash(this, lblTitle);
    setWindowTitle(ApplicationTitle());
    CustomProc->ApplyProfile();
    RestoreRememberedChoices();
    // The keyboard starts where the work does: at the files given, else at
    // adding some.
    if (dxTreeSourceFileInfo->topLevelItemCount() > 0)
        dxTreeSourceFileInfo->setFocus(Qt::ActiveWindowFocusReason);
    else
        btnOpenFile->setFocus(Qt::ActiveWindowFocusReason);
}

void TFrmMainForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    RunReportingErrors([this] { FormResize(); });
}

void TFrmMainForm::FormResize()
{
    // The minimum size is asserted again on each resize.
    setMinimumSize(MinWidth, MinHeight);
    ArrangeControls();
    // The outline follows the background picture's opaque pixels.
    if (m_background.deviceIndependentSize().toSize() != size())
        m_background = SkinPictureStretched(QStringLiteral("background"), DesignSize(), size(), BackgroundKeep);
    // Only where windows are shaped by a mask. The outline comes from the stretched background's
    // alpha at scale 1.0, so transparent pixels fall outside the window.
    if (WindowsShapedByMask()) {
        const QImage outline =
            SkinImageStretched(QStringLiteral("background"), DesignSize(), size(), BackgroundKeep, 1.0);
        SetWindowOutline(this, QBitmap::fromImage(outline.createAlphaMask()));
    }
    update();
}

// The panel picture keeps 12-pixel borders and is re-stretched only when the window's width
// changes. A window 100 pixels wider than designed draws it 100 pixels wider.
void TFrmMainForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
    const int dw = width() - DesignWidth;
    if (m_panel.deviceIndependentSize().toSize() != QSize(PanelWidth + dw, PanelHeight))
        m_panel = SkinPictureStretched(QStringLiteral("panel"), QSize(PanelWidth, PanelHeight),
                                       QSize(PanelWidth + dw, PanelHeight), QMargins(12, 12, 12, 12));
    painter.drawPixmap(PanelLeft, PanelTop, m_panel);

    // The caption over the list.
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    painter.setFont(bold);
    painter.setPen(QColor(0x1d, 0x3f, 0x78));
    painter.drawText(QRect(20, 318, 200, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Source Files"));
    painter.setFont(font());
    painter.setPen(QColor(0x55, 0x66, 0x7d));
    // The hint line grows with the window's extra width.
    painter.drawText(QRect(112, 318, 470 + dw, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Drop media files here, click a row to mark its segment, double-click to play."));
}

// False before the service objects exist.
bool TFrmMainForm::BatchRunning() const
{
    return CustomProc && CustomProc->IsConverting();
}

// Options is enabled only while it is both offered and not held. Offered but held, or held then
// offered, still leaves it disabled.
void TFrmMainForm::SetOptionsOffered(bool offered)
{
    m_optionsOffered = offered;
    btnOptions->setEnabled(m_optionsOffered && !m_optionsHeld);
}

void TFrmMainForm::HoldOptions(bool held)
{
    m_optionsHeld = held;
    btnOptions->setEnabled(m_optionsOffered && !m_optionsHeld);
}

void TFrmMainForm::closeEvent(QCloseEvent *event)
{
    // During a batch the user is asked first. No keeps the window open; Yes stops the batch before
    // closing.
    if (BatchRunning()) {
        if (!Platform().AskYesNo(ApplicationTitle(), QStringLiteral("Are you sure to stop processing ?"))) {
            event->ignore();
            return;
        }
        frmConverting->StopBatch();
    }
    RunReportingErrors([this] { FormClose(); });
    event->accept();
    // The program ends with its main window, whatever else is open; a batch
    // on the stack unwinds first.
    QCoreApplication::exit(0);
}

// Adding stops before the choices are saved, and ticking stops before the graph is deactivated and
// cleared, so no tick runs against a graph being torn down.
void TFrmMainForm::FormClose()
{
    CommonLib->StopAddingFiles();
    SaveRememberedChoices();
    dstrckbrMainform->SetTicking(false);
    if (FilterGraph) {
        FilterGraph->SetActive(false);
        FilterGraph->ClearGraph();
    }
}

void TFrmMainForm::tmrClearMemoryTimer()
{
    CommonLib->TrimWorkingSet();
}

void TFrmMainForm::cbbOutputFiletypeChange()
{
    CustomProc->ApplyProfile();
}

void TFrmMainForm::cbbProfileChange()
{
    CustomProc->ApplyProfile();
}

void TFrmMainForm::btnOpenFileClick()
{
    // Duplicate paths are removed and the dialog opens in the remembered folder. That folder is
    // saved again afterwards.
    const QStringList paths = CommonLib->ChooseSourceFiles(dlgOpenSourceFile, true, CustomProc->ReadInitDir());
    CommonLib->AddSourceFiles(dxTreeSourceFileInfo, paths);
    CustomProc->SaveInitDir();
}

void TFrmMainForm::btnRemoveFileClick()
{
    // Removal stops the preview, then the bar follows whatever rows remain selected.
    CommonLib->RemoveSelectedRows(dxTreeSourceFileInfo);
    CustomProc->StopVideo();
    MarksFollowSelection();
}

void TFrmMainForm::btnClearFileClick()
{
    CommonLib->ClearRows(dxTreeSourceFileInfo);
    CustomProc->StopVideo();
    MarksFollowSelection();
}

// With rows still chosen, their marks are placed as a click would place them. Otherwise both outer
// regions shrink to 1 pixel and both thumbs show time 0 of 0.
void TFrmMainForm::MarksFollowSelection()
{
    if (!SelectedRowsInOrder().isEmpty()) {
        actDxTreeListOnClickExecute();
        return;
    }
    // No row is chosen: the bar shows no segment of a row that is gone.
    Panel1->SetLeftWidth(1);
    Panel1->SetRightWidth(1);
    Splitter1->SetTime(0, 0);
    Splitter2->SetTime(0, 0);
}

void TFrmMainForm::btnConvertClick()
{
    // A list still being filled is converted once it is whole, not half.
    if (CommonLib->AddingFiles()) {
        m_convertWhenAdded = true;
        for (TAddingBar *bar : findChildren<TAddingBar *>())
            bar->ShowConvertWaiting();
        return;
    }
    // A stopped batch that still finishes its current row keeps its place
    // in the list; the batch asked for now starts when it has ended.
    if (!CustomProc->IsConverting())
        CustomProc->FileIndex = 0;
    CustomProc->ConvertFileList(dxTreeSourceFileInfo);
}

void TFrmMainForm::btnSelectOutputFolderClick()
{
    // The chooser receives the current folder; its answer replaces the text and is saved at once.
    edtOutputFolder->setText(CommonLib->ChooseOutputFolder(edtOutputFolder->text()));
    SaveRememberedChoices();
}

void TFrmMainForm::btnOptionsClick()
{
    // Shown without blocking, and raised if it was already open.
    frmOption->show();
    frmOption->raise();
}

void TFrmMainForm::actOpenOptionsExecute()
{
}

void TFrmMainForm::actMoveWindowExecute()
{
}

void TFrmMainForm::actMinimizeExecute()
{
    showMinimized();
}

void TFrmMainForm::actCloseWindowExecute()
{
    // Goes through closeEvent, which may refuse during a batch.
    close();
}

void TFrmMainForm::ActSysHomePageExecute()
{
    OpenHomePage();
}

void TFrmMainForm::ActSysEmailExecute()
{
    SendSupportEmail();
}

void TFrmMainForm::ActSysHelpExecute()
{
    OpenHelpFile();
}

void TFrmMainForm::ActSysAboutExecute()
{
    ShowAboutBox();
}

// --- Moving the window ------------------------------------------------------------------

void TFrmMainForm::StartWindowMove(const QPoint &globalPos)
{
    // The window system moves the window where it can (X11 and Wayland);
    // without a window manager the program moves it itself.
    m_manualMove = !StartSystemMove(this);
    // For example, a press at (500,300) on a frame whose corner is at (400,250) gives (100,50). A
    // manual move then keeps the corner that far from the cursor.
    m_moveOffset = globalPos - frameGeometry().topLeft();
}

void TFrmMainForm::mousePressEvent(QMouseEvent *event)
{
    // A left press anywhere on the bare window background starts a move.
    if (event->button() == Qt::LeftButton)
        StartWindowMove(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void TFrmMainForm::mouseMoveEvent(QMouseEvent *event)
{
    // Moves here only when the window system did not take the move over.
    if (m_manualMove && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_moveOffset);
    QWidget::mouseMoveEvent(event);
}

void TFrmMainForm::mouseReleaseEvent(QMouseEvent *event)
{
    // Any release ends a manual move.
    m_manualMove = false;
    QWidget::mouseReleaseEvent(event);
}

void TFrmMainForm::lblTitleMouseMove()
{
    // Uses the cursor's position, since this path receives no event of its own.
    StartWindowMove(QCursor::pos());
}

bool TFrmMainForm::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool mouseEvent =
        type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease;
    // Presses and drags on the title are consumed so the title moves the window. Releases pass on
    // after ending a manual move.
    if ((watched == lblTitle || watched == imgTitle) && mouseEvent) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
            // During a manual move the window follows the cursor. Otherwise dragging the label
            // starts a move, but dragging the picture does not.
            if (m_manualMove)
                move(mouse->globalPosition().toPoint() - m_moveOffset);
            else if (watched == lblTitle)
                lblTitleMouseMove();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            StartWindowMove(mouse->globalPosition().toPoint());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease)
            m_manualMove = false;
    }
    return QWidget::eventFilter(watched, event);
}

// --- Dropped files and the list's keys and drags ---------------------------------------------

void TFrmMainForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Rows dragged from the list are refused here, so dropping them on the window background is
    // not read as adding files.
    if (event->mimeData()->hasUrls() && !event->mimeData()->hasFormat(TSourceListView::RowsMimeType()))
        event->acceptProposedAction();
}

void TFrmMainForm::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    AddDroppedFiles(urls);
}

void TFrmMainForm::AddDroppedFiles(const QList<QUrl> &urls)
{
    // Queued, so the drop event has returned before the files are read. The URLs are copied into
    // the lambda because the drag's data is gone by then.
    QMetaObject::invokeMethod(
        this, [this, urls] { RunReportingErrors([this, &urls] { FilesDropped(urls); }); }, Qt::QueuedConnection);
}

// Non-local URLs are skipped. Folders are expanded into their media files, and undecodable names
// from every folder are gathered and refused together with the files.
void TFrmMainForm::FilesDropped(const QList<QUrl> &urls)
{
    QStringList paths;
    QStringList undecodable;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir())
            paths << CommonLib->FolderSourceFiles(path, &undecodable);
        else
            paths << path;
    }
    CommonLib->AddSourceFiles(dxTreeSourceFileInfo, paths, undecodable);
}

bool TFrmMainForm::dxTreeSourceFileInfoKeyDown(int key)
{
    // Only Delete is claimed; every other key goes back to the list.
    if (key != Qt::Key_Delete)
        return false;
    // The same steps as the Remove button.
    CommonLib->RemoveSelectedRows(dxTreeSourceFileInfo);
    CustomProc->StopVideo();
    MarksFollowSelection();
    return true;
}

void TFrmMainForm::dxTreeSourceFileInfoEndDrag(QObject *target)
{
    auto *widget = qobject_cast<QWidget *>(target);
    // A null target, meaning a drop outside the program, counts as off the list. Dragging rows
    // away removes the selected rows through the Remove button.
    const bool onList = widget && (widget == dxTreeSourceFileInfo || dxTreeSourceFileInfo->isAncestorOf(widget));
    if (!onList)
        btnRemoveFile->click();
}

// --- Preview ---------------------------------------------------------------------------

QList<QTreeWidgetItem *> TFrmMainForm::SelectedRowsInOrder() const
{
    // In list order, not in the order the rows were chosen.
    QList<QTreeWidgetItem *> rows;
    for (int i = 0; i < dxTreeSourceFileInfo->topLevelItemCount(); ++i)
        if (dxTreeSourceFileInfo->topLevelItem(i)->isSelected())
            rows << dxTreeSourceFileInfo->topLevelItem(i);
    return rows;
}

QTreeWidgetItem *TFrmMainForm::PreviewedRow() const
{
    // The current row if it is selected, else the first selected row, else null.
    QTreeWidgetItem *current = dxTreeSourceFileInfo->currentItem();
    if (current && current->isSelected())
        return current;
    const QList<QTreeWidgetItem *> selected = SelectedRowsInOrder();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TFrmMainForm::btnPlayClick()
{
    // Play plays the row the user is on, not whatever was loaded before;
    // the file in the preview resumes, and one that failed loads again.
    QTreeWidgetItem *row = PreviewedRow();
    // With no row chosen, the file already in the preview is used; with neither, Play does
    // nothing.
    const QString fileName = row ? row->text(colFileName) : CommonLib->PlayingFile;
    if (fileName.isEmpty())
        return;
    // The same file, when it loaded without failing, resumes if paused and is left alone if
    // playing. Any other file, or one whose preview failed, is loaded again.
    if (fileName == CommonLib->PlayingFile && !CustomProc->PreviewFailed) {
        if (!CustomProc->IsPlaying)
            CustomProc->ResumeVideo();
        return;
    }
    CustomProc->PlayVideoFile(fileName);
    // The bar's duration changes only when a row supplied the file.
    if (row)
        MarkDurationSeconds = TCommonLib::LenientTimeTextToSeconds(row->text(colDuration));
}

void TFrmMainForm::dxTreeSourceFileInfoReturn()
{
    QTreeWidgetItem *row = dxTreeSourceFileInfo->currentItem();
    if (!row)
        return;
    // A current row that is not selected is selected first, so its marks are placed before it
    // plays.
    if (!row->isSelected()) {
        dxTreeSourceFileInfo->setCurrentItem(row);
        actDxTreeListOnClickExecute();
    }
    const QString fileName = row->text(colFileName);
    // Return on the file already loaded toggles between pause and play.
    if (fileName == CommonLib->PlayingFile && !CustomProc->PreviewFailed) {
        if (CustomProc->IsPlaying)
            CustomProc->PauseVideo();
        else
            CustomProc->ResumeVideo();
        return;
    }
    CustomProc->PlayVideoFile(fileName);
    MarkDurationSeconds = TCommonLib::LenientTimeTextToSeconds(row->text(colDuration));
}

void TFrmMainForm::ChooseFirstAddedRow(int firstAdded)
{
    // An index past the end gives no row, and nothing changes.
    QTreeWidgetItem *row = dxTreeSourceFileInfo->topLevelItem(firstAdded);
    if (!row)
        return;
    // Selects the row alone and places its marks, then gives the list focus so the keyboard
    // continues from it.
    dxTreeSourceFileInfo->setCurrentItem(row, colFileName,
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    actDxTreeListOnClickExecute();
    dxTreeSourceFileInfo->setFocus(Qt::OtherFocusReason);
}

void TFrmMainForm::btnPauseClick()
{
    // Pause acts only when a file is loaded and playing.
    if (!CommonLib->PlayingFile.isEmpty() && CustomProc->IsPlaying)
        CustomProc->PauseVideo();
}

void TFrmMainForm::RzBmpButton1Click()
{
    CustomProc->StopVideo();
}

void TFrmMainForm::dstrckbrMainformTimer(quint64 currentPos, quint64 stopPos)
{
    // The maximum is at least 1, so a zero-length file never turns the bar into a busy indicator.
    // The value is capped at the maximum.
    pbPlayState->setMaximum(std::max(dstrckbrMainform->Max, 1));
    pbPlayState->setMinimum(dstrckbrMainform->Min);
    pbPlayState->setValue(std::min(dstrckbrMainform->Position, pbPlayState->maximum()));

    // The clock shows the graph's own position in whole seconds: 95500 ms reads as 95.
    const qint64 seconds = FilterGraph ? FilterGraph->CurrentPositionMs() / 1000 : 0;
    pnlCurTime->setText(SegmentMath::ClockText(seconds));
    // The previous and current seconds both go to EndMarkReached, with the clock text and the end
    // mark.
    const qint64 previous = LastTickSeconds;
    LastTickSeconds = seconds;
    // At the end mark, the preview rewinds to the start and pauses. Without a loaded file the
    // rewind is skipped, but the pause still runs.
    if (SegmentMath::EndMarkReached(pnlCurTime->text(), EndMarkText, previous, seconds)) {
        try {
            CommonLib->SeekVideo(FilterGraph.get(), 0);
        } catch (const EAppError &) {
            // Nothing loaded: there is nothing to rewind.
        }
        CustomProc->PauseVideo();
    }
    // When the position reaches the reported length, the preview rewinds and stops.
    if (currentPos >= stopPos) {
        try {
            CommonLib->SeekVideo(FilterGraph.get(), 0);
        } catch (const EAppError &) {
        }
        CustomProc->StopVideo();
    }
}

void TFrmMainForm::actDxTreeListOnClickExecute()
{
    // The bar returns to its designed width before any thumb is placed, because the thumb widths
    // are computed for that width.
    Panel1->resize(SegmentMath::BarWidth, Panel1->height());
    for (QTreeWidgetItem *row : SelectedRowsInOrder()) {
        // The row already playing is skipped, so clicking it keeps both playback and its marks.
        // Each other selected row stops the preview and places its marks, so with several rows the
        // last one's marks remain.
        if (row->text(colFileName) == CommonLib->PlayingFile)
            continue;
        CustomProc->StopVideo();
        const int duration = TCommonLib::LenientTimeTextToSeconds(row->text(colDuration));
        MarkDurationSeconds = duration;
        const int start = TCommonLib::LenientTimeTextToSeconds(row->text(colStartTime));
        const int end = TCommonLib::LenientTimeTextToSeconds(row->text(colEndTime));
        MarksPlaced = false;
        // The start and end times become region widths of the current bar; MarksPlaced stays false
        // until both thumbs are set.
        const SegmentMath::ThumbWidths placed =
            SegmentMath::PlaceThumbs(start, end, duration, {Panel1->LeftWidth(), Panel1->RightWidth()});
        Panel1->SetLeftWidth(placed.Left);
        Panel1->SetRightWidth(placed.Right);
        Splitter1->SetTime(start, duration);
        Splitter2->SetTime(end, duration);
        MarksPlaced = true;
    }
}

void TFrmMainForm::dxTreeSourceFileInfoDblClick()
{
    // The selected file that is playing pauses. Each other selected file is loaded in turn, so
    // with several the last one stays in the preview.
    for (QTreeWidgetItem *row : SelectedRowsInOrder()) {
        const QString fileName = row->text(colFileName);
        if (fileName == CommonLib->PlayingFile) {
            CustomProc->PauseVideo();
        } else {
            CustomProc->PlayVideoFile(fileName);
            MarkDurationSeconds = TCommonLib::LenientTimeTextToSeconds(row->text(colDuration));
        }
    }
}

void TFrmMainForm::Splitter1Moved()
{
    // Converts the start thumb's position into seconds: left width, then an offset, then a
    // percentage of the bar, then that share of MarkDurationSeconds.
    Panel1->resize(SegmentMath::BarWidth, Panel1->height());
    const int percent = SegmentMath::OffsetPercent(SegmentMath::StartOffset(Panel1->LeftWidth()));
    const int seconds = SegmentMath::PercentSeconds(percent, MarkDurationSeconds);
    Splitter1->SetTime(seconds, MarkDurationSeconds);
    // Every selected row gets the same start time. The start is written before the cut time is
    // asked for, and the seek repeats once for each row.
    for (QTreeWidgetItem *row : SelectedRowsInOrder()) {
        row->setText(colStartTime, TCommonLib::SecondsToTimeText(seconds));
        row->setText(colCutTime, TCommonLib::SecondsToTimeText(CustomProc->SegmentSecondsOf(row->text(colFileName))));
        if (MarksPlaced) {
            try {
                CommonLib->SeekVideo(FilterGraph.get(), static_cast<qint64>(seconds) * 1000);
            } catch (const EAppError &) {
                // Nothing loaded: the mark moves without a preview.
            }
        }
        dxTreeSourceFileInfo->viewport()->update();
    }
}

void TFrmMainForm::Splitter2Moved()
{
    Panel1->resize(SegmentMath::BarWidth, Panel1->height());
    // The same conversion for the end thumb, measured from the right region's width.
    const int percent = SegmentMath::OffsetPercent(SegmentMath::EndOffset(Panel1->RightWidth()));
    const int seconds = SegmentMath::PercentSeconds(percent, MarkDurationSeconds);
    Splitter2->SetTime(seconds, MarkDurationSeconds);
    for (QTreeWidgetItem *row : SelectedRowsInOrder()) {
        const QString text = TCommonLib::SecondsToTimeText(seconds);
        row->setText(colEndTime, text);
        // The end mark the player pauses at changes only when at least one row is selected.
        EndMarkText = text;
        row->setText(colCutTime, TCommonLib::SecondsToTimeText(CustomProc->SegmentSecondsOf(row->text(colFileName))));
        dxTreeSourceFileInfo->viewport()->update();
    }
}

void TFrmMainForm::PaintThumb(TSegmentThumb *thumb, const QPixmap &picture)
{
    QPainter painter(thumb);
    // The thumb colour is filled first, then the masked picture is drawn over it and smoothly
    // scaled to the thumb.
    painter.fillRect(thumb->rect(), thumb->palette().window());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(thumb->rect(), picture);
}

void TFrmMainForm::Splitter1Paint()
{
    PaintThumb(Splitter1, m_thumbLeft);
}

void TFrmMainForm::Splitter2Paint()
{
    PaintThumb(Splitter2, m_thumbRight);
}

void TFrmMainForm::ApplyRegionMove(int region, Qt::MouseButton button, Qt::MouseButtons buttons,
                                   Qt::KeyboardModifiers modifiers)
{
    // The step comes from the button and modifiers. RegionClick then decides which thumb moves and
    // its new width, and a click that moves nothing changes nothing.
    const int step = SegmentMath::RegionStep(button, buttons, modifiers);
    const SegmentMath::RegionMove move =
        SegmentMath::RegionClick(static_cast<SegmentMath::Region>(region), button, step, Panel1->LeftWidth(),
                                 Panel1->RightWidth(), Panel1->MiddleWidth());
    if (!move.Done)
        return;
    // Then the same handler as a drag runs, so row times, cut times and the preview follow a click
    // too.
    if (move.StartThumb) {
        Panel1->SetLeftWidth(move.NewWidth);
        Splitter1Moved();
    } else {
        Panel1->SetRightWidth(move.NewWidth);
        Splitter2Moved();
    }
}

// The left region, Panel2.
void TFrmMainForm::Panel2MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    ApplyRegionMove(static_cast<int>(SegmentMath::Region::Left), button, buttons, modifiers);
}

// The middle region, Panel4.
void TFrmMainForm::Panel4MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    ApplyRegionMove(static_cast<int>(SegmentMath::Region::Middle), button, buttons, modifiers);
}

// The right region, Panel3.
void TFrmMainForm::Panel3MouseDown(Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    ApplyRegionMove(static_cast<int>(SegmentMath::Region::Right), button, buttons, modifiers);
}
