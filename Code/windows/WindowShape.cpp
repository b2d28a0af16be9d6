/*
 * Chooses how frameless windows get their outline: any platform whose name does not start with
 * "wayland" is shaped by a mask, and Wayland uses a translucent background instead. Moving and
 * placing a window go through its native QWindow handle.
 */
#include "WindowShape.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWidget>
#include <QWindow>

bool WindowsShapedByMask()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void PrepareShapedWindow(QWidget *window)
{
    if (!WindowsShapedByMask())
        window->setAttribute(Qt::WA_TranslucentBackground);
}

void SetWindowOutline(QWidget *window, const QRegion &outline)
{
    if (WindowsShapedByMask())
        window->setMask(outline);
}

bool StartSystemMove(QWidget *window)
{
    QWindow *handle = window->window()->windowHandle();
    return handle && handle->startSystemMove();
}

void PlaceOverOwner(QWidget *window, QWidget *owner)
{
    if (!owner)
        return;
    // winId() forces both native windows to exist, so windowHandle() is non-null for a window not
    // yet shown and the transient parent can be set.
    owner->winId();
    window->winId();
    if (window->windowHandle() && window->windowHandle()->transientParent() != owner->windowHandle())
        window->windowHandle()->setTransientParent(owner->windowHandle());
    window->move(owner->frameGeometry().center() - window->rect().center());
}
