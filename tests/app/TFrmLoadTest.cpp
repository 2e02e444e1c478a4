// The presets window as a user works it: typing into its list, saving, deleting,
// closing; the preset files in a scratch folder.

#include "app/TFrmLoad.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/TPresetStore.h"
#include "app/TProgramSettings.h"
#include "platform/TIniFile.h"
#include "support/KelvaraTestApp.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

// Each test gets its own scratch data folder, holding a list file with three names and fader
// values for Rock and Jazz, plus settings kept under a scratch config home.
class TFrmLoadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::KelvaraApp(); }
  // The member order matters: configFolder must exist before config points XDG_CONFIG_HOME at it,
  // and data must exist before store reads its path.
  TFrmLoadTest() : config("XDG_CONFIG_HOME", configFolder.Path()), store(data.Path()) {
    data.WriteBytes("Equalizer.cob", "Eq Setup Flat\r\nRock\r\nJazz\r\n");
    platform::TIniFile dat(data.File("Equalizer.dat"));
    for (int k = 1; k <= 31; ++k) {
      // Rock's fader k is k % 5 - 2, so its values run from -2 to 2; Fader1 is -1 and Fader2 is 0.
      // Jazz is 3 everywhere.
      dat.WriteInteger("Rock", "Fader" + std::to_string(k), k % 5 - 2);
      dat.WriteInteger("Jazz", "Fader" + std::to_string(k), 3);
    }
    test::Boxes().Shown.clear();
    form = std::make_unique<TFrmLoad>(store, faders, registry);
    // Records every text the form sends toward the LED display, so tests can check what it showed
    // and in what order.
    form->OnPresetText = [this](const QString& t) { ledTexts.push_back(t); };
    form->LoadList();
  }
  std::string ListFile() { return data.ReadBytes("Equalizer.cob"); }

  test::ScratchFolder configFolder;
  test::ScopedEnv config;
  test::ScratchFolder data;
  TPresetStore store;
  TFaderArray faders;
  TProgramSettings registry;
  std::unique_ptr<TFrmLoad> form;
  std::vector<QString> ledTexts;
};

TEST_F(TFrmLoadTest, TypingAPresetNameLoadsItAtItsLastLetterWhileTheLedFollows) {
  EXPECT_EQ(form->windowTitle(), "Save/Load Equalizer Presets");
  EXPECT_EQ(form->ComboBox1->count(), 3);
  form->ComboBox1->lineEdit()->clear();
  ledTexts.clear();
  // 9 is a value neither preset holds, so any change to a fader proves that a preset was loaded.
  for (int k = 0; k < 31; ++k) faders.SetFaderPosition(k, 9);  // not a value of either preset
  const char* typed[] = {"r", "o", "c"};
  for (const char* letter : typed) {
    QTest::keyClicks(form->ComboBox1->lineEdit(), letter);
    EXPECT_EQ(faders.FaderPosition(0), 9) << "loaded early, at " << letter;
  }
  QTest::keyClicks(form->ComboBox1->lineEdit(), "k");
  for (int k = 0; k < 31; ++k) EXPECT_EQ(faders.FaderPosition(k), (k + 1) % 5 - 2) << "fader " << k + 1;
  // The LED echoes each typed prefix in capitals, but the faders change only once the text matches
  // a listed name in full.
  EXPECT_EQ(ledTexts, (std::vector<QString>{"R", "RO", "ROC", "ROCK"}));
}

TEST_F(TFrmLoadTest, ChoosingAnEntryLoadsIt) {
  form->ComboBox1->setCurrentIndex(2);
  for (int k = 0; k < 31; ++k) EXPECT_EQ(faders.FaderPosition(k), 3);
  ASSERT_FALSE(ledTexts.empty());
  EXPECT_EQ(ledTexts.back(), "JAZZ");
}

TEST_F(TFrmLoadTest, SavingAddsTheNameOnceAndWritesTheSliders) {
  // Clamps k - 15 to -12..12: fader 0 gets -12, fader 15 gets 0, and fader 30 gets 12.
  for (int k = 0; k < 31; ++k) faders.SetFaderPosition(k, k - 15 > 12 ? 12 : (k - 15 < -12 ? -12 : k - 15));
  form->ComboBox1->setEditText("Live");
  QTest::mouseClick(form->btnSave, Qt::LeftButton);
  // Saving under a name that is already listed must not add a second line to the list file.
  QTest::mouseClick(form->btnSave, Qt::LeftButton);  // the same name again
  EXPECT_EQ(ListFile(), "Eq Setup Flat\r\nRock\r\nJazz\r\nLive\r\n");
  EXPECT_EQ(form->ComboBox1->count(), 4);
  platform::TIniFile dat(data.File("Equalizer.dat"));
  EXPECT_EQ(dat.ReadInteger("Live", "Fader1", 99), -12);
  EXPECT_EQ(dat.ReadInteger("Live", "Fader16", 99), 0);
  EXPECT_EQ(dat.ReadInteger("Live", "Fader31", 99), 12);
}

TEST_F(TFrmLoadTest, DeletingAsksThenRemovesTheEntryButKeepsItsValues) {
  form->ComboBox1->setCurrentIndex(1);  // Rock
  // Answer scripts the reply to the next message box. With mrNo, the list file stays as it was.
  test::Boxes().Answer = platform::mrNo;
  QTest::mouseClick(form->btnDelComb, Qt::LeftButton);
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_EQ(test::Boxes().Shown[0].Text, "Delete the Preset: \"Rock\" !");
  EXPECT_EQ(test::Boxes().Shown[0].Buttons, platform::mbYesNo);
  EXPECT_EQ(ListFile(), "Eq Setup Flat\r\nRock\r\nJazz\r\n");

  test::Boxes().Answer = platform::mrYes;
  QTest::mouseClick(form->btnDelComb, Qt::LeftButton);
  EXPECT_EQ(ListFile(), "Eq Setup Flat\r\nJazz\r\n");
  EXPECT_EQ(form->ComboBox1->count(), 2);
  // Deleting drops the name from the list file only. Rock's Fader2 is still 0 in the .dat file,
  // and the default of 99 would show if it were gone.
  EXPECT_EQ(platform::TIniFile(data.File("Equalizer.dat")).ReadInteger("Rock", "Fader2", 99), 0);
  // No longer listed: typing the name loads nothing.
  for (int k = 0; k < 31; ++k) faders.SetFaderPosition(k, 9);
  form->ComboBox1->setEditText("Rock");
  EXPECT_EQ(faders.FaderPosition(1), 9);
}

TEST_F(TFrmLoadTest, ClosingStoresTheSelectedIndex) {
  form->show();
  form->ComboBox1->setCurrentIndex(2);
  QTest::mouseClick(form->BntClose, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  // Index 2 is Jazz in the list order Eq Setup Flat, Rock, Jazz.
  EXPECT_EQ(registry.ReadPresets(), 2);
  // The stored index selects and applies the preset at the next start.
  TFaderArray next;
  // A second form over new faders, sharing the same store and registry, stands in for the next
  // start of the program.
  TFrmLoad again(store, next, registry);
  std::vector<QString> led;
  again.OnPresetText = [&](const QString& t) { led.push_back(t); };
  again.LoadList();
  again.SelectIndex(registry.ReadPresets());
  EXPECT_EQ(next.FaderPosition(0), 3);
  ASSERT_FALSE(led.empty());
  EXPECT_EQ(led.back(), "JAZZ");
}

}  // namespace
}  // namespace kelvara
