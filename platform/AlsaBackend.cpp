#include "platform/AlsaBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kelvara::platform {
namespace {

// ALSA reports its own configuration parse errors on stderr; the wave services report
// failures through their result codes instead.
void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietHandler() {
  static const bool done = (snd_lib_error_set_handler(QuietErrorHandler), true);
  (void)done;
}

class AlsaPort : public TWavePort {
public:
  AlsaPort(snd_pcm_t* pcm, bool output, long period, bool canPause)
      : pcm_(pcm), output_(output), period_(period), canPause_(canPause) {}
  ~AlsaPort() override { snd_pcm_close(pcm_); }

  long Transfer(void* data, long frames, int timeoutMs) override {
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) return static_cast<long>(avail);
    const long need = std::min(frames, period_);
    if (avail < need) {
      // A capture stream, or a playback stream whose buffer is full below its start
      // threshold, would wait forever unless started.
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && (!output_ || avail == 0)) {
        const int r = snd_pcm_start(pcm_);
        if (r < 0) return r;
      }
      const int w = snd_pcm_wait(pcm_, timeoutMs);
      if (w < 0) return w;
      if (w == 0) return 0;
      avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) return static_cast<long>(avail);
      if (avail == 0) return 0;
    }
    const snd_pcm_uframes_t n = static_cast<snd_pcm_uframes_t>(std::min<long>(frames, avail));
    const snd_pcm_sframes_t r = output_ ? snd_pcm_writei(pcm_, data, n) : snd_pcm_readi(pcm_, data, n);
    if (r == -EAGAIN) return 0;
    return static_cast<long>(r);
  }

  long Delay() override {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_XRUN: return -EPIPE;
      case SND_PCM_STATE_SUSPENDED: return -ESTRPIPE;
      case SND_PCM_STATE_DISCONNECTED: return -ENODEV;
      default: break;
    }
    snd_pcm_sframes_t d = 0;
    const int r = snd_pcm_delay(pcm_, &d);
    if (r < 0) return r;
    return d < 0 ? 0 : static_cast<long>(d);
  }

  int Recover(int err) override { return snd_pcm_recover(pcm_, err, 1); }

  int Start() override {
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) return 0;
    if (output_) {
      snd_pcm_sframes_t d = 0;
      if (snd_pcm_delay(pcm_, &d) == 0 && d <= 0) return 0;  // nothing to play yet
    }
    return snd_pcm_start(pcm_);
  }

  int Drop() override {
    const int r = snd_pcm_drop(pcm_);
    if (r < 0) return r;
    return snd_pcm_prepare(pcm_);
  }

  int Pause(bool on) override {
    const snd_pcm_state_t s = snd_pcm_state(pcm_);
    if (on && s != SND_PCM_STATE_RUNNING) return 0;  // nothing is moving yet
    if (!on && s != SND_PCM_STATE_PAUSED) return 0;
    if (!canPause_) return -ENOSYS;
    const int r = snd_pcm_pause(pcm_, on ? 1 : 0);
    return r == -ENOSYS ? -ENOSYS : r;
  }

  long PeriodFrames() const override { return period_; }

  void IdleWait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
  snd_pcm_t* pcm_;
  bool output_;
  long period_;
  bool canPause_;
};

MMRESULT FromAlsaOpenError(int err) {
  switch (-err) {
    case EBUSY: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    case ENOENT:
    case ENODEV:
    case ENXIO: return MMSYSERR_NODRIVER;
    default: return MMSYSERR_ERROR;
  }
}

}  // namespace

void TAlsaBackend::ScanLocked() {
  if (scanned_) return;
  scanned_ = true;
  InstallQuietHandler();
  in_.clear();
  out_.clear();
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    if (name && std::string(name) != "default") {
      Hint e{name, desc ? desc : name};
      // Descriptions come on two lines ("card, device\nuse"); one line reads better.
      std::replace(e.description.begin(), e.description.end(), '\n', ' ');
      const std::string io = ioid ? ioid : "";
      if (io.empty() || io == "Output") out_.push_back(e);
      if (io.empty() || io == "Input") in_.push_back(e);
    }
    std::free(name);
    std::free(desc);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
}

