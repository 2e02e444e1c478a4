/*
 * Exercises TMMSpectrumAnalysis, which turns one PCM block per AnalyzeData call into NumValues =
 * FFTLength/2 magnitudes in Values() and maps them onto plot bars with held peaks. Prepare sets
 * the format, then the length, then a rectangular window. Bar tests skip the transform: they write
 * Values() directly between SetEnabled(false) and SetEnabled(true), then read the bars through
 * Snapshot, with Tick driving the peak countdown. The checks cover property clamps, linear and
 * logarithmic magnitudes, the three decay modes, overload, emphasis, bar layout, peak hold, and
 * feeding through a connector or an equalizer's data request.
 */
#include "dsp/TMMSpectrumAnalysis.h"

#include "dsp/TMMEQFilter.h"
#include "dsp/TMMEqualizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/MMUtils.h"
#include "support/AnalysisSignals.h"
#include "support/ConnectorByHand.h"
#include "support/OwnedChainBuffer.h"

namespace kelvara {
namespace {

using test::PcmConstant;
using test::PcmSine;

// kA = 819.2 * log2(10) ≈ 2721.3 units per dB. A log value of 8192 * log2(mag²) rises by 819.2 *
// log2(10) for each dB of 10*log10(mag²).
constexpr double kA = 819.2 * 3.32192809488736234787;  // units per dB

// An analysis of 16-bit mono data at 44100 Hz with N = 1024, no window.
void Prepare(TMMSpectrumAnalysis& s, int n = 1024, int bits = 16, int channels = 1) {
  const WAVEFORMATEX f = MakePcmFormat(bits, channels, 44100);
  s.SetWaveFormat(&f);
  s.SetFFTLength(n);
  s.SetWindow(fwRectangular);
}

TEST(TMMSpectrumAnalysisTest, FFTLengthIsClampedAndRoundedDownToAPowerOfTwo) {
  // Lengths round down to a power of two within 8..4096: 5000 becomes 4096, 100 becomes 64, 129
  // becomes 128, and 7 or -3 become 8.
  const struct { int in, out; } cases[] = {{5000, 4096}, {100, 64}, {4096, 4096}, {7, 8}, {-3, 8}, {129, 128}};
  for (const auto& c : cases) {
    TMMSpectrumAnalysis s;
    s.SetFFTLength(c.in);
    EXPECT_EQ(s.FFTLength(), c.out) << c.in;
    EXPECT_EQ(s.NumValues(), c.out / 2);
  }
}

TEST(TMMSpectrumAnalysisTest, PublishedDefaultsAndClamps) {
  TMMSpectrumAnalysis s;
  EXPECT_TRUE(s.Enabled());
  EXPECT_EQ(s.Mode(), mMono);
  EXPECT_EQ(s.BitLength(), b8Bit);
  EXPECT_EQ(s.SampleRate(), 11025);
  EXPECT_EQ(s.FFTLength(), 128);
  EXPECT_EQ(s.Window(), fwHamming);
  EXPECT_EQ(s.RefFreq(), 1000);
  EXPECT_EQ(s.DecayMode(), dmNone);
  EXPECT_EQ(s.Decay(), 1);
  EXPECT_EQ(s.NumPeaks(), 1);
  EXPECT_EQ(s.PeakDelay(), 20);
  EXPECT_EQ(s.PeakSpeed(), 0);
  // The expected clamps are 8000..100000 Hz for the rate, 7 → 4 and 99 → 16 for the frequency
  // scale, at least 1 for the vertical scale, at most 44100 for the reference frequency, 5 for the
  // number of peaks and 50 for the delay.
  s.SetSampleRate(1000);
  EXPECT_EQ(s.SampleRate(), 8000);
  s.SetSampleRate(200000);
  EXPECT_EQ(s.SampleRate(), 100000);
  s.SetFrequencyScale(7);
  EXPECT_EQ(s.FrequencyScale(), 4);
  s.SetFrequencyScale(99);
  EXPECT_EQ(s.FrequencyScale(), 16);
  s.SetVerticalScale(0);
  EXPECT_EQ(s.VerticalScale(), 1);
  s.SetRefFreq(50000);
  EXPECT_EQ(s.RefFreq(), 44100);
  s.SetNumPeaks(9);
  EXPECT_EQ(s.NumPeaks(), 5);
  s.SetPeakDelay(80);
  EXPECT_EQ(s.PeakDelay(), 50);
}

TEST(TMMSpectrumAnalysisTest, WaveFormatSetsLayoutAndBytesPerBlock) {
  TMMSpectrumAnalysis s;
  s.SetFFTLength(2048);
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  s.SetWaveFormat(&f);
  EXPECT_EQ(s.SampleRate(), 44100);
  EXPECT_EQ(s.BitLength(), b16Bit);
  EXPECT_EQ(s.Mode(), mStereo);
  // Bytes per block are bytes per sample × channels × N: 2 * 2 * 2048 = 8192 here, and 1 * 1 *
  // 2048 for 8-bit mono.
  EXPECT_EQ(s.BytesPerBlock(), 2 * 2 * 2048);
  const WAVEFORMATEX m8 = MakePcmFormat(8, 1, 8000);
  s.SetWaveFormat(&m8);
  EXPECT_EQ(s.BytesPerBlock(), 2048);
}

TEST(TMMSpectrumAnalysisTest, InvalidWaveFormatIsRefused) {
  TMMSpectrumAnalysis s;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  // 24-bit data is not accepted.
  f.wBitsPerSample = 24;
  try {
    s.SetWaveFormat(&f);
    FAIL() << "no error";
  } catch (const EMMSpectrumError& e) {
    EXPECT_STREQ(e.what(), "Invalid WaveFormat");
  }
  // A null format is ignored and leaves the 11025 Hz default in place.
  EXPECT_NO_THROW(s.SetWaveFormat(nullptr));  // no format yet: nothing changes
  EXPECT_EQ(s.SampleRate(), 11025);
}

// A full-scale sinusoid centred on a bin lands in that bin with the documented value,
// for linear and log amplitude, for 8- and 16-bit mono and for each stereo selection.
TEST(TMMSpectrumAnalysisTest, BinCentredSineLandsInItsBinWithTheExpectedValue) {
  struct Case {
    int bits, channels;
    TMMChannel channel;
    std::vector<double> amp;
    double level;  // fraction of full scale the selected signal has
  };
  // level is the fraction of 32767 that the selected signal carries. With chBoth on stereo the two
  // channels are combined as their mean, so full left with silent right gives 0.5. Full-scale
  // 8-bit is 127 of 128 steps.
  const Case cases[] = {
      {16, 1, chBoth, {1.0}, 1.0},
      {16, 2, chLeft, {1.0, 0.0}, 1.0},
      {16, 2, chRight, {0.0, 1.0}, 1.0},
      {16, 2, chBoth, {1.0, 1.0}, 1.0},
      {16, 2, chBoth, {1.0, 0.0}, 0.5},
      {8, 1, chBoth, {1.0}, 127.0 * 32767.0 / 128.0 / 32767.0},
  };
  const int n = 1024, bin = 37;
  for (const auto& c : cases) {
    for (bool log : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.bits << " bit, " << c.channels << " ch, sel " << c.channel << " log " << log);
      TMMSpectrumAnalysis s;
      Prepare(s, n, c.bits, c.channels);
      s.SetChannel(c.channel);
      s.SetLogAmp(log);
      const auto data = PcmSine(c.bits, c.channels, n, bin, n, c.amp);
      s.AnalyzeData(data.data());
      const double mag = 32767.0 * c.level;
      // Finds the loudest bin, which must be the tone's bin for every case.
      int argmax = 0;
      for (int k = 1; k < s.NumValues(); ++k)
        if (s.Values()[k] > s.Values()[argmax]) argmax = k;
      EXPECT_EQ(argmax, bin);
      if (log) {
        // The log scale reads 0 at 60 dB below 16-bit full scale. The offset is round(kA * (90.309
        // - 60)) ≈ 82480 units, which is subtracted from 8192 * log2(mag²).
        const double offset = std::floor(kA * (20.0 * std::log10(32768.0) - 60.0) + 0.5);
        const double expected = 8192.0 * std::log2(mag * mag) - offset;
        EXPECT_NEAR(s.Values()[bin], expected, 0.01 * kA);  // within 0.01 dB
        // Five bins away the level is under the 60 dB floor and reads exactly 0.
        EXPECT_EQ(s.Values()[bin + 5], 0);
      } else {
        // Linear values are 16 times the amplitude, so full scale gives 16 * 32767 = 524272. 8-bit
        // data gets a wider tolerance.
        EXPECT_NEAR(s.Values()[bin], 16.0 * mag, 16.0 * (c.bits == 8 ? 40 : 4));
        EXPECT_LT(s.Values()[bin + 5], 16 * 4);
      }
    }
  }
}

TEST(TMMSpectrumAnalysisTest, FullScaleSineReadsAbout163280InLogMode) {
  TMMSpectrumAnalysis s;
  Prepare(s);
  s.SetLogAmp(true);
  const auto data = PcmSine(16, 1, 1024, 100, 1024, {1.0});
  s.AnalyzeData(data.data());
  // 8192 * log2(32767²) ≈ 245759, minus the offset ≈ 82480, gives about 163280.
  EXPECT_NEAR(s.Values()[100], 163280, 30);
}

TEST(TMMSpectrumAnalysisTest, SilentBlockGivesAllValuesZeroInLogMode) {
  TMMSpectrumAnalysis s;
  Prepare(s);
  s.SetLogAmp(true);
  const auto data = PcmConstant(16, 1, 1024, 0);
  s.AnalyzeData(data.data());
  // Silence would have no finite logarithm, and every value reads 0 rather than going negative.
  for (int k = 0; k < s.NumValues(); ++k) ASSERT_EQ(s.Values()[k], 0) << k;
}

TEST(TMMSpectrumAnalysisTest, DecaySixGivesStepUpFactor0866) {
  TMMSpectrumAnalysis s;
  Prepare(s);
  s.SetDecayMode(dmStepUp);
  // Step-up with decay 6 gives a factor of about 0.866, roughly 0.1^(1/16), applied once per
  // block.
  s.SetDecay(6);
  EXPECT_NEAR(s.DecayFactorValue(), 0.866, 0.0005);
  const auto loud = PcmSine(16, 1, 1024, 20, 1024, {1.0});
  const auto silent = PcmConstant(16, 1, 1024, 0);
  s.AnalyzeData(loud.data());
  const double m0 = s.Values()[20];
  EXPECT_NEAR(m0, 16 * 32767, 40);
  // Each silent block multiplies the held value by the factor: after five blocks 524272 * 0.866^5
  // ≈ 255000.
  double expected = m0;
  for (int block = 1; block <= 5; ++block) {
    s.AnalyzeData(silent.data());
    expected *= s.DecayFactorValue();
    EXPECT_NEAR(s.Values()[20], expected, 2.0 + expected * 1e-6) << block;
  }
  // A louder block than what is held steps up at once.
  s.AnalyzeData(loud.data());
  // A block louder than the held value replaces it at once, without any averaging.
  EXPECT_NEAR(s.Values()[20], m0, 2);
}

TEST(TMMSpectrumAnalysisTest, FactorStartsAt00001AndChangesOnlyWithANewDecay) {
  TMMSpectrumAnalysis s;
  // The factor starts at 0.0001. Setting decay 1 again keeps it, because only a different decay
  // recomputes it: decay 2 gives 0.1, and going back to 1 gives 0.01. 40 clamps to 16.
  EXPECT_DOUBLE_EQ(s.DecayFactorValue(), 0.0001);
  s.SetDecay(1);
  EXPECT_DOUBLE_EQ(s.DecayFactorValue(), 0.0001);
  s.SetDecay(2);
  EXPECT_NEAR(s.DecayFactorValue(), 0.1, 1e-12);
  s.SetDecay(1);
  EXPECT_NEAR(s.DecayFactorValue(), 0.01, 1e-12);
  s.SetDecay(40);
  EXPECT_EQ(s.Decay(), 16);
}

TEST(TMMSpectrumAnalysisTest, ExponentialDecayAveragesTowardsTheInput) {
  TMMSpectrumAnalysis s;
  Prepare(s);
  s.SetDecayMode(dmExponential);
  s.SetDecay(2);  // F = 0.1
  const auto loud = PcmSine(16, 1, 1024, 20, 1024, {1.0});
  s.AnalyzeData(loud.data());
  const double m = 16.0 * 32767.0;
  // Exponential mode keeps F * old + (1 - F) * input. From 0 the first loud block reads 0.9m, and
  // the second reads 0.1 * 0.9m + 0.9m = 0.99m.
  EXPECT_NEAR(s.Values()[20], 0.9 * m, 40);
  s.AnalyzeData(loud.data());
  EXPECT_NEAR(s.Values()[20], (0.1 * 0.9 + 0.9) * m, 40);
}

TEST(TMMSpectrumAnalysisTest, UniformDecayIsAMovingAverageOverTwiceDecayMinusTwoBlocks) {
  TMMSpectrumAnalysis s;
  Prepare(s);
  s.SetDecayMode(dmUniform);
  s.SetDecay(3);  // 4 slots
  const auto loud = PcmSine(16, 1, 1024, 20, 1024, {1.0});
  const auto silent = PcmConstant(16, 1, 1024, 0);
  s.AnalyzeData(loud.data());
  const int32_t m = s.Values()[20];
  EXPECT_NEAR(m, 16 * 32767, 40);
  // The average covers the blocks seen so far, up to four: m, then m/2, m/3 and m/4 as silent
  // blocks follow, then 0 once the loud block leaves the window.
  const int32_t expected[] = {m / 2, m / 3, m / 4, 0, 0};
  for (int32_t e : expected) {
    s.AnalyzeData(silent.data());
    EXPECT_EQ(s.Values()[20], e);
  }
}

TEST(TMMSpectrumAnalysisTest, OverloadFiresOnThePositiveExtremeOnly) {
  struct Case {
    int bits, channels;
    TMMChannel channel;
    TMMSpectrumGain gain;
    int value;
    bool fires;
  };
  // Overload fires on the top code only: 32767 at 16 bits and 255 at 8 bits, never on -32768 or 0.
  // On stereo with chBoth, 32766 on both channels also fires, but not with the 12 dB gain or with
  // only the left channel selected.
  const Case cases[] = {
      {16, 1, chBoth, sgNone, 32767, true},   {16, 1, chBoth, sgNone, 32766, false},
      {16, 1, chBoth, sgNone, -32768, false}, {16, 2, chBoth, sgNone, 32767, true},
      {16, 2, chBoth, sgNone, 32766, true},   {16, 2, chBoth, sg12db, 32766, false},
      {16, 2, chLeft, sgNone, 32766, false},  {8, 1, chBoth, sgNone, 255, true},
      {8, 1, chBoth, sgNone, 254, false},     {8, 1, chBoth, sgNone, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << " value " << c.value);
    TMMSpectrumAnalysis s;
    Prepare(s, 64, c.bits, c.channels);
    s.SetChannel(c.channel);
    s.SetGain(c.gain);
    int fired = 0;
    s.OnPcmOverflow = [&] { ++fired; };
    // The background is 0 for 16-bit and 128, the midpoint, for 8-bit, so only the one sample
    // placed at frame 10 can trip the overload.
    auto data = PcmConstant(c.bits, c.channels, 64, c.bits == 16 ? 0 : 128);
    test::PutSample(data, c.bits, c.channels, 10, 0, c.value);
    if (c.channels == 2) test::PutSample(data, c.bits, c.channels, 10, 1, c.value);
    s.AnalyzeData(data.data());
    EXPECT_EQ(fired, c.fires ? 1 : 0);
  }
}

TEST(TMMSpectrumAnalysisTest, SixDbEmphasisIsZeroDbAtTheReferenceFrequency) {
  const int n = 1024, bin = 40;
  // Bin 40 of 1024 at 44100 Hz is 40 * 43.066 ≈ 1722.66 Hz. The reference is its rounded value,
  // 1723, so the emphasis is about 0 dB there.
  const double binHz = 44100.0 / n * bin;
  int32_t plain = 0;
  for (TMMSpectrumGain g : {sgNone, sg6db, sg12db}) {
    TMMSpectrumAnalysis s;
    Prepare(s, n);
    s.SetLogAmp(true);
    s.SetGain(g);
    s.SetRefFreq(static_cast<int>(std::lround(binHz)));
    const auto data = PcmSine(16, 1, n, bin, n, {0.5});
    s.AnalyzeData(data.data());
    // The first pass (sgNone) gives the plain level. The 6 dB and 12 dB passes must stay within
    // 0.2 dB of it.
    if (g == sgNone) plain = s.Values()[bin];
    else EXPECT_NEAR(s.Values()[bin], plain, 0.2 * kA) << g;
  }
  // Above the reference the emphasis lifts the level by about 6 dB per octave.
  TMMSpectrumAnalysis s;
  Prepare(s, n);
  s.SetLogAmp(true);
  s.SetGain(sg6db);
  s.SetRefFreq(static_cast<int>(std::lround(binHz)));
  const auto octave = PcmSine(16, 1, n, 2 * bin, n, {0.5});
  s.AnalyzeData(octave.data());
  // One octave above the reference the 6 dB emphasis adds 6.02 dB ≈ 16382 units to the same
  // half-scale tone.
  EXPECT_NEAR(s.Values()[2 * bin] - plain, 6.02 * kA, 0.3 * kA);
}

TEST(TMMSpectrumAnalysisTest, LinearAxisGivesOneBarPerBinWhenThePlotHasAColumnPerBin) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  // 32 pixels for 32 bins, so each bar is one bin wide and one pixel wide.
  s.SetPlotSize(32, 100);
  ASSERT_EQ(s.BarCount(), 32);
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(bars[i].FirstBin, i);
    EXPECT_EQ(bars[i].EndBin, i + 1);
    EXPECT_EQ(bars[i].X1, i);
    EXPECT_EQ(bars[i].X2, i + 1);
  }
}

