/*
 * Measures every buffer that passes the element without changing it, whether pushed (BufferReady)
 * or pulled (BufferLoad, after the input has filled the header). Measure cuts a buffer into blocks
 * of FFTLength frames, pads the short last block with the format's silence, windows one channel or
 * the average of the first two, runs the real FFT and keeps each bin's largest magnitude over the
 * buffer in a scratch array before publishing it to the atomic bin peaks. Setters rebuild the plan
 * and the Q15 window table. Measuring runs only while active_, which StartDetect sets on opening
 * when the chain format is valid PCM.
 */
#include "dsp/TMMPeakDetect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/MMUtils.h"

namespace kelvara {

namespace {

// Largest power of two not above v, and 1 for anything below 2: 1000 gives 512, 16384 stays 16384.
int RoundDownPow2(int v) {
  int p = 1;
  while (p * 2 <= v) p *= 2;
  return p;
}

// memcpy avoids an unaligned 16-bit load inside the byte buffer; the sample is read in the
// machine's byte order.
inline int ReadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// All arrays are sized for the largest transform, so SetFFTLength only rebuilds the plan and
// window and never reallocates; order_ 7 matches the default length 128.
TMMPeakDetect::TMMPeakDetect()
    : block_(kBlockBytes, 0),
      scratch_(kMaxFFTLength / 2, 0),
      windowTable_(kMaxFFTLength, 0),
      work_(kMaxFFTLength, 0.0f),
      binPeaks_(new std::atomic<int32_t>[kMaxFFTLength / 2]) {
  for (int k = 0; k < kMaxFFTLength / 2; ++k) binPeaks_[k].store(0, std::memory_order_relaxed);
  plan_.reset(CreateRealFFT(order_));
  FillWindowTable(windowTable_.data(), window_, order_);
}

TMMPeakDetect::~TMMPeakDetect() { Destroy(); }

// Example: 3000 stays inside 8..16384, rounds down to 2048 and gives order_ 11; the old bin peaks
// are cleared because their bins no longer mean the same frequencies.
void TMMPeakDetect::SetFFTLength(int v) {
  v = RoundDownPow2(std::clamp(v, 8, kMaxFFTLength));
  if (v == fftLength_) return;
  fftLength_ = v;
  order_ = 0;
  while ((1 << order_) < v) ++order_;
  plan_.reset(CreateRealFFT(order_));
  FillWindowTable(windowTable_.data(), window_, order_);
  ResetPeaks();
}

void TMMPeakDetect::SetWindow(TMMFFTWindow v) {
  window_ = v;
  FillWindowTable(windowTable_.data(), window_, order_);
}

// Indexes from N/2 up read 0 even though the array holds kMaxFFTLength/2 entries.
int32_t TMMPeakDetect::GetBinPeak(int index) const {
  if (index < 0 || index >= fftLength_ / 2) return 0;
  return binPeaks_[index].load(std::memory_order_relaxed);
}

float TMMPeakDetect::BinWidth() const {
  const WAVEFORMATEX* f = WaveFormat();
  if (!f || f->nSamplesPerSec == 0) return 0.0f;
  return static_cast<float>(f->nSamplesPerSec) / static_cast<float>(fftLength_);
}

// At 44100 Hz and N 1024 a bin is about 43.07 Hz wide, so 1000 Hz gives bin 23; frequencies at or
// above half the rate give N/2, and NaN or non-positive hz gives 0.
int TMMPeakDetect::FreqToBin(float hz) const {
  const float width = BinWidth();
  if (width <= 0.0f || !(hz > 0.0f)) return 0;
  const double bin = std::trunc(double(hz) / width);
  return static_cast<int>(std::min(bin, double(fftLength_ / 2)));
}

void TMMPeakDetect::ResetPeaks() {
  // Magnitudes are kept, so the silence value of any format reads as 0.
  peakLeft_.store(0, std::memory_order_relaxed);
  peakRight_.store(0, std::memory_order_relaxed);
  for (int k = 0; k < kMaxFFTLength / 2; ++k) binPeaks_[k].store(0, std::memory_order_relaxed);
}

void TMMPeakDetect::StartDetect() { active_ = IsValidPcmFormat(WaveFormat()); }

void TMMPeakDetect::SetWaveFormat(const WAVEFORMATEX* f) {
  // The throw comes before any state changes, so a rejected format leaves the previous one in
  // force; 128 is the midpoint of unsigned 8-bit samples.
  if (f && !IsValidPcmFormat(f)) throw EMMPeakDetectError(msg::InvalidWaveFormat);
  silence_ = f && f->wBitsPerSample == 8 ? 128 : 0;
  ResetPeaks();
  TMMDSPComponent::SetWaveFormat(f);
}

void TMMPeakDetect::NotifyOpened() {
  TMMDSPComponent::NotifyOpened();
  StartDetect();
}

void TMMPeakDetect::NotifyClosed() {
  StopDetect();
  TMMDSPComponent::NotifyClosed();
}

void TMMPeakDetect::NotifyStarted() {
  // Peaks are cleared only on the first start after a stop, so repeated start notifications keep
  // what was measured.
  if (!detectStarted_) {
    ResetPeaks();
    detectStarted_ = true;
  }
  TMMDSPComponent::NotifyStarted();
}

void TMMPeakDetect::NotifyStopped() {
  detectStarted_ = false;
  TMMDSPComponent::NotifyStopped();
}

void TMMPeakDetect::BufferReady(PWaveHdr h) {
  if (h) Measure(reinterpret_cast<const uint8_t*>(h->lpData), h->dwBytesRecorded);
  TMMDSPComponent::BufferReady(h);
}

void TMMPeakDetect::BufferLoad(PWaveHdr h, bool& more) {
  TMMDSPComponent::BufferLoad(h, more);
  if (h) Measure(reinterpret_cast<const uint8_t*>(h->lpData), h->dwBytesRecorded);
}

void TMMPeakDetect::Measure(const uint8_t* data, size_t bytes) {
  if (!enabled_ || !active_ || !data) return;
  const WAVEFORMATEX* f = WaveFormat();
  if (!IsValidPcmFormat(f)) return;
  const int n = fftLength_;
  const int half = n / 2;
  const bool wide = f->wBitsPerSample == 16;
  const int sampleBytes = wide ? 2 : 1;
  const size_t frameBytes = f->nBlockAlign;
  const size_t blockBytes = frameBytes * n;
  const bool stereo = f->nChannels >= 2;
  // Averaging needs two channels; for the right channel the read skips one sample into the frame.
  const bool averaged = stereo && channel_ == chBoth;
  const int pick = stereo && channel_ == chRight ? sampleBytes : 0;

  // The peaks are those of this buffer only. They are gathered aside and published at
  // the end, so a reader never sees a half-measured buffer's zeros.
  std::fill(scratch_.begin(), scratch_.begin() + half, 0);
  int left = 0, right = 0;
  if (detectPeaks_) {
    // The raw extremes are turned into distances from silence, so 8-bit 0x80 and 16-bit 0 both
    // read 0.
    FindPeakSamples(f, data, bytes, left, right);
    left = std::abs(left - silence_);
    right = std::abs(right - silence_);
  }

  const int32_t* w = windowTable_.data();
  float* x = work_.data();
  uint8_t* b = block_.data();
  const double scale = 1.0 / half;
  // Example: 16-bit stereo at N 128 gives 512-byte blocks; a 1200-byte buffer makes blocks of 512,
  // 512 and 176 bytes, and the last is filled up with 336 bytes of silence.
  for (size_t off = 0; off < bytes; off += blockBytes) {
    const size_t len = std::min(blockBytes, bytes - off);
    std::memcpy(b, data + off, len);
    if (len < blockBytes) std::memset(b + len, silence_, blockBytes - len);
    for (int i = 0; i < n; ++i) {
      const uint8_t* fr = b + static_cast<size_t>(i) * frameBytes;
      int s;
      if (averaged)
        s = wide ? (ReadS16(fr) + ReadS16(fr + 2)) / 2 : (int(fr[0]) + int(fr[1])) / 2;
      else
        s = wide ? ReadS16(fr + pick) : fr[pick];
      // The window is Q15: 16-bit samples are divided by 32768, while 8-bit samples are recentred
      // on 128 and divided by only 128, which lifts them to the 16-bit range.
      const int64_t v = wide ? int64_t(s) * w[i] / 32768 : int64_t(s - 128) * w[i] / 128;
      x[i] = static_cast<float>(v);
    }
    RealFFT(plan_.get(), x, 1);
    for (int k = 0; k < half; ++k) {
      const double re = x[2 * k] * scale, im = x[2 * k + 1] * scale;
      const double sum = re * re + im * im;
      const int m = sum > 0.0 ? static_cast<int>(std::sqrt(sum)) : 0;
      // The callback sees every bin of every block before the buffer's maximum is known.
      if (OnPeakReady) OnPeakReady(this, k, m);
      if (m > scratch_[k]) scratch_[k] = m;
    }
  }
  // Bins from N/2 up are written as 0, so shortening the transform leaves no stale values behind.
  for (int k = 0; k < kMaxFFTLength / 2; ++k)
    binPeaks_[k].store(k < half ? scratch_[k] : 0, std::memory_order_relaxed);
  peakLeft_.store(left, std::memory_order_relaxed);
  peakRight_.store(right, std::memory_order_relaxed);
}

}  // namespace kelvara
