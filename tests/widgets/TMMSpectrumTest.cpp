/*
 * Checks TMMSpectrum by writing bar values straight into its Values() array and comparing the
 * grabbed widget image, pixel by pixel, against SpotRect, SpotZone and the bars from
 * Analysis().Snapshot. The fixture uses 128 by 100 pixels, 32 bars, two-pixel spots one pixel
 * apart, and distinct lit and unlit colours for each zone, so each spot's state can be read from
 * its colour. Further tests cover the peak and read-out texts, frequency labels, scale margins, a
 * hidden analyzer and style sheet colours. The last checks that frames built from cached pictures
 * match frames painted spot by spot.
 */
#include "widgets/TMMSpectrum.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "core/MMUtils.h"
#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

// The analysis's units per decibel; values written to Values() are in these units.
constexpr double kA = TMMSpectrumAnalysis::kUnitsPerDb;

class TMMSpectrumTest : public ::testing::Test {
protected:
  // The application must exist before the fixture's control is made.
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    // 32 bins on 128 columns: bar k covers pixels 4k .. 4k+3, 3 wide with Space 1.
    s.resize(128, 100);
    s.SetFFTLength(64);
    s.SetLogAmp(true);
    s.SetSpotHeight(2);
    s.SetSpotSpace(1);
    s.SetBar1Color(clLime);
    s.SetBar2Color(clYellow);
    s.SetBar3Color(clRed);
    s.SetInactive1Color(clGreen);
    s.SetInactive2Color(clOlive);
    s.SetInactive3Color(clMaroon);
  }
  // Writes the values that give bar k a height of heights[k] pixels, as the
  // application does (disabled while writing).
  void WriteHeights(const std::vector<int>& heights) {
    s.SetEnabled(false);
    for (size_t k = 0; k < heights.size(); ++k)
      s.Values()[k] = static_cast<int32_t>(std::ceil(heights[k] * 60.0 * kA / 100.0));
    s.SetEnabled(true);
  }
  QColor At(const QImage& img, const QRect& r) { return img.pixelColor(r.center()); }
  // The number of lit spots for a height in percent of the plot is ceil(height × spots / 100).
  // With 33 spots, 93 gives ceil(30.69) = 31 and 30 gives ceil(9.9) = 10.
  static int UnitsOf(int height, int spots) { return static_cast<int>(std::ceil(height * spots / 100.0)); }

  TMMSpectrum s;
};

TEST_F(TMMSpectrumTest, DefaultsAreThePublishedOnes) {
  TMMSpectrum d;
  EXPECT_EQ(d.width(), 194);
  EXPECT_EQ(d.height(), 89);
  EXPECT_EQ(d.Kind(), skBars);
  EXPECT_EQ(d.Bar1Color(), 0xFFFF00u);
  EXPECT_EQ(d.Bar3Color(), 0x0000FFu);
  EXPECT_EQ(d.Inactive1Color(), 0x808000u);
  EXPECT_EQ(d.Inactive3Color(), 0x000080u);
  EXPECT_EQ(d.GridColor(), 0x808080u);
  EXPECT_EQ(d.Point1(), 50);
  EXPECT_EQ(d.Point2(), 85);
  EXPECT_TRUE(d.ShowInfo());
  EXPECT_TRUE(d.DrawInactive());
  EXPECT_FALSE(d.DrawGrid());
  // clRed converts to pure red, which ties the integer colour constants used below to the QColor
  // values the pixels are compared with.
  EXPECT_EQ(ToQColor(clRed), QColor(255, 0, 0));
}