TEST(TMMSpectrumAnalysisTest, LogAxisCoversAllBinsInRisingOrder) {
  TMMSpectrumAnalysis s;
  Prepare(s, 2048);
  s.SetLogFreq(true);
  // 1024 bins spread logarithmically over 300 pixels.
  s.SetPlotSize(300, 100);
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  ASSERT_GT(bars.size(), 10u);
  EXPECT_EQ(bars.front().FirstBin, 0);
  EXPECT_EQ(bars.front().X1, 0);
  EXPECT_EQ(bars.back().X2, 300);
  EXPECT_EQ(bars.back().EndBin, 1024);
  for (size_t i = 1; i < bars.size(); ++i) {
    EXPECT_GT(bars[i].FirstBin, bars[i - 1].FirstBin);
    EXPECT_EQ(bars[i].FirstBin, bars[i - 1].EndBin);  // no bin is lost between bars
    EXPECT_EQ(bars[i].X1, bars[i - 1].X2);
  }
  // Low bins get wide bars, high ones share a column.
  EXPECT_GT(bars[1].X2 - bars[1].X1, 5);
  EXPECT_GT(bars.back().EndBin - bars.back().FirstBin, 3);
}

TEST(TMMSpectrumAnalysisTest, GetXScaleReplacesTheMapping) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  // The handler fills, for each of the w pixels, the bin range that pixel shows. Neighbouring
  // pixels with the same range form one bar, so 40 pixels in groups of four give 10 bars, and bar
  // 3 spans pixels 12..16 and bins 6..8.
  s.OnGetXScale = [](int32_t* x1, int32_t* x2, int w) {
    for (int i = 0; i < w; ++i) {
      x1[i] = (i / 4) * 2;  // four pixels per bar, two bins per bar
      x2[i] = x1[i] + 2;
    }
  };
  s.SetPlotSize(40, 50);
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  ASSERT_EQ(bars.size(), 10u);
  EXPECT_EQ(bars[3].FirstBin, 6);
  EXPECT_EQ(bars[3].EndBin, 8);
  EXPECT_EQ(bars[3].X1, 12);
  EXPECT_EQ(bars[3].X2, 16);
}

