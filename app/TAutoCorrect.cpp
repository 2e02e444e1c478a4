/*
 * Measures peak levels per band and turns them into slider corrections. Reset clears the state.
 * Detect, called repeatedly, holds per band the highest peak found at the band's centre, lower and
 * upper frequencies. Scan converts the held levels to whole dB and lowers the low bands by a fixed
 * offset. It then folds them into running maxima that persist across scans and moves each slider
 * by its band's maximum's distance from the maxima's average. Slots are indexed by band number, 1
 * to kBands.
 */
#include "app/TAutoCorrect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/TMMPeakDetect.h"

namespace kelvara {

void TAutoCorrect::Reset() {
  bandLevel_.fill(0);
  detected_.fill(0);
  runningMax_.fill(kSilentDb);
  average_ = 0;
}

void TAutoCorrect::Detect(const TBandLayout::TTable& centre, const TBandLayout::TTable& lower,
                          const TBandLayout::TTable& upper, const TPeakAt& peakAt) {
  for (int i = 1; i <= kBands; ++i) {
    const size_t e = static_cast<size_t>(i - 1);
    // Table entries are zero-based, so band i reads entry i - 1.
    int32_t m = peakAt(centre[e]);
    m = std::max(m, peakAt(lower[e]));
    m = std::max(m, peakAt(upper[e]));
    detected_[static_cast<size_t>(i)] = m;
    if (m > bandLevel_[static_cast<size_t>(i)]) bandLevel_[static_cast<size_t>(i)] = m;
  }
}

TAutoCorrect::TPeakAt TAutoCorrect::PeakAt(const TMMPeakDetect& detector) {
  // The function refers to detector, which must outlive it.
  return [&detector](int32_t hz) { return detector.GetBinPeak(detector.FreqToBin(static_cast<float>(hz))); };
}

int TAutoCorrect::WholeDb(int32_t level) {
  // A zero level is treated as silence rather than passed to log10.
  if (level == 0) return kSilentDb;
  const long double db = 20.0L * log10l(static_cast<long double>(level) / static_cast<long double>(kFullScale));
  // A negative level gives a non-finite result and throws; Scan catches it and stops.
  if (!std::isfinite(db)) throw std::domain_error(msg::FloatInvalidOp);
  // Two decimals first (ties to even, the default rounding mode), then the whole dB
  // toward zero: -12.996 is -13.00 and so -13, -12.70 stays -12.
  const long long hundredths = static_cast<long long>(nearbyintl(db * 100.0L));
  return static_cast<int>(hundredths / 100);
}

int TAutoCorrect::Divisor(int band) {
  // Example: band 25 with an average of -20 and a maximum of -8 gives (-20 - -8) / 5 = -12 / 5 =
  // -2, since the division truncates.
  if (band <= kLowBands) return 3;
  if (band <= 24) return 6;
  return 5;
}

TAutoCorrect::TScanResult TAutoCorrect::Scan(const TSetSlider& setSlider) {
  TScanResult result;
  try {
    // 1.
    average_ = 0;

    // 2. Whole dB; committed only when every band converted.
    TSlots levels = bandLevel_;
    // The conversion works on a copy, so a throw midway leaves bandLevel_ raw.
    for (int i = 1; i <= kBands; ++i) levels[static_cast<size_t>(i)] = WholeDb(levels[static_cast<size_t>(i)]);
    bandLevel_ = levels;

    // 3. Low-band offset and running maxima.
    TSlots maxima = runningMax_;
    long long sum = 0;
    for (int i = 1; i <= kBands; ++i) {
      const size_t s = static_cast<size_t>(i);
      if (i <= kLowBands) levels[s] -= kLowBandOffsetDb;
      maxima[s] = std::max(maxima[s], levels[s]);
      sum += maxima[s];
    }
    bandLevel_ = levels;
    runningMax_ = maxima;

    // 4. Integer division truncates toward zero.
    average_ = static_cast<int32_t>(sum / kBands);

    // 5.
    for (int i = 1; i <= kBands; ++i) {
      const int position = (average_ - runningMax_[static_cast<size_t>(i)]) / Divisor(i);
      // Without a callback the position is only clamped. With one, the callback decides and
      // returns the position it actually took.
      const int taken = setSlider ? setSlider(i, position) : ClampSliderPosition(position);
      result.Positions[static_cast<size_t>(i - 1)] = taken;
      // SlidersSet tells a caller how many sliders were set when a failure cut the scan short.
      result.SlidersSet = i;
    }
    result.Completed = true;
  } catch (...) {
    // A failing scan ends without a message; the next one starts afresh.
  }
  return result;
}

}  // namespace kelvara
