#include "Unit_Converting.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "Accessibility.h"
#include "AppErrors.h"
#include "BmpButton.h"
#include "FuncObjects.h"
#include "PlatformLayer.h"
#include "ProgressReport.h"
#include "Simple.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "UnitCustomProc.h"
#include "WindowShape.h"

TfrmConverting *frmConverting = nullptr;

namespace {

constexpr int ClientWidth = 435;
constexpr int ClientHeight = 222;
// The status strip lies inside the frame, along its foot.
constexpr int StatusHeight = 17;
constexpr int StatusInset = 6;

// The scale the window's own pictures are drawn at, so that they are sharp
// on a scaled display.
qreal PictureScale()
{
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

// A picture of the given size for painting in the window's units.
QPixmap BlankPicture(const QSize &size)
{
    const qreal scale = PictureScale();
    QPixmap picture((QSizeF(size) * scale).toSize());
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    return picture;
}

QPainterPath WindowOutline()
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0.5, 0.5, ClientWidth - 1, ClientHeight - 1), 10, 10);
    return outline;
}

// The window's own picture: a rounded frame, a title strip with the logo
// tab, the grey body and the status strip's well. Its outline is the
// window's outline.
QPixmap MakeBackground()
{
    QPixmap picture = BlankPicture(QSize(ClientWidth, ClientHeight));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPainterPath outline = WindowOutline();
    QLinearGradient body(0, 0, 0, ClientHeight);
    body.setColorAt(0, QColor(236, 238, 242));
    body.setColorAt(1, QColor(210, 214, 220));
    painter.fillPath(outline, body);

    QPainterPath strip;
    strip.setFillRule(Qt::WindingFill);
    strip.addRoundedRect(QRectF(0.5, 0.5, ClientWidth - 1, 34), 10, 10);
    strip.addRect(QRectF(0.5, 20, ClientWidth - 1, 15));
    QLinearGradient title(0, 0, 0, 35);
    title.setColorAt(0, QColor(62, 110, 185));
    title.setColorAt(1, QColor(30, 66, 130));
    painter.fillPath(strip.simplified(), title);

    // The logo tab at the left of the title strip.
    QPainterPath tab;
    tab.setFillRule(Qt::WindingFill);
    tab.addRoundedRect(QRectF(14, 6, 104, 29), 6, 6);
    tab.addRect(QRectF(14, 25, 104, 10));
    painter.fillPath(tab.simplified(), QColor(236, 238, 242));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(QColor(30, 66, 130));
    painter.drawText(QRectF(14, 8, 104, 27), Qt::AlignCenter, QStringLiteral("Sonabrix"));
    font.setBold(false);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(130, 8, 280, 24), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Converting"));

    // The status strip's well.
    painter.setPen(QPen(QColor(160, 168, 180), 1));
    painter.setBrush(QColor(224, 227, 232));
    painter.drawRoundedRect(QRectF(StatusInset - 0.5, ClientHeight - StatusHeight - 4.5,
                                   ClientWidth - 2 * StatusInset + 1, StatusHeight + 1),
                            3, 3);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(24, 50, 100), 1));
    painter.drawPath(outline);
    return picture;
}

QPixmap MakeBall(const QColor &light, const QColor &dark)
{
    QPixmap ball = BlankPicture(QSize(17, 17));
    QPainter painter(&ball);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shade(QPointF(6, 6), 10);
    shade.setColorAt(0, light);
    shade.setColorAt(1, dark);
    painter.setBrush(shade);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1.5, 1.5, 14, 14));
    return ball;
}

QLabel *MakeLabel(QWidget *parent, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

// --- TProgressBar -------------------------------------------------------------

TProgressBar::TProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    Show();
}

void TProgressBar::SetMax(int max)
{
    m_max = max;
    m_position = std::clamp(m_position, 0, std::max(m_max, 0));
    Show();
}

void TProgressBar::SetPosition(int position)
{
    m_position = std::clamp(position, 0, std::max(m_max, 0));
    Show();
}

