// The output preferences as a user meets them, from the main window's menu "Output
// Device": the playback devices of the wave services, the callback modes, OK that
// stores the choice, and input-only mode afterwards.

#include "app/TfDrvOut.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "platform/TRegistry.h"
#include "platform/WaveAudio.h"
#include "support/ProgramWindows.h"

namespace kelvara {
namespace {

class TfDrvOutTest : public test::ProgramWindows {
protected:
  // Chooses "Output Device" and answers the dialog with the action.
  void ChooseOutputDevice(std::function<void(TfDrvOut&)> action) {
    dialogs::SetNextModalAction([this, action](QDialog& d) {
      ASSERT_EQ(&d, drvOut.get());
      ASSERT_TRUE(d.isVisible());
      action(*drvOut);
    });
    Trigger("OutputDevice1");
  }
  static int Registry(const char* name) {
    platform::TRegistry reg(platform::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly("\\Durnlow\\Kelvara 2010")) return -100;
    return reg.ReadIntegerDef(name, -100);
  }
  TMMWaveOut& WaveOut() { return main->Chain().MMWaveOut1; }
};

TEST_F(TfDrvOutTest, TheDialogListsThePlaybackDevicesWithTheMapperSelected) {
  Start();
  std::vector<QString> shown;
  ChooseOutputDevice([&](TfDrvOut& d) {
    EXPECT_EQ(d.windowTitle(), "Output Preferences");
    EXPECT_EQ(d.GroupDevice->title(), " Playback Device ");
    EXPECT_EQ(d.LabelDevice->text(), "Select audio device to use for playback ");
    EXPECT_EQ(d.GroupCallback->title(), " Playback Callback ");
    EXPECT_EQ(d.LabelCallback2->text(), "Changing this may improve stability of playback");
    for (int i = 0; i < d.PlayCombo->count(); ++i) shown.push_back(d.PlayCombo->itemText(i));
    EXPECT_EQ(d.PlayCombo->currentIndex(), 0);
    EXPECT_TRUE(d.radioThread->isChecked());
    EXPECT_TRUE(d.radioInterrupt->isEnabled());
    // The rate group has no effect here: it cannot be used.
    EXPECT_FALSE(d.rg_sample->isEnabled());
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
  });
  const int n = int(platform::waveOutGetNumDevs());
  ASSERT_EQ(int(shown.size()), n + 1);
  EXPECT_EQ(shown[0].toStdString(), WaveOut().DeviceName(MapperId));
  for (int id = 0; id < n; ++id) EXPECT_EQ(shown[size_t(id + 1)].toStdString(), WaveOut().DeviceName(id)) << id;
  EXPECT_EQ(shown[size_t(test::VirtualOutId() + 1)], "Virtual Cable Out");
  EXPECT_EQ(main->Chain().State(), csInputOnly);
}

TEST_F(TfDrvOutTest, OkAppliesTheChoiceWritesTheRegistryAndTheProgramRunsInputOnly) {
  Start();
  Trigger("RunEqualizerDuplexMode1");
  ASSERT_EQ(main->Chain().State(), csDuplex);
  const int virtualOut = test::VirtualOutId();
  ASSERT_GE(virtualOut, 0);
  const int rate = main->Chain().MMWaveIn1.SampleRate();
  ChooseOutputDevice([&](TfDrvOut& d) {
    EXPECT_FALSE(WaveOut().IsOpen());
    d.PlayCombo->setCurrentIndex(virtualOut + 1);
    Click(d.radioWindow);
    Click(d.rg_sampleItems[0]);
    Click(d.rg_sampleItems[1]);
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
  });
  EXPECT_FALSE(drvOut->isVisible());
  EXPECT_EQ(WaveOut().DeviceID(), virtualOut);
  EXPECT_EQ(WaveOut().CallBackMode(), cmWindow);
  EXPECT_EQ(Registry("DeviceID out"), virtualOut);
  EXPECT_EQ(Registry("CBMode out"), 0);
  EXPECT_EQ(Registry("DeviceID in"), -100);  // the input's values are not this dialog's
  EXPECT_EQ(main->Chain().MMWaveIn1.SampleRate(), rate);
  EXPECT_EQ(main->Chain().State(), csInputOnly);
  EXPECT_TRUE(main->Chain().MMWaveIn1.IsStarted());
  EXPECT_FALSE(WaveOut().IsOpen());
  // Duplex now plays on the chosen device in the window mode.
  Trigger("RunEqualizerDuplexMode1");
  EXPECT_EQ(main->Chain().State(), csDuplex);
  EXPECT_TRUE(WaveOut().IsStarted());
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

TEST_F(TfDrvOutTest, CancelKeepsTheDeviceAndWithNoDeviceOkStoresInvalidId) {
  Start();
  ChooseOutputDevice([&](TfDrvOut& d) {
    d.PlayCombo->setCurrentIndex(d.PlayCombo->count() - 1);
    Click(d.radioInterrupt);
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
  });
  EXPECT_EQ(WaveOut().DeviceID(), MapperId);
  EXPECT_EQ(WaveOut().CallBackMode(), cmThread);
  EXPECT_EQ(Registry("DeviceID out"), -100);

  drvOut->DeviceCount = [] { return 0; };
  ChooseOutputDevice([&](TfDrvOut& d) {
    EXPECT_EQ(d.PlayCombo->count(), 0);
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
  });
  EXPECT_EQ(WaveOut().DeviceID(), InvalidId);
  EXPECT_EQ(Registry("DeviceID out"), -2);
  // Input only needs no output; duplex falls back to it.
  EXPECT_EQ(main->Chain().State(), csInputOnly);
  Trigger("RunEqualizerDuplexMode1");
  EXPECT_EQ(main->Chain().State(), csInputOnly);
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

}  // namespace
}  // namespace kelvara