TEST(TMMSpectrumAnalysisTest, ColumnHeightsFollowTheLoudestBinOfTheBar) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  s.SetLogAmp(true);
  s.SetPlotSize(32, 120);
  s.SetEnabled(false);
  for (int k = 0; k < 32; ++k) s.Values()[k] = 0;
  s.Values()[5] = static_cast<int32_t>(30 * kA);  // 30 dB above the floor: half height
  // The log plot spans 0 to 60 dB, 0 to about 163278 units, over its height. Reaching the top
  // fills all 120 pixels and raises OnGainOverflow once.
  s.Values()[9] = static_cast<int32_t>(std::ceil(60 * kA));  // full scale
  int overflows = 0;
  s.OnGainOverflow = [&] { ++overflows; };
  s.SetEnabled(true);
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  EXPECT_NEAR(bars[5].Height, 60, 1);
  EXPECT_EQ(bars[9].Height, 120);
  EXPECT_EQ(bars[0].Height, 0);
  EXPECT_EQ(highest, 9);
  EXPECT_EQ(overflows, 1);
}

TEST(TMMSpectrumAnalysisTest, LinearHeightsScaleWithVerticalScale) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  s.SetPlotSize(32, 100);
  s.SetEnabled(false);
  s.Values()[3] = 16 * 32768 / 4;  // a quarter of full scale
  s.SetEnabled(true);
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  // A quarter of 16 * 32768 fills a quarter of 100 pixels. With VerticalScale 50 the same value
  // reaches 50 pixels.
  EXPECT_NEAR(bars[3].Height, 25, 1);
  s.SetVerticalScale(50);
  s.SetEnabled(false);
  s.Values()[3] = 16 * 32768 / 4;
  s.SetEnabled(true);
  s.Snapshot(bars, highest);
  EXPECT_NEAR(bars[3].Height, 50, 1);
}