void TProgressBar::Show()
{
    if (m_max <= 0) {
        setRange(0, 1);
        setValue(0);
    } else {
        setRange(0, m_max);
        setValue(m_position);
    }
}

// --- TfrmConverting -------------------------------------------------------------

TfrmConverting::TfrmConverting(QWidget *parent)
    // A dialog window: the window system keeps a dialog above the window it
    // belongs to (see showEvent); a plain window it would not.
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    frmConverting = this;
    setObjectName(QStringLiteral("frmConverting"));
    setWindowTitle(QStringLiteral("Converting"));
    setFixedSize(ClientWidth, ClientHeight);
    // The window's small, fixed layout is made for an 8-point font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    PrepareShapedWindow(this);
    m_background = MakeBackground();
    SetWindowOutline(this, QRegion(WindowOutline().toFillPolygon().toPolygon()));

    const QPixmap unlit = MakeBall(QColor(235, 235, 235), QColor(130, 130, 130));
    const QPixmap lit = MakeBall(QColor(190, 225, 255), QColor(20, 90, 200));
    // The running light stands beside "Please wait . . .", clear of the bars.
    for (int i = 0; i < 6; ++i) {
        imgBK[i] = new QLabel(this);
        imgBK[i]->setPixmap(unlit);
        imgBK[i]->setGeometry(215 + 21 * i, 47, 17, 17);
        img[i] = new QLabel(this);
        img[i]->setPixmap(lit);
        img[i]->setGeometry(215 + 21 * i, 47, 17, 17);
        img[i]->hide();
    }

    lblInfo = MakeLabel(this, QStringLiteral("Please wait . . ."), 24, 45);
    QFont bold = lblInfo->font();
    bold.setBold(true);
    lblInfo->setFont(bold);
    lblInfo->resize(185, 20);
    lblCurConvertFileL = MakeLabel(this, QStringLiteral("Current Convert File:"), 24, 65);
    lblCurFileName = new QLabel(this);
    const int nameLeft = std::max(192, lblCurConvertFileL->x() + lblCurConvertFileL->width() + 6);
    lblCurFileName->setGeometry(nameLeft, 64, 409 - nameLeft, 15);
    lblCurFileName->setTextFormat(Qt::PlainText);
    lblPersent = MakeLabel(this, QStringLiteral("Current: 1, Total: ..."), 88, 144);
    lblPersent->resize(200, 15);
    lblCurprog = MakeLabel(this, QStringLiteral("Current File:"), 24, 113);
    lblTotalFilr = MakeLabel(this, QStringLiteral("Total File:"), 24, 88);

    // The bars begin after the wider of their captions, so that no font cuts
    // "Current File:" short; their right edge stays where it was drawn.
    const int barLeft = std::max(88, std::max(lblCurprog->x() + lblCurprog->width(),
                                              lblTotalFilr->x() + lblTotalFilr->width()) + 6);
    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->setGeometry(barLeft, 112, 409 - barLeft, 17);
    pbTotal = new TProgressBar(this);
    pbTotal->setGeometry(barLeft, 88, 409 - barLeft, 17);

    edt1 = new QLineEdit(QStringLiteral("edt1"), this);
    edt1->setGeometry(24, 152, 121, 21);
    edt1->hide();
    edt2 = new QLineEdit(QStringLiteral("edt2"), this);
    edt2->setGeometry(144, 152, 121, 21);
    edt2->hide();

    btnStop = new TRzBmpButton(this);
    btnStop->setGeometry(296, 144, 108, 38);
    const TButtonPictures stop = MakeCaptionButtonPictures(QSize(108, 38), QStringLiteral("Stop"));
    btnStop->SetPictures(stop.Up, stop.Hot, stop.Down);
    // Escape stops as the button does, with its question.
    btnStop->SetDescription(QStringLiteral("Stop"), QKeySequence(Qt::Key_Escape));
    pbTotal->setAccessibleName(QStringLiteral("Total File"));
    ProgressBar1->setAccessibleName(QStringLiteral("Current File"));
    InstallAccessibility();
    InstallFocusMarks();
    connect(btnStop, &QAbstractButton::clicked, this, ReportingErrors(this, &TfrmConverting::btnStop1Click));

    statState = new QStatusBar(this);
    statState->setGeometry(StatusInset, ClientHeight - StatusHeight - 4, ClientWidth - 2 * StatusInset, StatusHeight);
    statState->setSizeGripEnabled(false);
    m_statusPanel = new QLabel(statState);
    m_statusPanel->setMinimumWidth(50);
    m_statusPanel->setTextFormat(Qt::PlainText);
    statState->addWidget(m_statusPanel, 1);

    tmrChanging = new QTimer(this);
    tmrChanging->setInterval(333);
    connect(tmrChanging, &QTimer::timeout, this, ReportingErrors(this, &TfrmConverting::tmrChangingTimer));
    // Timer1 has no handler; it only keeps the ordinary timer interval, so it
    // never wakes the program more than once a second.
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    actRefreshProgress = new QAction(this);
    connect(actRefreshProgress, &QAction::triggered, this, ReportingErrors(this, &TfrmConverting::actRefreshProgressExecute));

    // Every control answers to its design name.
    const std::pair<QObject *, const char *> names[] = {
        {lblInfo, "lblInfo"}, {lblCurConvertFileL, "lblCurConvertFileL"}, {lblCurFileName, "lblCurFileName"},
        {lblPersent, "lblPersent"}, {lblCurprog, "lblCurprog"}, {lblTotalFilr, "lblTotalFilr"},
        {ProgressBar1, "ProgressBar1"}, {pbTotal, "pbTotal"}, {edt1, "edt1"}, {edt2, "edt2"},
        {btnStop, "btnStop"}, {statState, "statState"}, {tmrChanging, "tmrChanging"}, {Timer1, "Timer1"},
        {actRefreshProgress, "actRefreshProgress"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    for (int i = 0; i < 6; ++i) {
        imgBK[i]->setObjectName(QStringLiteral("imgBK%1").arg(i + 1));
        img[i]->setObjectName(QStringLiteral("img%1").arg(i + 1));
    }
}

TfrmConverting::~TfrmConverting()
{
    if (frmConverting == this)
        frmConverting = nullptr;
}

QString TfrmConverting::StatusPanelText() const
{
    return m_statusText;
}

void TfrmConverting::SetStatusPanelText(const QString &text)
{
    m_statusText = text;
    // The panel shows one line: the encoder's latest line of output.
    m_statusPanel->setText(StrFunc->GetLastLine(text));
}

void TfrmConverting::showEvent(QShowEvent *event)
{
    // The window belongs to the main window: the window manager keeps it
    // above the main window, so that a click on the disabled main window
    // during a batch cannot hide the progress and the Stop button. It is not
    // a child widget, because the batch disables the main window with all
    // its children.
    if (!event->spontaneous())
        PlaceOverOwner(this, FrmMainForm);
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        RunReportingErrors([this] { FormShow(); });
    } else {
        // Back from being minimised: only the timers stopped on hiding resume.
        Timer1->start();
        tmrChanging->start();
    }
}

