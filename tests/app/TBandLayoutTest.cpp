/*
 * Tests the band layout that turns a start frequency, an end frequency and a Q setting into 31
 * bands, each with a centre, lower and upper edge and a five-character label, plus a "1/n"
 * bands-per-octave text. A recording sink captures each band the layout hands on, so tests can
 * check that every band arrives in order at 0 dB. Snapshots of everything a layout shows let a
 * test compare state before and after a failing call. Later tests wire the layout to an equalizer
 * and run the EqFlat sequence through a host that logs its calls in order.
 */
#include "app/TBandLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "dsp/TMMEqualizer.h"
#include "dsp/TMMPeakDetect.h"

namespace kelvara {
namespace {

// One sink call as the layout made it: a 0-based band index, the two edge frequencies and the
// gain.
struct PushedBand {
  int index;
  float F1, F2, Gain;
};

// A layout whose sink records every band it is handed.
struct Recorded {
  std::vector<PushedBand> pushed;
  // The sink lambda captures this, so the recording stays tied to the object it was built in;
  // tests only use Recorded as a local.
  TBandLayout layout{[this](int i, float f1, float f2, float g) { pushed.push_back({i, f1, f2, g}); }};
};

// Everything a layout shows or stores, to compare before and after.
struct Snapshot {
  // Only the analysis centres are compared, not the analysis edges; the defaulted == compares
  // every member in turn.
  TBandLayout::TTable centre, lower, upper, anaCentre;
  std::vector<std::string> labels;
  std::string label3;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TBandLayout& l) {
  // Members are filled in declaration order, so labels starts empty and is filled by the loop
  // below.
  Snapshot s{l.Centre(), l.Lower(), l.Upper(), l.AnalysisCentre(), {}, l.Label3Text()};
  for (int k = 0; k < TBandLayout::kBandCount; ++k) s.labels.push_back(l.LabelText(k));
  return s;
}

// B is bands per octave; ratioLow and ratioHigh are the lower and upper edge as fractions of the
// centre; centre, lower and upper are the whole-Hz table entries for that band.
struct TellingCase {
  const char* name;
  std::function<void(TBandLayout&)> apply;
  double B;
  const char* label3;
  double ratioLow, ratioHigh;
  int band;  // 1-based
  const char* label;
  int32_t centre, lower, upper;
};

class TBandLayoutTelling : public ::testing::TestWithParam<TellingCase> {};

TEST_P(TBandLayoutTelling, LayoutGivesTheTellingValues) {
  const auto& c = GetParam();
  Recorded r;
  c.apply(r.layout);
  const TBandLayout& l = r.layout;
  EXPECT_NEAR(double(l.BandsPerOctave()), c.B, 0.0005);
  EXPECT_EQ(l.Label3Text(), c.label3);
  // Two raised to minus and plus the half-width in octaves gives the edge ratios: at start-up
  // 0.9460 and 1.0570, so band 16, centred on 632 Hz, spans 598 to 668 Hz.
  EXPECT_NEAR(double(powl(2.0L, -l.HalfWidthOctaves())), c.ratioLow, 0.00005);
  EXPECT_NEAR(double(powl(2.0L, l.HalfWidthOctaves())), c.ratioHigh, 0.00005);
  const size_t i = static_cast<size_t>(c.band - 1);
  EXPECT_EQ(l.LabelText(c.band - 1), c.label);
  EXPECT_EQ(l.Centre()[i], c.centre);
  EXPECT_EQ(l.Lower()[i], c.lower);
  EXPECT_EQ(l.Upper()[i], c.upper);
  // Every band reached the sink in order, with the table's edges and 0 dB.
  ASSERT_EQ(r.pushed.size(), 31u);
  // The sink gets bands in index order, and its edges are the stored tables converted to float, so
  // pushed and stored values cannot drift apart.
  for (int k = 0; k < 31; ++k) {
    EXPECT_EQ(r.pushed[size_t(k)].index, k);
    EXPECT_EQ(r.pushed[size_t(k)].F1, float(l.Lower()[size_t(k)]));
    EXPECT_EQ(r.pushed[size_t(k)].F2, float(l.Upper()[size_t(k)]));
    EXPECT_EQ(r.pushed[size_t(k)].Gain, 0.0f);
  }
}

// In NoiseFieldBand2Overlaps the label reads "10088" while the centre is 10087: labels round and
// centres truncate. Its lower edge, 10028, lies below band 1's upper edge, 10059, so the bands
// overlap.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TBandLayoutTelling,
    ::testing::Values(
        TellingCase{"StartUpBand1", [](TBandLayout& l) { l.CalcLogFreq(20, 20000, 6); }, 3.0103, "1/3", 0.9460, 1.0570,
                    1, "   20", 20, 19, 21},
        TellingCase{"StartUpBand16", [](TBandLayout& l) { l.CalcLogFreq(20, 20000, 6); }, 3.0103, "1/3", 0.9460,
                    1.0570, 16, "  632", 632, 598, 668},
        TellingCase{"Default", [](TBandLayout& l) { l.DefaultLayout(); }, 3.0103, "1/3", 0.9203, 1.0866, 16, "  632",
                    632, 582, 687},
        TellingCase{"SpeechLevel", [](TBandLayout& l) { l.SpeechLevel(); }, 5.3155, "1/5", 0.9568, 1.0452, 1, "   80",
                    80, 77, 84},
        TellingCase{"NoiseFieldBand1", [](TBandLayout& l) { l.NoiseField(); }, 79.258, "1/79", 0.9942, 1.0059, 1,
                    "10000", 10000, 9942, 10059},
        TellingCase{"NoiseFieldBand2Overlaps", [](TBandLayout& l) { l.NoiseField(); }, 79.258, "1/79", 0.9942, 1.0059,
                    2, "10088", 10087, 10028, 10146},
        // The last centre is the end frequency itself, not a hair below it.
        TellingCase{"SubwooferBand31", [](TBandLayout& l) { l.Subwoofer(); }, 11.347, "1/11", 0.9716, 1.0292, 31,
                    "  125", 125, 121, 129}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TBandLayout, StartUpLabelsAreTheThirdOctavesRightAlignedInFiveCharacters) {
  TBandLayout l;
  l.CalcLogFreq(20, 20000, 6);
  const char* documented[] = {"   20", "   25", "   32", "   40", "   50", "   63"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(l.LabelText(k), documented[k]) << k;
  EXPECT_EQ(l.LabelText(30), "20000");
  // Every centre against a reference computed independently: 20 Hz * 1000^(k/30).
  for (int k = 0; k < 31; ++k) {
    // 31 centres in 30 equal steps of 1000^(1/30), about 1.2589, run from 20 Hz to 20000 Hz;
    // log(2) / log(1.2589) gives the 3.0103 bands per octave shown as "1/3".
    double f = 20.0 * std::pow(1000.0, k / 30.0);
    char text[16];
    // %5.0f rounds and right-aligns in five characters, which is how the layout's labels are
    // compared.
    std::snprintf(text, sizeof text, "%5.0f", f);
    EXPECT_EQ(l.LabelText(k), text) << k;
    EXPECT_NEAR(l.Centre()[size_t(k)], f, 1.0) << k;
    EXPECT_LE(l.Centre()[size_t(k)], f + 1e-9) << "centres are truncated";
  }
  // The table holds 32 entries; CalcLogFreq fills only the first 31.
  EXPECT_EQ(l.Centre()[31], 0) << "entry 31 is not used";
  // The bands leave gaps at this Q: band 15 ends below where band 16 begins.
  EXPECT_EQ(l.Upper()[14], 531);
  EXPECT_EQ(l.Lower()[15], 598);
}

TEST(TBandLayout, AnalysisTableHasThirtyTwoBandsEndingOneStepAboveTheEnd) {
  Recorded r;
  // The analysis table takes a 32nd step past the end: 20 * 1000^(31/30), about 25179 Hz.
  r.layout.CalcAnalysisFreq(20, 20000, 50);
  const TBandLayout& l = r.layout;
  for (int k = 0; k < 32; ++k) {
    double f = 20.0 * std::pow(1000.0, k / 30.0);
    EXPECT_NEAR(l.AnalysisCentre()[size_t(k)], f, 1.0) << k;
    EXPECT_LT(l.AnalysisLower()[size_t(k)], l.AnalysisCentre()[size_t(k)]) << k;
    EXPECT_GT(l.AnalysisUpper()[size_t(k)], l.AnalysisCentre()[size_t(k)]) << k;
  }
  EXPECT_NEAR(l.AnalysisCentre()[31], 25179, 1);
  // Q term 5 + 3.0103: edges 0.9395 .. 1.0644 of the centre.
  EXPECT_NEAR(l.AnalysisLower()[31] / double(l.AnalysisCentre()[31]), 0.9395, 0.0001);
  EXPECT_NEAR(l.AnalysisUpper()[31] / double(l.AnalysisCentre()[31]), 1.0644, 0.0001);
  // No label, band table or equalizer band is touched.
  EXPECT_TRUE(r.pushed.empty());
  EXPECT_EQ(l.Label3Text(), "1/3");
  EXPECT_EQ(l.LabelText(0), "");
  EXPECT_EQ(l.Centre(), TBandLayout::TTable{});
}

TEST(TBandLayout, StartAboveEndLaysTheBandsOutDownward) {
  TBandLayout l;
  // With the end below the start, log2(80 / 4000) is negative, so B comes out near -5.3 and the
  // text reads "1/-5"; the edges are still ordered low to high.
  l.CalcLogFreq(4000, 80, 6);
  EXPECT_EQ(l.Label3Text(), "1/-5");
  EXPECT_EQ(l.LabelText(0), " 4000");
  EXPECT_EQ(l.LabelText(30), "   80");
  EXPECT_GT(l.Centre()[0], l.Centre()[30]);
  for (int k = 0; k < 31; ++k) EXPECT_LT(l.Lower()[size_t(k)], l.Upper()[size_t(k)]) << k;
}

struct ErrorCase {
  const char* name;
  int32_t fStart, fEnd, q;
  const char* message;
};

class TBandLayoutEarlyError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TBandLayoutEarlyError, FailsBeforeAnythingChanges) {
  const auto& c = GetParam();
  Recorded r;
  r.layout.SpeechLevel();
  r.layout.CalcAnalysisFreq(20, 20000, 50);
  // The layout is first given a non-start-up layout and an analysis table, so the snapshot would
  // show any write; the sink record is cleared so only pushes from the failing call count.
  r.pushed.clear();
  const Snapshot before = Take(r.layout);
  try {
    r.layout.CalcLogFreq(c.fStart, c.fEnd, c.q);
    FAIL() << "no error";
  } catch (const EBandLayoutError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(Take(r.layout), before);
  EXPECT_TRUE(r.pushed.empty());
  // IsValidLayout rejects the same inputs without touching a layout.
  EXPECT_FALSE(TBandLayout::IsValidLayout(c.fStart, c.fEnd, c.q));
}

// A zero frequency or equal start and end is reported as a division by zero; a negative start as
// an invalid operation.
INSTANTIATE_TEST_SUITE_P(Inputs, TBandLayoutEarlyError,
                         ::testing::Values(ErrorCase{"StartZero", 0, 20000, 6, msg::FloatZeroDivide},
                                           ErrorCase{"EndZero", 20, 0, 6, msg::FloatZeroDivide},
                                           ErrorCase{"BothZero", 0, 0, 6, msg::FloatZeroDivide},
                                           ErrorCase{"StartEqualsEnd", 500, 500, 6, msg::FloatZeroDivide},
                                           ErrorCase{"NegativeStart", -20, 20000, 6, msg::FloatInvalidOp}),
                         [](const auto& info) { return std::string(info.param.name); });

class TBandLayoutFirstBandError : public ::testing::TestWithParam<ErrorCase> {};

// Downward with a Q term B + q that is not positive: the first band's label, centre and
// Label3 are already written when the band width fails; nothing else changes.
TEST_P(TBandLayoutFirstBandError, FailsInTheFirstBandAfterItsLabelCentreAndLabel3) {
  const auto& c = GetParam();
  Recorded r;
  // The start-up layout gives band 1 values that the failing call visibly overwrites.
  r.layout.CalcLogFreq(20, 20000, 6);
  r.pushed.clear();
  Snapshot expected = Take(r.layout);
  try {
    r.layout.CalcLogFreq(c.fStart, c.fEnd, c.q);
    FAIL() << "no error";
  } catch (const EBandLayoutError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  char first[16];
  std::snprintf(first, sizeof first, "%5d", c.fStart);
  EXPECT_EQ(r.layout.LabelText(0), first);
  EXPECT_NEAR(r.layout.Centre()[0], c.fStart, 1);
  // Only the three values written before the failure are patched into the expected snapshot;
  // everything else must match the state before the call.
  expected.labels[0] = r.layout.LabelText(0);
  expected.centre[0] = r.layout.Centre()[0];
  expected.label3 = r.layout.Label3Text();
  EXPECT_NE(expected.label3, "1/3");
  EXPECT_EQ(Take(r.layout), expected);
  EXPECT_TRUE(r.pushed.empty());
  EXPECT_FALSE(TBandLayout::IsValidLayout(c.fStart, c.fEnd, c.q));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TBandLayoutFirstBandError,
    ::testing::Values(
        // B = -3.0103, B + 3 < 0.
        ErrorCase{"NegativeQTerm", 20000, 20, 3, msg::FloatInvalidOp},
        // 20480 / 20 = 2^10, so B = -3 and B + 3 = 0 exactly.
        ErrorCase{"ZeroQTerm", 20480, 20, 3, msg::FloatZeroDivide}),
    [](const auto& info) { return std::string(info.param.name); });

// The second case is valid because B + q is 2.99, still above zero; the third spans a narrow range
// and so gives a large B.
TEST(TBandLayout, ValidLayoutsAreRecognised) {
  EXPECT_TRUE(TBandLayout::IsValidLayout(20, 20000, 6));
  EXPECT_TRUE(TBandLayout::IsValidLayout(20000, 20, 6));  // B + q = 2.99
  EXPECT_TRUE(TBandLayout::IsValidLayout(10000, 13000, 3));
}

TEST(TBandLayout, EqualizerBandsFollowLayoutAndSliders) {
  TMMEqualizer eq;
  // The equalizer gets 31 enabled filters at 0 dB before any layout exists.
  CreateEqualizerBands(eq);
  ASSERT_EQ(eq.Filters().Count(), 31);
  for (int k = 0; k < 31; ++k) {
    EXPECT_TRUE(eq.Filters()[k]->Enabled());
    EXPECT_EQ(eq.Filters()[k]->Gain(), 0.0f);
  }
  // EqualizerBandSink forwards each pushed band to the equalizer filter of the same index.
  TBandLayout l(EqualizerBandSink(eq));
  l.CalcLogFreq(20, 20000, 6);
  EXPECT_EQ(eq.Filters()[15]->F1(), 598.0f);
  EXPECT_EQ(eq.Filters()[15]->F2(), 668.0f);

  // Setting s31 to +7: band 30 plays 7 dB, its label reads "7", no other band changes.
  EXPECT_EQ(ApplySliderPosition(eq, 30, 7), "7");
  EXPECT_EQ(ApplySliderPosition(eq, 3, -5), "-5");
  EXPECT_EQ(eq.Filters()[30]->Gain(), 7.0f);
  EXPECT_EQ(eq.Filters()[30]->F1(), float(l.Lower()[30]));
  EXPECT_EQ(eq.Filters()[3]->Gain(), -5.0f);
  for (int k : {0, 2, 4, 29}) EXPECT_EQ(eq.Filters()[k]->Gain(), 0.0f) << k;

  // A factory layout puts every band to its new range at 0 dB (the sliders stay).
  l.Subwoofer();
  for (int k = 0; k < 31; ++k) {
    EXPECT_EQ(eq.Filters()[k]->Gain(), 0.0f) << k;
    EXPECT_EQ(eq.Filters()[k]->F1(), float(l.Lower()[size_t(k)])) << k;
    EXPECT_EQ(eq.Filters()[k]->F2(), float(l.Upper()[size_t(k)])) << k;
  }
  EXPECT_EQ(l.Label3Text(), "1/11");
}

// Supplies the three layout inputs and logs each host call as a short string, so the whole call
// order can be compared at once.
class RecordingHost : public TEqFlatHost {
public:
  int32_t fAn = 20, fEnd = 20000, q = 6;
  std::vector<std::string> calls;
  int32_t StartFrequency() const override { return fAn; }
  int32_t EndFrequency() const override { return fEnd; }
  int32_t QSetting() const override { return q; }
  void StopPeakDetect() override { calls.push_back("stop"); }
  void ResetAutoCorrect() override { calls.push_back("reset"); }
  void SetSliderPosition(int k, int p) override { calls.push_back("s" + std::to_string(k) + "=" + std::to_string(p)); }
  void SetGainLabel(int k, const std::string& t) override { calls.push_back("L" + std::to_string(k) + "=" + t); }
  void StartPeakDetect() override { calls.push_back("start"); }
};

TEST(TBandLayout, EqFlatReLaysFromTheInputsAndResetsEverythingInOrder) {
  Recorded r;
  RecordingHost host;
  host.fAn = 80;
  host.fEnd = 4000;
  // 80 to 4000 Hz at Q 6 gives B = 30 / log2(50), about 5.3155, the speech layout's "1/5".
  EqFlat(r.layout, host);
  EXPECT_EQ(r.layout.LabelText(0), "   80");
  EXPECT_EQ(r.layout.Label3Text(), "1/5");
  EXPECT_EQ(r.pushed.size(), 31u);
  // The expected order: stop detection, reset auto-correct, then a slider and a label for each
  // band, then start again.
  std::vector<std::string> expected{"stop", "reset"};
  for (int k = 0; k < 31; ++k) {
    expected.push_back("s" + std::to_string(k) + "=0");
    expected.push_back("L" + std::to_string(k) + "=0");
  }
  expected.push_back("start");
  EXPECT_EQ(host.calls, expected);
}

TEST(TBandLayout, EqFlatWithAnUnusableInputReportsAndDoesNothingElse) {
  Recorded r;
  r.layout.CalcLogFreq(20, 20000, 6);
  r.pushed.clear();
  const Snapshot before = Take(r.layout);
  RecordingHost host;
  host.fEnd = 0;
  // The layout error surfaces before any host call, so the detector is never stopped and the
  // layout is left as it was.
  EXPECT_THROW(EqFlat(r.layout, host), EBandLayoutError);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(Take(r.layout), before);
}

TEST(TBandLayout, PeakDetectorIsStoppedResetAndStartedAgain) {
  TMMPeakDetect pd;
  // Stopping clears both flags; starting sets Enabled, and Active stays false while there is no
  // input format.
  StopPeakDetector(pd);
  EXPECT_FALSE(pd.Enabled());
  EXPECT_FALSE(pd.Active());
  StartPeakDetector(pd);
  EXPECT_TRUE(pd.Enabled());
  EXPECT_FALSE(pd.Active()) << "without an input format detection cannot start";
}

}  // namespace
}  // namespace kelvara
