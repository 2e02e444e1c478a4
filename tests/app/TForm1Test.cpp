// The main window as a user meets it: started offscreen on the virtual sound card with
// its settings in scratch folders, driven through its menus and controls.

#include "app/TForm1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>

#include "app/DataFolder.h"
#include "app/TAboutBox.h"
#include "app/TBandLayout.h"
#include "app/TForm2.h"
#include "app/TFrmLoad.h"
#include "app/TTestSignal.h"
#include "platform/Dispatcher.h"
#include "platform/TIniFile.h"
#include "platform/TRegistry.h"
#include "support/KelvaraTestApp.h"
#include "support/ScratchFolder.h"
#include "support/VirtualCard.h"
#include "widgets/TMMBitmapSlider.h"
#include "widgets/TMMLEDLabel.h"
#include "widgets/TMMLamp.h"
#include "widgets/TMMNumberEdit.h"
#include "widgets/TMMLevel.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// The windows of a start, built as the program builds them; the settings live in a
// scratch folder per test.
class TForm1Test : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static test::ScopedEnv audio("KELVARA_AUDIO", "virtual");
    test::KelvaraApp();
  }
  TForm1Test() : config("XDG_CONFIG_HOME", configFolder.Path()), card(true) {
    card.card.SetPeriod(0, 8);  // 80 ms device buffers: no dropouts on a loaded machine
    test::Boxes().Shown.clear();
    SeedDataFolder(KELVARA_BIN_DIR, data.Path());
  }
  ~TForm1Test() override {
    if (main) main->close();
    SetVirtualTestSignal("");
  }

  // Creates the windows; Start() shows the main window, which runs its start-up.
  void Create() {
    about = std::make_unique<TAboutBox>();
    about->ShowAndPaint();
    main = std::make_unique<TForm1>(data.Path());
    presets = std::make_unique<TFrmLoad>(main->Settings().Presets(), main->Faders(), main->Settings().Registry());
    intro = std::make_unique<TForm2>();
    main->SetSplash(about.get());
    main->SetIntroduction(intro.get());
    main->SetPresetsWindow(presets.get());
  }
  void Start() {
    if (!main) Create();
    main->resize(1280, 800);
    main->show();
  }
  void Trigger(const char* item) {
    QAction* a = main->MenuItem(QString::fromLatin1(item));
    ASSERT_NE(a, nullptr) << item;
    ASSERT_TRUE(a->isEnabled()) << item;
    a->trigger();
  }
  TMainChain& Chain() { return main->Chain(); }

  test::ScratchFolder configFolder;
  test::ScopedEnv config;
  test::ScratchFolder data;
  test::VirtualCardScope card;
  std::unique_ptr<TAboutBox> about;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TFrmLoad> presets;
  std::unique_ptr<TForm2> intro;
};

TEST_F(TForm1Test, StartUpRunsInputOnlyAndTheInputMetersMove) {
  SetVirtualTestSignal("sine:1000:-6");
  Start();
  ASSERT_TRUE(main->StartedUp());
  EXPECT_EQ(main->windowTitle(), "Kelvara 2010");
  EXPECT_FALSE(about->isVisible());
  EXPECT_TRUE(test::Boxes().Shown.empty());
  EXPECT_EQ(Chain().State(), csInputOnly);
  EXPECT_TRUE(Chain().MMWaveIn1.IsStarted());
  EXPECT_FALSE(Chain().MMWaveOut1.IsOpen());
  QTRY_VERIFY_WITH_TIMEOUT(main->MMLevelInL->Measure().Length() > 0, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(main->MMLevelOutL->Measure().Length() > 0, 10000);  // after the plug-in
  // Start-up laid the bands out from the default project and applied the presets.
  EXPECT_EQ(main->Lab[0]->text(), "   20");
  EXPECT_EQ(main->Lab[30]->text(), "20000");
  EXPECT_EQ(main->Label3->text(), "1/3");
  EXPECT_TRUE(main->cbAutoEQ->isChecked());
  EXPECT_TRUE(main->chb_comp->isChecked());
  EXPECT_TRUE(Chain().DSPPlugin.Enabled());
}

TEST_F(TForm1Test, EveryStartWritesTheOutsideComponentsSettings) {
  {
    // Values a previous run or the plug-in's own dialog left behind.
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true));
    reg.WriteInteger("Volume", 99);
    reg.WriteInteger("Drum Bass", 1);
  }
  Start();
  platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Ioscasoft\\Enhancer\\Version 017"));
  const std::pair<const char*, int> expected[] = {
      {"Ambience", 0},  {"Ambience Range", 0}, {"Boosted", 0},           {"Drum Bass", 33},
      {"Drum Bass range", 20}, {"Dry Signal", 100}, {"Harm Bass", 33}, {"Harm Bass range", 18},
      {"Harm Treble", 29}, {"Harm Treble Range", 38}, {"Volume", 60}, {"Window State", 0}};
  for (const auto& [name, value] : expected) EXPECT_EQ(reg.ReadIntegerDef(name, -1), value) << name;
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\EuMus Design\\Virtual Audio Cable\\4\\Cable 1"));
  EXPECT_EQ(reg.ReadIntegerDef("Volume control", -1), 1);
}

