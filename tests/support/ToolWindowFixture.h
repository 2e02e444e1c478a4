#pragma once
// A fixture for the tests of the small file-tool windows: the program's application
// offscreen on the virtual sound card with its default skin, the registry in a scratch folder per test, a
// scratch folder for the files, dialogs answered from a script and message boxes
// recorded. Header-only: the support library stays Qt-free.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "support/KelvaraTestApp.h"
#include "support/ScratchFolder.h"
#include "widgets/Dialogs.h"
#include "widgets/TSkinEngine.h"

namespace kelvara::test {

class ToolWindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static ScopedEnv audio("KELVARA_AUDIO", "virtual");
    KelvaraApp();
    // The program's default skin, which its main window applies to every window.
    static TSkinEngine skins;
    skins.LoadSkin(QStringLiteral(KELVARA_BIN_DIR "/skins/mxskin56.skn"));
  }
  ToolWindowTest() : xdg("XDG_CONFIG_HOME", config.Path()) {
    Boxes().Shown.clear();
    dialogs::ClearScriptedAnswers();
  }
  ~ToolWindowTest() override { dialogs::ClearScriptedAnswers(); }

  // The answer of the next file dialog; nothing stands for Cancel.
  static void Answer(const std::optional<std::string>& file) {
    dialogs::SetNextFileName(file ? std::optional<QString>(QString::fromStdString(*file)) : std::nullopt);
  }
  // The names in the files folder, hidden ones too, sorted.
  std::vector<std::string> Leaves() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files.Path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The texts of the message boxes shown, a line each.
  static std::string BoxTexts() {
    std::string t;
    for (const auto& b : Boxes().Shown) t += b.Text + "\n";
    return t;
  }
  // Pictures of the window at scale 1 and 2 in KELVARA_SHOT_DIR, when set.
  static void SavePicture(QWidget& w, const QString& name) {
    const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    for (qreal scale : {1.0, 2.0}) {
      QImage img(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(scale);
      img.fill(Qt::black);
      QPainter p(&img);
      w.render(&p);
      p.end();
      ASSERT_TRUE(img.save(QString::fromLocal8Bit(dir) + QString("/%1@%2x.png").arg(name).arg(scale)));
    }
  }

  ScratchFolder config;
  ScopedEnv xdg;
  ScratchFolder files;
};

}  // namespace kelvara::test
