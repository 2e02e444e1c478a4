#pragma once
// The ALSA back end of the wave audio services. The mapper is ALSA's "default" (which
// reaches PulseAudio or PipeWire on a desktop); the numbered devices are the playback
// and capture PCMs of ALSA's device hints, named by their descriptions.
//
// A port opens its PCM non-blocking and waits with snd_pcm_wait in short slices, so
// the device's I/O thread always comes back to look at its commands. Periods are about
// 10 ms, the ALSA buffer four periods: what the element queues is the latency, not
// ALSA's buffer.
//
// A failing open notes ALSA's failing call, its snd_strerror text, what was asked and
// what the device offers (WaveLastErrorDetail); a stream that ends names the call that
// lost it. What ALSA itself reports goes to the wave services' log at verbose level.

#include <mutex>
#include <string>
#include <vector>

#include "platform/WaveAudio.h"

namespace kelvara::platform {

class TAlsaBackend : public TWaveBackend {
public:
  const char* Tag() const override { return "alsa"; }
  size_t DeviceCount(bool output) override;
  TWaveDeviceInfo DeviceInfo(bool output, int index) override;
  MMRESULT Open(bool output, int index, const WAVEFORMATEX& f, bool queryOnly,
                std::unique_ptr<TWavePort>& port) override;

  // Reads ALSA's configuration and device hints again. Not while a device is open.
  void Rescan();
  // ALSA's "null" device (discards playback, captures garbage): not a sound card.
  bool IsNullDevice(bool output, int index);
  // The PCM name behind a device: "default" for −1.
  std::string PcmName(bool output, int index);

private:
  struct Hint {
    std::string name, description;
  };
  void ScanLocked();

  std::mutex m_;
  bool scanned_ = false;
  std::vector<Hint> in_, out_;
};

TAlsaBackend& AlsaWaveBackend();

}  // namespace kelvara::platform
