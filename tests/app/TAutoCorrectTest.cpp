#include "app/TAutoCorrect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "app/TBandLayout.h"
#include "dsp/TMMPeakDetect.h"

namespace kelvara {
namespace {

constexpr int kBands = TAutoCorrect::kBands;

// The peak-detector value that reads as `db` whole dB (3277 reads -19.9995 dB -> -20).
int32_t LevelOf(double db) { return static_cast<int32_t>(std::lround(32768.0 * std::pow(10.0, db / 20.0))); }

// The detector as the auto-correct sees it: a value per band, found at any of the
// band's three frequencies of the start-up layout.
class AutoCorrectTest : public ::testing::Test {
protected:
  void SetUp() override { layout.CalcLogFreq(20, 20000, 6); }

  // A detection tick where band i (1..31) reads levels[i - 1] at all three of its
  // frequencies.
  void DetectLevels(const std::vector<int32_t>& levels) {
    ac.Detect(layout, [&](int32_t hz) -> int32_t {
      for (size_t e = 0; e < kBands; ++e)
        if (hz == layout.Centre()[e] || hz == layout.Lower()[e] || hz == layout.Upper()[e]) return levels[e];
      ADD_FAILURE() << hz << " Hz is no band frequency";
      return 0;
    });
  }
  void DetectAll(int32_t level) { DetectLevels(std::vector<int32_t>(kBands, level)); }

  // A scan through sliders that limit their position as the real ones do.
  TAutoCorrect::TScanResult ScanWithSliders() {
    return ac.Scan([this](int band, int position) {
      const int taken = ClampSliderPosition(position);
      sliders[static_cast<size_t>(band - 1)] = taken;
      return taken;
    });
  }

