#pragma once
// What the main window's two connector events compute for its displays, apart from
// the correlation meter (TCorrelationMeter):
//
//  - the 32 bars of the visible analyzer, made from the per-bin Values of the
//    hidden analyzer `q_spec` (2048-point FFT, 1024 bins): the lowest ten bars from the
//    first eight bins, bars 10..30 the largest value inside each analysis band, bar 31
//    half of bar 30; and the peak frequency label of the highest bar;
//  - the value of an average meter, a weighted sum over the 58 block values a level
//    meter keeps (about -3 dB of a steady level);
//  - the four peak-hold read-outs `Label17`, `Label18` (output meters, shown 0.01 dB
//    lower so that full scale reads -0.01, never 0.00) and `lab_ppm_l`, `lab_ppm_r`
//    (output average meters), with the decimal separator of the user's locale.
//
// Qt-free; the window passes QLocale::system().decimalPoint() as the separator. Main
// thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/TBandLayout.h"

namespace kelvara {

class TMMLevelMeasure;
class TMMPeakDetect;

class TMonitorFeed {
public:
  // --- visible analyzer ---
  static constexpr int kBars = 32;
  static constexpr int kFirstBand = 10;  // analysis bands 10..30 feed bars 10..30
  static constexpr int kLastBand = 30;
  using TBars = std::array<int32_t, kBars>;
  // The frequency under each bar of the visible analyzer (Hz), its BandLabels.
  static constexpr std::array<int32_t, 33> kBandLabels{
      20,   25,   31,   40,   50,   63,   80,   100,   125,   160,   200,
      250,  315,  400,  500,  630,  800,  1000, 1250,  1600,  2000,  2500,
      3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000, 22050, 24000};

  // FreqToBin of the input-side peak detector `MMPeakDetect2` (same FFT length as
  // `q_spec`, so the bins match); it may return the bin count itself.
  using TFreqToBin = std::function<int(int32_t hz)>;

  // One analyzer update: clears the band display values, takes per analysis band
  // k = 10..30 the largest of qValues[FreqToBin(lower[k]) .. FreqToBin(upper[k])]
  // (bins outside qValues are skipped; nothing when the upper bin lies below the lower
  // one) and returns the 32 bar values. Missing values among the first eight count as
  // 0. Also sets DisplayMaximum and PeakBar.
  TBars FeedAnalyzer(std::span<const int32_t> qValues, const TBandLayout::TTable& analysisLower,
                     const TBandLayout::TTable& analysisUpper, const TFreqToBin& freqToBin);
  TBars FeedAnalyzer(std::span<const int32_t> qValues, const TBandLayout& layout, const TFreqToBin& freqToBin) {
    return FeedAnalyzer(qValues, layout.AnalysisLower(), layout.AnalysisUpper(), freqToBin);
  }
  // freqToBin over a peak detector (which must outlive the function).
  static TFreqToBin FreqToBinOf(const TMMPeakDetect& detector);
  // Band display value of analysis band 10..30 from the last update; 0 for others.
  int32_t BandDisplayValue(int k) const;
  // Largest bar value of the last update.
  int32_t DisplayMaximum() const { return displayMax_; }
  // Index of the highest bar (the first on ties); 0 when no bar is above 0.
  static int PeakBar(const TBars& bars);
  // The PeakFreq for these bars: kBandLabels[PeakBar(bars)].
  static int32_t PeakFreq(const TBars& bars) { return kBandLabels[static_cast<size_t>(PeakBar(bars))]; }

  // --- average meters ---
  static constexpr int kHistory = 58;
  // Block values of a level meter by ring position: history[j - 1] is position j.
  using THistory = std::array<int32_t, kHistory>;
  // The value to give the average meter's SetLevel: a single-precision v from 0, for
  // positions 2..58 in position order v := m + (v - m) * 1.0094186827 when m > v, else
  // m + (v - m) * 0.99997, truncated toward zero. Zero or negative; the meter shows
  // its magnitude.
  static int32_t AverageMeterLevel(const THistory& history);
  static int32_t AverageMeterLevel(const TMMLevelMeasure& source);

  // --- peak-hold read-outs ---
  enum TReadout { Label17 = 0, Label18 = 1, lab_ppm_l = 2, lab_ppm_r = 3 };
  static constexpr int kReadouts = 4;
  // Added to the level of each read-out (dB).
  static constexpr std::array<float, kReadouts> kReadoutOffsetDb{-0.01f, -0.01f, 0.0f, 0.0f};
  // Text of all four after a reset.
  static constexpr const char* kResetText = "-inf";
  static constexpr int32_t kResetHeld = -99;

  explicit TMonitorFeed(std::string decimalSeparator = ".");

  const std::string& DecimalSeparator() const { return separator_; }
  void SetDecimalSeparator(std::string s) { separator_ = std::move(s); }

  // Offers a meter's LastPeak to read-out r: when it is at least the held value it is
  // held and the new text is returned (also when equal); otherwise nothing.
  std::optional<std::string> UpdatePeakHold(TReadout r, int32_t lastPeak);
  // The four in the order Label17, Label18, lab_ppm_l, lab_ppm_r.
  std::array<std::optional<std::string>, kReadouts> UpdatePeakHolds(const std::array<int32_t, kReadouts>& lastPeaks);
  // Click on the panel, or one second after an overload: texts "-inf", held -99.
  void ResetPeakHolds();
  int32_t HeldValue(TReadout r) const { return held_[static_cast<size_t>(r)]; }
  const std::string& ReadoutText(TReadout r) const { return texts_[static_cast<size_t>(r)]; }

  // "-Inf" for 0, else 20 log10(L / 32768) + offset with two decimals and the given
  // separator ("-0.01" or "-0,01" for a full-scale L with offset -0.01).
  static std::string LevelText(int32_t level, float offsetDb, const std::string& separator);

private:
  std::array<int32_t, kBars> bandDisplay_{};  // slots 10..30 used
  int32_t displayMax_ = 0;
  std::string separator_;
  std::array<int32_t, kReadouts> held_{};     // 0 at start
  std::array<std::string, kReadouts> texts_;
};

}  // namespace kelvara