// Bar k gets height 3k, so bar 0 is empty and bar 31 reaches 93. Every spot of every bar must be
// its zone's lit or unlit colour, and the lit spots are counted against UnitsOf.
TEST_F(TMMSpectrumTest, BarsLightTheirSpotsInTheZoneColours) {
  ASSERT_EQ(s.PlotRect(), QRect(0, 0, 128, 100));
  const int spots = s.Spots();
  ASSERT_EQ(spots, 33);  // (100 + 1) div (2 + 1)
  std::vector<int> heights(32);
  for (int k = 0; k < 32; ++k) heights[k] = 3 * k;
  WriteHeights(heights);
  const QImage img = s.grab().toImage();
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Analysis().Snapshot(bars, highest);
  ASSERT_EQ(bars.size(), 32u);
  const QColor lit[3] = {ToQColor(clLime), ToQColor(clYellow), ToQColor(clRed)};
  const QColor unlit[3] = {ToQColor(clGreen), ToQColor(clOlive), ToQColor(clMaroon)};
  // Zone borders: spot 16 is the last of zone 1 (Round(50% of 33)), spot 28 of zone 2.
  EXPECT_EQ(s.SpotZone(16), 0);
  EXPECT_EQ(s.SpotZone(17), 1);
  EXPECT_EQ(s.SpotZone(28), 1);
  EXPECT_EQ(s.SpotZone(29), 2);
  for (int k = 0; k < 32; ++k) {
    const int units = UnitsOf(3 * k, spots);
    ASSERT_EQ(bars[k].Units, units) << k;
    int counted = 0;
    for (int j = 1; j <= spots; ++j) {
      const QColor c = At(img, s.SpotRect(bars[k], j));
      const int zone = s.SpotZone(j);
      if (c == lit[zone]) ++counted;
      else EXPECT_EQ(c, unlit[zone]) << "bar " << k << " spot " << j;
    }
    EXPECT_EQ(counted, units) << "bar " << k;
    // The space between bars stays background, and so do the gaps between spots.
    EXPECT_EQ(img.pixelColor(4 * k + 3, 50), QColor(0, 0, 0)) << k;
  }
  // Known pixels: bar 31 (93 px, 31 spots): the bottom row is zone 1, row 40 from the
  // top (spot 20) zone 2, the top spots zone 3 and spot 32 is unlit.
  EXPECT_EQ(img.pixelColor(125, 98), lit[0]);
  EXPECT_EQ(img.pixelColor(125, s.SpotRect(bars[31], 20).center().y()), lit[1]);
  EXPECT_EQ(img.pixelColor(125, s.SpotRect(bars[31], 30).center().y()), lit[2]);
  EXPECT_EQ(img.pixelColor(125, s.SpotRect(bars[31], 32).center().y()), unlit[2]);
}

// Writing 90 and then 30 leaves each bar at 10 units with its peak held at 30 (UnitsOf 30 and
// UnitsOf 90 on 33 spots). The peaks kind lights only those two spots, checked on the first, a
// middle and the last bar.
TEST_F(TMMSpectrumTest, PeaksKindShowsTheTopSpotAndTheHeldPeak) {
  s.SetKind(skPeaks);
  const int spots = s.Spots();
  WriteHeights(std::vector<int>(32, 90));
  WriteHeights(std::vector<int>(32, 30));
  const QImage img = s.grab().toImage();
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Analysis().Snapshot(bars, highest);
  const int top = UnitsOf(30, spots), peak = UnitsOf(90, spots);
  ASSERT_EQ(bars[5].Units, top);
  ASSERT_EQ(bars[5].Peak, peak);
  const QColor lit[3] = {ToQColor(clLime), ToQColor(clYellow), ToQColor(clRed)};
  for (int k : {0, 5, 31}) {
    std::vector<int> litSpots;
    for (int j = 1; j <= spots; ++j)
      if (At(img, s.SpotRect(bars[k], j)) == lit[s.SpotZone(j)]) litSpots.push_back(j);
    EXPECT_EQ(litSpots, (std::vector<int>{top, peak})) << k;
  }
}

