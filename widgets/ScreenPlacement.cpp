/*
 * Centres a window on the free area of its screen; for a tool window it first fits the size, so
 * that centring uses the final size.
 */
#include "widgets/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kelvara {

void MoveToScreenCentre(QWidget& window) {
  if (QScreen* s = window.screen() ? window.screen() : QGuiApplication::primaryScreen())
    window.move(s->availableGeometry().center() - window.rect().center());
}

void ShowCentredInFront(QWidget& window) {
  window.adjustSize();
  MoveToScreenCentre(window);
  window.show();
  // Raising and activating after show() brings a window already open elsewhere to the front.
  window.raise();
  window.activateWindow();
}

}  // namespace kelvara
