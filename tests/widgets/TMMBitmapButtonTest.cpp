/*
 * Checks the key picture that TMMBitmapButton draws and how the widget turns presses and keys into
 * OnClick reports. Most drawing checks go through the static Render, which takes a glyph and three
 * flags (named in the tests as held in, enabled and focused), a logical size, a pixel ratio and a
 * Look, and returns an image that is compared pixel by pixel. The behaviour tests build a live
 * widget, drive it with QTest mouse and key events, and compare grabs taken before and after. A
 * style sheet test checks that the qproperty colours reach the getters and the drawn glyph.
 */
#include "widgets/TMMBitmapButton.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMBitmapButtonTest : public ::testing::Test {
protected:
  // The offscreen application is set up once, before any widget in the suite is built.
  static void SetUpTestSuite() { test::OffscreenApp(); }
  // Grabs are converted to one fixed format so that two pictures compare equal only when their
  // pixels match.
  static QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
};

TEST_F(TMMBitmapButtonTest, PressedReleasedAndDisabledLooksDifferAtBothScales) {
  TMMBitmapButton::Look look;
  const QSize size(36, 26);
  for (qreal dpr : {1.0, 2.0}) {
    // The loop casts each int back to a glyph, so it relies on the glyph values running without
    // gaps from bgBlank to bgLoop.
    for (int g = bgBlank; g <= bgLoop; ++g) {
      const auto glyph = TMMButtonGlyph(g);
      const QImage up = TMMBitmapButton::Render({glyph, false, true, false}, size, dpr, look);
      const QImage in = TMMBitmapButton::Render({glyph, true, true, false}, size, dpr, look);
      const QImage off = TMMBitmapButton::Render({glyph, false, false, false}, size, dpr, look);
      const QImage focused = TMMBitmapButton::Render({glyph, false, true, true}, size, dpr, look);
      // Render returns device pixels: 36x26 at ratio 2 gives a 72x52 image.
      EXPECT_EQ(up.size(), size * dpr);
      EXPECT_NE(up, in) << g;
      EXPECT_NE(up, off) << g;
      EXPECT_NE(up, focused) << g;
      // A pressed key is darker at its top than a raised one.
      const QPoint top(up.width() / 2, static_cast<int>(4 * dpr));
      EXPECT_LT(in.pixelColor(top).lightness(), up.pixelColor(top).lightness()) << g;
      // The corners stay clear for the panel behind.
      EXPECT_EQ(up.pixelColor(0, 0).alpha(), 0);
    }
  }
}

TEST_F(TMMBitmapButtonTest, GlyphsAreDrawnInTheGlyphColour) {
  TMMBitmapButton::Look look;
  look.glyph = QColor(255, 255, 255);
  const QSize size(40, 30);
  // GlyphBox depends only on the size, so the centre it gives holds for every glyph rendered at
  // 40x30.
  const QPoint centre = TMMBitmapButton::GlyphBox(size).center().toPoint();
  // Solid glyphs cover the middle of their box; pause and blank leave it to the face.
  for (auto [glyph, covered] : {std::pair{bgPlay, true}, std::pair{bgStop, true}, std::pair{bgRecord, true},
                                std::pair{bgPause, false}, std::pair{bgBlank, false}}) {
    const QImage img = TMMBitmapButton::Render({glyph, false, true, false}, size, 1, look);
    EXPECT_EQ(img.pixelColor(centre) == look.glyph, covered) << glyph;
  }
  // Each glyph is its own picture.
  for (int a = bgBlank; a <= bgLoop; ++a)
    for (int b = a + 1; b <= bgLoop; ++b)
      EXPECT_NE(TMMBitmapButton::Render({TMMButtonGlyph(a), false, true, false}, size, 1, look),
                TMMBitmapButton::Render({TMMButtonGlyph(b), false, true, false}, size, 1, look))
          << a << " " << b;
}