TEST_F(TForm1Test, WithoutTheEnhancerTheStartStopsAfterOneErrorBoxAndTheSplashStays) {
  Create();
  main->SetEnhancerLibrary("dsp_missing_for_test.dll");
  Start();
  EXPECT_FALSE(main->StartedUp());
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  EXPECT_EQ(test::Boxes().Shown[0].Text, "Im very sorry, but this file dsp_enh.dll is not in this directory.");
  EXPECT_EQ(test::Boxes().Shown[0].Type, platform::mtError);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(Chain().State(), csStopped);
  EXPECT_FALSE(Chain().MMWaveIn1.IsOpen());
}

TEST_F(TForm1Test, TheMenuBarHoldsTheCommandsInOrder) {
  Start();
  // Captions as shown ("&" marks the access key); "-" is a separator.
  const std::vector<std::pair<QString, std::vector<QString>>> expected = {
      {"&Data",
       {"Run Equalizer Duplex Mode", "Stop Equalizer Duplex Mode", "-", "&Load Project File", "&Save Project File", "-",
        "Save as default", "-", "&Exit"}},
      {"F&actory Setups", {"Speech level", "Noise field", "Subwoofer", "Default"}},
      {"&Equalizer Mode", {"&Input Mode Only", "&Full Duplex Mode", "Wav && Mp3 Player"}},
      {"Dis&play Mode", {"Dots", "Vertical Lines", "Bars", "Peaks"}},
      {"&Settings", {"Analyzer Setup", "Load Skins"}},
      {"S&oundcard", {"&Audio Win95/98/NT", "Input Device", "Output Device"}},
      {"&Wav && Mp3",
       {"&Wav && Mp3 Player/Refresher", "&Convert Mp3 to Wave", "Convert Wave to &Mp3", "&Normalize Wave File"}},
      {"B&atch Restoration", {"Batch Restoration"}},
      {"Mixer Play List", {}},
      {"&Info", {"Help ", "-", "&About Kelvara"}},
  };
  const QList<QAction*> top = main->menuBar()->actions();
  ASSERT_EQ(top.size(), qsizetype(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(top[qsizetype(i)]->text(), expected[i].first);
    std::vector<QString> items;
    if (QMenu* m = top[qsizetype(i)]->menu())
      for (QAction* a : m->actions()) items.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, expected[i].second) << expected[i].first.toStdString();
  }
  EXPECT_EQ(main->MenuItem("Help1")->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(TForm1Test, DuplexFromTheMenuStopsAndFallsBackToInputOnlyWhenTheOutputFails) {
  Start();
  Trigger("RunEqualizerDuplexMode1");
  EXPECT_EQ(Chain().State(), csDuplex);
  EXPECT_TRUE(Chain().MMWaveOut1.IsStarted());
  Trigger("StopEqualizerDuplexMode1");
  EXPECT_EQ(Chain().State(), csStopped);
  EXPECT_FALSE(Chain().MMWaveIn1.IsStarted());
  EXPECT_FALSE(Chain().MMWaveOut1.IsOpen());

  card.card.FailCall("waveOutOpen", platform::MMSYSERR_ERROR);
  Trigger("FullDuplex1");
  EXPECT_EQ(Chain().State(), csInputOnly);
  EXPECT_TRUE(Chain().MMWaveIn1.IsStarted());
  EXPECT_FALSE(Chain().MMWaveOut1.IsOpen());
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

TEST_F(TForm1Test, ASliderSetsItsBandAndItsLabelFromTheKeyboard) {
  Start();
  TMMBitmapSlider* s31 = main->s[30];
  s31->setFocus();
  QTest::keyClick(s31, Qt::Key_End);
  EXPECT_EQ(s31->Position(), 12);
  EXPECT_EQ(main->Labe[30]->text(), "12");
  EXPECT_FLOAT_EQ(Chain().EQStereo.Filters()[30]->Gain(), 12.0f);
  for (int k = 0; k < 30; ++k) EXPECT_FLOAT_EQ(Chain().EQStereo.Filters()[k]->Gain(), float(main->s[size_t(k)]->Position()));
  s31->SetPosition(7);
  EXPECT_EQ(main->Labe[30]->text(), "7");
  EXPECT_FLOAT_EQ(Chain().EQStereo.Filters()[30]->Gain(), 7.0f);
  // "EQ flat": every slider, label and band back at 0.
  QTest::mouseClick(main->btn_eqFlat, Qt::LeftButton);
  for (int k = 0; k < 31; ++k) {
    EXPECT_EQ(main->s[size_t(k)]->Position(), 0);
    EXPECT_EQ(main->Labe[size_t(k)]->text(), "0");
    EXPECT_FLOAT_EQ(Chain().EQStereo.Filters()[k]->Gain(), 0.0f);
  }
}

TEST_F(TForm1Test, FactoryLayoutsRelayTheBandsAndLeaveTheSliders) {
  Start();
  main->s[4]->SetPosition(5);
  Trigger("Subwoofersetup1");
  EXPECT_EQ(main->Label3->text(), "1/11");
  EXPECT_EQ(main->Lab[0]->text(), "   20");
  EXPECT_EQ(main->Lab[30]->text(), "  125");
  EXPECT_EQ(main->s[4]->Position(), 5);
  EXPECT_FLOAT_EQ(Chain().EQStereo.Filters()[4]->Gain(), 0.0f);  // plays at 0 dB until touched
  // A layout that cannot be computed is reported and changes nothing.
  main->Button1->click();  // shows the zoom inputs
  main->EditfAn->clear();
  try {
    main->Button1Click();  // hides them and lays out from 0 Hz
    FAIL() << "no error";
  } catch (const EBandLayoutError& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  EXPECT_EQ(main->Label3->text(), "1/11");
  EXPECT_EQ(main->Lab[30]->text(), "  125");
}

TEST_F(TForm1Test, EqOffPassesTheSignalAndTheCompressorSwitchDrivesThePlugIn) {
  Start();
  main->MMLEDLABEL1->OnClick(main->MMLEDLABEL1);
  EXPECT_EQ(main->MMLEDLABEL1->Text(), "EQ OFF");
  EXPECT_FALSE(Chain().EQStereo.Enabled());
  main->MMLEDLABEL1->OnClick(main->MMLEDLABEL1);
  EXPECT_EQ(main->MMLEDLABEL1->Text(), "EQ ON");
  EXPECT_TRUE(Chain().EQStereo.Enabled());
  main->chb_comp->click();
  EXPECT_FALSE(main->chb_comp->isChecked());
  EXPECT_FALSE(Chain().DSPPlugin.Enabled());
  main->chb_comp->click();
  EXPECT_TRUE(Chain().DSPPlugin.Enabled());
}

TEST_F(TForm1Test, HighResolutionLengthensTheFilterAndTheStatusShowsItsDelay) {
  Start();
  Trigger("RunEqualizerDuplexMode1");
  ASSERT_EQ(Chain().State(), csDuplex);
  const int standard = Chain().Status().LatencyMs;
  const int standardDelay = Chain().EQStereo.DelayFrames();
  main->cbHighRes->click();
  EXPECT_TRUE(Chain().EQStereo.HighResolution());
  EXPECT_EQ(Chain().EQStereo.DelayFrames(), 65536 / 4);
  // The status counts the enhancer's look-ahead with the filter's delay.
  const int enhancer = Chain().DSPPlugin.DelayFrames();
  EXPECT_GT(enhancer, 0);
  EXPECT_EQ(Chain().Status().LatencyMs - standard, (65536 / 4 + enhancer) * 1000 / 44100 - (standardDelay + enhancer) * 1000 / 44100);
  main->chb_comp->click();  // the enhancer off: its look-ahead no longer counts
  EXPECT_EQ(Chain().Status().LatencyMs - standard, 65536 / 4 * 1000 / 44100 - (standardDelay + enhancer) * 1000 / 44100);
  main->chb_comp->click();
  // A preset of 31 bands is one design; every band holds its slider's gain.
  main->LoadFaders("Rock");
  QApplication::processEvents();
  for (int k = 0; k < 31; ++k)
    EXPECT_FLOAT_EQ(Chain().EQStereo.Filters()[k]->Gain(), float(main->s[size_t(k)]->Position()));
  main->cbHighRes->click();
  EXPECT_FALSE(Chain().EQStereo.HighResolution());
}

TEST_F(TForm1Test, CheckSameDriverWarnsWhenBothDevicesAreTheMapper) {
  Start();
  main->CheckSameDriver();
  ASSERT_EQ(test::Boxes().Shown.size(), 1u);
  const std::string in = Chain().MMWaveIn1.ProductName(), out = Chain().MMWaveOut1.ProductName();
  EXPECT_EQ(test::Boxes().Shown[0].Text,
            "You are using the same Driver for Input and Output this will give a Feedback (distortion): \r\rInput "
            "Driver is   : " +
                in + "\rOutput Driver is: " + out + "\r\rPlease select a different Output driver.");
  Chain().MMWaveOut1.SetDeviceID(test::VirtualOutId());  // the card by its number, not the mapper
  main->CheckSameDriver();
  EXPECT_EQ(test::Boxes().Shown.size(), 1u);
}

TEST_F(TForm1Test, AnOverflowLightsItsLampUntilTheTimerClearsLampsAndReadouts) {
  Start();
  Chain().CloseDevices();  // no output buffers: they would write the readouts anew
  main->Label17->setText("-3,00");
  main->MMLevelInRGainOverflow();
  EXPECT_FALSE(main->MMLED1->Active());
  EXPECT_TRUE(main->MMLED2->Active());
  EXPECT_FALSE(main->Label1->isVisible());
  EXPECT_TRUE(main->Label2->isVisible());
  EXPECT_EQ(main->Label2->text(), "Over");
  EXPECT_TRUE(main->Timer1->isActive());
  // More overflows do not restart the second.
  const int remaining = main->Timer1->remainingTime();
  main->MMLevelInLGainOverflow();
  EXPECT_LE(main->Timer1->remainingTime(), remaining);
  QTRY_VERIFY_WITH_TIMEOUT(!main->MMLED2->Active(), 5000);
  EXPECT_FALSE(main->MMLED1->Active());
  EXPECT_FALSE(main->Label2->isVisible());
  EXPECT_FALSE(main->Timer1->isActive());
  for (QLabel* l : {main->Label17, main->Label18, main->lab_ppm_l, main->lab_ppm_r}) EXPECT_EQ(l->text(), "-inf");
}

TEST_F(TForm1Test, AClickOnTheReadoutsResetsThem) {
  Start();
  Chain().CloseDevices();
  main->Label18->setText("-1,00");
  QTest::mouseClick(main->Label18, Qt::LeftButton);
  for (QLabel* l : {main->Label17, main->Label18, main->lab_ppm_l, main->lab_ppm_r}) EXPECT_EQ(l->text(), "-inf");
}

TEST_F(TForm1Test, ClosingWritesTheSettingsAndClosesBothDevices) {
  Start();
  Trigger("RunEqualizerDuplexMode1");
  ASSERT_EQ(Chain().State(), csDuplex);
  main->cbAutoEQ->setChecked(false);
  main->s[2]->SetPosition(-4);
  main->close();
  EXPECT_FALSE(Chain().MMWaveIn1.IsOpen());
  EXPECT_FALSE(Chain().MMWaveOut1.IsOpen());
  platform::TRegistry reg(platform::HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Durnlow\\Kelvara 2010"));
  for (const char* name : {"DeviceID out", "CBMode out", "DeviceID in", "CBMode in", "Samplerate", "crosst"})
    EXPECT_TRUE(reg.ValueExists(name)) << name;
  EXPECT_EQ(reg.ReadIntegerDef("Samplerate", 0), 44100);
  EXPECT_FALSE(reg.ReadBoolDef("AutoEq", true));
  EXPECT_TRUE(reg.ReadBoolDef("Comp", false));
  platform::TIniFile presetsFile(data.Path() + "/Equalizer.dat");
  EXPECT_EQ(presetsFile.ReadInteger("Default", "Fader3", 0), -4);
  platform::TIniFile project(data.Path() + "/Project/Default.prj");
  EXPECT_EQ(project.ReadInteger("AnaSetup", "SpinLS", 0), -60);
  EXPECT_TRUE(test::Boxes().Shown.empty());
  main.reset();
}

TEST_F(TForm1Test, TheSettingsOfOneRunAreTheStartOfTheNext) {
  Start();
  main->cbAutoEQ->setChecked(false);
  main->s[10]->SetPosition(9);
  main->close();
  main.reset();
  presets.reset();
  Create();
  Start();
  EXPECT_FALSE(main->cbAutoEQ->isChecked());
  EXPECT_EQ(main->s[10]->Position(), 9);  // the "Default" preset wins at start
  EXPECT_EQ(main->Labe[10]->text(), "9");
}

TEST_F(TForm1Test, DamagedSettingsStartWithWhatCanBeReadAndDefaultsForTheRest) {
  {
    std::ofstream junk(configFolder.Path() + "/kelvara/HKEY_CURRENT_USER.reg", std::ios::binary);
    junk << "\x01\x02 not a registry file\n[\\Durnlow\\Kelvara 2010\n\"AutoEq\"=dword:zz\n";
  }
  data.WriteBytes("Equalizer.dat",
                  "=no key\n[Default]\nFader1=99\nFader2=-50\nFader3=abc\nFader4=7\n\x00\xff garbage\n");
  data.WriteBytes("Project/Default.prj", "[Setup]\nQ=abc\nfAn=0\nfEnd=\n[AnaSetup\nSpinLS=12\n");
  Start();
  ASSERT_TRUE(main->StartedUp());
  EXPECT_EQ(main->s[0]->Position(), 12);   // limited by the slider
  EXPECT_EQ(main->s[1]->Position(), -12);
  EXPECT_EQ(main->s[2]->Position(), 0);    // not a number: the default
  EXPECT_EQ(main->s[3]->Position(), 7);
  EXPECT_EQ(main->Label3->text(), "1/3");  // a layout that cannot be laid out gives way to the defaults
  EXPECT_EQ(main->Lab[30]->text(), "20000");
  EXPECT_TRUE(main->cbAutoEQ->isChecked());
  EXPECT_EQ(Chain().State(), csInputOnly);
  EXPECT_TRUE(test::Boxes().Shown.empty());
}

// A source whose spectrum falls by 1 dB a band (a sine at every band centre): with
// AUTO CORRECT on, the sliders lean against that tilt and the output comes out flatter
// than the input.
TEST_F(TForm1Test, AutoCorrectLeansTheSlidersAgainstATiltedInput) {
  TBandLayout layout;
  layout.CalcLogFreq(20, 20000, 6);
  std::array<double, 31> hz{};
  for (int k = 0; k < 31; ++k) hz[size_t(k)] = layout.Centre()[size_t(k)];
  card.card.SetInputGenerator([hz](void* dst, size_t frames, uint64_t first, int64_t) {
    auto* out = static_cast<int16_t*>(dst);
    for (size_t i = 0; i < frames; ++i) {
      double v = 0;
      for (int k = 0; k < 31; ++k)
        v += 700.0 * std::pow(10.0, -k / 20.0) * std::sin(2 * M_PI * hz[size_t(k)] * double(first + i) / 44100.0);
      out[2 * i] = out[2 * i + 1] = int16_t(std::lround(v));
    }
  });
  std::mutex m;
  std::vector<int16_t> heard;
  // Declared after what the tap uses, so it ends first: the devices close before the
  // tap's buffer goes away.
  const std::shared_ptr<void> tapOff(nullptr, [this](void*) {
    if (main) Chain().CloseDevices();
    card.card.SetOutputTap(nullptr);
  });
  card.card.SetOutputTap([&](const void* src, size_t frames, uint64_t, int64_t) {
    std::lock_guard<std::mutex> g(m);
    const auto* p = static_cast<const int16_t*>(src);
    for (size_t i = 0; i < frames; ++i) heard.push_back(p[2 * i]);
  });
  // The output tilt between two band centres (dB): measured over eight pieces of the
  // newest 1.5 s, the median of the eight. A dropout on a loaded machine clicks, and a
  // click lifts the weaker band in its piece only.
  auto tilt = [&](double lowHz, double highHz) {
    std::lock_guard<std::mutex> g(m);
    constexpr size_t kPiece = 8192;
    std::vector<double> tilts;
    for (size_t end = heard.size(); tilts.size() < 8 && end >= kPiece; end -= kPiece) {
      auto level = [&](double f) {
        double s1 = 0, s2 = 0;
        const double c = 2 * std::cos(2 * M_PI * f / 44100.0);
        for (size_t i = 0; i < kPiece; ++i) {
          const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kPiece);  // Hann
          const double s0 = w * heard[end - kPiece + i] + c * s1 - s2;
          s2 = s1;
          s1 = s0;
        }
        return 10 * std::log10(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 1e-9));
      };
      tilts.push_back(level(highHz) - level(lowHz));
    }
    std::sort(tilts.begin(), tilts.end());
    return tilts.empty() ? 0.0 : tilts[tilts.size() / 2];
  };
  auto settle = [&] {
    {
      std::lock_guard<std::mutex> g(m);
      heard.clear();
    }
    // 1.5 s of sound: the duplex queue's pre-roll silence can last long on a loaded
    // machine, and a measurement of silence alone shows no tilt.
    ASSERT_TRUE(platform::RunLoopUntil(
        [&] {
          std::lock_guard<std::mutex> g(m);
          const auto sound = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return std::abs(v) > 64; });
          return heard.end() - sound > 66150;
        },
        20s));
  };
  Start();
  main->TimScan->stop();
  main->TimerDetect->stop();
  Trigger("RunEqualizerDuplexMode1");
  ASSERT_EQ(Chain().State(), csDuplex);
  QTest::mouseClick(main->btn_eqFlat, Qt::LeftButton);
  settle();
  const double before = tilt(hz[11], hz[27]);
  // The detection and scan ticks, driven here so the test does not wait on their timers.
  for (int scan = 0; scan < 4; ++scan) {
    for (int tick = 0; tick < 5; ++tick) {
      platform::RunLoopFor(150ms);
      main->TimerDetectTimer();
    }
    main->TimScanTimer();
  }
  auto mean = [&](int from, int to) {
    double sum = 0;
    for (int k = from; k <= to; ++k) sum += main->s[size_t(k - 1)]->Position();
    return sum / (to - from + 1);
  };
  // Bands 10..31 (the lowest nine carry an offset): the highs are lifted against the lows.
  EXPECT_GT(mean(25, 31), mean(10, 16) + 1.0) << "highs " << mean(25, 31) << ", lows " << mean(10, 16);
  for (int k = 1; k <= 31; ++k)
    EXPECT_EQ(main->Labe[size_t(k - 1)]->text(), QString::number(main->s[size_t(k - 1)]->Position()));
  settle();
  const double after = tilt(hz[11], hz[27]);
  const int lift = main->s[27]->Position() - main->s[11]->Position();
  EXPECT_GT(after, before + 1.0) << "output tilt band 28 vs band 12: " << before << " dB before, " << after << " dB after";
  std::printf("output tilt band 28 vs band 12: %.1f dB flat (the input's), %.1f dB after auto-correct (sliders %+d dB apart)\n",
              before, after, lift);
}

}  // namespace
}  // namespace kelvara
