#pragma once
// The dialog "Input Preferences": the capture device, its callback mode and its sample
// rate for the main chain's MMWaveIn1. Choosing a rate sets it at once (also when the
// dialog is cancelled later); OK applies the device and the callback mode and writes
// "DeviceID in", "CBMode in" and "Samplerate" to the registry. The main window closes
// its devices before showing the dialog and starts input-only mode after it.
//
// The rate group shows the element's rate when the dialog opens (no item for a rate
// other than 44100 or 48000 Hz). Main thread.

#include "app/TDevicePreferences.h"

namespace kelvara {

class TMMCustomWaveIn;
class TProgramSettings;

class TfDrvIn : public TDevicePreferences {
  Q_OBJECT

public:
  TfDrvIn(TMMCustomWaveIn& waveIn, const TProgramSettings& registry, QWidget* parent = nullptr);

  // --- handlers ---
  void FormShow() override;
  void btnOkClick() override;
  // Item 0 sets 44100 Hz, item 1 48000 Hz.
  void rg_sampleClick();

protected:
  TMMDeviceId CurrentDevice() const override;
  TMMCBMode CurrentCallBackMode() const override;

private:
  TMMCustomWaveIn& waveIn_;
  const TProgramSettings& registry_;
};

}  // namespace kelvara
