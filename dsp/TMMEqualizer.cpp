#include "dsp/TMMEqualizer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/MMUtils.h"

namespace kelvara {

namespace {

constexpr int kMinQueueSize = 65536;
constexpr int kDisplayBufferSize = 8192;
// The response request: a zeroed buffer whose first sample is the impulse.
constexpr size_t kImpulseBufferBytes = 16386;
constexpr int16_t kImpulse = 21500;

int ClampFFTLength(int v) {
  v = std::clamp(v, 8, 4096);
  int p = 8;
  while (p * 2 <= v) p *= 2;
  return p;
}

}  // namespace

TMMEqualizer::TMMEqualizer() : filters_(this) {
  filters_.OnChange = [this] { ListChanged(); };
}

TMMEqualizer::~TMMEqualizer() {
  Destroy();
  filters_.OnChange = nullptr;
  {
    std::lock_guard<std::mutex> g(engineMutex_);
    open_ = false;
    FreeFFTFilter(engine_);
  }
  SetSpectrum(nullptr);
  FreeFFTFilter(display_);
}

// --- properties ---

void TMMEqualizer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  ResetEngine();
}

void TMMEqualizer::SetSampleRate(int v) {
  v = std::clamp(v, 4000, 100000);
  if (v == sampleRate_) return;
  sampleRate_ = v;
  RebuildDisplay();
}

void TMMEqualizer::SetFFTLength(int v) {
  v = ClampFFTLength(v);
  if (v == fftLength_) return;
  fftLength_ = v;
  RebuildDisplay();
  if (open_) ReplaceEngine();
}

void TMMEqualizer::SetWindow(TMMFFTWindow v) {
  if (v == window_) return;
  window_ = v;
  if (engine_) SetFFTFilterWindow(engine_, v);
  RebuildDisplay();
}

void TMMEqualizer::Assign(const TMMEqualizer* Source) {
  if (!Source || Source == this) return;
  SetChannel(Source->Channel());
  SetEnabled(Source->Enabled());
  SetDescription(Source->Description());
  SetFFTLength(Source->FFTLength());
  SetWindow(Source->Window());
  SetFilters(&Source->Filters());
  SetSampleRate(Source->SampleRate());
}

// --- band application ---

void TMMEqualizer::ClearFilter() {
  if (!open_ || !engine_) return;
  SetFFTFilterBand(engine_, 0.0f, float(sampleRate_) / 2.0f, 0.0f);
}

void TMMEqualizer::ApplyFilters() {
  if (!open_ || !engine_) return;
  ClearFilter();
  for (int i = 0; i < filters_.Count(); ++i) {
    const TMMEQFilter* b = filters_[i];
    if (b && b->Enabled()) SetFFTFilterBand(engine_, b->F1(), b->F2(), b->Gain());
  }
}

void TMMEqualizer::Changed() {
  RefreshDisplay();
  if (OnChange) OnChange(this);
}

void TMMEqualizer::PcmOverflow() {
  if (OnPcmOverflow) OnPcmOverflow(this);
}

// Only the changed band's range is rewritten: where bands overlap, the band changed
// last wins until the next ApplyFilters.
void TMMEqualizer::BandChanged(TMMEQFilter* band) {
  if (updating_) return;
  if (open_ && engine_ && band) SetFFTFilterBand(engine_, band->F1(), band->F2(), band->Enabled() ? band->Gain() : 0.0f);
  Changed();
}

void TMMEqualizer::ListChanged() {
  if (updating_ || filters_.UpdateCount() > 0) return;
  ApplyFilters();
  Changed();
}

// --- engine life ---

void TMMEqualizer::ResetEngine() {
  std::lock_guard<std::mutex> g(engineMutex_);
  ResetFFTFilter(engine_);
}

// A new engine for the current format and queue size, bands applied while the buffer
// calls wait, so that no buffer meets a half-configured engine.
void TMMEqualizer::ReplaceEngine() {
  TFFTFilter* fresh = CreateFFTFilter(WaveFormat(), fftLength_, queueSize_);
  if (!fresh) throw std::bad_alloc();
  SetFFTFilterWindow(fresh, window_);
  TFFTFilter* old = nullptr;
  {
    std::lock_guard<std::mutex> g(engineMutex_);
    old = engine_;
    engine_ = fresh;
    ApplyFilters();
  }
  FreeFFTFilter(old);
}

// --- chain ---

void TMMEqualizer::SetWaveFormat(const WAVEFORMATEX* f) {
  if (f) {
    if (!IsValidPcmFormat(f) || f->wBitsPerSample == 8) throw EMMEqualizerError(msg::InvalidWaveFormat);
    SetSampleRate(int(f->nSamplesPerSec));
  }
  TMMDSPComponent::SetWaveFormat(f);
}

