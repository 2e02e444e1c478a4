/*
 * Checks the seven-segment numeric panel: which segments each digit cell lights, where digits and
 * caption are laid out, and how the widget reports changes and takes skin colours. LitSegments
 * returns one bit mask per cell, with bit k for segment 'a' + k. Layout gives the digit rectangles
 * and caption rectangle that Render and SegmentCenter use. Pixel checks compare against the lit
 * and dark colours by nearness, because segment edges are antialiased.
 */
#include "widgets/TMMLEDPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

// The segments of a digit as letters, as in a data sheet ("abcdefg" for 8).
int Segs(const char* letters) {
  int mask = 0;
  // Each letter sets bit (letter - 'a'), so "bc" gives 0b110, which is 6, the mask for 1.
  for (const char* c = letters; *c; ++c) mask |= 1 << (*c - 'a');
  return mask;
}

class TMMLEDPanelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  static TMMLEDPanel::Look TestLook() {
    TMMLEDPanel::Look look;
    look.ledOn = QColor(0, 230, 255);
    look.ledOff = QColor(0, 40, 40);
    look.ledBack = QColor(0, 0, 0);
    look.font = QApplication::font();
    return look;
  }
  // Lit when nearer the lit colour than the dark one.
  static bool Lit(const QColor& c, const TMMLEDPanel::Look& look) {
    // The sum of absolute RGB differences decides which colour a pixel is nearer, so blended
    // pixels still classify.
    auto d = [&](const QColor& o) {
      return std::abs(c.red() - o.red()) + std::abs(c.green() - o.green()) + std::abs(c.blue() - o.blue());
    };
    return d(look.ledOn) < d(look.ledOff);
  }
};

TEST_F(TMMLEDPanelTest, DigitsAreRightAlignedWithBlankLeadingCells) {
  struct Case {
    int value, digits;
    std::vector<const char*> cells;
  };
  const std::vector<Case> cases = {
      {44100, 5, {"bcfg", "bcfg", "bc", "abcdef", "abcdef"}},
      {16, 5, {"", "", "", "bc", "acdefg"}},
      {0, 3, {"", "", "abcdef"}},
      {-42, 4, {"", "g", "bcfg", "abdeg"}},
      {23789, 5, {"abdeg", "abcdg", "abc", "abcdefg", "abcdfg"}},
      {5, 1, {"acdfg"}},
      // Too many digits for the panel: a dash in every digit.
      {123456, 5, {"g", "g", "g", "g", "g"}},
      {-1000, 4, {"g", "g", "g", "g"}},
  };
  for (const Case& c : cases) {
    const auto lit = TMMLEDPanel::LitSegments(c.value, c.digits);
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(lit[i], Segs(c.cells[i])) << c.value << " cell " << i;
  }
}

TEST_F(TMMLEDPanelTest, LitSegmentsAreDrawnInTheLitColourAtBothScales) {
  const TMMLEDPanel::Look look = TestLook();
  const TMMLEDPanel::State state{44100, 5, "Hz", true};
  const QSize size(150, 40);
  const TMMLEDPanel::Geometry g = TMMLEDPanel::Layout(state, size, look);
  const auto lit = TMMLEDPanel::LitSegments(state.value, state.digits);
  for (qreal dpr : {1.0, 2.0}) {
    const QImage img = TMMLEDPanel::Render(state, size, dpr, look);
    for (int i = 0; i < 5; ++i) {
      // Every digit rectangle from Layout must lie inside the panel's logical area.
      ASSERT_TRUE(QRectF(QPointF(0, 0), QSizeF(size)).contains(g.digits[static_cast<size_t>(i)]));
      for (int k = 0; k < 7; ++k) {
        // SegmentCenter works in logical coordinates, so the point is scaled by dpr for the
        // device-pixel image.
        const QPointF p = TMMLEDPanel::SegmentCenter(g.digits[static_cast<size_t>(i)], TMMLEDPanel::Segment(k)) * dpr;
        // Bit k of the cell's mask says whether segment k must look lit at its centre.
        EXPECT_EQ(Lit(img.pixelColor(p.toPoint()), look), bool((lit[static_cast<size_t>(i)] >> k) & 1))
            << "dpr " << dpr << " digit " << i << " segment " << char('a' + k);
      }
    }
    // Digits left to right, the caption to their right and inside the panel.
    EXPECT_LT(g.digits[0].right(), g.digits[1].left() + 0.01);
    // The caption comes after the last digit and ends inside the panel.
    EXPECT_GE(g.caption.left(), g.digits[4].right());
    EXPECT_LE(g.caption.right(), size.width());
    int captionPixels = 0;
    const QRect cap = QRectF(g.caption.topLeft() * dpr, g.caption.size() * dpr).toAlignedRect() & img.rect();
    for (int y = cap.top(); y <= cap.bottom(); ++y)
      for (int x = cap.left(); x <= cap.right(); ++x) captionPixels += img.pixelColor(x, y) == look.ledOn;
    EXPECT_GT(captionPixels, 10) << dpr;
  }
}

