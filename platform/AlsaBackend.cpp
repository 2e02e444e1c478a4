#include "platform/AlsaBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace kelvara::platform {
namespace {

// The first message ALSA itself reported during the back-end call running on this
// thread ("_snd_pcm_null_open: Unknown field rate"): it often names the cause that the
// error code alone does not, so a failing open adds it to its detail.
thread_local char tAlsaMessage[200] = "";

// ALSA reports configuration errors and refusals through this handler (by default on
// stderr). The wave services report failures through their result codes and details,
// so ALSA's own lines go to their log, and only at verbose level.
void ErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char what[200];
  if (err)
    std::snprintf(what, sizeof what, "%s: %s: %s", function ? function : "?", text, snd_strerror(err));
  else
    std::snprintf(what, sizeof what, "%s: %s", function ? function : "?", text);
  if (!tAlsaMessage[0]) std::snprintf(tAlsaMessage, sizeof tAlsaMessage, "%s", what);
  if (!WaveAudioVerbose()) return;
  char logLine[260];
  std::snprintf(logLine, sizeof logLine, "%s:%d %s", file ? file : "?", line, what);
  WaveAudioLog("alsa", logLine);
}

void InstallErrorHandler() {
  static const bool done = (snd_lib_error_set_handler(ErrorHandler), true);
  (void)done;
}

class AlsaPort : public TWavePort {
public:
  AlsaPort(snd_pcm_t* pcm, bool output, long period, bool canPause)
      : pcm_(pcm), output_(output), period_(period), canPause_(canPause) {}
  ~AlsaPort() override { snd_pcm_close(pcm_); }

  long Transfer(void* data, long frames, int timeoutMs) override {
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) return Failed("snd_pcm_avail_update", avail);
    const long need = std::min(frames, period_);
    if (avail < need) {
      // A capture stream, or a playback stream whose buffer is full below its start
      // threshold, would wait forever unless started.
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && (!output_ || avail == 0)) {
        const int r = snd_pcm_start(pcm_);
        if (r < 0) return Failed("snd_pcm_start", r);
      }
      const int w = snd_pcm_wait(pcm_, timeoutMs);
      if (w < 0) return Failed("snd_pcm_wait", w);
      if (w == 0) return 0;
      avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) return Failed("snd_pcm_avail_update", avail);
      if (avail == 0) return 0;
    }
    const snd_pcm_uframes_t n = static_cast<snd_pcm_uframes_t>(std::min<long>(frames, avail));
    const snd_pcm_sframes_t r = output_ ? snd_pcm_writei(pcm_, data, n) : snd_pcm_readi(pcm_, data, n);
    if (r == -EAGAIN) return 0;
    if (r < 0) return Failed(output_ ? "snd_pcm_writei" : "snd_pcm_readi", r);
    return static_cast<long>(r);
  }

  long Delay() override {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_XRUN: return Failed("snd_pcm_state (xrun)", -EPIPE);
      case SND_PCM_STATE_SUSPENDED: return Failed("snd_pcm_state (suspended)", -ESTRPIPE);
      case SND_PCM_STATE_DISCONNECTED: return Failed("snd_pcm_state (disconnected)", -ENODEV);
      default: break;
    }
    snd_pcm_sframes_t d = 0;
    const int r = snd_pcm_delay(pcm_, &d);
    if (r < 0) return Failed("snd_pcm_delay", r);
    return d < 0 ? 0 : static_cast<long>(d);
  }

  int Recover(int err) override {
    const int r = snd_pcm_recover(pcm_, err, 1);
    return r < 0 ? int(Failed("snd_pcm_recover", r)) : r;
  }

  int Start() override {
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) return 0;
    if (output_) {
      snd_pcm_sframes_t d = 0;
      if (snd_pcm_delay(pcm_, &d) == 0 && d <= 0) return 0;  // nothing to play yet
    }
    const int r = snd_pcm_start(pcm_);
    return r < 0 ? int(Failed("snd_pcm_start", r)) : r;
  }

  int Drop() override {
    const int r = snd_pcm_drop(pcm_);
    if (r < 0) return int(Failed("snd_pcm_drop", r));
    const int p = snd_pcm_prepare(pcm_);
    return p < 0 ? int(Failed("snd_pcm_prepare", p)) : p;
  }

  int Pause(bool on) override {
    const snd_pcm_state_t s = snd_pcm_state(pcm_);
    if (on && s != SND_PCM_STATE_RUNNING) return 0;  // nothing is moving yet
    if (!on && s != SND_PCM_STATE_PAUSED) return 0;
    if (!canPause_) return -ENOSYS;
    const int r = snd_pcm_pause(pcm_, on ? 1 : 0);
    return r < 0 && r != -ENOSYS ? int(Failed("snd_pcm_pause", r)) : r;
  }

  long PeriodFrames() const override { return period_; }

  void IdleWait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  void DescribeFailure(long err, char* text, size_t size) const override {
    std::snprintf(text, size, "%s: %s", failedCall_, snd_strerror(int(err)));
  }