TEST(TMMSpectrumAnalysisTest, PeakHoldCountsDownOnTheTickAndThenVanishes) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  s.SetLogAmp(true);
  s.SetPlotSize(32, 100);
  // With 20 display spots, a full-height peak reads 20.
  s.SetDisplaySpots(20);
  s.SetEnabled(false);
  s.Values()[4] = static_cast<int32_t>(std::ceil(60 * kA));
  s.SetEnabled(true);
  s.SetEnabled(false);
  s.Values()[4] = 0;
  s.SetEnabled(true);  // the bar falls, the peak stays
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  EXPECT_EQ(bars[4].Units, 0);
  EXPECT_EQ(bars[4].Peak, 20);
  // With PeakSpeed 0 the peak does not step down: after the 2 * 20 + 1 hold it drops straight to
  // 0.
  for (int t = 0; t < 40; ++t) s.Tick();
  s.Snapshot(bars, highest);
  EXPECT_EQ(bars[4].Peak, 20) << "held for 2 x PeakDelay + 1 ticks";
  s.Tick();
  s.Snapshot(bars, highest);
  EXPECT_EQ(bars[4].Peak, 0);
}

TEST(TMMSpectrumAnalysisTest, PeakWithASpeedFallsOneUnitPerSpeedTicks) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  s.SetLogAmp(true);
  s.SetPlotSize(32, 100);
  s.SetDisplaySpots(20);
  s.SetPeakDelay(5);
  s.SetPeakSpeed(3);
  s.SetEnabled(false);
  s.Values()[2] = static_cast<int32_t>(std::ceil(60 * kA));
  s.SetEnabled(true);
  std::vector<TSpectrumBar> bars;
  int highest;
  // With delay 5 the first unit comes off on tick 2 * 5 + 1 = 11, and each further 3 ticks take
  // another.
  for (int t = 0; t < 11; ++t) s.Tick();
  s.Snapshot(bars, highest);
  EXPECT_EQ(bars[2].Peak, 19);
  for (int t = 0; t < 3; ++t) s.Tick();
  s.Snapshot(bars, highest);
  EXPECT_EQ(bars[2].Peak, 18);
  // Frozen by the read-out: no countdown.
  s.SetFrozen(true);
  for (int t = 0; t < 30; ++t) s.Tick();
  s.Snapshot(bars, highest);
  EXPECT_EQ(bars[2].Peak, 18);
}

