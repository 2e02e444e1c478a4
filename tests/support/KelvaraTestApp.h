#pragma once
// The program's application object for a GUI test executable, on the offscreen
// platform, with message boxes recorded instead of shown and dialogs answered from a
// script. Header-only: the support library stays Qt-free.

#include <QtGlobal>
#include <string>
#include <vector>

#include "app/TKelvaraApp.h"
#include "platform/MessageBox.h"
#include "widgets/Dialogs.h"

namespace kelvara::test {

struct ShownBox {
  std::string Text, Caption;
  platform::TMsgDlgType Type;
  platform::TMsgDlgButtons Buttons;
};

// What message boxes were shown, and the answer the next questions get.
struct BoxRecorder {
  std::vector<ShownBox> Shown;
  platform::TModalResult Answer = platform::mrYes;
};

inline BoxRecorder& Boxes() {
  static BoxRecorder r;
  return r;
}

inline TKelvaraApp& KelvaraApp() {
  static int argc = 1;
  static char name[] = "kelvara-test";
  static char* argv[] = {name, nullptr};
  static TKelvaraApp* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new TKelvaraApp(argc, argv);
    platform::SetMessageBoxHandler([](const std::string& text, const std::string& caption,
                                      platform::TMsgDlgType type, platform::TMsgDlgButtons buttons) {
      Boxes().Shown.push_back({text, caption, type, buttons});
      return buttons == platform::mbOK ? platform::mrOk : Boxes().Answer;
    });
    dialogs::RequireScriptedAnswers(true);
    return a;
  }();
  return *app;
}

}  // namespace kelvara::test
