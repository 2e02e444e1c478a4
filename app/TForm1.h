#pragma once
// The main window "Kelvara 2010": the 31-band graphic equalizer with its analyzer and
// meters, the owner of the program's one audio chain (TMainChain) and of its stored
// state (TSettings). It wires the chain for each mode (input only, duplex, player),
// runs and stops it from the menus, lays out the bands, moves the sliders, and writes
// the settings back when it closes.
//
// The work that can be done without a display lives in Qt-free classes beside it:
// the chain (TMainChain), the band layout (TBandLayout), the settings (TSettings) and
// the auto-correct (TAutoCorrect). This class is the controls and their handlers.
//
// Main thread.

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <string>

#include "app/TAutoCorrect.h"
#include "app/TBandLayout.h"
#include "app/TCorrelationMeter.h"
#include "app/TMainChain.h"
#include "app/TMonitorFeed.h"
#include "app/TPresetStore.h"
#include "app/TProjectFile.h"
#include "app/TSettings.h"
#include "widgets/TSkinEngine.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace kelvara {

class TAboutBox;
class TAnaSetup;
class TForm2;
class TFrmLoad;
class TfDrvIn;
class TfDrvOut;
class TfSkins;
class TMMBitmapSlider;
class TMMLamp;
class TMMLEDLabel;
class TMMLEDSpin;
class TMMLevel;
class TMMNumberEdit;
class TMMOscope;
class TMMSpectrum;

// The player window (TFrmWavFile, tools/) as the main window knows it: app/ does not
// include tools/; the player window hands itself over with SetPlayerWindow.
class TPlayerWindowLink {
public:
  // The menu commands and the W key show it.
  virtual void ShowPlayer() = 0;
  // It goes with the main window.
  virtual void ClosePlayer() = 0;
  // MMWaveOut1Stop: the play, loop and record buttons are released.
  virtual void ReleaseTransportButtons() = 0;
  // TriggerStop, after the trigger closed: the window's refresh timers stop and the
  // written file is finished (or dropped, when the refresh was ended early).
  virtual void RefreshStopped() = 0;
  // Timer_GaugeTimer: the progress of a refresh, 0..100.
  virtual void ShowRefreshProgress(int percent) = 0;

protected:
  ~TPlayerWindowLink() = default;
};

// The play list window (TfMix, tools/) as the main window knows it; it hands itself
// over with SetPlayListWindow.
class TPlayListLink {
public:
  // The menu item "Mixer Play List" shows it.
  virtual void ShowPlayList() = 0;
  // It goes with the main window.
  virtual void ClosePlayList() = 0;
  // The item of its "  Cross over time  " group, kept as "crosst" (−1: none).
  virtual int CrossOverItem() const = 0;
  virtual void SetCrossOverItem(int item) = 0;
  // The start folder of its open dialog, kept as the data file's "OpenDlg".
  virtual std::string OpenFolder() const = 0;
  virtual void SetOpenFolder(const std::string& folder) = 0;

protected:
  ~TPlayListLink() = default;
};

class TForm1 : public QMainWindow, private TFaderBank, private TEqFlatHost {
  Q_OBJECT

public:
  // dataFolder: where the presets and project files live (DataFolder() in the
  // program, a scratch folder in tests). Runs FormCreate.
  explicit TForm1(const std::string& dataFolder, QWidget* parent = nullptr);
  ~TForm1() override;

  // The windows the main window shows; set by the program before the first show.
  void SetSplash(TAboutBox* about) { splash_ = about; }
  void SetIntroduction(TForm2* intro) { intro_ = intro; }
  void SetPresetsWindow(TFrmLoad* presets);
  void SetAnaSetup(TAnaSetup* w) { anaSetup_ = w; }
  void SetDeviceDialogs(TfDrvIn* in, TfDrvOut* out) {
    drvIn_ = in;
    drvOut_ = out;
  }
  void SetSkinsWindow(TfSkins* w) { skinsWindow_ = w; }
  void SetPlayerWindow(TPlayerWindowLink* w) { player_ = w; }
  // Enables "Mixer Play List"; null disables it again.
  void SetPlayListWindow(TPlayListLink* w);
  // A file tool's window (tools/ hands it over, as app/ does not know the tool windows
  // by type): the menu item of that object name ("NormalizeWaveFile1") is enabled and
  // shows the window centred on the screen, in front; the window closes with the main
  // window. Null, or the window's end, disables the item again. Items without a window
  // stay disabled.
  void SetToolWindow(const QString& menuItem, QWidget* window);
  void ShowToolWindow(const QString& menuItem);

