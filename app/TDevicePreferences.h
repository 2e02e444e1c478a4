#pragma once
// What the two device dialogs "Input Preferences" (TfDrvIn) and "Output Preferences"
// (TfDrvOut) share: their layout and the choice of a device and a callback mode for
// one sound card element.
//
//   +- Audio ------------------------------------------------+
//   | + Input Device ----------------------------------------+ |
//   | | Select audio device to use for input                 | |
//   | | [PlayCombo: mapper, device 0, device 1, ...       v] | |
//   | +------------------------------------------------------+ |
//   | + Input Callback --------------------------------------+ |
//   | | Select the callback method to be used                | |
//   | | Changing this may improve stability of playback      | |
//   | | (o) Window   ( ) Thread   ( ) Interrupt              | |
//   | +------------------------------------------------------+ |
//   | + Samplerate -+                                          |
//   | | (o) 44100 Hz|                                          |
//   | | ( ) 48000 Hz|                                          |
//   | +-------------+                                          |
//   +----------------------------------------------------------+
//                                           [ OK ] [ Cancel ]
//
// The list holds the wave mapper first (device identifier -1), then devices 0 .. n-1
// under the names the element reports for them (ALSA's descriptions, the virtual
// card); list index = device identifier + 1. With no device reported the list stays
// empty and OK chooses identifier -2, which the element keeps as InvalidId.
// "Interrupt" (the callback function mode) can be chosen: it works on this platform.
//
// Main thread.

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "core/MMTypes.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kelvara {

class TDevicePreferences : public QDialog {
  Q_OBJECT

public:
  // The device list as the element reports it: the number of devices and the name of
  // a device identifier (-1 the mapper). Set to the element's by the dialog; a test
  // may put another list in its place.
  std::function<int()> DeviceCount;
  std::function<std::string(TMMDeviceId)> DeviceName;

  // --- handlers ---
  // Fills the list, selects the element's device and checks its callback mode.
  virtual void FormShow();
  // Applies the choice to the element, writes the registry values, closes.
  virtual void btnOkClick() = 0;
  // Closes without applying the device or the callback mode.
  void btnCancelClick();

  // The device identifier and callback mode the controls show (what OK applies).
  TMMDeviceId SelectedDevice() const;
  TMMCBMode SelectedCallBackMode() const;
  // The checked item of rg_sample (0 "44100 Hz", 1 "48000 Hz"; -1 none).
  int SampleItem() const;

  // --- controls ---
  QTabWidget* PageControl1;
  QWidget* TabSheet1;       // "Audio"
  QGroupBox* GroupDevice;   // " Input Device " / " Playback Device "
  QLabel* LabelDevice;
  QComboBox* PlayCombo;
  QGroupBox* GroupCallback; // " Input Callback " / " Playback Callback "
  QLabel* LabelCallback1;
  QLabel* LabelCallback2;
  QRadioButton* radioWindow;
  QRadioButton* radioThread;
  QRadioButton* radioInterrupt;
  QGroupBox* rg_sample;     // "  Samplerate  "
  std::array<QRadioButton*, 2> rg_sampleItems{};  // "44100 Hz", "48000 Hz"
  QPushButton* btnOk;
  QPushButton* btnCancel;

protected:
  struct TTexts {
    const char* objectName;
    const char* caption;
    const char* deviceGroup;
    const char* deviceText;
    const char* callbackGroup;
  };
  TDevicePreferences(const TTexts& texts, QWidget* parent);

  // The element's current values.
  virtual TMMDeviceId CurrentDevice() const = 0;
  virtual TMMCBMode CurrentCallBackMode() const = 0;
  // Checks the sample-rate item of a rate (no item for other rates).
  void ShowSampleRate(int rate);

  void showEvent(QShowEvent* e) override;
};

}  // namespace kelvara
