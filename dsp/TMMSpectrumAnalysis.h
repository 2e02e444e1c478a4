#pragma once
// The measurement inside the spectrum analyzer: blocks of PCM data become a short-time
// magnitude spectrum (per-bin `Values`), smoothed over time, mapped onto the columns of
// a plot of W x H pixels, with a held peak per column counted down on the shared 25 ms
// display tick. Qt-free; the control in widgets/ draws what this computes.
//
// Units of Values:
//   LogAmp and dmNone:  A = 819.2 * log2(10) units per dB, 0 at 60 dB below full
//                       scale, about 163 280 for a full-scale bin-centred sinusoid
//                       with the rectangular window.
//   otherwise:          16 x the linear magnitude of the bin (full scale 16 * 32767),
//                       smoothed by the decay mode.
//
// Threads: settings are changed on the main thread; AnalyzeData runs on whatever thread
// the connector delivers on; the tick callback runs on the timer thread and touches the
// held peaks only. One internal lock serialises the three; no event is fired while it
// is held. OnChanged may come from any of those threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/MMDisplay.h"
#include "core/MMErrors.h"
#include "core/MMSystem.h"
#include "core/MMTypes.h"
#include "dsp/FFT.h"
#include "dsp/TMMDecaySmoother.h"
#include "dsp/TMMDisplayTick.h"
#include "dsp/TMMPeakHold.h"
#include "dsp/TMMResponseDisplay.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMSpectrumError)

enum TMMSpectrumGain { sgNone, sg3db, sg6db, sg9db, sg12db };

// One bar of the plot: a run of pixel columns [X1, X2) showing bins [FirstBin, EndBin).
struct TSpectrumBar {
  int32_t X1 = 0, X2 = 0;
  int32_t FirstBin = 0, EndBin = 0;
  int32_t Height = 0;   // pixels, 0 .. H
  int32_t Units = 0;    // display units: spots when counted in spots, else pixels
  int32_t Peak = 0;     // held peak in display units, 0 = none
};

class TMMSpectrumAnalysis : public TMMDisplay, public TMMResponseDisplay {
public:
  static constexpr int kMaxFFTLength = 4096;
  // A = 819.2 * log2(10): Values units per dB in log mode.
  static constexpr double kUnitsPerDb = 819.2 * 3.32192809488736234787;

  TMMSpectrumAnalysis();
  ~TMMSpectrumAnalysis() override;
  TMMSpectrumAnalysis(const TMMSpectrumAnalysis&) = delete;
  TMMSpectrumAnalysis& operator=(const TMMSpectrumAnalysis&) = delete;

  // --- the display interface a connector drives ---
  // Valid PCM only ("Invalid WaveFormat", EMMSpectrumError); takes rate, width and
  // channel layout from it. Null (a connector without a format) changes nothing.
  // Main thread.
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  // (bytes per sample) x channels x FFTLength. Any thread.
  int BytesPerBlock() const override;
  // One block of BytesPerBlock bytes. Ignored while not Enabled or Frozen.
  void AnalyzeData(const void* data) override;
  // Clears Values, the spectrum, the smoothing and the peaks; fires OnNeedData when
  // Enabled, then OnChanged. Main thread.
  void ResetData() override;
  // The equalizer's data request handler (OnNeedData).
  void SetOnNeedData(std::function<void()> handler) override { OnNeedData = std::move(handler); }

  // --- published settings (main thread) ---
  bool Enabled() const { return enabled_; }
  // True recomputes the columns from Values (the application writes Values while
  // disabled and enables afterwards).
  void SetEnabled(bool v);
  TMMMode Mode() const { return mode_; }
  void SetMode(TMMMode v);
  TMMBits BitLength() const { return bits_; }
  void SetBitLength(TMMBits v);
  TMMChannel Channel() const { return channel_; }
  void SetChannel(TMMChannel v);
  int SampleRate() const { return sampleRate_; }
  void SetSampleRate(int v);            // 8000 .. 100000
  // (Also the display interface's FFT length; a connector reads it of oscilloscopes only.)
  int FFTLength() const override { return fftLength_; }
  void SetFFTLength(int v);             // 8 .. 4096, rounded down to a power of two
  TMMFFTWindow Window() const { return window_; }
  void SetWindow(TMMFFTWindow v) override;
  bool LogFreq() const { return logFreq_; }
  void SetLogFreq(bool v);
  bool LogAmp() const { return logAmp_; }
  void SetLogAmp(bool v);
  TMMSpectrumGain Gain() const { return gain_; }
  void SetGain(TMMSpectrumGain v);
  int RefFreq() const { return refFreq_; }
  void SetRefFreq(int v);               // 1 .. 44100
  TMMDecayMode DecayMode() const { return smoother_.Mode(); }
  void SetDecayMode(TMMDecayMode v);
  int Decay() const { return smoother_.Decay(); }
  void SetDecay(int v);                 // 1 .. 16
  double DecayFactorValue() const { return smoother_.Factor(); }
  int VerticalScale() const { return verticalScale_; }
  void SetVerticalScale(int v);         // 1 .. 500 %
  int FrequencyScale() const { return frequencyScale_; }
  void SetFrequencyScale(int v);        // 1 .. 16, rounded down to a power of two
  // The lowest frequency shown (log axis) or the start frequency (linear axis, only
  // when zoomed); kept inside the range the axis allows.
  double StartFrequency() const { return startFreq_; }
  void SetStartFrequency(double hz);
  int NumPeaks() const { return numPeaks_; }
  void SetNumPeaks(int v);              // 0 .. 5; 0 suspends the tick
  int PeakDelay() const { return peakDelay_; }
  void SetPeakDelay(int v);             // 0 .. 50
  int PeakSpeed() const { return peakSpeed_; }
  void SetPeakSpeed(int v);             // 0 .. 50