  TMainChain& Chain() { return chain_; }
  TSettings& Settings() { return settings_; }
  TBandLayout& Layout() { return layout_; }
  TAutoCorrect& AutoCorrect() { return autoCorrect_; }
  TCorrelationMeter& Correlation() { return correlation_; }
  // The 31 sliders as the preset store sees them.
  TFaderBank& Faders() { return *this; }
  TSkinEngine& Skins() { return skins_; }
  // The enhancer plug-in's library ("dsp_enh.dll"); tests name a missing one.
  void SetEnhancerLibrary(const std::string& name) { enhancerLibrary_ = name; }
  // Whether FormShow ran to its end (it stops early without the enhancer plug-in).
  bool StartedUp() const { return startedUp_; }

  // --- start-up and close ---
  void FormCreate();
  void FormShow();
  // Returns whether the window may close.
  bool FormClose();
  void timerDemoTimer();

  // --- modes and run/stop ---
  void OnlyInput1Click();
  void FullDuplex1Click();
  void RunEqualizerDuplexMode1Click();
  void StopEqualizerDuplexMode1Click();
  void Setup1Click();
  void Input1Click();
  void OutputDevice1Click();
  void Exit1Click();
  void Help1Click();
  void About11Click();
  void WavMp3Player1Click();
  void WaveWave1Click();
  // W or w shows the player window.
  void FormKeyPress(QChar key);

  // --- band layout, sliders and presets ---
  void MMSliderChange(TMMBitmapSlider* sender);
  void btn_eqFlatClick();
  void Button1Click();
  void Voise1Click();
  void Noisereduction1Click();
  void Subwoofersetup1Click();
  void Default1Click();
  void LoadFaders(const std::string& name);
  void SaveFaders(const std::string& name);
  void Einstellungen1Click();
  void N1Click();
  void Saveasdefault1Click();

  // --- switches ---
  void MMLEDLABEL1Click();
  void chb_compClick();
  // Beyond the original: the equalizer's high resolution (a longer filter, more delay).
  void cbHighResClick();
  void btn_setClick();
  void btn_DSPClick();
  void LEDLABClick();

  // --- meters, analyzer feed, auto-correct ---
  void MMWaveIn1Start();
  void MMWaveIn1Stop();
  void MMWaveOut1Start();
  void MMWaveOut1Stop();
  void MMConnector2Trigger();
  void MMConnector1Trigger();
  void TimerDetectTimer();
  void TimScanTimer();
  void MMLevelInLGainOverflow();
  void MMLevelInRGainOverflow();
  void Timer1Timer();
  void pan_overOLClick();
  void ClearAnalyzerPeaks();
  void CheckSameDriver();
  // --- the player's refresh ---
  void TriggerStop();
  void Timer_GaugeTimer();

  // --- display mode menu ---
  void DotsClick();
  void VerticalLines1Click();
  void Bars1Click();
  void Peaks1Click();
  void AnalyzerSetup1Click();
  void LoadSkins1Click();

  // --- the project values last read or written; the analyzer values live in the
  // controls of TAnaSetup, which the project files are read into and written from ---
  const TProjectValues& ProjectValues() const { return project_; }

  // The main analyzer, for the windows that set it up.
  TMMSpectrum* Analyzer() const { return specBars; }