private:
  // Remembers the call behind a negative result for DescribeFailure.
  long Failed(const char* call, long err) {
    failedCall_ = call;
    return err;
  }

  snd_pcm_t* pcm_;
  bool output_;
  long period_;
  bool canPause_;
  const char* failedCall_ = "snd_pcm";  // I/O thread only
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
  InstallErrorHandler();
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

namespace {

// Says why an open failed, for the caller's detail: the PCM, ALSA's failing call with
// its error text, what was asked (and what the device offers), and the first message
// ALSA itself reported during the open.
MMRESULT OpenFailed(MMRESULT code, bool output, const std::string& pcm, const char* call, int err,
                    const std::string& asked = {}) {
  std::string text = std::string(call) + ": " + snd_strerror(err);
  if (!asked.empty()) text += " (" + asked + ")";
  if (tAlsaMessage[0]) text += std::string(" [ALSA: ") + tAlsaMessage + "]";
  NoteWaveFailure("ALSA %s PCM \"%s\": %s", output ? "playback" : "capture", pcm.c_str(), text.c_str());
  return code;
}

std::string Range(unsigned lo, unsigned hi, const char* unit) {
  if (lo == hi) return std::to_string(lo) + " " + unit;
  return std::to_string(lo) + "-" + std::to_string(hi) + " " + unit;
}

// "3000 Hz asked, the device takes 4000-768000 Hz"; what the device takes is read
// from the parameters as far as they are set so far.
std::string RateAsked(const snd_pcm_hw_params_t* hw, unsigned rate) {
  std::string t = std::to_string(rate) + " Hz asked";
  unsigned lo = 0, hi = 0;
  int dir = 0;
  if (snd_pcm_hw_params_get_rate_min(hw, &lo, &dir) == 0 && snd_pcm_hw_params_get_rate_max(hw, &hi, &dir) == 0)
    t += ", the device takes " + Range(lo, hi, "Hz");
  return t;
}

std::string ChannelsAsked(const snd_pcm_hw_params_t* hw, unsigned channels) {
  std::string t = std::to_string(channels) + (channels == 1 ? " channel asked" : " channels asked");
  unsigned lo = 0, hi = 0;
  if (snd_pcm_hw_params_get_channels_min(hw, &lo) == 0 && snd_pcm_hw_params_get_channels_max(hw, &hi) == 0)
    t += ", the device takes " + Range(lo, hi, "channels");
  return t;
}

}  // namespace

