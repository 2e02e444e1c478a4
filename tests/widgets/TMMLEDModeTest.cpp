/*
 * Checks the mono/stereo mode indicator, which has two LEDs, each with a text legend. Each
 * optional TMMMode lights a fixed pair of indicators: none lights neither, multichannel lights
 * both. Lit says which indicator is on, and Render draws it using LedRect and IndicatorRect. The
 * widget tests cover change events, the tooltip and the style sheet colours.
 */
#include "widgets/TMMLEDMode.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMLEDModeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
};

// Pixels of exactly the lit colour inside a rectangle given in logical pixels.
int LitPixels(const QImage& img, const QRectF& r, qreal dpr, const QColor& on) {
  // The logical rectangle is scaled by dpr, widened to whole pixels and clipped to the image, so
  // edge cases never read outside it.
  const QRect dev = QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect() & img.rect();
  int n = 0;
  for (int y = dev.top(); y <= dev.bottom(); ++y)
    for (int x = dev.left(); x <= dev.right(); ++x) n += img.pixelColor(x, y) == on;
  return n;
}

TEST_F(TMMLEDModeTest, EachModeLightsItsIndicatorsAtBothScales) {
  TMMLEDMode::Look look;
  look.ledOn = QColor(60, 255, 110);
  look.ledOff = QColor(20, 50, 30);
  look.font = QApplication::font();
  struct Case {
    std::optional<TMMMode> mode;
    bool mono, stereo;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false}, {mMono, true, false}, {mStereo, false, true}, {mMultiChannel, true, true}};
  const QSize size(128, 18);
  for (qreal dpr : {1.0, 2.0}) {
    for (const Case& c : cases) {
      const QImage img = TMMLEDMode::Render({c.mode, true}, size, dpr, look);
      for (auto [which, lit] : {std::pair{TMMLEDMode::inMono, c.mono}, std::pair{TMMLEDMode::inStereo, c.stereo}}) {
        EXPECT_EQ(TMMLEDMode::Lit(c.mode, which), lit);
        // LedRect is in logical pixels, so its centre is scaled by dpr before the pixel is read.
        const QPointF led = TMMLEDMode::LedRect(size, look, which).center() * dpr;
        EXPECT_EQ(img.pixelColor(led.toPoint()), lit ? look.ledOn : look.ledOff) << dpr << " indicator " << which;
        // The legend beside the LED is lit with it.
        QRectF legend = TMMLEDMode::IndicatorRect(size, look, which);
        // The legend is taken as the part of the indicator to the right of the LED, so LED pixels
        // do not add to the count.
        legend.setLeft(TMMLEDMode::LedRect(size, look, which).right() + 1);
        const int legendLit = LitPixels(img, legend, dpr, look.ledOn);
        if (lit) {
          // More than 10 exact lit pixels show that the legend text is drawn in the lit colour; a
          // dark legend must have none.
          EXPECT_GT(legendLit, 10) << dpr << " indicator " << which;
        } else {
          EXPECT_EQ(legendLit, 0) << dpr << " indicator " << which;
        }
      }
    }
  }
  // The indicators sit side by side, inside the control.
  const QRectF mono = TMMLEDMode::IndicatorRect(size, look, TMMLEDMode::inMono);
  const QRectF stereo = TMMLEDMode::IndicatorRect(size, look, TMMLEDMode::inStereo);
  // The 0.01 tolerance allows for floating-point rounding where the two rectangles touch.
  EXPECT_LE(mono.right(), stereo.left() + 0.01);
  EXPECT_LE(stereo.right(), size.width() + 0.01);
}

TEST_F(TMMLEDModeTest, ModeFiresOnChangeOncePerChange) {
  TMMLEDMode m;
  EXPECT_FALSE(m.Mode().has_value());
  int changes = 0;
  m.OnChange = [&](TMMControl*) { ++changes; };
  m.SetMode(mStereo);
  m.SetMode(mStereo);
  m.SetMode(mMono);
  m.SetMode(std::nullopt);
  m.SetMode(std::nullopt);
  // Three changes: to stereo, to mono and to no mode; each repeated value fires nothing.
  EXPECT_EQ(changes, 3);
  m.SetMode(mStereo);
  EXPECT_EQ(m.toolTip(), "Stereo");
}

TEST_F(TMMLEDModeTest, SkinReachesTheColours) {
  TMMLEDMode m;
  m.SetMode(mMono);
  m.setStyleSheet("kelvara--TMMLEDMode { qproperty-ledOnColor: #ffd000; qproperty-ledBackColor: #100000; }");
  m.ensurePolished();
  EXPECT_EQ(m.LedOnColor(), QColor("#ffd000"));
  EXPECT_EQ(m.LedBackColor(), QColor("#100000"));
  const QImage img = m.grab().toImage();
  EXPECT_EQ(img.pixelColor(TMMLEDMode::LedRect(m.size(), m.CurrentLook(), TMMLEDMode::inMono).center().toPoint()),
            QColor("#ffd000"));
  EXPECT_EQ(img.pixelColor(0, 0), QColor("#100000"));
}

}  // namespace
}  // namespace kelvara
