#pragma once
// The equalizer element: an ordered list of bands (frequency range + gain in dB)
// turned into the bin gains of an FFT filter engine that filters every buffer passing
// through. It can also show its own magnitude response on a linked spectrum display.
//
// Threads:
//   properties, bands, links, notifications   main thread
//   BufferReady / BufferLoad                  the driver's thread
// The engine pointer is only changed on the main thread. The buffer calls hold
// engineMutex_ while DoFFTFilter runs, and so do the engine's reset (Enabled, start,
// reset notices), its swap for a replacement and its release (close): these never
// overlap a buffer. A replacement engine (FFTLength, HighResolution) is made and has
// its bands applied before the swap, so the buffer calls never wait for a design. Band
// and window changes need no such lock: the engine designs the new kernel aside and
// swaps it in under its own lock.
//
// Resolution: by default the engine works with at most 1024 points and every band
// sets its bins (a step response). With HighResolution the engine works with
// HighResolutionLength points (65536 unless set) and the whole band list becomes one
// smooth curve that meets every band's gain at its centre (SetFFTFilterCurve).

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/TMMDSPComponent.h"
#include "dsp/FFT.h"
#include "dsp/FFTFilter.h"
#include "dsp/TMMEQFilter.h"
#include "dsp/TMMEQFilterList.h"
#include "dsp/TMMResponseDisplay.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMEqualizerError)

class TMMEqualizer : public TMMDSPComponent {
public:
  TMMEqualizer();
  ~TMMEqualizer() override;

  // --- published properties (main thread) ---
  bool Enabled() const { return enabled_; }
  // A change resets the engine; while false buffers pass unchanged.
  void SetEnabled(bool v);
  int SampleRate() const { return sampleRate_; }
  // Clamped to 4000 .. 100000; rebuilds the response display.
  void SetSampleRate(int v);
  int FFTLength() const { return fftLength_; }
  // Clamped to 8 .. 4096 and rounded down to a power of two; rebuilds the display and,
  // while open, replaces the engine.
  void SetFFTLength(int v);
  const std::string& Description() const { return description_; }
  void SetDescription(const std::string& v) { description_ = v; }
  TMMEQFilterList& Filters() { return filters_; }
  const TMMEQFilterList& Filters() const { return filters_; }
  // Copies the given list (Assign).
  void SetFilters(const TMMEQFilterList* v) { filters_.Assign(v); }
  TMMResponseDisplay* Spectrum() const { return spectrum_; }
  void SetSpectrum(TMMResponseDisplay* v);
  TMMChannel Channel() const { return channel_; }
  void SetChannel(TMMChannel v) { channel_ = v; }
  TMMFFTWindow Window() const { return window_; }
  void SetWindow(TMMFFTWindow v);

  // Off by default. On: the engine's transform has HighResolutionLength points and the
  // bands are drawn as a smooth curve through their gains at their centres; bins are
  // SampleRate / N apart, so 65536 points at 44.1 kHz shape bands down to about 3 Hz
  // wide, at a delay of N/4 frames (16384: 0.37 s) and about 1.6 times the work per
  // frame of 1024 points. A change rebuilds the display and, while open, replaces the
  // engine. Not part of the stored band list: FFTLength stays what it is.
  bool HighResolution() const { return highResolution_; }
  void SetHighResolution(bool v);
  int HighResolutionLength() const { return highResolutionLength_; }
  // Clamped to 8 .. kFFTFilterLongestLength and rounded down to a power of two; while
  // high resolution is on and the equalizer is open, replaces the engine.
  void SetHighResolutionLength(int v);

  // The engine's block (its transform length, in frames) and the delay it gives the
  // stream: a quarter block, the middle of the filter's taps (0 while disabled: buffers
  // then pass unchanged). See FFTFilterLength.
  int BlockFrames() const {
    return highResolution_ ? FFTFilterLength(highResolutionLength_, kFFTFilterLongestLength)
                           : FFTFilterLength(fftLength_);
  }
  int DelayFrames() const override { return enabled_ ? BlockFrames() / 4 : 0; }
  // The magnitude response (dB) the equalizer applies at each frequency: that of its
  // engine while open, otherwise that of an engine designed now for the current
  // settings at SampleRate.
  std::vector<double> Response(const std::vector<double>& hz);

  TNotifyEvent OnChange;
  TNotifyEvent OnPcmOverflow;

  // Channel, Enabled, Description, FFTLength, HighResolutionLength, HighResolution,
  // Window, Filters, SampleRate, in that order; a null source does nothing.
  void Assign(const TMMEqualizer* Source);

  // --- operations added to the element ---
  // Only when open: the whole band list with one kernel design. Standard resolution:
  // flat, then every enabled band in list order (later bands win); high resolution:
  // the smooth curve of the list (a disabled band counts as 0 dB).
  virtual void ApplyFilters();
  // Only when open: the engine flat, 0 .. SampleRate/2 at 0 dB.
  virtual void ClearFilter();
  // Refreshes the linked display, then fires OnChange.
  virtual void Changed();
  // Fires OnPcmOverflow (main thread).
  virtual void PcmOverflow();

  // --- chain ---
  // Refuses formats that are not valid PCM or are 8-bit ("Invalid WaveFormat");
  // takes the sample rate from the format.
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyReset() override;
  void BufferReady(PWaveHdr h) override;
  void BufferLoad(PWaveHdr h, bool& more) override;

  // --- what the band list and the display call (main thread) ---
  void BandChanged(TMMEQFilter* band);
  void ListChanged();
  bool Updating() const { return updating_; }
  void SetUpdating(bool v) { updating_ = v; }
  // The display's data request: one block of the response, via AnalyzeData.
  void NeedData();

  // --- state, for tests and the main window ---
  bool IsOpen() const { return open_; }
  const TFFTFilter* Engine() const { return engine_; }
  const TFFTFilter* DisplayEngine() const { return display_; }
  int QueueSize() const { return queueSize_; }

private:
  // The band list as the engine takes it (see ApplyFilters).
  std::vector<TFFTFilterBand> EngineBands() const;
  // Designs the band list into an engine; the display's skips the centre matching.
  void DesignInto(TFFTFilter* e, bool display);
  // A new engine for the format and the current resolution, window and bands.
  TFFTFilter* NewEngine(const WAVEFORMATEX* f, int bufferSize);
  void Filter(PWaveHdr h);
  void ResetEngine();
  void ReplaceEngine();
  void RebuildDisplay();
  void RefreshDisplay();
  void UnlinkDisplay();

  std::atomic<bool> enabled_{true};
  int sampleRate_ = 4000;
  int fftLength_ = 256;
  std::string description_ = "Untitled";
  TMMEQFilterList filters_;
  TMMResponseDisplay* spectrum_ = nullptr;
  std::atomic<TMMChannel> channel_{chBoth};
  TMMFFTWindow window_ = fwHamming;
  bool highResolution_ = false;
  int highResolutionLength_ = 65536;

  std::mutex engineMutex_;
  TFFTFilter* engine_ = nullptr;
  std::atomic<bool> open_{false};
  TFFTFilter* display_ = nullptr;
  bool updating_ = false;
  int queueSize_ = 65536;
};

}  // namespace kelvara
