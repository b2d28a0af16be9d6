#pragma once

class QPoint;
class QRegion;
class QWidget;

// Windows without the window manager's frame take their outline from their
// pictures. Under X11 a mask cuts the window to it; Wayland does not cut the
// picture by a mask, and a mask given after the window is shown does not
// follow the display's scale there, so windows are drawn on a translucent
// background instead and take clicks on their whole rectangle.

// Whether the window system in use shapes windows by masks.
bool WindowsShapedByMask();
// Readies a frameless window for its outline; called before it is shown.
void PrepareShapedWindow(QWidget *window);
// The window's outline, in its own coordinates, where masks shape windows.
void SetWindowOutline(QWidget *window, const QRegion &outline);

// Hands a drag of the window to the window system (the only way a window
// moves under Wayland); false where the window system offers none and the
// program must move the window itself.
bool StartSystemMove(QWidget *window);

// Places a window that belongs to another over its owner: the window system
// is told whose it is (Wayland places it from that), and elsewhere it is
// centred on the owner.
void PlaceOverOwner(QWidget *window, QWidget *owner);
