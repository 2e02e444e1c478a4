/*
 * Tests the panel widget. The static Render draws an edged fill that is solid, a top-to-bottom
 * gradient or a repeatable brushed pattern. CaptionRect says where the caption goes, and Render
 * keeps caption pixels inside it. A press and release over the panel fires OnClick, and a style
 * sheet sets the four colours.
 */
#include "widgets/TMMPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <set>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMPanelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  static TMMPanel::Look TestLook() {
    TMMPanel::Look look;
    look.fillColor = QColor(200, 100, 50);
    look.fillColor2 = QColor(20, 10, 5);
    look.edgeColor = QColor(0, 0, 255);
    look.captionColor = QColor(255, 255, 0);
    look.font = QApplication::font();
    return look;
  }
};

TEST_F(TMMPanelTest, FillStylesAtBothScales) {
  const TMMPanel::Look look = TestLook();
  const QSize size(100, 60);
  for (qreal dpr : {1.0, 2.0}) {
    const QImage solid = TMMPanel::Render({pfSolid, ""}, size, dpr, look);
    const QImage gradient = TMMPanel::Render({pfGradient, ""}, size, dpr, look);
    const QImage pattern = TMMPanel::Render({pfPattern, ""}, size, dpr, look);
    const int w = solid.width(), h = solid.height();
    for (const QImage* img : {&solid, &gradient, &pattern}) {
      // Render works in device pixels, so each image is the logical size times dpr.
      ASSERT_EQ(img->size(), size * dpr);
      // A crisp edge all round.
      for (QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1), QPoint(w / 2, 0)})
        EXPECT_EQ(img->pixelColor(p), look.edgeColor) << dpr;
    }
    EXPECT_EQ(solid.pixelColor(w / 2, h / 2), look.fillColor);
    // A point just inside the bottom edge still shows the fill colour, not the edge.
    EXPECT_EQ(solid.pixelColor(w / 3, h - 1 - static_cast<int>(2 * dpr)), look.fillColor);
    // The gradient runs from the first colour at the top to the second at the bottom.
    int last = 256;
    // Sampled every 5 rows between the edges, red must never rise on its way from fillColor's 200
    // down to fillColor2's 20.
    for (int y = static_cast<int>(3 * dpr); y < h - 2 * dpr; y += 5) {
      const int red = gradient.pixelColor(w / 2, y).red();
      EXPECT_LE(red, last) << y;
      last = red;
    }
    EXPECT_NEAR(gradient.pixelColor(w / 2, static_cast<int>(3 * dpr)).red(), 200, 25);
    EXPECT_NEAR(gradient.pixelColor(w / 2, h - 1 - static_cast<int>(2 * dpr)).red(), 20, 10);
    // Brushed: streaky rows between the two colours, the same picture every time.
    EXPECT_EQ(pattern, TMMPanel::Render({pfPattern, ""}, size, dpr, look));
    std::set<int> shades;
    for (int y = static_cast<int>(3 * dpr); y < h - 3; ++y) {
      const QColor c = pattern.pixelColor(w / 2, y);
      EXPECT_GE(c.red(), 20);
      EXPECT_LE(c.red(), 200);
      shades.insert(c.red());
    }
    // More than ten distinct red levels down one column shows real streaks, not a plain fill or a
    // two-tone split.
    EXPECT_GT(shades.size(), 10u);
  }
}

TEST_F(TMMPanelTest, CaptionIsPrintedAtTheTopLeft) {
  const TMMPanel::Look look = TestLook();
  const QSize size(160, 60);
  const QRectF r = TMMPanel::CaptionRect({pfSolid, "Player"}, size, look);
  // An empty caption gives an empty rect.
  EXPECT_TRUE(TMMPanel::CaptionRect({pfSolid, ""}, size, look).isEmpty());
  ASSERT_FALSE(r.isEmpty());
  EXPECT_LT(r.top(), size.height() / 3);
  EXPECT_LT(r.left(), size.width() / 4);
  for (qreal dpr : {1.0, 2.0}) {
    const QImage with = TMMPanel::Render({pfSolid, "Player"}, size, dpr, look);
    int textPixels = 0, outside = 0;
    for (int y = 0; y < with.height(); ++y)
      for (int x = 0; x < with.width(); ++x) {
        if (with.pixelColor(x, y) != look.captionColor) continue;
        // Pixel centres are divided by dpr because the caption rect is in logical coordinates.
        if (r.contains(QPointF(x + 0.5, y + 0.5) / dpr))
          ++textPixels;
        else
          ++outside;
      }
    EXPECT_GT(textPixels, 20) << dpr;
    // Every pixel in the caption colour must lie inside the caption rect.
    EXPECT_EQ(outside, 0) << dpr;
  }
}

TEST_F(TMMPanelTest, ClickOnThePanelFiresOnClick) {
  TMMPanel panel;
  panel.SetCaption("Over");
  int clicks = 0;
  panel.OnClick = [&](TMMControl* sender) {
    EXPECT_EQ(sender, &panel);
    ++clicks;
  };
  QTest::mouseClick(&panel, Qt::LeftButton);
  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(5, 5));
  // A press on the panel released outside it, at x -5, is not a click, so only the earlier
  // mouseClick counts.
  QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(-5, 5));
  EXPECT_EQ(clicks, 1);
}

TEST_F(TMMPanelTest, SkinReachesTheColours) {
  TMMPanel panel;
  panel.SetFill(pfSolid);
  panel.setStyleSheet(
      "kelvara--TMMPanel { qproperty-fillColor: #101418; qproperty-fillColor2: #000000;"
      " qproperty-edgeColor: #505860; qproperty-captionColor: #c0c0c0; }");
  panel.ensurePolished();
  EXPECT_EQ(panel.FillColor(), QColor("#101418"));
  EXPECT_EQ(panel.FillColor2(), QColor("#000000"));
  EXPECT_EQ(panel.EdgeColor(), QColor("#505860"));
  EXPECT_EQ(panel.CaptionColor(), QColor("#c0c0c0"));
  const QImage img = panel.grab().toImage();
  EXPECT_EQ(img.pixelColor(panel.width() / 2, panel.height() / 2), QColor("#101418"));
  // The left edge pixel shows the edge colour set by the skin.
  EXPECT_EQ(img.pixelColor(0, panel.height() / 2), QColor("#505860"));
}

}  // namespace
}  // namespace kelvara
