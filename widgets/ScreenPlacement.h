#pragma once
// Where the program's windows open: in the middle of the free area of their screen
// (the primary screen's before a window has one).
//
// Main thread.

class QWidget;

namespace kelvara {

void MoveToScreenCentre(QWidget& window);
// Fitted to its contents, centred, shown in front and made active: how a tool window
// opens from the main window's menu.
void ShowCentredInFront(QWidget& window);

}  // namespace kelvara
