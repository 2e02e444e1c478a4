// The input preferences as a user meets them, from the main window's menu "Input
// Device": the device list of the wave services, the callback modes, the sample rate
// that applies at once, OK that stores the choice, and input-only mode afterwards.

#include "app/TfDrvIn.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "platform/TRegistry.h"
#include "platform/WaveAudio.h"
#include "support/ProgramWindows.h"

namespace kelvara {
namespace {

class TfDrvInTest : public test::ProgramWindows {
protected:
  // Chooses "Input Device" and answers the dialog with the action.
  void ChooseInputDevice(std::function<void(TfDrvIn&)> action) {
    dialogs::SetNextModalAction([this, action](QDialog& d) {
      ASSERT_EQ(&d, drvIn.get());
      ASSERT_TRUE(d.isVisible());
      ASSERT_TRUE(d.isModal());
      action(*drvIn);
    });
    Trigger("Input1");
  }
  static int Registry(const char* name) {
    platform::TRegistry reg(platform::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly("\\Durnlow\\Kelvara 2010")) return -100;
    return reg.ReadIntegerDef(name, -100);
  }
  TMMWaveIn& WaveIn() { return main->Chain().MMWaveIn1; }
};

TEST_F(TfDrvInTest, TheDialogListsTheMapperFirstAndSelectsItForTheMapper) {
  Start();
  ASSERT_EQ(WaveIn().DeviceID(), MapperId);
  std::vector<QString> shown;
  ChooseInputDevice([&](TfDrvIn& d) {
    EXPECT_EQ(d.windowTitle(), "Input Preferences");
    EXPECT_EQ(d.PageControl1->tabText(0), "Audio");
    EXPECT_EQ(d.GroupDevice->title(), " Input Device ");
    EXPECT_EQ(d.LabelDevice->text(), "Select audio device to use for input ");
    EXPECT_EQ(d.GroupCallback->title(), " Input Callback ");
    EXPECT_EQ(d.rg_sample->title(), "  Samplerate  ");
    for (int i = 0; i < d.PlayCombo->count(); ++i) shown.push_back(d.PlayCombo->itemText(i));
    EXPECT_EQ(d.PlayCombo->currentIndex(), 0);
    // The element's callback mode (thread) is checked; "Interrupt" can be chosen.
    EXPECT_TRUE(d.radioThread->isChecked());
    EXPECT_TRUE(d.radioInterrupt->isEnabled());
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
  });
  // The mapper, then every device of the wave services under its name.
  const int n = int(platform::waveInGetNumDevs());
  ASSERT_EQ(int(shown.size()), n + 1);
  EXPECT_EQ(shown[0].toStdString(), WaveIn().DeviceName(MapperId));
  for (int id = 0; id < n; ++id) EXPECT_EQ(shown[size_t(id + 1)].toStdString(), WaveIn().DeviceName(id)) << id;
  EXPECT_EQ(shown[size_t(test::VirtualInId() + 1)], "Virtual Cable In");
}

TEST_F(TfDrvInTest, ARateAppliesAtOnceEvenWhenTheDialogIsCancelled) {
  Start();
  main->Chain().CloseDevices();
  WaveIn().SetSampleRate(48000);
  ChooseInputDevice([&](TfDrvIn& d) {
    EXPECT_TRUE(d.rg_sampleItems[1]->isChecked());  // the element's rate
    Click(d.rg_sampleItems[0]);                     // "44100 Hz"
    EXPECT_EQ(WaveIn().SampleRate(), 44100);
    d.PlayCombo->setCurrentIndex(test::VirtualInId() + 1);
    Click(d.radioWindow);
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(drvIn->isVisible());
  EXPECT_EQ(WaveIn().SampleRate(), 44100);
  EXPECT_EQ(WaveIn().DeviceID(), MapperId);  // cancelled: device and mode as they were
  EXPECT_EQ(WaveIn().CallBackMode(), cmThread);
  EXPECT_EQ(Registry("DeviceID in"), -100);  // nothing written
  EXPECT_EQ(main->Chain().State(), csInputOnly);
}

TEST_F(TfDrvInTest, OkAppliesTheChoiceWritesTheRegistryAndTheProgramRunsInputOnly) {
  Start();
  Trigger("RunEqualizerDuplexMode1");
  ASSERT_EQ(main->Chain().State(), csDuplex);
  const int virtualIn = test::VirtualInId();
  ASSERT_GE(virtualIn, 0);
  ChooseInputDevice([&](TfDrvIn& d) {
    // The dialog opens with both devices closed.
    EXPECT_FALSE(WaveIn().IsOpen());
    EXPECT_FALSE(main->Chain().MMWaveOut1.IsOpen());
    d.PlayCombo->setCurrentIndex(virtualIn + 1);
    Click(d.radioInterrupt);
    Click(d.rg_sampleItems[1]);
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
  });
  EXPECT_FALSE(drvIn->isVisible());
  EXPECT_EQ(WaveIn().DeviceID(), virtualIn);
  EXPECT_EQ(WaveIn().CallBackMode(), cmCallback);
  EXPECT_EQ(WaveIn().SampleRate(), 48000);
  EXPECT_EQ(Registry("DeviceID in"), virtualIn);
  EXPECT_EQ(Registry("CBMode in"), 1);
  EXPECT_EQ(Registry("Samplerate"), 48000);
  // Input only, on the chosen device in the callback mode.
  EXPECT_EQ(main->Chain().State(), csInputOnly);
  EXPECT_TRUE(WaveIn().IsStarted());
  EXPECT_FALSE(main->Chain().MMWaveOut1.IsOpen());
  EXPECT_TRUE(test::Boxes().Shown.empty());
  // The next time the dialog shows the stored choice.
  ChooseInputDevice([&](TfDrvIn& d) {
    EXPECT_EQ(d.PlayCombo->currentIndex(), virtualIn + 1);
    EXPECT_TRUE(d.radioInterrupt->isChecked());
    EXPECT_TRUE(d.rg_sampleItems[1]->isChecked());
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
  });
}

TEST_F(TfDrvInTest, WithNoDeviceOkStoresInvalidIdAndInputOnlyFailsQuietly) {
  Start();
  drvIn->DeviceCount = [] { return 0; };
  ChooseInputDevice([&](TfDrvIn& d) {
    EXPECT_EQ(d.PlayCombo->count(), 0);
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
  });
  EXPECT_EQ(WaveIn().DeviceID(), InvalidId);
  EXPECT_EQ(Registry("DeviceID in"), -2);
  EXPECT_FALSE(WaveIn().IsOpen());
  EXPECT_EQ(main->Chain().State(), csStopped);
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

TEST_F(TfDrvInTest, AStoredCallbackModeIsCheckedAndAnUnlistedRateChecksNoItem) {
  Create();
  WaveIn().SetCallBackMode(cmCallback);
  WaveIn().SetSampleRate(22050);
  WaveIn().SetDeviceID(test::VirtualInId());
  drvIn->show();
  EXPECT_TRUE(drvIn->radioInterrupt->isChecked());
  EXPECT_FALSE(drvIn->radioWindow->isChecked());
  EXPECT_EQ(drvIn->SampleItem(), -1);
  EXPECT_EQ(drvIn->PlayCombo->currentText(), "Virtual Cable In");
  QTest::mouseClick(drvIn->btnOk, Qt::LeftButton);
  EXPECT_EQ(Registry("Samplerate"), 22050);
  EXPECT_EQ(Registry("CBMode in"), 1);
}

}  // namespace
}  // namespace kelvara
