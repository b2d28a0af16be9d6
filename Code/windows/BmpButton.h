#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QPixmap>

// A button drawn from three pictures: up, hot (under the mouse) and down.
// It shows no text of its own: SetDescription gives it its tooltip and the
// name a screen reader speaks. Tab reaches it, a mark shows the focus, and
// Return or Space press it; a mouse click leaves the focus where it was.
class TRzBmpButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRzBmpButton)

public:
    explicit TRzBmpButton(QWidget *parent = nullptr);

    void SetPictures(const QPixmap &up, const QPixmap &hot, const QPixmap &down);
    // The words that say what the button does; a shortcut, when given, is
    // added to the tooltip and presses the enabled button from anywhere in
    // its window, leaving the focus where it is.
    void SetDescription(const QString &description, const QKeySequence &shortcut = QKeySequence());
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QPixmap m_up, m_hot, m_down;
    bool m_hot_now = false;
};

// The pictures of a rounded caption button in its three states.
struct TButtonPictures
{
    QPixmap Up, Hot, Down;
};
TButtonPictures MakeCaptionButtonPictures(const QSize &size, const QString &caption);
