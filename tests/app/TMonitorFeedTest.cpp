/*
 * Checks how TMonitorFeed turns an analyzer's bin values into 32 bars, finds the peak bar,
 * averages a level meter's history and keeps the peak-hold readouts with their texts. FeedAnalyzer
 * takes the bins, the band edges (from a TBandLayout or from two tables) and a frequency-to-bin
 * mapping. The tests pass in either FreqToBin44k or the adapter built from a real TMMPeakDetect,
 * and compare the bars with values worked out here. The peak-hold tests show that a readout keeps
 * the highest level until ResetPeakHolds, and that the decimal separator is the one given to the
 * constructor.
 */
#include "app/TMonitorFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/TBandLayout.h"
#include "core/MMSystem.h"
#include "core/MMUtils.h"
#include "dsp/TMMLevelMeasure.h"
#include "dsp/TMMPeakDetect.h"

namespace kelvara {
namespace {

constexpr int kBins = 1024;  // 2048-point FFT

// FreqToBin of a 2048-point detector at 44100 Hz: min(trunc(hz / width), 1024).
int FreqToBin44k(int32_t hz) {
  // One bin is 44100 / 2048, about 21.53 Hz, wide: 1000 Hz gives 46.43, truncated to 46, and 30000
  // Hz gives 1393, which is held at 1024.
  const float width = 44100.0f / 2048.0f;
  return std::min(static_cast<int>(static_cast<float>(hz) / width), kBins);
}

class AnalyzerFeedTest : public ::testing::Test {
protected:
  void SetUp() override { layout.CalcAnalysisFreq(20, 20000, 50); }
  TBandLayout layout;
  TMonitorFeed feed;
};

TEST_F(AnalyzerFeedTest, LowBarsComeFromTheFirstEightBins) {
  std::vector<int32_t> q(kBins, 0);
  const int32_t first[8] = {7, 201, 301, 5, 8, 501, 601, 701};
  std::copy(std::begin(first), std::end(first), q.begin());
  const auto bars = feed.FeedAnalyzer(q, layout, FreqToBin44k);
  // The first ten bars come straight from bins 0 to 7. Bar 0 is half of bin 0 (7 / 2 = 3), bar 4
  // is the mean of bins 2 and 3 ((301 + 5) / 2 = 153), and each of the others copies one bin.
  const int32_t expected[10] = {3, 7, 201, 301, 153, 5, 8, 501, 601, 701};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bars[static_cast<size_t>(i)], expected[i]) << "bar " << i;

