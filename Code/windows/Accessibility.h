#pragma once

// What screen readers are given of the program's windows: each window and
// dialog with its role and title, and of the controls in it only those the
// user sees and can use. Hidden controls, pictures of the skin and mouse-only
// helpers (size grip, the regions of the segment bar) are left out. Safe to
// call more than once; the windows call it when they are made.
void InstallAccessibility();
