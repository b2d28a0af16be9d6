/*
 * A status strip that sits over the right end of the caption line above the source list. It shows
 * how many files have been read and has a Stop button that calls OnStop. The bar watches the list
 * for moves and resizes and places itself again each time. ShowConvertWaiting sets a flag that
 * stays set, so every later count also shows the converting note.
 */
#include "AddingBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int BarHeight = 24;

} // namespace

// The bar is a sibling of the list, so the list's geometry is already in the bar's own parent
// coordinates.
TAddingBar::TAddingBar(QWidget *list)
    : QWidget(list->parentWidget()), m_list(list)
{
    setObjectName(QStringLiteral("pnlAdding"));
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    lblAddingCount = new QLabel(this);
    lblAddingCount->setObjectName(QStringLiteral("lblAddingCount"));
    btnStopAdding = new QPushButton(QStringLiteral("Stop"), this);
    btnStopAdding->setObjectName(QStringLiteral("btnStopAdding"));
    btnStopAdding->setAccessibleName(QStringLiteral("Stop adding files"));
    btnStopAdding->setToolTip(QStringLiteral("Stop adding files; the files read so far stay in the list"));
    layout->addWidget(lblAddingCount, 1);
    layout->addWidget(btnStopAdding);
    connect(btnStopAdding, &QPushButton::clicked, this, [this] {
        // When no OnStop has been set, pressing Stop does nothing.
        if (OnStop)
            OnStop();
    });
    m_list->installEventFilter(this);
    Place();
}

void TAddingBar::ShowCount(int read, int total)
{
    m_read = read;
    m_total = total;
    QString text = QStringLiteral("Adding files: %1 of %2").arg(read).arg(total);
    if (m_convertWaiting)
        text += QStringLiteral(", then converting");
    lblAddingCount->setText(text);
}

void TAddingBar::ShowConvertWaiting()
{
    m_convertWaiting = true;
    ShowCount(m_read, m_total);
}

bool TAddingBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        Place();
    return QWidget::eventFilter(watched, event);
}

// Over the right part of the caption line, where the hint is written.
void TAddingBar::Place()
{
    const QRect list = m_list->geometry();
    // Example: a list at x 10 to 609 with top 100 gives width 320, x = 609 + 1 - 320 = 290 and y =
    // 100 - 24 - 2 = 74. A list narrower than 320 gets a bar exactly as wide as itself.
    const int width = std::min(list.width(), 320);
    setGeometry(list.right() + 1 - width, list.top() - BarHeight - 2, width, BarHeight);
}