TEST(TMMSpectrumAnalysisTest, NoPeaksAreHeldWithNumPeaksZeroAndTheTickIsSuspended) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  s.SetPlotSize(32, 100);
  s.StartTick();
  EXPECT_TRUE(s.TickRunning());
  EXPECT_FALSE(s.TickSuspended());
  // With no peaks to hold, the running tick is suspended; setting NumPeaks back to 2 resumes it.
  s.SetNumPeaks(0);
  EXPECT_TRUE(s.TickSuspended());
  s.SetEnabled(false);
  s.Values()[4] = 16 * 32767;
  s.SetEnabled(true);
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Snapshot(bars, highest);
  EXPECT_GT(bars[4].Units, 0);
  EXPECT_EQ(bars[4].Peak, 0);
  s.SetNumPeaks(2);
  EXPECT_FALSE(s.TickSuspended());
  s.StopTick();
  EXPECT_FALSE(s.TickRunning());
}

TEST(TMMSpectrumAnalysisTest, ResetDataClearsValuesAndAsksForData) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  const auto loud = PcmSine(16, 1, 64, 5, 64, {1.0});
  s.AnalyzeData(loud.data());
  ASSERT_GT(s.Values()[5], 0);
  int asked = 0;
  s.OnNeedData = [&] { ++asked; };
  // ResetData zeroes the values and raises OnNeedData, but only while enabled.
  s.ResetData();
  EXPECT_EQ(asked, 1);
  for (int k = 0; k < s.NumValues(); ++k) EXPECT_EQ(s.Values()[k], 0);
  s.SetEnabled(false);
  s.ResetData();
  EXPECT_EQ(asked, 1);
}

