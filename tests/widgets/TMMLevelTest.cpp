/*
 * Tests the segmented level meter. SetLevel turns a 16-bit amplitude into a bar length in spots
 * through Measure. The widget paints each spot in one of three zones: lit in the bar colours or
 * dark in the inactive ones. It can draw horizontally or vertically, reversed or mirrored around
 * the middle, with a held peak beyond the bar. The fixture sets up a 200 by 10 meter with a
 * 4-pixel spot pitch and a -50 dB floor, so one spot is one dB, and uses distinct colours so
 * pixels can be read back. The last tests compare whole frames with a spot-by-spot reference and
 * set the colours from a style sheet.
 */
#include "widgets/TMMLevel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMLevelTest : public ::testing::Test {
protected:
  // The application must exist before the fixture's control is made.
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    m.resize(200, 10);  // 50 spots of 3 pixels and 1 pixel of space
    m.SetSpotWidth(3);
    m.SetSpotSpace(1);
    m.SetSensitivy(-50);
    m.SetBar1Color(clLime);
    m.SetBar2Color(clYellow);
    m.SetBar3Color(clRed);
    m.SetInactive1Color(clGreen);
    m.SetInactive2Color(clOlive);
    m.SetInactive3Color(clMaroon);
  }
  // The length in pixels of the lit bar, read off the image from the start side.
  static int LitPixels(const QImage& img, bool horizontal, const QColor& unlitStart) {
    // The loop runs over every pixel from the start side. Any colour other than black, the given
    // start-zone unlit colour, olive or maroon counts as lit. lit keeps the last such index plus
    // one, so the gaps between spots do not shorten the count.
    int lit = 0;
    const int n = horizontal ? img.width() : img.height();
    for (int i = 0; i < n; ++i) {
      // Vertically the start is the bottom row, so index i reads row height - 1 - i.
      const QColor c = horizontal ? img.pixelColor(i, img.height() / 2) : img.pixelColor(img.width() / 2, img.height() - 1 - i);
      if (c != QColor(0, 0, 0) && c != unlitStart && c != ToQColor(clOlive) && c != ToQColor(clMaroon)) lit = i + 1;
    }
    return lit;
  }

  TMMLevel m;
};

TEST_F(TMMLevelTest, BarLengthMatchesTheLevel) {
  ASSERT_EQ(m.Spots(), 50);
  // 32767 times 10^(-10/20) rounds to 10362, which is -10 dB of full scale; at one spot per dB
  // above -50 dB, that gives 40 spots.
  m.SetLevel(static_cast<int>(std::lround(32767 * std::pow(10.0, -10.0 / 20))));  // -10 dB
  ASSERT_EQ(m.Measure().Length(), 40);
  const QImage img = m.grab().toImage();
  // 40 spots at a pitch of 4 end on the last lit pixel of spot 40: 39 * 4 + 3 = 159.
  EXPECT_EQ(LitPixels(img, true, ToQColor(clGreen)), 39 * 4 + 3);
  EXPECT_EQ(img.pixelColor(1, 5), ToQColor(clLime));
  EXPECT_EQ(img.pixelColor(30 * 4 + 1, 5), ToQColor(clYellow));   // spot 31: zone 2 (up to 42)
  // Spot 46 at x 181 lies past the bar in zone 3, so it shows the inactive3 colour, maroon.
  EXPECT_EQ(img.pixelColor(45 * 4 + 1, 5), ToQColor(clMaroon));   // spot 46 unlit, zone 3
  EXPECT_EQ(img.pixelColor(3, 5), QColor(0, 0, 0));                // space between spots
}

TEST_F(TMMLevelTest, VerticalMeterGrowsUpwardsAndSwapsItsSides) {
  m.SetKind(lkVertical);
  // Switching to vertical swaps the sides, so 200 by 10 becomes 10 by 200.
  EXPECT_EQ(m.width(), 10);
  EXPECT_EQ(m.height(), 200);
  m.SetLevel(static_cast<int>(std::lround(32767 * std::pow(10.0, -25.0 / 20))));  // -25 dB
  ASSERT_EQ(m.Measure().Length(), 25);
  const QImage img = m.grab().toImage();
  EXPECT_EQ(LitPixels(img, false, ToQColor(clGreen)), 24 * 4 + 3);
  EXPECT_EQ(img.pixelColor(5, 199), ToQColor(clLime));
}

