#include "app/TBandLayout.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "dsp/TMMEQFilter.h"
#include "dsp/TMMEQFilterList.h"
#include "dsp/TMMEqualizer.h"
#include "dsp/TMMPeakDetect.h"

namespace kelvara {

namespace {

using Extended = long double;

// The bands are spread over N - 1 = 30 steps.
constexpr Extended kSteps = TBandLayout::kBandCount - 1;

// Frequencies stay far inside 32 bits for any input the edits allow; saturate rather
// than wrap for the rest.
int32_t ToInt32(Extended v) {
  if (!(v > -2147483648.0L)) return INT32_MIN;
  if (v > 2147483647.0L) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int32_t TruncToInt32(Extended v) { return ToInt32(truncl(v)); }
// The default rounding mode rounds ties to even.
int32_t RoundToInt32(Extended v) { return ToInt32(nearbyintl(v)); }

// The logarithm of a start or end frequency: 0 divides by zero, a negative one is an
// invalid operation, as the processor's logarithm reports them.
Extended Log2Checked(int32_t f) {
  if (f == 0) throw EBandLayoutError(msg::FloatZeroDivide);
  if (f < 0) throw EBandLayoutError(msg::FloatInvalidOp);
  return log2l(static_cast<Extended>(f));
}

// Bands per octave; throws before anything is changed.
Extended BandDensity(int32_t fStart, int32_t fEnd) {
  Extended octaves = Log2Checked(fEnd) - Log2Checked(fStart);
  if (octaves == 0) throw EBandLayoutError(msg::FloatZeroDivide);
  return kSteps / octaves;
}

// Half the band width in octaves for the Q term o: asinh(1 / (2 o)) / ln 2.
Extended HalfWidth(Extended o) {
  if (o == 0) throw EBandLayoutError(msg::FloatZeroDivide);
  Extended arg = (1 + sqrtl(1 + 4 * o * o)) / (2 * o);
  if (!(arg > 0)) throw EBandLayoutError(msg::FloatInvalidOp);
  return log2l(arg);
}

}  // namespace

void TBandLayout::Compute(int32_t fStart, int32_t fEnd, long double qTerm, int count, const Target& t) {
  const Extended B = BandDensity(fStart, fEnd);
  Extended f = static_cast<Extended>(fStart) / powl(2.0L, 1.0L / B);
  const std::string label3 = "1/" + std::to_string(static_cast<long long>(truncl(B)));
  for (int k = 0; k < count; ++k) {
    // The power is taken anew for each band, so the first centre is fStart and the
    // last one fEnd, up to rounding.
    f = f * powl(2.0L, 1.0L / B);
    if (t.labels) {
      char text[64];
      std::snprintf(text, sizeof text, "%5.0Lf", f);
      labels_[static_cast<size_t>(k)] = text;
    }
    // The running product carries the rounding error of 31 multiplications: the last
    // centre of 20..125 Hz comes out at 124.9999999999999998. A centre within that
    // error below a whole hertz counts as that hertz, so the band the label shows as
    // 125 is the band laid out (truncation alone would store 124).
    const int32_t centre = TruncToInt32(f + fabsl(f) * 1e-15L);
    (*t.centre)[static_cast<size_t>(k)] = centre;
    if (t.labels) label3_ = label3;
    // The Q term grows with the density, so dense layouts get narrow bands.
    const Extended h = HalfWidth(B + qTerm);
    const int32_t lower = RoundToInt32(powl(2.0L, -h) * centre);
    const int32_t upper = RoundToInt32(powl(2.0L, h) * centre);
    (*t.lower)[static_cast<size_t>(k)] = lower;
    (*t.upper)[static_cast<size_t>(k)] = upper;
    if (t.labels && OnSetBand) OnSetBand(k, static_cast<float>(lower), static_cast<float>(upper), 0.0f);
    if (t.labels && k == count - 1) {
      bandsPerOctave_ = B;
      halfWidth_ = h;
    }
  }
}

void TBandLayout::CalcLogFreq(int32_t fStart, int32_t fEnd, int32_t q) {
  Compute(fStart, fEnd, static_cast<Extended>(q), kBandCount, Target{&centre_, &lower_, &upper_, true});
}

void TBandLayout::CalcAnalysisFreq(int32_t fStart, int32_t fEnd, int32_t q10) {
  Compute(fStart, fEnd, static_cast<Extended>(q10) / 10.0L, kBandCount + 1,
          Target{&anaCentre_, &anaLower_, &anaUpper_, false});
}

bool TBandLayout::IsValidLayout(int32_t fStart, int32_t fEnd, int32_t q) {
  if (fStart <= 0 || fEnd <= 0 || fStart == fEnd) return false;
  return BandDensity(fStart, fEnd) + static_cast<Extended>(q) > 0;
}

void EqFlat(TBandLayout& layout, TEqFlatHost& host) {
  layout.CalcLogFreq(host.StartFrequency(), host.EndFrequency(), host.QSetting());
  host.StopPeakDetect();
  host.ResetAutoCorrect();
  for (int k = 0; k < TBandLayout::kBandCount; ++k) {
    host.SetSliderPosition(k, 0);
    host.SetGainLabel(k, "0");
  }
  host.StartPeakDetect();
}

void CreateEqualizerBands(TMMEqualizer& eq, int count) {
  TMMEQFilterList& list = eq.Filters();
  list.BeginUpdate();
  try {
    list.Clear();
    for (int i = 0; i < count; ++i) list.Add(std::make_unique<TMMEQFilter>());
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

TBandLayout::TBandSink EqualizerBandSink(TMMEqualizer& eq) {
  return [&eq](int index, float F1, float F2, float Gain) {
    if (index < 0 || index >= eq.Filters().Count()) return;
    if (TMMEQFilter* band = eq.Filters().Items(index)) band->SetParams(F1, F2, Gain);
  };
}

std::string ApplySliderPosition(TMMEqualizer& eq, int tag, int position) {
  position = ClampSliderPosition(position);
  if (tag >= 0 && tag < eq.Filters().Count())
    if (TMMEQFilter* band = eq.Filters().Items(tag)) band->SetValue(2, static_cast<float>(position));
  return std::to_string(position);
}

void StopPeakDetector(TMMPeakDetect& pd) {
  pd.SetEnabled(false);
  pd.StopDetect();
  pd.ResetPeaks();
}

void StartPeakDetector(TMMPeakDetect& pd) {
  pd.SetEnabled(true);
  pd.StartDetect();
}

}  // namespace kelvara