TEST(TMMSpectrumAnalysisTest, DisabledOrFrozenAnalysisIgnoresBlocks) {
  TMMSpectrumAnalysis s;
  Prepare(s, 64);
  const auto loud = PcmSine(16, 1, 64, 5, 64, {1.0});
  s.SetEnabled(false);
  s.AnalyzeData(loud.data());
  EXPECT_EQ(s.Values()[5], 0);
  s.SetEnabled(true);
  s.SetFrozen(true);
  s.AnalyzeData(loud.data());
  EXPECT_EQ(s.Values()[5], 0);
  s.SetFrozen(false);
  s.AnalyzeData(loud.data());
  EXPECT_GT(s.Values()[5], 0);
}

TEST(TMMSpectrumAnalysisTest, AnEqualizerCanShowItsResponseThroughTheDataRequest) {
  TMMSpectrumAnalysis s;
  // The analyzer is driven here through its TMMResponseDisplay interface, the way an equalizer
  // uses it.
  TMMResponseDisplay& display = s;
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  display.SetWaveFormat(&f);
  display.SetWindow(fwRectangular);
  s.SetFFTLength(256);
  // A unit impulse of 21500 answers the request: a flat response in every bin.
  display.SetOnNeedData([&] {
    std::vector<uint8_t> block(display.BytesPerBlock(), 0);
    const int16_t impulse = 21500;
    std::memcpy(block.data(), &impulse, 2);
    display.AnalyzeData(block.data());
  });
  display.ResetData();
  // A single impulse gives every bin the same magnitude: 21500 * 32767/32768 → 21499, divided by
  // N/2 = 128 → 167, times 16 → 2672.
  for (int k = 0; k < s.NumValues(); ++k) ASSERT_EQ(s.Values()[k], 16 * ((21500 * 32767 / 32768) / 128)) << k;  // window 32767/32768
}

