#pragma once

class QItemSelection;
class QModelIndex;
class QTreeView;

// What screen readers are given of the program's windows: each window and
// dialog with its role and title, and of the controls in it only those the
// user sees and can use. Hidden controls, pictures of the skin and mouse-only
// helpers (size grip, the regions of the segment bar) are left out. Safe to
// call more than once; the windows call it when they are made.
void InstallAccessibility();

// Every control that has the keyboard focus carries a mark a sighted
// keyboard user sees at a glance: a 2-pixel frame in a strong colour around
// it, in every window of the program (the About box's too). The picture
// buttons and the segment thumbs draw their own. Safe to call more than once.
void InstallFocusMarks();

// The source list is read as a table of the columns the user sees; its
// hidden check column is not given. The tree view's own notices of a new
// current cell or selection count every column of the model and would name
// the wrong cell, so the list gives these instead.
void NotifyCurrentCell(QTreeView *view, const QModelIndex &current);
void NotifySelection(QTreeView *view, const QItemSelection &selected, const QItemSelection &deselected);
// The child number, in the list's accessible table, of a cell; -1 for a
// cell of a hidden column.
int ShownCellChild(QTreeView *view, const QModelIndex &index);
