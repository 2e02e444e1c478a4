#pragma once
// The measurement inside the level meter: short blocks of PCM data (or values set
// directly) become a bar length in spots on a dB or linear scale, with smoothing, a
// held peak counted down on the shared 25 ms display tick, and overload events.
// Qt-free; the control in widgets/ draws what this computes.
//
// The scan of one block covers at most 63 frames (945 for one channel of stereo 16-bit
// data) and never more than the caller delivered: AnalyzeData(data) trusts
// BytesPerBlock bytes, AnalyzeData(data, bytes) the given count. A connector steps by
// BytesPerBlock (Samples frames), so every frame of its store is measured once, in
// step with the sound, and nothing past the store is read.
//
// Threads: settings on the main thread; blocks on the connector's thread; the tick on
// the timer thread, which only counts the held peak down and asks for a redraw. One
// internal lock serialises them; no event is fired while it is held.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/MMDisplay.h"
#include "core/MMErrors.h"
#include "core/MMSystem.h"
#include "core/MMTypes.h"
#include "dsp/TMMDecaySmoother.h"
#include "dsp/TMMDisplayTick.h"
#include "dsp/TMMPeakHold.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMLevelError)

enum TMMLevelDirection { dirNormal, dirReversed, dirSymetric };

class TMMLevelMeasure : public TMMDisplay {
public:
  static constexpr int kHistory = 58;
  static constexpr int kScanFrames = 63;
  static constexpr int kScanFramesOneChannel16 = 15 * 63;

  TMMLevelMeasure();
  ~TMMLevelMeasure() override;
  TMMLevelMeasure(const TMMLevelMeasure&) = delete;
  TMMLevelMeasure& operator=(const TMMLevelMeasure&) = delete;

  // --- the display interface a connector drives ---
  // Valid PCM only ("Invalid WaveFormat", EMMLevelError); takes width and layout.
  // Null (a connector without a format) changes nothing.
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  // (bytes per sample) x channels x Samples. Any thread.
  int BytesPerBlock() const override;
  // One block of BytesPerBlock bytes.
  void AnalyzeData(const void* data) override;
  // A block of `bytes` valid bytes; the scan stops at their end.
  void AnalyzeData(const void* data, size_t bytes);
  void ResetData() override { ResetLevel(); }

  // Shows a block value directly (what AnalyzeData does after measuring).
  void SetLevel(int32_t a);
  // Clears value, peak and smoothing and asks for a redraw.
  void ResetLevel();
  // 0 .. 100 % of full scale.
  void SetValue(int percent);

  // --- published settings (main thread) ---
  bool Enabled() const { return enabled_; }
  // False resets the level and pauses the tick; true resumes it.
  void SetEnabled(bool v);
  TMMLevelDirection Direction() const { return direction_; }
  void SetDirection(TMMLevelDirection v);
  TMMBits BitLength() const { return bits_; }
  void SetBitLength(TMMBits v);
  TMMMode Mode() const { return mode_; }
  void SetMode(TMMMode v);
  TMMChannel Channel() const { return channel_; }
  void SetChannel(TMMChannel v);
  int Samples() const { return samples_; }
  void SetSamples(int v);              // at least 1
  int Sensitivy() const { return sensitivity_; }
  void SetSensitivy(int v);            // -90 .. -9 dB at the bottom of the scale
  bool LogAmp() const { return logAmp_; }
  void SetLogAmp(bool v);
  int Gain() const { return gainStored_ - 8; }
  void SetGain(int v);                 // -8 .. 32, others ignored
  TMMDecayMode DecayMode() const { return smoother_.Mode(); }
  void SetDecayMode(TMMDecayMode v);
  int Decay() const { return smoother_.Decay(); }
  void SetDecay(int v);
  double DecayFactorValue() const { return smoother_.Factor(); }
  int NumPeaks() const { return numPeaks_; }
  void SetNumPeaks(int v);             // 0 .. 5
  int PeakDelay() const { return peakDelay_; }
  void SetPeakDelay(int v);            // 0 .. 50
  int PeakSpeed() const { return peakSpeed_; }
  void SetPeakSpeed(int v);            // 0 .. 50
  int DCOffsetL() const { return dcLeft_; }
  void SetDCOffsetL(int v);
  int DCOffsetR() const { return dcRight_; }
  void SetDCOffsetR(int v);
  // The spots of the meter (the control sets it from its length); at least 1.
  int Spots() const { return spots_; }
  void SetSpots(int v);

  // --- results ---
  int32_t LastPeak() const;
  // Position 1 .. 58 of the ring of block values; Position() is the next one written.
  int32_t PeakHistory(int position) const;
  // All positions 1..58 at once (out[0] is position 1), read under one lock.
  std::array<int32_t, kHistory> PeakHistories() const;
  int HistoryPosition() const;
  int32_t Length() const;              // shown bar length in spots
  int32_t PeakSpots() const;           // held peak in spots, 0 = none
  // The level in dB that a length of `spots` spots stands for on this scale.
  double LengthToDb(int32_t length) const;

  // --- the shared display tick ---
  void StartTick();                    // main thread; "Not enough timers available"
  void StopTick();
  bool TickRunning() const { return tick_.Running(); }
  bool TickSuspended() const { return tick_.Suspended(); }
  void Tick();                         // what the timer calls every 25 ms

  // --- events ---
  std::function<void()> OnPcmOverflow;
  std::function<void()> OnGainOverflow;
  std::function<void()> OnChanged;     // redraw wanted; any thread

private:
  using Guard = std::lock_guard<std::mutex>;
  int Channels() const { return channels_; }
  int ScanFrames() const;
  // Applies SetLevel's steps under the lock; returns whether to redraw and whether
  // the bar ran beyond its end.
  void LevelLocked(const Guard&, int32_t a, bool& redraw, bool& overflow);

  mutable std::mutex m_;
  bool enabled_ = true;
  TMMLevelDirection direction_ = dirNormal;
  TMMBits bits_ = b8Bit;
  TMMMode mode_ = mMono;
  int channels_ = 1;
  TMMChannel channel_ = chBoth;
  int samples_ = 50;
  int sensitivity_ = -35;
  bool logAmp_ = true;
  int gainStored_ = 8;
  int numPeaks_ = 1;
  int peakDelay_ = 20;
  int peakSpeed_ = 0;
  int dcLeft_ = 0;
  int dcRight_ = 0;
  int spots_ = 1;

  TMMDecaySmoother smoother_;
  int32_t lastPeak_ = 0;
  std::array<int32_t, kHistory> history_{};
  int historyPos_ = 0;                 // 0-based index of the next write
  int32_t length_ = 0;
  TMMPeakHold peak_;
  bool redraw_ = false;

  TMMDisplayTick tick_;
};

}  // namespace kelvara
