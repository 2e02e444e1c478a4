/*
 * Binds the shared device preferences dialog to the output element; OK applies the chosen device
 * and callback mode to waveOut_ and stores what the element then reports.
 */
#include "app/TfDrvOut.h"

#include <QGroupBox>

#include "app/TProgramSettings.h"
#include "core/TMMWaveOut.h"

namespace kelvara {

TfDrvOut::TfDrvOut(TMMWaveOut& waveOut, const TProgramSettings& registry, QWidget* parent)
    : TDevicePreferences({"fDrvOut", "Output Preferences", " Playback Device ",
                          "Select audio device to use for playback ", " Playback Callback "},
                         parent),
      waveOut_(waveOut),
      registry_(registry) {
  DeviceCount = [this] { return waveOut_.DeviceCount(); };
  DeviceName = [this](TMMDeviceId id) { return waveOut_.DeviceName(id); };
  // The rate group has no effect here, so it is disabled with a hint pointing to the input dialog.
  rg_sample->setEnabled(false);
  rg_sample->setToolTip(QStringLiteral("The capture rate is chosen in the input preferences"));
}

void TfDrvOut::btnOkClick() {
  waveOut_.SetDeviceID(SelectedDevice());
  waveOut_.SetCallBackMode(SelectedCallBackMode());
  // No rate is written here.
  registry_.WriteOutputDevice(waveOut_.DeviceID(), waveOut_.CallBackMode());
  accept();
}

TMMDeviceId TfDrvOut::CurrentDevice() const { return waveOut_.DeviceID(); }
TMMCBMode TfDrvOut::CurrentCallBackMode() const { return waveOut_.CallBackMode(); }

}  // namespace kelvara