TEST(TMMSpectrumAnalysisTest, PeakTextFrequencyOfABin) {
  TMMSpectrumAnalysis s;
  Prepare(s, 1024);
  // On the linear axis a bin's frequency is its centre, (10 + 0.5) * 43.066 ≈ 452.2 Hz. On the log
  // axis bin 10 reads 10 bin widths and bin 1 reads 1.25.
  EXPECT_DOUBLE_EQ(s.BinFrequency(10), 10.5 * 44100.0 / 1024);
  s.SetLogFreq(true);
  EXPECT_DOUBLE_EQ(s.BinFrequency(10), 10 * 44100.0 / 1024);
  EXPECT_DOUBLE_EQ(s.BinFrequency(1), 1.25 * 44100.0 / 1024);
}

// The hidden analyzer's set-up: fed by a connector with 16-bit stereo, FFTLength 2048.
TEST(TMMSpectrumAnalysisTest, AConnectorFeedsTheAnalyzerOneBlockPerStore) {
  TMMConnector conn;
  test::PrepareByHand(conn, MakePcmFormat(16, 2, 44100), 8192);
  TMMSpectrumAnalysis s;
  s.SetFFTLength(2048);
  s.SetWindow(fwRectangular);
  // Linking takes on the connector's 44100 Hz stereo format: 2048 frames * 4 bytes gives 8192
  // bytes per block.
  conn.SetSpectrum1(&s);
  EXPECT_EQ(s.SampleRate(), 44100);
  ASSERT_EQ(s.BytesPerBlock(), 8192);
  ASSERT_TRUE(test::StartByHand(conn));
  const auto data = PcmSine(16, 2, 2048, 100, 2048, {1.0, 1.0});
  test::OwnedChainBuffer buffer(data);
  conn.BufferReady(buffer.h);
  // Refresh analyses what the store holds. A second Refresh with nothing new stored leaves
  // FrameCount unchanged.
  conn.Refresh();
  EXPECT_NEAR(s.Values()[100], 16 * 32767, 16 * 4);
  const uint64_t frames = s.FrameCount();
  conn.Refresh();  // nothing more in the store
  EXPECT_EQ(s.FrameCount(), frames);
  conn.NotifyStopped();
  // Stopping the connector clears the analyzer's values.
  EXPECT_EQ(s.Values()[100], 0);
  conn.NotifyClosed();
}

