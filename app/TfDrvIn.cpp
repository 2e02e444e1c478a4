/*
 * Binds the shared device preferences dialog to the input element: the device list, the current
 * values and OK all go through waveIn_, and the rate items set the element's rate directly.
 */
#include "app/TfDrvIn.h"

#include <QButtonGroup>
#include <QRadioButton>

#include "app/TProgramSettings.h"
#include "core/TMMCustomWaveIn.h"

namespace kelvara {

TfDrvIn::TfDrvIn(TMMCustomWaveIn& waveIn, const TProgramSettings& registry, QWidget* parent)
    : TDevicePreferences({"fDrvIn", "Input Preferences", " Input Device ", "Select audio device to use for input ",
                          " Input Callback "},
                         parent),
      waveIn_(waveIn),
      registry_(registry) {
  DeviceCount = [this] { return waveIn_.DeviceCount(); };
  DeviceName = [this](TMMDeviceId id) { return waveIn_.DeviceName(id); };
  // A rate chosen by the user (mouse or keys) applies at once.
  connect(rg_sampleItems[0]->group(), &QButtonGroup::idClicked, this, [this] { rg_sampleClick(); });
}

void TfDrvIn::FormShow() {
  TDevicePreferences::FormShow();
  ShowSampleRate(waveIn_.SampleRate());
}

// Reached from idClicked only, which Qt emits for user clicks and not for items checked from code;
// any other item leaves the rate as it is.
void TfDrvIn::rg_sampleClick() {
  switch (SampleItem()) {
    case 0: waveIn_.SetSampleRate(44100); break;
    case 1: waveIn_.SetSampleRate(48000); break;
    default: break;
  }
}

void TfDrvIn::btnOkClick() {
  waveIn_.SetDeviceID(SelectedDevice());
  waveIn_.SetCallBackMode(SelectedCallBackMode());
  // The registry gets the values read back from the element after setting them.
  registry_.WriteInputDevice(waveIn_.DeviceID(), waveIn_.CallBackMode(), waveIn_.SampleRate());
  accept();
}

TMMDeviceId TfDrvIn::CurrentDevice() const { return waveIn_.DeviceID(); }
TMMCBMode TfDrvIn::CurrentCallBackMode() const { return waveIn_.CallBackMode(); }

}  // namespace kelvara