TEST_F(TMMBitmapButtonTest, ClickFiresOnReleaseInsideAndLeavesDownAsTheWindowSetIt) {
  TMMBitmapButton b(bgPlay);
  b.resize(36, 26);
  int clicks = 0;
  b.OnClick = [&](TMMControl* sender) {
    EXPECT_EQ(sender, &b);
    ++clicks;
  };
  const QImage released = Grab(b);
  // With no position given, QTest presses at the widget's centre, so the release below lands
  // inside and counts.
  QTest::mousePress(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(Grab(b), released);  // held in
  QTest::mouseRelease(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  // A plain click does not latch the key; only SetDown does.
  EXPECT_FALSE(b.Down());
  EXPECT_EQ(Grab(b), released);

  // Pressed but released elsewhere: no click, and the key springs back.
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
  // x = 60 lies outside the 36 pixel width, so this release does not click.
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(60, 5));
  QTest::mouseClick(&b, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Grab(b), released);

  // The window latches it; a click still only reports.
  b.SetDown(true);
  const QImage latched = Grab(b);
  EXPECT_NE(latched, released);
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(b.Down());
  EXPECT_EQ(Grab(b), latched);
}

TEST_F(TMMBitmapButtonTest, SpaceAndReturnClickWhenFocused) {
  TMMBitmapButton b(bgStop);
  // StrongFocus is what lets the key tests below reach the button.
  EXPECT_EQ(b.focusPolicy(), Qt::StrongFocus);
  int clicks = 0;
  b.OnClick = [&](TMMControl*) { ++clicks; };
  QTest::keyClick(&b, Qt::Key_Space);
  QTest::keyClick(&b, Qt::Key_Return);
  QTest::keyClick(&b, Qt::Key_A);
  // Space and Return each click once; A is ignored, which gives 2.
  EXPECT_EQ(clicks, 2);
}

TEST_F(TMMBitmapButtonTest, DisabledButtonDoesNotClick) {
  TMMBitmapButton b(bgPlay);
  b.resize(36, 26);
  int clicks = 0;
  b.OnClick = [&](TMMControl*) { ++clicks; };
  const QImage enabled = Grab(b);
  b.setEnabled(false);
  EXPECT_NE(Grab(b), enabled);
  QTest::mouseClick(&b, Qt::LeftButton);
  QTest::keyClick(&b, Qt::Key_Space);
  EXPECT_EQ(clicks, 0);
  b.setEnabled(true);
  EXPECT_EQ(Grab(b), enabled);
  // Disabled while held: it springs back and the release does not click.
  QTest::mousePress(&b, Qt::LeftButton);
  // Disabling while the button is held cancels the press, so the release inside it, after
  // re-enabling, clicks nothing.
  b.setEnabled(false);
  b.setEnabled(true);
  QTest::mouseRelease(&b, Qt::LeftButton);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(Grab(b), enabled);
}

TEST_F(TMMBitmapButtonTest, SkinReachesTheColours) {
  TMMBitmapButton b(bgRecord);
  // Qt style sheets write the namespace separator :: as --, and qproperty- values are applied at
  // polish, hence the ensurePolished before reading.
  b.setStyleSheet(
      "kelvara--TMMBitmapButton { qproperty-faceColor: #606060; qproperty-glyphColor: #ff2020;"
      " qproperty-edgeColor: #c0c0c0; qproperty-focusColor: #00ffff; }");
  b.ensurePolished();
  EXPECT_EQ(b.FaceColor(), QColor("#606060"));
  EXPECT_EQ(b.GlyphColor(), QColor("#ff2020"));
  EXPECT_EQ(b.EdgeColor(), QColor("#c0c0c0"));
  EXPECT_EQ(b.FocusColor(), QColor("#00ffff"));
  const QImage img = Grab(b);
  EXPECT_EQ(img.pixelColor(TMMBitmapButton::GlyphBox(b.size()).center().toPoint()), QColor("#ff2020"));
}

}  // namespace
}  // namespace kelvara
