#pragma once
// A pass-through chain element that measures the magnitude spectrum of every buffer in
// FFT blocks and keeps, per bin, the largest magnitude of the buffer; optionally also
// the largest sample of each channel. The application reads the per-bin peaks to
// measure bands.
//
// Threads: settings and notifications on the main thread; buffers on the driver's
// thread. BinPeaks are plain 32-bit values read without a lock (relaxed atomics), so a
// reader may see values of two successive buffers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/MMErrors.h"
#include "core/TMMDSPComponent.h"
#include "dsp/FFT.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMPeakDetectError)

using TMMPeakReadyEvent = std::function<void(TMMDSPComponent* Sender, int index, int Value)>;

class TMMPeakDetect : public TMMDSPComponent {
public:
  static constexpr int kMaxFFTLength = 16384;
  // One block of N frames of the widest valid format (4 channels of 16 bits).
  static constexpr int kBlockBytes = kMaxFFTLength * 8;

  TMMPeakDetect();
  ~TMMPeakDetect() override;

  // --- published (main thread) ---
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  int FFTLength() const { return fftLength_; }
  void SetFFTLength(int v);            // 8 .. 16384, rounded down to a power of two
  TMMFFTWindow Window() const { return window_; }
  void SetWindow(TMMFFTWindow v);
  TMMChannel Channel() const { return channel_; }
  void SetChannel(TMMChannel v) { channel_ = v; }
  bool DetectPeaks() const { return detectPeaks_; }
  void SetDetectPeaks(bool v) { detectPeaks_ = v; }
  // Called for every bin of every block, on the driver's thread.
  TMMPeakReadyEvent OnPeakReady;

  // --- measurements (any thread) ---
  // BinPeaks[index] for index < N/2, else 0.
  int32_t GetBinPeak(int index) const;
  // The largest sample magnitude of the left / right channel of the last buffer.
  int PeakLeft() const { return peakLeft_.load(std::memory_order_relaxed); }
  int PeakRight() const { return peakRight_.load(std::memory_order_relaxed); }
  // Sample rate / N of the chain format; 0 without a format.
  float BinWidth() const;
  // min(Trunc(hz / BinWidth), N/2); 0 without a format.
  int FreqToBin(float hz) const;

  // --- control (main thread) ---
  void ResetPeaks();
  // Active when the chain format is valid PCM.
  void StartDetect();
  void StopDetect() { active_ = false; }
  bool Active() const { return active_; }

  // --- chain ---
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void BufferReady(PWaveHdr h) override;
  void BufferLoad(PWaveHdr h, bool& more) override;

private:
  struct RealFFTDeleter {
    void operator()(TRealFFT* p) const { FreeRealFFT(p); }
  };
  // Measures one buffer (driver thread).
  void Measure(const uint8_t* data, size_t bytes);

  std::atomic<bool> enabled_{true};
  std::atomic<bool> active_{false};
  bool detectStarted_ = false;
  int fftLength_ = 128;
  int order_ = 7;
  TMMFFTWindow window_ = fwHamming;
  TMMChannel channel_ = chBoth;
  bool detectPeaks_ = true;
  uint8_t silence_ = 0;

  std::unique_ptr<TRealFFT, RealFFTDeleter> plan_;
  std::vector<uint8_t> block_;             // kBlockBytes
  std::vector<int32_t> scratch_;           // this buffer's peaks before they are published
  std::vector<int32_t> windowTable_;       // kMaxFFTLength, Q15
  std::vector<float> work_;                // kMaxFFTLength
  std::unique_ptr<std::atomic<int32_t>[]> binPeaks_;   // kMaxFFTLength / 2
  std::atomic<int> peakLeft_{0};
  std::atomic<int> peakRight_{0};
};

}  // namespace kelvara