// Without unlit spots, the part of bar 0 above its height of 30 stays background black, while its
// bottom spot is lit.
TEST_F(TMMSpectrumTest, WithoutInactiveSpotsOnlyTheBarIsDrawn) {
  s.SetDrawInactive(false);
  WriteHeights(std::vector<int>(32, 30));
  const QImage img = s.grab().toImage();
  EXPECT_EQ(img.pixelColor(1, 98), ToQColor(clLime));
  EXPECT_EQ(img.pixelColor(1, 2), QColor(0, 0, 0));
}

// A disabled analyzer draws every spot in Inactive1Color, lit or not and in any zone; spots 1, 20
// and 32 lie in the three zones.
TEST_F(TMMSpectrumTest, DisabledAnalyzerIsDrawnInTheFirstInactiveColour) {
  WriteHeights(std::vector<int>(32, 95));
  s.SetEnabled(false);
  const QImage img = s.grab().toImage();
  std::vector<TSpectrumBar> bars;
  int highest;
  s.Analysis().Snapshot(bars, highest);
  for (int j : {1, 20, 32}) EXPECT_EQ(At(img, s.SpotRect(bars[3], j)), ToQColor(clGreen)) << j;
}

// In the vertical lines kind, bar 0 at height 90 is a solid column coloured by height zone. Row 40
// is 60 pixels up, past 50% (zone 2), row 12 is 88 up, past 85% (zone 3), and row 5 is 95 up,
// above the bar.
TEST_F(TMMSpectrumTest, VerticalLinesAreZoneColouredInSections) {
  s.SetKind(skVLines);
  WriteHeights(std::vector<int>(32, 90));
  const QImage img = s.grab().toImage();
  EXPECT_EQ(img.pixelColor(1, 99), ToQColor(clLime));     // height 1
  EXPECT_EQ(img.pixelColor(1, 100 - 60), ToQColor(clYellow));
  EXPECT_EQ(img.pixelColor(1, 100 - 88), ToQColor(clRed));
  EXPECT_EQ(img.pixelColor(1, 100 - 95), QColor(0, 0, 0));
}

// Bin 7 at 80 pixels stands above the rest, and the text gives the frequency halfway into that
// bin: 7.5 × 44100 / 64 ≈ 5168.0 Hz. With UsePeakFreq set, the given PeakFreq is shown instead.
TEST_F(TMMSpectrumTest, PeakTextNamesThePeakFrequency) {
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  s.SetWaveFormat(&f);
  s.SetDisplayPeak(true);
  std::vector<int> heights(32, 10);
  heights[7] = 80;
  WriteHeights(heights);
  EXPECT_EQ(s.PeakText(), QString::asprintf("%.1f Hz", 7.5 * 44100 / 64));
  s.SetUsePeakFreq(true);
  s.SetPeakFreq(1000);
  EXPECT_EQ(s.PeakText(), "1000.0 Hz");
  WriteHeights(std::vector<int>(32, 4));  // no column above 5 pixels: no text
  EXPECT_EQ(s.PeakText(), "");
}

// At 800 pixels all 32 intervals fit, and label j is table entry j. At 200 pixels fewer intervals
// d are drawn, and label 1 becomes entry 32 / d. The final grab checks only that painting at that
// size yields an image.
TEST_F(TMMSpectrumTest, BandLabelsAppearAtEqualSpacingWhenThePlotIsWideEnough) {
  const int table[33] = {20,   25,   31,   40,   50,   63,   80,   100,  125,  160,  200,
                         250,  315,  400,  500,  630,  800,  1000, 1250, 1600, 2000, 2500,
                         3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000, 22050, 24000};
  s.resize(800, 200);
  s.SetDrawFreqScale(true);
  s.SetDrawAmpScale(true);
  s.SetUseBandLabels(true);
  for (int j = 0; j < 33; ++j) s.BandLabels()[j] = table[j];
  ASSERT_EQ(s.FreqIntervals(), 32);
  for (int j = 0; j <= 32; ++j) EXPECT_EQ(s.FreqLabel(j), QString::number(table[j])) << j;
  // A narrow plot falls back to fewer intervals, each label still at its place.
  s.resize(200, 120);
  const int d = s.FreqIntervals();
  ASSERT_LT(d, 32);
  EXPECT_EQ(s.FreqLabel(1), QString::number(table[32 / d]));
  EXPECT_FALSE(s.grab().toImage().isNull());
}

