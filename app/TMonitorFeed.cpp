#include "app/TMonitorFeed.h"

#include <algorithm>
#include <clocale>
#include <cmath>

#include "core/MMUtils.h"
#include "dsp/TMMLevelMeasure.h"
#include "dsp/TMMPeakDetect.h"

namespace kelvara {

namespace {

// Bin i of q_spec; a bin the analyzer does not have reads as 0.
int32_t Bin(std::span<const int32_t> q, size_t i) { return i < q.size() ? q[i] : 0; }

}  // namespace

TMonitorFeed::TMonitorFeed(std::string decimalSeparator) : separator_(std::move(decimalSeparator)) {
  texts_[Label17] = kResetText;
  texts_[Label18] = kResetText;
  // What the average read-outs show before the first buffer, in the user's notation.
  texts_[lab_ppm_l] = "-0" + separator_ + "00";
  texts_[lab_ppm_r] = texts_[lab_ppm_l];
}

TMonitorFeed::TBars TMonitorFeed::FeedAnalyzer(std::span<const int32_t> q, const TBandLayout::TTable& lower,
                                               const TBandLayout::TTable& upper, const TFreqToBin& freqToBin) {
  bandDisplay_.fill(0);
  const long long bins = static_cast<long long>(q.size());
  for (int k = kFirstBand; k <= kLastBand; ++k) {
    const size_t e = static_cast<size_t>(k);
    const int lo = freqToBin(lower[e]);
    const int hi = freqToBin(upper[e]);
    int32_t& d = bandDisplay_[e];
    for (long long b = lo; b <= hi; ++b) {
      // FreqToBin gives the bin count itself at or above half the sample rate.
      if (b < 0 || b >= bins) continue;
      d = std::max(d, q[static_cast<size_t>(b)]);
    }
  }

  // The first eight bins are spread over ten bars, so that the bass end of the display
  // is not one wide block.
  TBars bars{};
  bars[0] = Bin(q, 0) / 2;
  bars[1] = Bin(q, 0);
  bars[2] = Bin(q, 1);
  bars[3] = Bin(q, 2);
  bars[4] = static_cast<int32_t>((static_cast<int64_t>(Bin(q, 2)) + Bin(q, 3)) / 2);
  bars[5] = Bin(q, 3);
  bars[6] = Bin(q, 4);
  bars[7] = Bin(q, 5);
  bars[8] = Bin(q, 6);
  bars[9] = Bin(q, 7);
  for (int k = kFirstBand; k <= kLastBand; ++k) bars[static_cast<size_t>(k)] = bandDisplay_[static_cast<size_t>(k)];
  bars[31] = bandDisplay_[kLastBand] / 2;

  displayMax_ = *std::max_element(bars.begin(), bars.end());
  return bars;
}

TMonitorFeed::TFreqToBin TMonitorFeed::FreqToBinOf(const TMMPeakDetect& detector) {
  return [&detector](int32_t hz) { return detector.FreqToBin(static_cast<float>(hz)); };
}

int32_t TMonitorFeed::BandDisplayValue(int k) const {
  if (k < kFirstBand || k > kLastBand) return 0;
  return bandDisplay_[static_cast<size_t>(k)];
}

int TMonitorFeed::PeakBar(const TBars& bars) {
  int best = 0;
  int32_t highest = 0;
  for (int i = 0; i < kBars; ++i) {
    if (bars[static_cast<size_t>(i)] > highest) {
      highest = bars[static_cast<size_t>(i)];
      best = i;
    }
  }
  return best;
}

int32_t TMonitorFeed::AverageMeterLevel(const THistory& history) {
  // Single precision, stored back after every step; the products in extended
  // precision as the constants are.
  float v = 0;
  for (int j = 2; j <= kHistory; ++j) {
    const long double m = history[static_cast<size_t>(j - 1)];
    const long double factor = m > v ? 1.0094186827L : 0.99997L;
    v = static_cast<float>(m + (static_cast<long double>(v) - m) * factor);
  }
  return static_cast<int32_t>(std::trunc(v));
}

int32_t TMonitorFeed::AverageMeterLevel(const TMMLevelMeasure& source) {
  static_assert(kHistory == TMMLevelMeasure::kHistory);
  return AverageMeterLevel(source.PeakHistories());
}

std::string TMonitorFeed::LevelText(int32_t level, float offsetDb, const std::string& separator) {
  std::string text = FormatLevelDb(level, 32768.0, offsetDb);
  // The C library writes the decimal point of its current numeric locale; put the
  // user's separator in its place.
  const std::string point = std::localeconv()->decimal_point;
  if (const size_t at = text.find(point); !point.empty() && at != std::string::npos) text.replace(at, point.size(), separator);
  return text;
}

std::optional<std::string> TMonitorFeed::UpdatePeakHold(TReadout r, int32_t lastPeak) {
  const size_t i = static_cast<size_t>(r);
  if (lastPeak < held_[i]) return std::nullopt;
  held_[i] = lastPeak;
  texts_[i] = LevelText(lastPeak, kReadoutOffsetDb[i], separator_);
  return texts_[i];
}

std::array<std::optional<std::string>, TMonitorFeed::kReadouts> TMonitorFeed::UpdatePeakHolds(
    const std::array<int32_t, kReadouts>& lastPeaks) {
  std::array<std::optional<std::string>, kReadouts> out;
  for (int r = 0; r < kReadouts; ++r) out[static_cast<size_t>(r)] = UpdatePeakHold(static_cast<TReadout>(r), lastPeaks[static_cast<size_t>(r)]);
  return out;
}

void TMonitorFeed::ResetPeakHolds() {
  held_.fill(kResetHeld);
  texts_.fill(kResetText);
}

}  // namespace kelvara