TEST_F(TMMLevelTest, HeldPeakIsDrawnBeyondTheBar) {
  // A full-scale level first sets the held peak at spot 50; the lower level that follows shortens
  // only the bar.
  m.SetLevel(32767);
  m.SetLevel(static_cast<int>(std::lround(32767 * std::pow(10.0, -40.0 / 20))));  // 10 spots
  ASSERT_EQ(m.Measure().Length(), 10);
  ASSERT_EQ(m.Measure().PeakSpots(), 50);
  const QImage img = m.grab().toImage();
  // Only the peak spot 50 is lit, in zone-3 red; spot 49 just beneath it stays maroon.
  EXPECT_EQ(img.pixelColor(49 * 4 + 1, 5), ToQColor(clRed));
  EXPECT_EQ(img.pixelColor(48 * 4 + 1, 5), ToQColor(clMaroon));
  EXPECT_EQ(img.pixelColor(9 * 4 + 1, 5), ToQColor(clLime));
  EXPECT_EQ(img.pixelColor(10 * 4 + 1, 5), ToQColor(clGreen));
}

TEST_F(TMMLevelTest, ReversedAndSymmetricDirections) {
  m.SetLevel(static_cast<int>(std::lround(32767 * std::pow(10.0, -40.0 / 20))));  // 10 spots
  // With no held spots, the reversed picture shows only the bar.
  m.SetNumPeaks(0);
  m.SetDirection(dirReversed);
  QImage img = m.grab().toImage();
  // Reversed, spot 1 sits at the right end, x 199, and spot 50 at the left end.
  EXPECT_EQ(img.pixelColor(199, 5), ToQColor(clLime));
  EXPECT_EQ(img.pixelColor(1, 5), ToQColor(clMaroon));  // spot 50, unlit
  m.SetDirection(dirSymetric);
  // Symmetric mode gives each half Spots()/2 = 25 spots, so full scale fills 25 spots going out
  // both ways from the middle.
  m.SetLevel(32767);  // half the spots on each side of the middle
  ASSERT_EQ(m.Measure().Length(), 25);
  img = m.grab().toImage();
  EXPECT_EQ(img.pixelColor(101, 5), ToQColor(clLime));
  EXPECT_EQ(img.pixelColor(98, 5), ToQColor(clLime));
  EXPECT_EQ(img.pixelColor(197, 5), ToQColor(clRed));
  EXPECT_EQ(img.pixelColor(2, 5), ToQColor(clRed));
}

TEST_F(TMMLevelTest, DisabledMeterIsClearedAndIgnoresData) {
  m.SetLevel(32767);
  // Disabling clears the measure, and every spot, even zone 3 at x 197, is painted in inactive1
  // green.
  m.SetEnabled(false);
  EXPECT_EQ(m.Measure().Length(), 0);
  const QImage img = m.grab().toImage();
  EXPECT_EQ(img.pixelColor(1, 5), ToQColor(clGreen));
  EXPECT_EQ(img.pixelColor(197, 5), ToQColor(clGreen));
}