void TMMEqualizer::NotifyOpened() {
  if (!open_ && IsValidPcmFormat(WaveFormat())) {
    queueSize_ = std::max(kMinQueueSize, BufferSize());
    TFFTFilter* e = CreateFFTFilter(WaveFormat(), fftLength_, queueSize_);
    if (!e) throw std::bad_alloc();
    SetFFTFilterWindow(e, window_);
    {
      std::lock_guard<std::mutex> g(engineMutex_);
      engine_ = e;
      open_ = true;
    }
    ApplyFilters();
  }
  TMMDSPComponent::NotifyOpened();
}

void TMMEqualizer::NotifyClosed() {
  if (open_) {
    TFFTFilter* old = nullptr;
    {
      std::lock_guard<std::mutex> g(engineMutex_);
      open_ = false;
      old = engine_;
      engine_ = nullptr;
    }
    FreeFFTFilter(old);
  }
  TMMDSPComponent::NotifyClosed();
}

void TMMEqualizer::NotifyStarted() {
  ApplyFilters();
  ResetEngine();
  TMMDSPComponent::NotifyStarted();
}

void TMMEqualizer::NotifyReset() {
  ResetEngine();
  TMMDSPComponent::NotifyReset();
}

void TMMEqualizer::Filter(PWaveHdr h) {
  if (!h || !h->lpData) return;
  bool saturated = false;
  {
    std::lock_guard<std::mutex> g(engineMutex_);
    if (!open_ || !engine_ || !enabled_) return;
    saturated = DoFFTFilter(engine_, channel_, h->lpData, int32_t(h->dwBytesRecorded));
  }
  if (saturated && OnPcmOverflow) SynchronizeInChain([this] { PcmOverflow(); });
}

void TMMEqualizer::BufferReady(PWaveHdr h) {
  if (open_) Filter(h);
  TMMDSPComponent::BufferReady(h);
}

void TMMEqualizer::BufferLoad(PWaveHdr h, bool& more) {
  TMMDSPComponent::BufferLoad(h, more);
  if (open_) Filter(h);
}

// --- response display ---

void TMMEqualizer::SetSpectrum(TMMResponseDisplay* v) {
  if (v == spectrum_) return;
  if (spectrum_) UnlinkDisplay();
  if (!v) return;
  spectrum_ = v;
  spectrum_->AddFreeNotification(this, [this] {
    // The display is going away: drop it without calling into it.
    spectrum_ = nullptr;
    FreeFFTFilter(display_);
  });
  RebuildDisplay();
  spectrum_->SetWindow(fwRectangular);
  spectrum_->SetOnNeedData([this] { NeedData(); });
  RefreshDisplay();
}

void TMMEqualizer::UnlinkDisplay() {
  TMMResponseDisplay* old = spectrum_;
  old->RemoveFreeNotification(this);
  old->SetOnNeedData(nullptr);
  spectrum_ = nullptr;
  old->ResetData();
  FreeFFTFilter(display_);
}

void TMMEqualizer::RebuildDisplay() {
  if (!spectrum_) return;
  FreeFFTFilter(display_);
  const WAVEFORMATEX fmt = MakePcmFormat(16, 1, uint32_t(sampleRate_));
  display_ = CreateFFTFilter(&fmt, fftLength_, kDisplayBufferSize);
  if (!display_) throw std::bad_alloc();
  spectrum_->SetWaveFormat(&fmt);
  SetFFTFilterWindow(display_, window_);
  RefreshDisplay();
}

void TMMEqualizer::RefreshDisplay() {
  if (spectrum_ && !Loading() && !updating_) spectrum_->ResetData();
}

void TMMEqualizer::NeedData() {
  if (!spectrum_ || !display_) return;
  ResetFFTFilter(display_);
  SetFFTFilterBand(display_, 0.0f, float(sampleRate_) / 2.0f, 0.0f);
  for (int i = 0; i < filters_.Count(); ++i) {
    const TMMEQFilter* b = filters_[i];
    if (b && b->Enabled()) SetFFTFilterBand(display_, b->F1(), b->F2(), b->Gain());
  }
  // The display reads BytesPerBlock bytes, so the buffer is never smaller than that.
  const size_t block = size_t(std::max(spectrum_->BytesPerBlock(), 0));
  std::vector<int16_t> buf((std::max(kImpulseBufferBytes, block) + 1) / 2, 0);
  buf[0] = kImpulse;
  const size_t bytes = std::min(std::max(block, size_t(2) * size_t(fftLength_)), buf.size() * 2);
  DoFFTFilter(display_, chLeft, buf.data(), int32_t(bytes));
  spectrum_->AnalyzeData(buf.data());
}

}  // namespace kelvara