TEST_F(TMMLEDPanelTest, WithoutCaptionTheDigitsTakeTheWidth) {
  const TMMLEDPanel::Look look = TestLook();
  const auto with = TMMLEDPanel::Layout({0, 4, "KBit/s", true}, QSize(80, 20), look);
  const auto without = TMMLEDPanel::Layout({0, 4, "", true}, QSize(80, 20), look);
  EXPECT_TRUE(without.caption.isEmpty());
  // With an empty caption, no caption area is set aside, and the last digit reaches further right.
  EXPECT_GT(without.digits[3].right(), with.digits[3].right());
  EXPECT_GE(with.digits[0].left(), 0);
}

TEST_F(TMMLEDPanelTest, ValueFiresOnChangeOncePerChangeAndShowsInTheToolTip) {
  TMMLEDPanel panel;
  panel.SetCaption("Hz");
  int changes = 0;
  panel.OnChange = [&](TMMControl* sender) {
    EXPECT_EQ(sender, &panel);
    ++changes;
  };
  panel.SetValue(44100);
  panel.SetValue(44100);
  panel.SetValue(22050);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(panel.Value(), 22050);
  // The tooltip is the value followed by a space and the caption.
  EXPECT_EQ(panel.toolTip(), "22050 Hz");
  panel.SetDigits(0);
  // SetDigits clamps to the range 1 to kMaxDigits.
  EXPECT_EQ(panel.Digits(), 1);
  panel.SetDigits(99);
  EXPECT_EQ(panel.Digits(), TMMLEDPanel::kMaxDigits);
}

TEST_F(TMMLEDPanelTest, SkinReachesTheColours) {
  TMMLEDPanel panel;
  panel.resize(90, 24);
  panel.SetDigits(3);
  panel.SetValue(888);
  panel.setStyleSheet(
      "kelvara--TMMLEDPanel { qproperty-ledOnColor: #ff8000; qproperty-ledOffColor: #201000;"
      " qproperty-ledBackColor: #000008; }");
  panel.ensurePolished();
  EXPECT_EQ(panel.LedOnColor(), QColor("#ff8000"));
  EXPECT_EQ(panel.LedOffColor(), QColor("#201000"));
  EXPECT_EQ(panel.LedBackColor(), QColor("#000008"));
  const QImage img = panel.grab().toImage();
  const auto g = TMMLEDPanel::Layout(panel.CurrentState(), panel.size(), panel.CurrentLook());
  EXPECT_EQ(img.pixelColor(0, 0), QColor("#000008"));
  // With 888, segment g of the first digit is lit in the skin's colour; the grab is at dpr 1, so
  // no scaling is needed.
  EXPECT_TRUE(Lit(img.pixelColor(TMMLEDPanel::SegmentCenter(g.digits[0], TMMLEDPanel::segG).toPoint()),
                  panel.CurrentLook()));
}

}  // namespace
}  // namespace kelvara
