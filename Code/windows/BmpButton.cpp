/*
 * A picture button that paints one of three pixmaps, chosen from its pressed, hover and enabled
 * state. Enter and leave events set the hover flag, and focus events repaint it so its focus mark
 * appears or goes. Return, Enter and a shortcut all go through click(). MakeCaptionButtonPictures
 * draws the three state pictures of a rounded caption button at the display's scale.
 */
#include "BmpButton.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

TRzBmpButton::TRzBmpButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The keyboard reaches every button; a click keeps the focus where the
    // user left it (in the list, say).
    setFocusPolicy(Qt::TabFocus);
}

void TRzBmpButton::SetDescription(const QString &description, const QKeySequence &shortcut)
{
    setAccessibleName(description);
    // Each call with a shortcut adds one more QShortcut owned by the button. Its default window
    // context lets it fire anywhere in the button's window.
    if (!shortcut.isEmpty()) {
        auto *keys = new QShortcut(shortcut, this);
        connect(keys, &QShortcut::activated, this, [this] {
            if (isEnabled())
                click();
        });
    }
    // Example: "Open files" with Ctrl+O gives the tooltip "Open files (Ctrl+O)". An empty sequence
    // gives empty text, so the tooltip is the description alone.
    const QString keys = shortcut.toString(QKeySequence::NativeText);
    setToolTip(keys.isEmpty() ? description : description + QStringLiteral(" (") + keys + QLatin1Char(')'));
}

void TRzBmpButton::SetPictures(const QPixmap &up, const QPixmap &hot, const QPixmap &down)
{
    m_up = up;
    m_hot = hot;
    m_down = down;
    update();
}

QSize TRzBmpButton::sizeHint() const
{
    // A 16×16 size stands in until SetPictures gives an up picture.
    return m_up.isNull() ? QSize(16, 16) : m_up.size();
}

void TRzBmpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Down wins over everything. Hot shows only while the mouse is over an enabled button, so a
    // disabled button under the mouse shows its up picture.
    const QPixmap &picture = isDown() ? m_down : (m_hot_now && isEnabled() ? m_hot : m_up);
    // A disabled button shows its up picture faded.
    if (!isEnabled())
        painter.setOpacity(0.45);
    painter.drawPixmap(rect(), picture);
    if (hasFocus()) {
        // A rounded dotted outline inside the picture's edge, dark and light
        // so that it shows on the skin's bright and dark buttons alike.
        painter.setOpacity(1.0);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2.5 inset puts the 1-pixel pen on pixel centres, two pixels inside the edge.
        const QRectF mark = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        painter.setPen(QPen(QColor(20, 40, 80), 1.0));
        painter.drawRoundedRect(mark, 4, 4);
        // The white dots drawn over the dark line leave dark in their gaps.
        painter.setPen(QPen(Qt::white, 1.0, Qt::DotLine));
        painter.drawRoundedRect(mark, 4, 4);
    }
}

void TRzBmpButton::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is masked out so that keypad Enter still counts as unmodified. Space is left
    // to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TRzBmpButton::focusInEvent(QFocusEvent *event)
{
    update();
    QAbstractButton::focusInEvent(event);
}

void TRzBmpButton::focusOutEvent(QFocusEvent *event)
{
    update();
    QAbstractButton::focusOutEvent(event);
}

void TRzBmpButton::enterEvent(QEnterEvent *event)
{
    m_hot_now = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TRzBmpButton::leaveEvent(QEvent *event)
{
    m_hot_now = false;
    update();
    QAbstractButton::leaveEvent(event);
}

namespace {

QPixmap CaptionButtonPicture(const QSize &size, const QString &caption, const QColor &top, const QColor &bottom,
                             int textOffset)
{
    // Drawn at the display's scale, so that it is sharp on a scaled display.
    const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Example: an 80×32 button at ratio 2 gets a 160×64 pixmap, which still paints as 80×32.
    QPixmap picture((QSizeF(size) * scale).toSize());
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area(QPoint(0, 0), size);
    const QRectF frame = QRectF(area).adjusted(1.5, 1.5, -1.5, -1.5);
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    QPainterPath shape;
    shape.addRoundedRect(frame, 7, 7);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(QColor(40, 70, 120), 1.5));
    painter.drawPath(shape);
    QFont font = painter.font();
    font.setBold(true);
    // Example: a height of 32 gives a 12-pixel font, since 64 / 5 rounds down to 12.
    font.setPixelSize(size.height() * 2 / 5);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area.translated(textOffset, textOffset), Qt::AlignCenter, caption);
    return picture;
}

} // namespace

TButtonPictures MakeCaptionButtonPictures(const QSize &size, const QString &caption)
{
    // The hot picture is lighter. The down picture is darker, with its caption moved one pixel
    // right and down.
    return {CaptionButtonPicture(size, caption, QColor(96, 150, 220), QColor(40, 90, 170), 0),
            CaptionButtonPicture(size, caption, QColor(130, 180, 245), QColor(60, 115, 200), 0),
            CaptionButtonPicture(size, caption, QColor(40, 90, 170), QColor(30, 70, 140), 1)};
}
