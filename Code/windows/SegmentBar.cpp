/*
 * Lays out a framed bar of three texture regions and two draggable thumbs, and turns thumb drags
 * and arrow keys into new outer-region widths. Each thumb calls SetLeftWidth or SetRightWidth on
 * its bar, and the bar clamps the value and calls Arrange to reposition all five children. Region
 * clicks, thumb painting and thumb moves are handed to the OnMouseDown, OnPaint and OnMoved
 * callbacks set by the owner. SetTime only stores a thumb's time and announces it to screen
 * readers.
 */
#include "SegmentBar.h"

#include <algorithm>

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "SegmentMath.h"

// --- TBarRegion ---------------------------------------------------------------------

TBarRegion::TBarRegion(QWidget *parent)
    : QWidget(parent)
{
}

void TBarRegion::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Without a texture the region is filled with the palette's window brush; with one, the pixmap
    // is stretched over the whole region.
    if (Texture.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawPixmap(rect(), Texture);
}

void TBarRegion::mousePressEvent(QMouseEvent *event)
{
    if (OnMouseDown)
        OnMouseDown(event->button(), event->buttons(), event->modifiers());
}

void TBarRegion::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A quick second click arrives as a double click, so it is forwarded to give OnMouseDown one
    // call per press.
    mousePressEvent(event);
}

// --- TSegmentThumb ------------------------------------------------------------------

TSegmentThumb::TSegmentThumb(TSegmentBar *bar, bool startThumb)
    : QWidget(bar), m_bar(bar), m_start(startThumb)
{
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    // The thumb takes focus by Tab only, not by a click.
    setFocusPolicy(Qt::TabFocus);
}

void TSegmentThumb::SetTime(int seconds, int fileSeconds)
{
    // Returning on an unchanged pair keeps repeated calls from raising accessibility events.
    if (seconds == m_seconds && fileSeconds == m_fileSeconds)
        return;
    m_seconds = seconds;
    m_fileSeconds = fileSeconds;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, seconds);
        QAccessible::updateAccessibility(&event);
    }
}

void TSegmentThumb::paintEvent(QPaintEvent *)
{
    if (OnPaint)
        OnPaint();
    // The focus rectangle is drawn after OnPaint so it lies on top; the -1 adjustment keeps its
    // right and bottom edges inside the widget.
    if (hasFocus()) {
        QPainter painter(this);
        painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TSegmentThumb::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // During a drag the arrow keys go to the base class, so they cannot change a width that the
    // drag computes from its press.
    if ((key != Qt::Key_Left && key != Qt::Key_Right) || m_dragging) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    const int dx = key == Qt::Key_Right ? step : -step;
    // The end thumb's width is counted from the right edge, so a move to the right shrinks it:
    // Shift+Right subtracts 10 from RightWidth.
    const bool changed = m_start ? m_bar->SetLeftWidth(m_bar->LeftWidth() + dx)
                                 : m_bar->SetRightWidth(m_bar->RightWidth() - dx);
    if (changed && OnMoved)
        OnMoved();
}

void TSegmentThumb::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // The press position and width are kept so that each move is computed from the press, not
    // summed. For example, a press at x=100 with LeftWidth 30 and a move to x=112 calls
    // SetLeftWidth(42).
    m_pressX = qRound(event->globalPosition().x());
    m_pressWidth = m_start ? m_bar->LeftWidth() : m_bar->RightWidth();
}

void TSegmentThumb::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const int dx = qRound(event->globalPosition().x()) - m_pressX;
    const bool changed = m_start ? m_bar->SetLeftWidth(m_pressWidth + dx) : m_bar->SetRightWidth(m_pressWidth - dx);
    if (changed && OnMoved)
        OnMoved();
}

void TSegmentThumb::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    // OnMoved fires on release even when the last move changed nothing.
    if (OnMoved)
        OnMoved();
}

// --- TSegmentBar ----------------------------------------------------------------------

TSegmentBar::TSegmentBar(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    resize(SegmentMath::BarWidth, 21);
    LeftRegion = new TBarRegion(this);
    StartThumb = new TSegmentThumb(this, true);
    MiddleRegion = new TBarRegion(this);
    EndThumb = new TSegmentThumb(this, false);
    RightRegion = new TBarRegion(this);
    Arrange();
}

int TSegmentBar::InnerWidth() const
{
    // One frame pixel on each side.
    return width() - 2;
}

int TSegmentBar::MiddleWidth() const
{
    // This can be negative on a narrow bar; Arrange treats that as 0.
    return InnerWidth() - m_left - m_right - 2 * SegmentMath::ThumbWidth;
}

bool TSegmentBar::SetLeftWidth(int width)
{
    // At width 260 with m_right 1, most is 258-1-40=217, which leaves MiddleWidth at 0, so the
    // thumbs meet but never overlap. The max(1, …) keeps clamp's upper bound from falling below
    // its lower bound.
    const int most = std::max(1, InnerWidth() - m_right - 2 * SegmentMath::ThumbWidth);
    const int held = std::clamp(width, 1, most);
    if (held == m_left)
        return false;
    m_left = held;
    Arrange();
    return true;
}

bool TSegmentBar::SetRightWidth(int width)
{
    const int most = std::max(1, InnerWidth() - m_left - 2 * SegmentMath::ThumbWidth);
    const int held = std::clamp(width, 1, most);
    if (held == m_right)
        return false;
    m_right = held;
    Arrange();
    return true;
}

void TSegmentBar::SetTexture(const QPixmap &texture)
{
    // Only the three regions get the texture; the thumbs paint through OnPaint.
    for (TBarRegion *region : {LeftRegion, MiddleRegion, RightRegion}) {
        region->Texture = texture;
        region->update();
    }
}

void TSegmentBar::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The outer widths stay as they are after a resize, and the middle region takes up the
    // difference.
    Arrange();
}

void TSegmentBar::Arrange()
{
    constexpr int thumb = SegmentMath::ThumbWidth;
    const int h = height() - 2;
    // Each x below is the previous x plus the previous width, starting at 1 inside the frame.
    const int middle = std::max(0, MiddleWidth());
    LeftRegion->setGeometry(1, 1, m_left, h);
    StartThumb->setGeometry(1 + m_left, 1, thumb, h);
    MiddleRegion->setGeometry(1 + m_left + thumb, 1, middle, h);
    EndThumb->setGeometry(1 + m_left + thumb + middle, 1, thumb, h);
    RightRegion->setGeometry(1 + m_left + 2 * thumb + middle, 1, m_right, h);
}
