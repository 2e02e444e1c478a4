#pragma once
// The dialog "Output Preferences": the playback device and its callback mode for the
// main chain's MMWaveOut1. OK applies them and writes "DeviceID out" and "CBMode out"
// to the registry. The rate group is there as in the input dialog but has no effect
// on playback, so it cannot be used here. The main window closes its devices before
// showing the dialog and starts input-only mode after it. Main thread.

#include "app/TDevicePreferences.h"

namespace kelvara {

class TMMWaveOut;
class TProgramSettings;

class TfDrvOut : public TDevicePreferences {
  Q_OBJECT

public:
  TfDrvOut(TMMWaveOut& waveOut, const TProgramSettings& registry, QWidget* parent = nullptr);

  // --- handlers ---
  void btnOkClick() override;

protected:
  TMMDeviceId CurrentDevice() const override;
  TMMCBMode CurrentCallBackMode() const override;

private:
  TMMWaveOut& waveOut_;
  const TProgramSettings& registry_;
};

}  // namespace kelvara