void TfrmConverting::hideEvent(QHideEvent *event)
{
    // A hidden window wakes nobody: between batches the program sits idle.
    Timer1->stop();
    tmrChanging->stop();
    QWidget::hideEvent(event);
}

void TfrmConverting::FormShow()
{
    LightIndex = 0;
    for (QLabel *light : img)
        light->hide();
    Timer1->start();
    tmrChanging->start();
    CreateFuncObjects();
    lblCurFileName->setText(CommonLib->SourceFile);
    // A new batch does not begin with the last line of the previous one.
    SetStatusPanelText(QString());
    lblPersent->setText(QStringLiteral("Current: 1, Total: ") + QString::number(CustomProc->FileCount));
    ProgressBar1->SetMax(1);
    ProgressBar1->SetPosition(0);
    pbTotal->SetMax(1);
    pbTotal->SetPosition(0);
}

void TfrmConverting::tmrChangingTimer()
{
    ++LightIndex;
    if (LightIndex == 7)
        LightIndex = 1;
    const int k = LightIndex;
    img[k - 1]->show();
    img[(k == 1 ? 6 : k - 1) - 1]->hide();
}

void TfrmConverting::StopProcessing()
{
    hide();
    // The file in progress still reads the options until it has finished.
    FrmMainForm->HoldOptions(CustomProc->IsConverting());
    FrmMainForm->setEnabled(true);
    CustomProc->GiveFocusBack();
    CustomProc->FileIndex = FrmMainForm->dxTreeSourceFileInfo->topLevelItemCount();
    // The batch ends its running encoder, the one way it stops.
    CustomProc->StopBatch();
}