// With both scales on, the plot starts 32 pixels in and loses 64 pixels of width and 40 of height:
// 200 − 64 = 136 by 150 − 40 = 110. The analysis takes the same plot size.
TEST_F(TMMSpectrumTest, ScalesShrinkThePlot) {
  s.resize(200, 150);
  s.SetDrawAmpScale(true);
  s.SetDrawFreqScale(true);
  EXPECT_EQ(s.PlotRect(), QRect(32, 0, 200 - 64, 150 - 40));
  EXPECT_EQ(s.Analysis().PlotWidth(), 136);
  EXPECT_EQ(s.Analysis().PlotHeight(), 110);
}

// The read-out maps x across the 128 columns onto 0 to half the 44100 rate, and y down the 100
// rows over 60 dB: (64, 50) gives 64 / 128 × 22050 = 11025 Hz and −30 dB. With linear amplitude
// the top row reads 1.00 V.
TEST_F(TMMSpectrumTest, ReadOutTextGivesFrequencyAndLevel) {
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  s.SetWaveFormat(&f);
  EXPECT_EQ(s.InfoText(QPoint(64, 50)), "11.025 KHz -30.00 dB");
  s.SetLogAmp(false);
  EXPECT_EQ(s.InfoText(QPoint(0, 0)), "0.000 KHz 1.00 V");
}

// A block given to a hidden analyzer leaves Values() untouched. Once the analyzer is shown, the
// same 64 constant samples raise bin 0, where a constant signal falls.
TEST_F(TMMSpectrumTest, HiddenAnalyzerIgnoresBlocks) {
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  s.SetWaveFormat(&f);
  std::vector<int16_t> block(64, 20000);
  s.setVisible(false);
  s.AnalyzeData(block.data());
  EXPECT_EQ(s.Values()[0], 0);
  s.setVisible(true);
  s.AnalyzeData(block.data());
  EXPECT_GT(s.Values()[0], 0);
}