  // --- controls ---
  TMMSpectrum* specBars;
  TMMSpectrum* q_spec;
  TMMLevel *MMLevelInL, *MMLevelInR, *MMLevelOutL, *MMLevelOutR;
  TMMLevel *MMLevel3, *MMLevel4, *MMLevel5, *MMLevel6;
  TMMOscope *os_l, *os_r;
  TMMLamp *MMLED1, *MMLED2;
  QLabel *Label1, *Label2;
  QLabel *Label17, *Label18, *lab_ppm_l, *lab_ppm_r;
  QWidget* pan_overOL;
  QWidget* pan_Level;
  QWidget* pan_eq;
  QWidget* pan_settings;
  QLabel* Image4;
  TMMLEDLabel* MMLEDLABEL1;
  TMMLEDLabel* LEDLAB;
  QCheckBox* cbAutoEQ;
  QCheckBox* chb_comp;
  QPushButton* btn_set;
  QPushButton* btn_DSP;
  std::array<TMMBitmapSlider*, 31> s{};   // s1 .. s31
  std::array<QLabel*, 31> Lab{};          // Lab1 .. Lab31 (the first one is named lab1)
  std::array<QLabel*, 31> Labe{};         // Labe1 .. Labe31
  QLabel* Label3;
  TMMNumberEdit* EditfAn;
  TMMNumberEdit* editfend;
  TMMLEDSpin* spQf;
  QLabel *Label5, *Label6, *Label7;
  QPushButton* Button1;
  QPushButton* btn_eqFlat;
  QCheckBox* cbHighRes;
  QLabel* lab_status;                     // running mode, latency and dropouts
  QTimer *TimScan, *TimerDetect, *Timer1, *Timer_Gauge, *timerDemo;

  // The menu command of a handler, by its item name ("RunEqualizerDuplexMode1").
  QAction* MenuItem(const QString& name) const;

signals:
  // The chain changed its mode (tests and the status line follow it).
  void ModeChanged();

protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  // TFaderBank: the 31 sliders.
  int FaderPosition(int index) const override;
  void SetFaderPosition(int index, int position) override;
  // TEqFlatHost.
  int32_t StartFrequency() const override;
  int32_t EndFrequency() const override;
  int32_t QSetting() const override;
  void StopPeakDetect() override;
  void ResetAutoCorrect() override;
  void SetSliderPosition(int k, int position) override;
  void SetGainLabel(int k, const std::string& text) override;
  void StartPeakDetect() override;

  void BuildControls();
  void BuildMenu();
  QWidget* BuildEqualizerPanel();
  QWidget* BuildMeterPanel();
  QWidget* BuildOverPanel();
  void ConfigureDisplays();
  void CalcLogFreq(int32_t fStart, int32_t fEnd, int32_t q);
  void ShowLayout();
  void BatchBandChanges();
  void SetSpecKind(int kind);
  void UpdateStatus();
  void ResetPeakHold();
  void DrawCorrelation(int v);
  bool LoadEnhancer(const char* library);
  TCloseState CloseState() const;

  TMainChain chain_;
  TSettings settings_;
  TSkinEngine skins_;
  TBandLayout layout_;
  TAutoCorrect autoCorrect_;
  TMonitorFeed feed_;
  TCorrelationMeter correlation_;
  TProjectValues project_;
  TRegistrySettings registry_;
  TDialogFolders folders_;
  TAboutBox* splash_ = nullptr;
  TForm2* intro_ = nullptr;
  TFrmLoad* presets_ = nullptr;
  TAnaSetup* anaSetup_ = nullptr;
  TfDrvIn* drvIn_ = nullptr;
  TfDrvOut* drvOut_ = nullptr;
  TfSkins* skinsWindow_ = nullptr;
  TPlayerWindowLink* player_ = nullptr;
  TPlayListLink* playList_ = nullptr;
  std::map<QString, QPointer<QWidget>> toolWindows_;
  QTimer* statusTimer_ = nullptr;
  std::string enhancerLibrary_ = "dsp_enh.dll";
  bool startedUp_ = false;
  bool bandBatchOpen_ = false;
  int shownCorrelation_ = INT_MIN;
  qreal shownCorrelationDpr_ = 0;
  bool shownOnce_ = false;
  bool closing_ = false;
};

}  // namespace kelvara