// An equalizer linked to the analyzer shows its magnitude response: flat, then 6 dB
// lower everywhere with a -6 dB band over the whole range.
TEST(TMMSpectrumAnalysisTest, ALinkedEqualizerShowsItsResponse) {
  TMMEqualizer eq;
  eq.SetSampleRate(44100);
  eq.SetFFTLength(512);
  TMMSpectrumAnalysis s;
  s.SetFFTLength(512);
  s.SetLogAmp(true);
  s.SetWindow(fwHamming);
  eq.SetSpectrum(&s);
  // Linking forces a rectangular window and the equalizer's rate, and draws the response at once,
  // with no data pushed.
  EXPECT_EQ(s.Window(), fwRectangular);
  EXPECT_EQ(s.SampleRate(), 44100);
  const int32_t flat = s.Values()[10];
  ASSERT_GT(flat, 0);
  for (int k = 1; k < s.NumValues(); ++k) ASSERT_NEAR(s.Values()[k], flat, 0.05 * kA) << k;
  // A -6 dB band over 0..22050 Hz. Adding it to the linked equalizer redraws the response lower.
  auto* band = new TMMEQFilter(0, 22050, -6);
  eq.Filters().Add(band);
  // The impulse's bins are small (about 84 and 42), so their truncation to whole
  // numbers costs up to 0.2 dB.
  for (int k = 1; k < s.NumValues(); k += 17) EXPECT_NEAR(s.Values()[k], flat - 6.0 * kA, 0.2 * kA) << k;
  eq.SetSpectrum(nullptr);
}

}  // namespace
}  // namespace kelvara