TEST_F(TMMSpectrumTest, FramesFromTheCachedPicturesMatchFramesPaintedSpotBySpot) {
  // The bar kinds build a frame from cached pictures; with OnClearBackground assigned
  // (here: a handler that paints nothing) the control paints every spot anew. Both
  // frames must be the same, pixel for pixel, after every change of look, size and data.
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  s.SetWaveFormat(&f);
  s.resize(260, 150);
  s.SetDrawAmpScale(true);
  s.SetDrawFreqScale(true);
  s.SetDrawGrid(true);
  s.SetDisplayPeak(true);
  s.SetNumPeaks(2);
  std::vector<int> high(32), low(32);
  // (37k + 11) mod 100 scatters the 32 heights over 0 to 99 in no order, for example 11, 48, 85
  // and 22 for the first four.
  for (int k = 0; k < 32; ++k) {
    high[k] = (37 * k + 11) % 100;
    low[k] = high[k] / 3;
  }
  // The changes build on one another in order, so each later frame also carries every earlier
  // setting unless a step turns it back. The label written in place goes into BandLabels() with no
  // setter, so the cached path must pick up writes into the array as well.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"bars", [] {}},
      {"peaks kind", [&] { s.SetKind(skPeaks); }},
      {"dotted lit spots", [&] { s.SetActiveDoted(true); }},
      {"bars kind, dotted", [&] { s.SetKind(skBars); }},
      {"dotted unlit spots", [&] { s.SetInactiveDoted(true); }},
      {"no unlit spots", [&] { s.SetDrawInactive(false); }},
      {"unlit spots again", [&] { s.SetDrawInactive(true), s.SetActiveDoted(false); }},
      {"bar colour", [&] { s.SetBar2Color(clFuchsia); }},
      {"skin", [&] {
         s.setStyleSheet("kelvara--TMMSpectrum { qproperty-inactive1Color: #203040; qproperty-backColor: #101010;"
                         " qproperty-gridColor: #ff0000; qproperty-scaleTextColor: #00ff00; }");
         s.ensurePolished();
       }},
      {"spot layout", [&] { s.SetSpotHeight(3), s.SetSpotSpace(0), s.SetSpace(2); }},
      {"zones", [&] { s.SetPoint1(30), s.SetPoint2(60); }},
      {"band labels", [&] { s.SetUseBandLabels(true), s.BandLabels()[8] = 12345; }},
      {"a label written in place", [&] { s.BandLabels()[8] = 54321; }},
      {"linear amplitude", [&] { s.SetLogAmp(false); }},
      {"size", [&] { s.resize(300, 170); }},
      {"no grid, no scales", [&] { s.SetDrawGrid(false), s.SetDrawAmpScale(false), s.SetDrawFreqScale(false); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    WriteHeights(high);
    WriteHeights(low);  // held peaks above the bars
    s.Analysis().SetFrozen(true);  // no peak may fall between the two frames
    const QImage cached = s.grab().toImage();
    // Assigning OnClearBackground switches painting to spot by spot. Setting it back to nullptr,
    // and unfreezing, returns the next step to the cached pictures with peaks that fall again.
    s.OnClearBackground = [](TMMSpectrum*, QPainter&, QRect&) {};
    const QImage painted = s.grab().toImage();
    s.OnClearBackground = nullptr;
    s.Analysis().SetFrozen(false);
    ASSERT_EQ(cached.size(), painted.size());
    EXPECT_TRUE(cached == painted);
  }
}

// Style sheet qproperty entries set the colours. They read back as ints with red in the low byte,
// so #fffbf0 returns 0xF0FBFF, and qproperty-color also sets what the backColor property returns.
TEST_F(TMMSpectrumTest, SkinSetsTheColoursThroughProperties) {
  s.setStyleSheet(
      "kelvara--TMMSpectrum { qproperty-bar1Color: #c0dcc0; qproperty-bar2Color: #c0dcc1;"
      " qproperty-bar3Color: #fffbf0; qproperty-inactive1Color: #000100; qproperty-inactive2Color: #000200;"
      " qproperty-inactive3Color: #000300; qproperty-scaleTextColor: #aaaaaa; qproperty-scaleLineColor: #bbbbbb;"
      " qproperty-gridColor: #333333; qproperty-color: #050505; }");
  s.ensurePolished();
  EXPECT_EQ(s.Bar1Color(), clMoneyGreen);
  EXPECT_EQ(s.Bar2Color(), FromQColor(QColor("#c0dcc1")));
  EXPECT_EQ(s.Bar3Color(), 0xF0FBFFu);
  EXPECT_EQ(s.Inactive1Color(), FromQColor(QColor("#000100")));
  EXPECT_EQ(s.Inactive2Color(), FromQColor(QColor("#000200")));
  EXPECT_EQ(s.Inactive3Color(), FromQColor(QColor("#000300")));
  EXPECT_EQ(s.ScaleTextColor(), FromQColor(QColor("#aaaaaa")));
  EXPECT_EQ(s.ScaleLineColor(), FromQColor(QColor("#bbbbbb")));
  EXPECT_EQ(s.GridColor(), FromQColor(QColor("#333333")));
  EXPECT_EQ(s.Color(), FromQColor(QColor("#050505")));
  EXPECT_EQ(s.property("backColor").value<QColor>(), QColor("#050505"));
}

}  // namespace
}  // namespace kelvara