void TfrmConverting::btnStop1Click()
{
    if (!Platform().AskYesNo(ApplicationTitle(), QStringLiteral("Are you sure you want to stop the work ? ")))
        return;
    StopBatch();
}

void TfrmConverting::StopBatch()
{
    StopProcessing();
    ProgressBar1->SetPosition(0);
    pbTotal->SetMax(0);
    pbTotal->SetPosition(0);
    lblPersent->setText(QStringLiteral("Current: 1, Total: ..."));
}

bool TfrmConverting::ConfirmStopProcessing()
{
    // A batch already stopping is not asked about twice.
    if (CustomProc->IsConverting() && CustomProc->StopRequested)
        return true;
    if (!Platform().AskYesNo(ApplicationTitle(), QStringLiteral("Are you sure to stop processing ?")))
        return false;
    StopProcessing();
    return true;
}

void TfrmConverting::closeEvent(QCloseEvent *event)
{
    // Closing the hidden window (the program ending) stops nothing.
    if (!isVisible()) {
        event->accept();
        return;
    }
    if (ConfirmStopProcessing())
        event->accept();
    else
        event->ignore();
}

void TfrmConverting::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
}

// The window has no system frame: it is dragged by its title strip.
// The window system moves it where it can (X11 and Wayland); without a
// window manager the window moves itself.
void TfrmConverting::mousePressEvent(QMouseEvent *event)
{
    m_dragOffset = event->position().toPoint();
    m_manualMove = event->button() == Qt::LeftButton && m_dragOffset.y() < 35 && !StartSystemMove(this);
}

void TfrmConverting::mouseMoveEvent(QMouseEvent *event)
{
    if (m_manualMove && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void TfrmConverting::actRefreshProgressExecute()
{
    TCustomProc &batch = *CustomProc;
    if (++batch.RefreshCount <= 1)
        return;

    pbTotal->SetMax(batch.FileCount * 100);
    if (ProgressBar1->Max() != 0) {
        pbTotal->SetPosition(ProgressBar1->Position() * 100 / ProgressBar1->Max() + batch.FileIndex * 100);
        lblPersent->setText(QStringLiteral("Current: ") + QString::number(batch.FileIndex + 1)
                            + QStringLiteral(" , Total: ") + QString::number(batch.FileCount) + QLatin1Char('.'));
    }

    // A segment length that is negative or not a number shows an empty bar;
    // the bar counts whole seconds, also of a segment that runs to the exact
    // end of a file.
    bool lengthOk = false;
    const double length = std::floor(batch.SegmentLength.toDouble(&lengthOk));
    ProgressBar1->SetMax(lengthOk && length > 0 && length < 1e9 ? static_cast<int>(length) : 0);

    const QString chunk = StatusPanelText();
    if (chunk.isEmpty())
        return;
    const auto report = LatestProgressReport(chunk);
    if (!report)
        return;
    edt1->setText(report->TimeField);
    if (report->TimeField.isEmpty())
        return;
    edt2->setText(report->WholeSeconds);
    // The encoder's "no time yet", or a time field that is a lone sign, is no
    // report: the bar stays.
    if (report->Seconds)
        ProgressBar1->SetPosition(static_cast<int>(std::clamp(std::trunc(*report->Seconds), -1e9, 1e9)));
}

void OnEncoderOutput(const QString &chunk)
{
    QApplication::processEvents();
    frmConverting->SetStatusPanelText(chunk);
    frmConverting->lblCurFileName->setText(CommonLib->SourceFile);
    frmConverting->actRefreshProgress->trigger();
}