void TAlsaBackend::Rescan() {
  std::lock_guard<std::mutex> g(m_);
  snd_config_update_free_global();
  scanned_ = false;
  ScanLocked();
}

size_t TAlsaBackend::DeviceCount(bool output) {
  std::lock_guard<std::mutex> g(m_);
  ScanLocked();
  return output ? out_.size() : in_.size();
}

std::string TAlsaBackend::PcmName(bool output, int index) {
  if (index < 0) return "default";
  std::lock_guard<std::mutex> g(m_);
  ScanLocked();
  const auto& v = output ? out_ : in_;
  return size_t(index) < v.size() ? v[size_t(index)].name : std::string();
}

bool TAlsaBackend::IsNullDevice(bool output, int index) { return PcmName(output, index) == "null"; }

TWaveDeviceInfo TAlsaBackend::DeviceInfo(bool output, int index) {
  TWaveDeviceInfo info;
  // The standard-format bits are not probed (that would open every device); the
  // query open answers for each format.
  info.formats = WAVE_FORMAT_ALL_STANDARD;
  info.channels = 2;
  info.support = output ? WAVECAPS_SAMPLEACCURATE : 0;
  if (index < 0) {
    info.name = output ? "ALSA default output" : "ALSA default input";
    return info;
  }
  std::lock_guard<std::mutex> g(m_);
  ScanLocked();
  const auto& v = output ? out_ : in_;
  if (size_t(index) < v.size()) info.name = v[size_t(index)].description;
  return info;
}

MMRESULT TAlsaBackend::Open(bool output, int index, const WAVEFORMATEX& f, bool queryOnly,
                            std::unique_ptr<TWavePort>& port) {
  const std::string name = PcmName(output, index);
  if (name.empty()) return MMSYSERR_BADDEVICEID;
  InstallQuietHandler();
  snd_pcm_t* pcm = nullptr;
  int r = snd_pcm_open(&pcm, name.c_str(), output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                       SND_PCM_NONBLOCK);
  if (r < 0) return FromAlsaOpenError(r);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) < 0 || snd_pcm_sw_params_malloc(&sw) < 0) {
    snd_pcm_hw_params_free(hw);
    snd_pcm_close(pcm);
    return MMSYSERR_NOMEM;
  }
  auto fail = [&](MMRESULT code) {
    snd_pcm_sw_params_free(sw);
    snd_pcm_hw_params_free(hw);
    snd_pcm_close(pcm);
    return code;
  };
  const snd_pcm_format_t format = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return fail(MMSYSERR_ERROR);
  snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, format) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) < 0)
    return fail(WAVERR_BADFORMAT);
  if (queryOnly) return fail(MMSYSERR_NOERROR);
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(f.nSamplesPerSec / 100, 32);
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  snd_pcm_uframes_t buffer = period * 4;
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (snd_pcm_hw_params(pcm, hw) < 0) return fail(WAVERR_BADFORMAT);
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  const bool canPause = snd_pcm_hw_params_can_pause(hw) == 1;
  if (snd_pcm_sw_params_current(pcm, sw) == 0) {
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, output ? std::min(buffer, period * 2) : buffer);
    snd_pcm_sw_params(pcm, sw);
  }
  snd_pcm_sw_params_free(sw);
  snd_pcm_hw_params_free(hw);
  if (snd_pcm_prepare(pcm) < 0) {
    snd_pcm_close(pcm);
    return MMSYSERR_ERROR;
  }
  port = std::make_unique<AlsaPort>(pcm, output, static_cast<long>(period), canPause);
  return MMSYSERR_NOERROR;
}

TAlsaBackend& AlsaWaveBackend() {
  static TAlsaBackend* b = new TAlsaBackend;
  return *b;
}

}  // namespace kelvara::platform
