#pragma once
// One QApplication for a GUI test program, on the offscreen platform so that the
// tests run without a display. Header-only: the support library stays Qt-free.

#include <QApplication>
#include <QtGlobal>

namespace kelvara::test {

inline QApplication& OffscreenApp() {
  static int argc = 1;
  static char name[] = "kelvara-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace kelvara::test