  // Division truncates toward zero also for values below zero.
  q[0] = -7;
  q[2] = -3;
  q[3] = 0;
  const auto neg = feed.FeedAnalyzer(q, layout, FreqToBin44k);
  // -7 / 2 gives -3, and (-3 + 0) / 2 gives -1 rather than -2.
  EXPECT_EQ(neg[0], -3);
  EXPECT_EQ(neg[4], -1);
}

TEST_F(AnalyzerFeedTest, BandBarsTakeTheLargestValueInsideEachBand) {
  // Every bin holds its own index plus a marker at each band's centre bin, so the band
  // maximum is the marker where there is one; the highest bin of a band otherwise.
  std::vector<int32_t> q(kBins);
  for (int b = 0; b < kBins; ++b) q[static_cast<size_t>(b)] = b;
  // A marker of 100000 * k at the centre bin of band k outweighs any bin index (at most 1023), so
  // each checked band's maximum must be its marker.
  for (int k = 10; k <= 30; ++k) q[static_cast<size_t>(FreqToBin44k(layout.AnalysisCentre()[static_cast<size_t>(k)]))] += 100000 * k;
  const auto bars = feed.FeedAnalyzer(q, layout, FreqToBin44k);
  for (int k = 10; k <= 30; ++k) {
    const int lo = FreqToBin44k(layout.AnalysisLower()[static_cast<size_t>(k)]);
    const int hi = FreqToBin44k(layout.AnalysisUpper()[static_cast<size_t>(k)]);
    int32_t expected = 0;
    // Both band edges are inclusive.
    for (int b = lo; b <= hi; ++b) expected = std::max(expected, q[static_cast<size_t>(b)]);
    EXPECT_GE(expected, 100000 * k) << "band " << k << " holds its marker";
    EXPECT_EQ(bars[static_cast<size_t>(k)], expected) << "band " << k;
    EXPECT_EQ(feed.BandDisplayValue(k), expected);
  }
  // The last bar is half of bar 30, and the display maximum, the peak bar and the peak frequency
  // all follow bar 30 as the largest.
  EXPECT_EQ(bars[31], bars[30] / 2);
  EXPECT_EQ(feed.DisplayMaximum(), bars[30]);
  EXPECT_EQ(TMonitorFeed::PeakBar(bars), 30);
  EXPECT_EQ(TMonitorFeed::PeakFreq(bars), 20000);
}

TEST_F(AnalyzerFeedTest, BinCountItselfIsSkippedAndAnEmptyRangeGivesNothing) {
  TBandLayout::TTable lower{}, upper{};
  lower.fill(0);
  upper.fill(0);
  // Band 30 spans bins 46 to 1024, of which only 46 to 1023 exist, so the 999999 past the span
  // must not be read and the 77 at the bin of 4500 Hz wins; 77 / 2 = 38 for bar 31.
  lower[30] = 1000;
  upper[30] = 30000;  // maps to 1024, the bin the analyzer does not have
  lower[20] = 5000;
  upper[20] = 4000;   // upper bin below the lower one
  // One value more in memory than the analyzer hands over: reading it would show.
  std::vector<int32_t> store(kBins + 1, 1);
  store[kBins] = 999999;
  store[FreqToBin44k(4500)] = 77;
  const auto bars = feed.FeedAnalyzer(std::span<const int32_t>(store.data(), kBins), lower, upper, FreqToBin44k);
  EXPECT_EQ(bars[30], 77);
  EXPECT_EQ(bars[31], 38);
  // With the lower bin above the upper one, no bin is read and the bar stays 0.
  EXPECT_EQ(bars[20], 0);

  // A new update starts from 0 again.
  std::vector<int32_t> silent(kBins, 0);
  // The 77 of the previous call does not carry over.
  EXPECT_EQ(feed.FeedAnalyzer(silent, lower, upper, FreqToBin44k)[30], 0);
}

TEST_F(AnalyzerFeedTest, DetectorAdapterMapsLikeTheInputSideDetector) {
  TMMPeakDetect pd;
  pd.SetFFTLength(2048);
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  pd.SetWaveFormat(&f);
  const auto freqToBin = TMonitorFeed::FreqToBinOf(pd);
  // The detector's mapping gives the same numbers as FreqToBin44k, including the cap at 1024 and
  // every upper band edge of the layout.
  EXPECT_EQ(freqToBin(1000), 46);
  EXPECT_EQ(freqToBin(30000), kBins);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(freqToBin(layout.AnalysisUpper()[static_cast<size_t>(k)]), FreqToBin44k(layout.AnalysisUpper()[static_cast<size_t>(k)]));
}

TEST(MonitorFeedPeak, FirstHighestBarWinsAndNothingAboveZeroGivesBarZero) {
  TMonitorFeed::TBars bars{};
  // Only a bar above 0 can beat bar 0, so an all-zero or all-negative set gives bar 0, whose
  // frequency is 20 Hz.
  EXPECT_EQ(TMonitorFeed::PeakBar(bars), 0);
  bars.fill(-5);
  EXPECT_EQ(TMonitorFeed::PeakBar(bars), 0);
  EXPECT_EQ(TMonitorFeed::PeakFreq(bars), 20);
  bars[17] = 40;
  bars[25] = 40;
  bars[3] = 39;
  // Bars 17 and 25 tie at 40, and the first of them wins.
  EXPECT_EQ(TMonitorFeed::PeakBar(bars), 17);
  EXPECT_EQ(TMonitorFeed::PeakFreq(bars), 1000);
  bars[31] = 41;
  // Bar 31 reads 22050 Hz, half the rate, not the 20000 Hz of bar 30.
  EXPECT_EQ(TMonitorFeed::PeakFreq(bars), 22050);
}

TEST(MonitorFeedAverage, WeightedSumOfPositionsTwoToFiftyEight) {
  const double g = 1.0094186827;
  TMonitorFeed::THistory h{};
  EXPECT_EQ(TMonitorFeed::AverageMeterLevel(h), 0);

  // A steady level: minus (g^57 - 1) of it, about 0.7063 (-3 dB).
  h.fill(20000);
  EXPECT_NEAR(TMonitorFeed::AverageMeterLevel(h), -20000 * (std::pow(g, 57) - 1), 2.0);
  EXPECT_NEAR(TMonitorFeed::AverageMeterLevel(h), -14126, 2.0);

  // Position 1 is not read; position 58 weighs least, position 2 most.
  TMonitorFeed::THistory one{};
  one[0] = 32767;
  EXPECT_EQ(TMonitorFeed::AverageMeterLevel(one), 0);
  one = {};
  one[57] = 30000;  // position 58
  // 30000 * 0.0094186827 is 282.56, which is returned as -282.
  EXPECT_EQ(TMonitorFeed::AverageMeterLevel(one), -282);  // 30000 * 0.0094186827
  one = {};
  one[1] = 30000;   // position 2, then 56 more steps of the first rule
  EXPECT_NEAR(TMonitorFeed::AverageMeterLevel(one), -30000 * (g - 1) * std::pow(g, 56), 1.0);
}

TEST(MonitorFeedAverage, ReadsTheRingOfALevelMeter) {
  TMMLevelMeasure meter;
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  meter.SetWaveFormat(&f);
  std::vector<int16_t> block(static_cast<size_t>(meter.BytesPerBlock() / 2), 12000);
  // After kHistory blocks at one level, the meter's ring holds that level at every position, so it
  // averages like a filled history; about 0.7063 of 12000 is 8476, hence below -8000.
  for (int i = 0; i < TMonitorFeed::kHistory; ++i) meter.AnalyzeData(block.data());
  TMonitorFeed::THistory h;
  h.fill(12000);
  EXPECT_EQ(TMonitorFeed::AverageMeterLevel(meter), TMonitorFeed::AverageMeterLevel(h));
  EXPECT_LT(TMonitorFeed::AverageMeterLevel(meter), -8000);
}

TEST(MonitorFeedPeakHold, FullScaleReadsMinusOneHundredthWithTheGivenSeparator) {
  for (const std::string sep : {".", ","}) {
    TMonitorFeed feed(sep);
    // The same level reads differently per readout: full scale shows -0.01 on Label17 and Label18
    // but 0.00 on lab_ppm_l.
    const auto texts = feed.UpdatePeakHolds({32767, 32768, 32768, 16384});
    EXPECT_EQ(texts[TMonitorFeed::Label17], "-0" + sep + "01");
    EXPECT_EQ(texts[TMonitorFeed::Label18], "-0" + sep + "01");
    EXPECT_EQ(texts[TMonitorFeed::lab_ppm_l], "0" + sep + "00");
    EXPECT_EQ(texts[TMonitorFeed::lab_ppm_r], "-6" + sep + "02");
    EXPECT_EQ(feed.ReadoutText(TMonitorFeed::Label17), "-0" + sep + "01");
  }
}

TEST(MonitorFeedPeakHold, HoldsTheHighestAndResetTakesAnyLevel) {
  TMonitorFeed feed(",");
  // Before any update the texts are the initial ones, lower-case "-inf" and "-0,00", and the held
  // value is 0.
  EXPECT_EQ(feed.ReadoutText(TMonitorFeed::Label17), "-inf");
  EXPECT_EQ(feed.ReadoutText(TMonitorFeed::lab_ppm_l), "-0,00");
  EXPECT_EQ(feed.HeldValue(TMonitorFeed::Label17), 0);

  EXPECT_EQ(feed.UpdatePeakHold(TMonitorFeed::Label17, 0), "-Inf");  // silence is at least 0
  EXPECT_EQ(feed.UpdatePeakHold(TMonitorFeed::Label17, 16384), "-6,03");
  // A level below the held one returns no text and leaves the readout as it was.
  EXPECT_FALSE(feed.UpdatePeakHold(TMonitorFeed::Label17, 16383).has_value());
  EXPECT_EQ(feed.ReadoutText(TMonitorFeed::Label17), "-6,03");
  EXPECT_EQ(feed.UpdatePeakHold(TMonitorFeed::Label17, 16384), "-6,03");  // equal is taken
  EXPECT_EQ(feed.HeldValue(TMonitorFeed::Label17), 16384);

  // Reset sets every held value to -99, so the next update takes any level, even 0.
  feed.ResetPeakHolds();
  for (int r = 0; r < TMonitorFeed::kReadouts; ++r) {
    EXPECT_EQ(feed.ReadoutText(static_cast<TMonitorFeed::TReadout>(r)), "-inf");
    EXPECT_EQ(feed.HeldValue(static_cast<TMonitorFeed::TReadout>(r)), -99);
  }
  const auto after = feed.UpdatePeakHolds({0, 1, 100, 3});
  EXPECT_EQ(after[TMonitorFeed::Label17], "-Inf");
  EXPECT_EQ(after[TMonitorFeed::Label18], "-90,32");
  EXPECT_EQ(after[TMonitorFeed::lab_ppm_l], "-50,31");
  EXPECT_EQ(after[TMonitorFeed::lab_ppm_r], "-80,77");
}

TEST(MonitorFeedPeakHold, SeparatorDoesNotDependOnTheCLocaleDefault) {
  // Whatever the C library's numeric locale is, the text has exactly the given one.
  EXPECT_EQ(TMonitorFeed::LevelText(32767, -0.01f, "."), "-0.01");
  EXPECT_EQ(TMonitorFeed::LevelText(32767, -0.01f, ","), "-0,01");
  EXPECT_EQ(TMonitorFeed::LevelText(0, -0.01f, ","), "-Inf");
}

}  // namespace
}  // namespace kelvara