  TBandLayout layout;
  TAutoCorrect ac;
  std::array<int, kBands> sliders{};
};

TEST(AutoCorrectWholeDb, RoundsToHundredthsThenTruncates) {
  const struct {
    int32_t level;
    int db;
  } cases[] = {
      {7593, -12},   // -12.7007 -> -12.70 -> -12
      {31280, 0},    // -0.4037  -> -0.40  -> 0
      {7337, -13},   // -12.9986 -> -13.00 -> -13 (a plain truncation would give -12)
      {7340, -13},   // -12.9951 -> -13.00
      {7342, -12},   // -12.9927 -> -12.99 -> -12
      {3277, -20},   // -19.9995
      {3276, -20},   // -20.0021
      {16384, -6},   // -6.0206
      {32767, 0},    // -0.0003
      {32768, 0},
      {1, -90},      // -90.309
      {40000, 1},    // above full scale: +1.73
      {0, -99},
  };
  for (const auto& c : cases) EXPECT_EQ(TAutoCorrect::WholeDb(c.level), c.db) << "level " << c.level;
  EXPECT_THROW(TAutoCorrect::WholeDb(-12), std::domain_error);
}

TEST_F(AutoCorrectTest, EqFlatClearsEverySlot) {
  DetectAll(5000);
  ScanWithSliders();
  ac.Reset();
  for (int i = 0; i < TAutoCorrect::kSlots; ++i) {
    EXPECT_EQ(ac.BandLevel(i), 0);
    EXPECT_EQ(ac.DetectedLevel(i), 0);
    EXPECT_EQ(ac.RunningMaximum(i), -99);
  }
  EXPECT_EQ(ac.Average(), 0);
}

TEST_F(AutoCorrectTest, DetectionTakesTheLoudestOfTheThreeFrequenciesAndKeepsTheHighestLevel) {
  std::vector<int32_t> asked;
  // Band 4 reads 10 at the centre, 30 at the lower and 20 at the upper edge.
  const size_t e = 3;
  auto detector = [&](int32_t centre, int32_t lower, int32_t upper) {
    return [&, centre, lower, upper](int32_t hz) -> int32_t {
      asked.push_back(hz);
      if (hz == layout.Centre()[e]) return centre;
      if (hz == layout.Lower()[e]) return lower;
      if (hz == layout.Upper()[e]) return upper;
      return 0;
    };
  };
  ac.Detect(layout, detector(10, 30, 20));
  ASSERT_EQ(asked.size(), 3u * kBands);
  EXPECT_EQ(asked[3 * e], layout.Centre()[e]);
  EXPECT_EQ(asked[3 * e + 1], layout.Lower()[e]);
  EXPECT_EQ(asked[3 * e + 2], layout.Upper()[e]);
  EXPECT_EQ(ac.DetectedLevel(4), 30);
  EXPECT_EQ(ac.BandLevel(4), 30);
  EXPECT_EQ(ac.BandLevel(5), 0);

  // A quieter tick is the detected level but does not lower the band level.
  ac.Detect(layout, detector(5, 7, 6));
  EXPECT_EQ(ac.DetectedLevel(4), 7);
  EXPECT_EQ(ac.BandLevel(4), 30);
  ac.Detect(layout, detector(40, 0, 0));
  EXPECT_EQ(ac.BandLevel(4), 40);
}

TEST_F(AutoCorrectTest, AllBandsAtMinus20GiveFourZeroAndMinusOne) {
  DetectAll(LevelOf(-20));
  const auto r = ScanWithSliders();
  ASSERT_TRUE(r.Completed);
  EXPECT_EQ(r.SlidersSet, kBands);
  EXPECT_EQ(ac.Average(), -25);  // (9 * -38 + 22 * -20) / 31 = -782 / 31
  for (int i = 1; i <= kBands; ++i) {
    const int expected = i <= 9 ? 4 : (i <= 24 ? 0 : -1);
    EXPECT_EQ(ac.RunningMaximum(i), i <= 9 ? -38 : -20) << "band " << i;
    EXPECT_EQ(ac.BandLevel(i), i <= 9 ? -38 : -20) << "band " << i;
    EXPECT_EQ(r.Positions[static_cast<size_t>(i - 1)], expected) << "band " << i;
    EXPECT_EQ(sliders[static_cast<size_t>(i - 1)], expected) << "band " << i;
  }
}

TEST_F(AutoCorrectTest, SilentBandKeepsMinus99AndIsBoostedUpToTheLimit) {
  std::vector<int32_t> levels(kBands, LevelOf(-20));
  levels[2] = 0;    // band 3: -117 after the offset never beats -99
  levels[11] = 0;   // band 12, divisor 6
  levels[26] = 0;   // band 27, divisor 5
  DetectLevels(levels);
  const auto r = ScanWithSliders();
  ASSERT_TRUE(r.Completed);
  EXPECT_EQ(ac.BandLevel(3), -117);
  EXPECT_EQ(ac.RunningMaximum(3), -99);
  EXPECT_EQ(ac.RunningMaximum(12), -99);
  // (8 * -38 + 20 * -20 + 3 * -99) / 31 = -1001 / 31 = -32
  ASSERT_EQ(ac.Average(), -32);
  EXPECT_EQ(r.Positions[2], 12);    // 67 / 3 = 22, limited
  EXPECT_EQ(r.Positions[11], 11);   // 67 / 6
  EXPECT_EQ(r.Positions[26], 12);   // 67 / 5 = 13, limited
  EXPECT_EQ(r.Positions[0], 2);     // (-32 + 38) / 3
  EXPECT_EQ(r.Positions[14], -2);   // (-32 + 20) / 6
  EXPECT_EQ(r.Positions[30], -2);   // (-32 + 20) / 5
}

TEST_F(AutoCorrectTest, WithoutSlidersThePositionsAreStillLimited) {
  std::vector<int32_t> levels(kBands, LevelOf(-6));
  levels[29] = 0;  // band 30: (average + 99) / 5 is far above 12
  DetectLevels(levels);
  const auto r = ac.Scan();
  ASSERT_TRUE(r.Completed);
  EXPECT_EQ(r.Positions[29], 12);
}

TEST_F(AutoCorrectTest, SteadySignalSettlesAndStaysUntilALouderPassage) {
  // A tilted spectrum: band i at -(10 + i) dB.
  std::vector<int32_t> levels;
  for (int i = 1; i <= kBands; ++i) levels.push_back(LevelOf(-(10.0 + i)));
  std::vector<std::array<int, kBands>> scans;
  for (int round = 0; round < 4; ++round) {
    for (int tick = 0; tick < 5; ++tick) DetectLevels(levels);
    const auto r = ScanWithSliders();
    ASSERT_TRUE(r.Completed);
    scans.push_back(r.Positions);
  }
  EXPECT_EQ(scans[1], scans[0]);
  EXPECT_EQ(scans[3], scans[0]);
  EXPECT_NE(scans[0][0], scans[0][30]);  // the tilt is corrected

  // Quieter for a while: the running maxima hold, nothing moves.
  std::vector<int32_t> quiet(kBands, LevelOf(-60));
  for (int tick = 0; tick < 5; ++tick) DetectLevels(quiet);
  EXPECT_EQ(ScanWithSliders().Positions, scans[0]);

  // Bands 20..24 go up to full scale: their running maxima rise, they are cut, and
  // through the average the other bands move as well.
  for (int i = 19; i < 24; ++i) levels[static_cast<size_t>(i)] = 32768;
  for (int tick = 0; tick < 5; ++tick) DetectLevels(levels);
  const auto louder = ScanWithSliders();
  EXPECT_EQ(ac.RunningMaximum(20), 0);
  EXPECT_LT(louder.Positions[19], scans[0][19]);
  EXPECT_GT(louder.Positions[0], scans[0][0]);
}

TEST_F(AutoCorrectTest, FailingSliderEndsTheScanQuietlyAndTheNextScanWorks) {
  DetectAll(LevelOf(-20));
  int calls = 0;
  const auto failed = ac.Scan([&](int band, int position) -> int {
    ++calls;
    if (band == 5) throw std::runtime_error("slider gone");
    return position;
  });
  EXPECT_FALSE(failed.Completed);
  EXPECT_EQ(failed.SlidersSet, 4);
  EXPECT_EQ(calls, 5);
  // The steps before the sliders are done.
  EXPECT_EQ(ac.Average(), -25);
  EXPECT_EQ(ac.RunningMaximum(1), -38);

  for (int tick = 0; tick < 5; ++tick) DetectAll(LevelOf(-20));
  const auto next = ScanWithSliders();
  ASSERT_TRUE(next.Completed);
  EXPECT_EQ(next.Positions[0], 4);
  EXPECT_EQ(next.Positions[30], -1);
}

TEST_F(AutoCorrectTest, ScanOverUnconvertibleLevelsChangesNothingAndTheNextScanWorks) {
  DetectAll(LevelOf(-20));
  ASSERT_TRUE(ScanWithSliders().Completed);
  const auto sliderBefore = sliders;
  auto maxima = [this] {
    std::vector<int32_t> m;
    for (int i = 1; i <= kBands; ++i) m.push_back(ac.RunningMaximum(i));
    return m;
  };
  const auto maxBefore = maxima();

  int calls = 0;
  auto countingSliders = [&](int, int p) { ++calls; return p; };

  // No detection tick in between: the band levels are whole dB already, and -38 has no
  // logarithm.
  EXPECT_FALSE(ac.Scan(countingSliders).Completed);
  EXPECT_EQ(ac.BandLevel(1), -38);
  EXPECT_EQ(ac.BandLevel(31), -20);

  // A tick that measures bands 1..9 but reads nonsense for the rest: bands 1..9 would
  // convert, band 10 cannot. The conversion step leaves every band as it was.
  std::vector<int32_t> levels(kBands, -1);
  for (int i = 0; i < 9; ++i) levels[static_cast<size_t>(i)] = LevelOf(-20);
  DetectLevels(levels);
  const auto failed = ac.Scan(countingSliders);
  EXPECT_FALSE(failed.Completed);
  EXPECT_EQ(failed.SlidersSet, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ac.Average(), 0);  // its first step cleared it
  for (int i = 1; i <= kBands; ++i) EXPECT_EQ(ac.BandLevel(i), i <= 9 ? LevelOf(-20) : -1) << "band " << i;
  EXPECT_EQ(maxima(), maxBefore);

  DetectAll(LevelOf(-20));
  const auto next = ScanWithSliders();
  ASSERT_TRUE(next.Completed);
  EXPECT_EQ(sliders, sliderBefore);
  EXPECT_EQ(ac.Average(), -25);
}

TEST_F(AutoCorrectTest, DetectorAdapterReadsTheBinOfTheFrequency) {
  TMMPeakDetect pd;
  pd.SetFFTLength(8192);
  // Without a format every frequency maps to bin 0, which holds nothing yet.
  const auto peakAt = TAutoCorrect::PeakAt(pd);
  EXPECT_EQ(peakAt(1000), 0);
  ac.Detect(layout, peakAt);
  EXPECT_EQ(ac.DetectedLevel(16), 0);
}

}  // namespace
}  // namespace kelvara
