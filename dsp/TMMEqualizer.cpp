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

int ClampFFTLength(int v, int top = 4096) {
  v = std::clamp(v, 8, top);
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

void TMMEqualizer::SetHighResolution(bool v) {
  if (v == highResolution_) return;
  highResolution_ = v;
  RebuildDisplay();
  if (open_) ReplaceEngine();
}

void TMMEqualizer::SetHighResolutionLength(int v) {
  v = ClampFFTLength(v, kFFTFilterLongestLength);
  if (v == highResolutionLength_) return;
  highResolutionLength_ = v;
  if (highResolution_ && open_) ReplaceEngine();
}

void TMMEqualizer::SetWindow(TMMFFTWindow v) {
  if (v == window_) return;
  window_ = v;
  if (engine_) SetFFTFilterWindow(engine_, v);
  // The curve's levels were matched through the old window's smoothing.
  if (highResolution_) ApplyFilters();
  RebuildDisplay();
}

void TMMEqualizer::Assign(const TMMEqualizer* Source) {
  if (!Source || Source == this) return;
  SetChannel(Source->Channel());
  SetEnabled(Source->Enabled());
  SetDescription(Source->Description());
  SetFFTLength(Source->FFTLength());
  SetHighResolutionLength(Source->HighResolutionLength());
  SetHighResolution(Source->HighResolution());
  SetWindow(Source->Window());
  SetFilters(&Source->Filters());
  SetSampleRate(Source->SampleRate());
}

// --- band application ---

void TMMEqualizer::ClearFilter() {
  if (!open_ || !engine_) return;
  SetFFTFilterBand(engine_, 0.0f, float(sampleRate_) / 2.0f, 0.0f);
}

std::vector<TFFTFilterBand> TMMEqualizer::EngineBands() const {
  std::vector<TFFTFilterBand> bands;
  bands.reserve(size_t(filters_.Count()));
  for (int i = 0; i < filters_.Count(); ++i) {
    const TMMEQFilter* b = filters_[i];
    if (!b) continue;
    if (b->Enabled()) bands.push_back({b->F1(), b->F2(), b->Gain()});
    else if (highResolution_) bands.push_back({b->F1(), b->F2(), 0.0f});
  }
  return bands;
}

void TMMEqualizer::DesignInto(TFFTFilter* e, bool display) {
  const std::vector<TFFTFilterBand> bands = EngineBands();
  if (highResolution_) SetFFTFilterCurve(e, bands.data(), int32_t(bands.size()), !display);
  else SetFFTFilterBands(e, bands.data(), int32_t(bands.size()));
}

// Made, windowed and designed before anyone filters with it.
TFFTFilter* TMMEqualizer::NewEngine(const WAVEFORMATEX* f, int bufferSize) {
  TFFTFilter* e = highResolution_
                      ? CreateFFTFilter(f, highResolutionLength_, bufferSize, kFFTFilterLongestLength)
                      : CreateFFTFilter(f, fftLength_, bufferSize);
  if (!e) throw std::bad_alloc();
  SetFFTFilterWindow(e, window_);
  DesignInto(e, false);
  return e;
}

// One design for the whole list, swapped in at once: a buffer never meets the engine
// flat or with only some of the bands applied.
void TMMEqualizer::ApplyFilters() {
  if (!open_ || !engine_) return;
  DesignInto(engine_, false);
}

void TMMEqualizer::Changed() {
  RefreshDisplay();
  if (OnChange) OnChange(this);
}

void TMMEqualizer::PcmOverflow() {
  if (OnPcmOverflow) OnPcmOverflow(this);
}

// Standard resolution: only the changed band's range is rewritten, so where bands
// overlap the band changed last wins until the next ApplyFilters. High resolution: the
// curve runs through the neighbours' centres, so the whole list is designed again
// (not while the list is inside an update, whose end applies it all).
void TMMEqualizer::BandChanged(TMMEQFilter* band) {
  if (updating_) return;
  if (open_ && engine_ && band) {
    if (!highResolution_)
      SetFFTFilterBand(engine_, band->F1(), band->F2(), band->Enabled() ? band->Gain() : 0.0f);
    else if (filters_.UpdateCount() == 0)
      ApplyFilters();
  }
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

// A new engine for the current format and queue size with its bands applied, made
// while the old one goes on filtering; the buffer calls wait only for the swap.
void TMMEqualizer::ReplaceEngine() {
  TFFTFilter* fresh = NewEngine(WaveFormat(), queueSize_);
  TFFTFilter* old = nullptr;
  {
    std::lock_guard<std::mutex> g(engineMutex_);
    old = engine_;
    engine_ = fresh;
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
    TFFTFilter* e = NewEngine(WaveFormat(), queueSize_);
    std::lock_guard<std::mutex> g(engineMutex_);
    engine_ = e;
    open_ = true;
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

std::vector<double> TMMEqualizer::Response(const std::vector<double>& hz) {
  std::vector<double> db(hz.size(), 0.0);
  TFFTFilter* e = open_ ? engine_ : nullptr;
  TFFTFilter* own = nullptr;
  if (!e) {
    const WAVEFORMATEX fmt = MakePcmFormat(16, 1, uint32_t(sampleRate_));
    e = own = NewEngine(&fmt, kDisplayBufferSize);
  }
  for (size_t i = 0; i < hz.size(); ++i) db[i] = FFTFilterResponse(e, hz[i]);
  FreeFFTFilter(own);
  return db;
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
  // The display engine keeps the standard length, whose impulse response fits the
  // analyzer's block; in high resolution it draws the same curve at that length.
  DesignInto(display_, true);
  // The display reads BytesPerBlock bytes, so the buffer is never smaller than that.
  const size_t block = size_t(std::max(spectrum_->BytesPerBlock(), 0));
  std::vector<int16_t> buf((std::max(kImpulseBufferBytes, block) + 1) / 2, 0);
  buf[0] = kImpulse;
  const size_t bytes = std::min(std::max(block, size_t(2) * size_t(fftLength_)), buf.size() * 2);
  DoFFTFilter(display_, chLeft, buf.data(), int32_t(bytes));
  spectrum_->AnalyzeData(buf.data());
}

}  // namespace kelvara