MMRESULT TAlsaBackend::Open(bool output, int index, const WAVEFORMATEX& f, bool queryOnly,
                            std::unique_ptr<TWavePort>& port) {
  const std::string name = PcmName(output, index);
  if (name.empty()) {
    NoteWaveFailure("no ALSA %s device %d", output ? "playback" : "capture", index);
    return MMSYSERR_BADDEVICEID;
  }
  InstallErrorHandler();
  tAlsaMessage[0] = 0;
  snd_pcm_t* pcm = nullptr;
  int r = snd_pcm_open(&pcm, name.c_str(), output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                       SND_PCM_NONBLOCK);
  if (r < 0) return OpenFailed(FromAlsaOpenError(r), output, name, "snd_pcm_open", r);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  if ((r = snd_pcm_hw_params_malloc(&hw)) < 0 || (r = snd_pcm_sw_params_malloc(&sw)) < 0) {
    snd_pcm_hw_params_free(hw);
    snd_pcm_close(pcm);
    return OpenFailed(MMSYSERR_NOMEM, output, name, "snd_pcm_hw_params_malloc", r);
  }
  auto fail = [&](MMRESULT code, const char* call, int err, const std::string& asked = {}) {
    snd_pcm_sw_params_free(sw);
    snd_pcm_hw_params_free(hw);
    snd_pcm_close(pcm);
    return code == MMSYSERR_NOERROR ? code : OpenFailed(code, output, name, call, err, asked);
  };
  const snd_pcm_format_t format = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  if ((r = snd_pcm_hw_params_any(pcm, hw)) < 0) return fail(MMSYSERR_ERROR, "snd_pcm_hw_params_any", r);
  snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  // One call per parameter, so the detail names the one the device refuses. A refused
  // setting leaves the others as they were, so the ranges read for the detail are the
  // device's.
  if ((r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail(WAVERR_BADFORMAT, "snd_pcm_hw_params_set_access", r, "interleaved read/write access");
  if ((r = snd_pcm_hw_params_set_format(pcm, hw, format)) < 0)
    return fail(WAVERR_BADFORMAT, "snd_pcm_hw_params_set_format", r, snd_pcm_format_name(format));
  if ((r = snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels)) < 0)
    return fail(WAVERR_BADFORMAT, "snd_pcm_hw_params_set_channels", r, ChannelsAsked(hw, f.nChannels));
  if ((r = snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0)) < 0)
    return fail(WAVERR_BADFORMAT, "snd_pcm_hw_params_set_rate", r, RateAsked(hw, f.nSamplesPerSec));
  if (queryOnly) return fail(MMSYSERR_NOERROR, "", 0);
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(f.nSamplesPerSec / 100, 32);
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  snd_pcm_uframes_t buffer = period * 4;
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if ((r = snd_pcm_hw_params(pcm, hw)) < 0)
    return fail(WAVERR_BADFORMAT, "snd_pcm_hw_params", r,
                std::to_string(f.nSamplesPerSec) + " Hz, " + std::to_string(f.nChannels) + " channels, " +
                    snd_pcm_format_name(format) + ", period " + std::to_string(period) + " frames, buffer " +
                    std::to_string(buffer) + " frames");
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  const bool canPause = snd_pcm_hw_params_can_pause(hw) == 1;
  // Software parameters only tune wake-ups and the start point; the stream runs
  // (less smoothly) without them.
  if (snd_pcm_sw_params_current(pcm, sw) == 0) {
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, output ? std::min(buffer, period * 2) : buffer);
    snd_pcm_sw_params(pcm, sw);
  }
  snd_pcm_sw_params_free(sw);
  snd_pcm_hw_params_free(hw);
  if ((r = snd_pcm_prepare(pcm)) < 0) {
    snd_pcm_close(pcm);
    return OpenFailed(MMSYSERR_ERROR, output, name, "snd_pcm_prepare", r);
  }
  port = std::make_unique<AlsaPort>(pcm, output, static_cast<long>(period), canPause);
  return MMSYSERR_NOERROR;
}

TAlsaBackend& AlsaWaveBackend() {
  static TAlsaBackend* b = new TAlsaBackend;
  return *b;
}

}  // namespace kelvara::platform