TEST_F(TMMLevelTest, EveryFrameShowsEachSpotLitOrUnlitAfterEveryChange) {
  // The reference paints the meter spot by spot from the control's own geometry: lit
  // are the bar and the NumPeaks spots up to the held peak beyond it.
  auto reference = [this] {
    QImage img(m.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(ToQColor(m.Color()));
    QPainter p(&img);
    const bool symmetric = m.Direction() == dirSymetric;
    // Each symmetric half holds Spots()/2 spots, with a minimum of one.
    const int spots = symmetric ? std::max(m.Spots() / 2, 1) : m.Spots();
    const int length = m.Measure().Length(), peak = m.Measure().PeakSpots(), numPeaks = m.NumPeaks();
    const TColor bar[] = {m.Bar1Color(), m.Bar2Color(), m.Bar3Color()};
    const TColor unlit[] = {m.Inactive1Color(), m.Inactive2Color(), m.Inactive3Color()};
    for (int j = 1; j <= spots; ++j) {
      // A spot is lit if it is inside the bar, or beyond the bar among the last numPeaks spots up
      // to the held peak.
      const bool lit = j <= length || (numPeaks > 0 && peak > length && j <= peak && j > std::max(length, peak - numPeaks));
      // A disabled meter paints every spot in the first inactive colour, whatever its zone.
      const QColor c = ToQColor(!m.Enabled() ? unlit[0] : lit ? bar[m.SpotZone(j)] : unlit[m.SpotZone(j)]);
      // The lower half (upper false) is painted only in symmetric mode.
      for (bool upper : {true, false})
        if (upper || symmetric)
          p.fillRect(m.SpotRect(j, upper), (lit ? m.ActiveDoted() : m.InactiveDoted()) ? QBrush(c, Qt::Dense4Pattern) : QBrush(c));
    }
    return img;
  };
  auto level = [this](double db) {
    m.SetLevel(static_cast<int>(std::lround(32767 * std::pow(10.0, db / 20))));
  };
  // The changes run in order and build on each other, so each frame checks the state left by all
  // the earlier ones.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"bar", [&] { level(-10); }},
      {"held peak", [&] { level(0), level(-30); }},
      {"two held spots", [&] { m.SetNumPeaks(2); }},
      {"colours", [&] { m.SetBar1Color(clBlue), m.SetInactive3Color(clPurple), m.SetColor(clNavy); }},
      {"dotted", [&] { m.SetActiveDoted(true), m.SetInactiveDoted(true); }},
      {"reversed", [&] { m.SetDirection(dirReversed); }},
      {"symmetric", [&] { m.SetDirection(dirSymetric), level(-6); }},
      {"spot layout", [&] { m.SetSpotWidth(2), m.SetSpotSpace(0); }},
      {"zones", [&] { m.SetPoint1(20), m.SetPoint2(40); }},
      {"vertical", [&] { m.SetKind(lkVertical); }},
      {"size", [&] { m.resize(12, 151), level(-3); }},
      {"disabled", [&] { m.SetEnabled(false); }},
  };
  m.Measure().StopTick();  // the held peak stays where it is until the reference is painted
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    const QImage frame = m.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The frame is converted to the reference's format so that QImage equality compares like with
    // like.
    EXPECT_TRUE(frame == reference());
  }
}

TEST_F(TMMLevelTest, SkinSetsTheColoursThroughProperties) {
  m.setStyleSheet(
      "kelvara--TMMLevel { qproperty-bar1Color: #102030; qproperty-bar2Color: #112233; qproperty-bar3Color: #ff0000;"
      " qproperty-inactive1Color: #001000; qproperty-inactive2Color: #002000; qproperty-inactive3Color: #300000;"
      " qproperty-backColor: #010203; }");
  m.ensurePolished();
  EXPECT_EQ(m.Bar1Color(), FromQColor(QColor("#102030")));
  EXPECT_EQ(m.Bar2Color(), FromQColor(QColor("#112233")));
  EXPECT_EQ(m.Bar3Color(), clRed);
  EXPECT_EQ(m.Inactive1Color(), FromQColor(QColor("#001000")));
  EXPECT_EQ(m.Inactive2Color(), FromQColor(QColor("#002000")));
  EXPECT_EQ(m.Inactive3Color(), FromQColor(QColor("#300000")));
  EXPECT_EQ(m.Color(), FromQColor(QColor("#010203")));
  EXPECT_EQ(m.property("color").value<QColor>(), QColor("#010203"));
  m.SetLevel(32767);
  const QImage img = m.grab().toImage();
  EXPECT_EQ(img.pixelColor(1, 5), QColor("#102030"));
  EXPECT_EQ(img.pixelColor(3, 5), QColor("#010203"));  // space between spots
}

}  // namespace
}  // namespace kelvara