  // --- plot geometry (main thread; the control sets these) ---
  // Rebuilds the columns and offsets and resets the data.
  void SetPlotSize(int width, int height);
  int PlotWidth() const { return plotW_; }
  int PlotHeight() const { return plotH_; }
  // Peaks are held in spots when spots > 0 (bars and peaks kinds), else in pixels.
  void SetDisplaySpots(int spots);
  int DisplaySpots() const { return spots_; }
  // The mouse read-out freezes analysis and the peak countdown.
  void SetFrozen(bool v);
  bool Frozen() const { return frozen_; }

  // --- results ---
  // N/2 per-bin values. The application may write them (with Enabled false).
  int32_t* Values() { return values_.data(); }
  const int32_t* Values() const { return values_.data(); }
  int NumValues() const { return fftLength_ / 2; }
  // The bin's complex value as analysed (re, im), saturated to 16 bits.
  int16_t SpectrumRe(int k) const { return spectrum_[2 * k]; }
  int16_t SpectrumIm(int k) const { return spectrum_[2 * k + 1]; }
  int32_t Offset(int k) const { return offset_[k]; }
  // A copy of the bars for drawing; the index of the highest bar (-1 when all are 0).
  void Snapshot(std::vector<TSpectrumBar>& bars, int& highest) const;
  int BarCount() const;
  // Blocks analysed so far (the scrolling display adds a row per block). Any thread.
  uint64_t FrameCount() const { return frames_.load(std::memory_order_acquire); }
  // The frequency the peak text names for a bin: linear (k + 0.5) * rate / N, log
  // k * rate / N plus a quarter bin for k <= 1.
  double BinFrequency(int k) const;
  // Frequency of pixel column x of the plot (read-out), Hz.
  double ColumnFrequency(int x) const;
  // Height in pixels of a column value of bin k, as the plot computes it.
  int32_t HeightOf(int32_t value, int bin, int barIndex) const;
  // The column-to-bin tables as last built (W entries each).
  const std::vector<int32_t>& FirstBins() const { return pX1_; }

  // --- the shared display tick ---
  // Registers a 25 ms tick (suspended while NumPeaks is 0). Main thread. Fails with
  // "Not enough timers available" when the timer cannot be created.
  void StartTick();
  void StopTick();
  bool TickRunning() const { return tick_.Running(); }
  bool TickSuspended() const { return tick_.Suspended(); }
  // What one tick does: count the held peaks down. Called by the timer; tests call it.
  void Tick();

  // --- events ---
  std::function<void()> OnPcmOverflow;
  std::function<void()> OnGainOverflow;
  std::function<void()> OnNeedData;
  // Replaces the column-to-bin mapping: fill pX1[i] (first bin) and pX2[i] (end bin,
  // exclusive; <= pX1[i] means the first bin alone) for the W columns.
  std::function<void(int32_t* pX1, int32_t* pX2, int width)> OnGetXScale;
  // Something to draw changed (analysis, tick, settings). Any thread.
  std::function<void()> OnChanged;

private:
  using Guard = std::lock_guard<std::mutex>;
  struct RealFFTDeleter {
    void operator()(TRealFFT* p) const { FreeRealFFT(p); }
  };
  struct Column {
    TSpectrumBar bar;
    int64_t mult = 0;   // fixed-point height factor, >= 2^20
    int shift = 0;      // mult = factor * 2^shift
    TMMPeakHold peak;
  };

  void RebuildPlan(const Guard&);
  void RebuildOffsets(const Guard&);
  void RebuildColumns(const Guard&);
  void ClearData(const Guard&);
  // Heights, units and peaks of every column from Values; true on a gain overflow.
  bool ComputeColumns(const Guard&);
  int32_t ValueHeight(const Guard&, int32_t value, int bin, const Column& c) const;
  double ClampStartFrequency(double hz) const;
  int Channels() const;
  void Changed();

  mutable std::mutex m_;

  bool enabled_ = true;
  TMMMode mode_ = mMono;
  int channels_ = 1;
  TMMBits bits_ = b8Bit;
  TMMChannel channel_ = chBoth;
  int sampleRate_ = 11025;
  int fftLength_ = 128;
  int order_ = 7;
  TMMFFTWindow window_ = fwHamming;
  bool logFreq_ = false;
  bool logAmp_ = false;
  TMMSpectrumGain gain_ = sgNone;
  int refFreq_ = 1000;
  int verticalScale_ = 100;
  int frequencyScale_ = 1;
  double startFreq_ = 0.0;
  int numPeaks_ = 1;
  int peakDelay_ = 20;
  int peakSpeed_ = 0;
  int plotW_ = 0;
  int plotH_ = 0;
  int spots_ = 0;
  bool frozen_ = false;

  std::unique_ptr<TRealFFT, RealFFTDeleter> plan_;
  std::vector<int32_t> windowTable_;   // Q15, N entries
  std::vector<float> work_;            // N floats for the transform
  std::vector<int16_t> spectrum_;      // N/2 bins, re and im
  std::vector<int32_t> values_;        // N/2
  std::vector<int32_t> offset_;        // N/2, log units
  TMMDecaySmoother smoother_;
  std::vector<int32_t> pX1_, pX2_;
  std::vector<Column> columns_;
  int highest_ = -1;
  std::atomic<uint64_t> frames_{0};

  TMMDisplayTick tick_;
};

}  // namespace kelvara
