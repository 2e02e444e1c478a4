#pragma once
// The program's windows as TProgram builds them (main window, presets, analyzer setup,
// device dialogs, introduction, skins), for GUI tests of the windows that work on the
// main window. Offscreen, on the virtual sound card, with the settings in scratch
// folders per test (registry below XDG_CONFIG_HOME, presets and projects in a data
// folder seeded from the shipped files). Header-only: the support library stays
// Qt-free.

#include <QAbstractButton>
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "app/DataFolder.h"
#include "app/TAnaSetup.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TFrmLoad.h"
#include "app/TTestSignal.h"
#include "app/TfDrvIn.h"
#include "app/TfDrvOut.h"
#include "app/TfSkins.h"
#include "support/KelvaraTestApp.h"
#include "support/ScratchFolder.h"
#include "support/VirtualCard.h"
#include "widgets/Dialogs.h"

namespace kelvara::test {

class ProgramWindows : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static ScopedEnv audio("KELVARA_AUDIO", "virtual");
    KelvaraApp();
  }
  ProgramWindows() : config("XDG_CONFIG_HOME", configFolder.Path()), card(true) {
    card.card.SetPeriod(0, 8);  // 80 ms device buffers: no dropouts on a loaded machine
    Boxes().Shown.clear();
    dialogs::ClearScriptedAnswers();
    SeedDataFolder(KELVARA_BIN_DIR, data.Path());
  }
  ~ProgramWindows() override {
    if (main) main->close();
    dialogs::ClearScriptedAnswers();
    SetVirtualTestSignal("");
    Destroy();
  }

  // Creates the windows in the program's order; Start() shows the main window, which
  // runs its start-up.
  void Create() {
    main = std::make_unique<TForm1>(data.Path());
    presets = std::make_unique<TFrmLoad>(main->Settings().Presets(), main->Faders(), main->Settings().Registry());
    anaSetup = std::make_unique<TAnaSetup>(*main);
    drvIn = std::make_unique<TfDrvIn>(main->Chain().MMWaveIn1, main->Settings().Registry());
    drvOut = std::make_unique<TfDrvOut>(main->Chain().MMWaveOut1, main->Settings().Registry());
    intro = std::make_unique<TForm2>();
    skins = std::make_unique<TfSkins>(*main);
    main->SetPresetsWindow(presets.get());
    main->SetAnaSetup(anaSetup.get());
    main->SetDeviceDialogs(drvIn.get(), drvOut.get());
    main->SetIntroduction(intro.get());
    main->SetSkinsWindow(skins.get());
  }
  void Start() {
    if (!main) Create();
    main->resize(1280, 800);
    main->show();
  }
  // The windows go in the reverse order of their creation.
  void Destroy() {
    skins.reset();
    intro.reset();
    drvOut.reset();
    drvIn.reset();
    anaSetup.reset();
    presets.reset();
    main.reset();
  }
  // A menu command as the user chooses it.
  void Trigger(const char* item) {
    QAction* a = main->MenuItem(QString::fromLatin1(item));
    ASSERT_NE(a, nullptr) << item;
    ASSERT_TRUE(a->isEnabled()) << item;
    a->trigger();
  }
  // A click on a check box or radio button where its box is drawn.
  static void Click(QAbstractButton* b) {
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
  }

  ScratchFolder configFolder;
  ScopedEnv config;
  ScratchFolder data;
  VirtualCardScope card;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TFrmLoad> presets;
  std::unique_ptr<TAnaSetup> anaSetup;
  std::unique_ptr<TfDrvIn> drvIn;
  std::unique_ptr<TfDrvOut> drvOut;
  std::unique_ptr<TForm2> intro;
  std::unique_ptr<TfSkins> skins;
};

}  // namespace kelvara::test
