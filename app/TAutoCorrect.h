#pragma once
// The auto-correct of the main window: measures the output level of each of the 31
// bands and turns the loudest level each band has reached since the last "EQ flat"
// into slider positions that cut the bands louder than the average and boost the
// quieter ones.
//
// Two timer ticks drive it:
//   Detect (every 150 ms)  reads the output peak detector at the lower, centre and
//                          upper frequency of every band and keeps, per band, the
//                          highest value seen since the last scan;
//   Scan   (every 750 ms)  converts those values to whole dB, raises the running
//                          maxima, averages them and computes the 31 positions.
// The main window calls both only while `cbAutoEQ` is checked.
//
// Band slots are numbered 1..31 as the sliders s1..s31; slot 0 exists only so that
// "EQ flat" can clear all 32 slots as the window always did.
//
// Between scans a band level is a peak-detector value (0..32767); after a scan it is
// that value in whole dB (zero or negative), which the next detection tick replaces by
// any new measurement. A scan over values that no tick has replaced (detection stopped
// while the scan timer runs) meets a negative "level", cannot convert it and ends
// without changes.
//
// Qt-free. Main thread.

#include <array>
#include <cstdint>
#include <functional>

#include "app/TBandLayout.h"

namespace kelvara {

class TMMPeakDetect;

class TAutoCorrect {
public:
  static constexpr int kBands = TBandLayout::kBandCount;  // slots 1..31
  static constexpr int kSlots = 32;                        // slots 0..31
  // The whole-dB value of a silent band, and the running maximum after "EQ flat".
  static constexpr int kSilentDb = -99;
  // The nine lowest bands count as 18 dB quieter than measured, so they are boosted
  // more and cut less.
  static constexpr int kLowBands = 9;
  static constexpr int kLowBandOffsetDb = 18;
  // Full scale of the peak detector's values (16-bit magnitude).
  static constexpr double kFullScale = 32768.0;

  // The peak-detector value of the bin holding `hz`: GetBinPeak(FreqToBin(hz)).
  using TPeakAt = std::function<int32_t(int32_t hz)>;
  // Sets the position of slider s`band` (1..31) and returns the position the slider
  // actually took (it limits it to -12..12). The window's slider change handler sets
  // the band gain; the callback also writes Labe`band`.
  using TSetSlider = std::function<int(int band, int position)>;

  struct TScanResult {
    // False when the scan ended early on an error (nothing is reported).
    bool Completed = false;
    // How many sliders were set, in band order (31 for a completed scan).
    int SlidersSet = 0;
    // Position of s1..s31 (index 0 = s1) as the sliders took them; only the first
    // SlidersSet entries are meaningful.
    std::array<int, kBands> Positions{};
  };

  TAutoCorrect() { Reset(); }

  // "EQ flat": every slot's band level and detected level 0, running maximum -99;
  // the average 0.
  void Reset();

  // One detection tick: for band i = 1..31 the largest of the values at the centre,
  // lower and upper frequency of table entry i-1 (asked in that order) becomes the
  // detected level; it replaces the band level when it is larger. Exceptions of
  // peakAt propagate (the state of the bands already done stays).
  void Detect(const TBandLayout::TTable& centre, const TBandLayout::TTable& lower,
              const TBandLayout::TTable& upper, const TPeakAt& peakAt);
  void Detect(const TBandLayout& layout, const TPeakAt& peakAt) {
    Detect(layout.Centre(), layout.Lower(), layout.Upper(), peakAt);
  }
  // peakAt over a peak detector (which must outlive the function).
  static TPeakAt PeakAt(const TMMPeakDetect& detector);

  // One scan: the average is cleared, band levels become whole dB, the low bands get
  // their offset, the running maxima rise, the average of the running maxima is taken,
  // and every slider gets (average - running maximum) / divisor, truncated toward
  // zero. Without setSlider the positions are only limited to -12..12.
  // Any error ends the scan quietly: the steps done before stay, the failing step
  // leaves the state as it was (sliders already set stay set), and the next scan
  // starts again from its first step.
  TScanResult Scan(const TSetSlider& setSlider = {});

  // 20 log10(level / 32768) rounded to two decimals, then truncated toward zero
  // (-12.70 -> -12, -0.40 -> 0, -12.996 -> -13); 0 gives -99. A negative level has no
  // logarithm: throws std::domain_error ("Invalid floating point operation").
  static int WholeDb(int32_t level);
  // Divisor of band 1..31: 3 for bands 1..9, 6 for 10..24, 5 for 25..31.
  static int Divisor(int band);

  // Slot 0..31 (band 1..31 in slot 1..31); out of range throws std::out_of_range.
  int32_t BandLevel(int band) const { return bandLevel_.at(static_cast<size_t>(band)); }
  int32_t DetectedLevel(int band) const { return detected_.at(static_cast<size_t>(band)); }
  int32_t RunningMaximum(int band) const { return runningMax_.at(static_cast<size_t>(band)); }
  int32_t Average() const { return average_; }

private:
  using TSlots = std::array<int32_t, kSlots>;
  TSlots bandLevel_{};
  TSlots detected_{};
  TSlots runningMax_{};
  int32_t average_ = 0;
};

}  // namespace kelvara
