/*
 * Tests the dB scale drawn beside a level meter. MarkDbs gives marks from 0 dB down to the
 * SetSensitivy floor in equal steps, with fewer marks on a short scale. MarkPosition maps a level
 * to a pixel along the widget, and a style sheet sets the colours.
 */
#include "widgets/TMMLevelScale.h"

#include <gtest/gtest.h>

#include <QImage>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMLevelScaleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
};

TEST_F(TMMLevelScaleTest, MarksRunFromZeroDownToTheSensitivity) {
  TMMLevelScale s;
  s.resize(400, 16);
  s.SetSensitivy(-52);
  const auto marks = s.MarkDbs();
  ASSERT_GE(marks.size(), 3u);
  EXPECT_EQ(marks.front(), 0);
  // Each gap between neighbouring marks must equal the first gap, so the marks are evenly spaced.
  for (size_t i = 1; i < marks.size(); ++i) EXPECT_EQ(marks[i - 1] - marks[i], marks[0] - marks[1]);
  EXPECT_GE(marks.back(), -52);
  EXPECT_LT(marks.back() - (marks[0] - marks[1]), -52);  // the next mark would be off the scale
  // On the 400-pixel scale, 0 dB sits at the last pixel, 399, and -52 dB at 0, so -26 dB, halfway,
  // lands on 200.
  EXPECT_EQ(s.MarkPosition(0), 399);
  EXPECT_EQ(s.MarkPosition(-52), 0);
  EXPECT_EQ(s.MarkPosition(-26), 200);
}

TEST_F(TMMLevelScaleTest, AShortScaleMarksFewerLevels) {
  TMMLevelScale wide, narrow;
  wide.resize(600, 16);
  narrow.resize(80, 16);
  for (TMMLevelScale* s : {&wide, &narrow}) s->SetSensitivy(-60);
  EXPECT_GT(wide.MarkDbs().size(), narrow.MarkDbs().size());
  EXPECT_GE(narrow.MarkDbs().size(), 2u);
}

// The mark of a level sits where a meter of the same length reaches that level.
TEST_F(TMMLevelScaleTest, VerticalMarksLineUpWithTheMeter) {
  TMMLevelScale s;
  s.SetKind(lkVertical);
  s.resize(24, 209);
  s.SetSensitivy(-52);
  TMMLevel m;
  m.SetKind(lkVertical);
  m.resize(10, 209);  // 52 spots of 3 pixels and 1 of space, plus one
  m.SetSpotWidth(3);
  m.SetSpotSpace(1);
  m.SetSensitivy(-52);
  ASSERT_EQ(m.Spots(), 52);
  for (int db : {-52, -26, -10, 0}) {
    const int spot = (db + 52);  // one spot per dB
    if (spot == 0) {
      // -52 dB gives spot 0, which has no rect to compare with; on a vertical scale the floor is
      // the bottom row, 208 of 209.
      EXPECT_EQ(s.MarkPosition(db), 208);
      continue;
    }
    const QRect r = m.SpotRect(spot);
    // Other levels may sit up to 4 pixels, one spot pitch, away from the top of the meter's
    // matching spot.
    EXPECT_NEAR(s.MarkPosition(db), r.top(), 4) << db;
  }
  s.SetScaleLineColor(clRed);
  s.SetColor(clBlack);
  const QImage img = s.grab().toImage();
  // With a red line colour and black back, the 0 dB mark row is red at column 1.
  EXPECT_EQ(img.pixelColor(1, s.MarkPosition(0)), QColor(255, 0, 0));
}

TEST_F(TMMLevelScaleTest, SkinSetsTheColoursThroughProperties) {
  TMMLevelScale s;
  s.setStyleSheet(
      "kelvara--TMMLevelScale { qproperty-scaleTextColor: #c0c0c0; qproperty-scaleLineColor: #808080;"
      " qproperty-backColor: #000000; }");
  s.ensurePolished();
  EXPECT_EQ(s.ScaleTextColor(), clSilver);
  EXPECT_EQ(s.ScaleLineColor(), clGray);
  EXPECT_EQ(s.Color(), clBlack);
  // The backColor skin property and the plain color property read back the same colour.
  EXPECT_EQ(s.property("color").value<QColor>(), QColor(0, 0, 0));
  const QImage img = s.grab().toImage();
  const auto marks = s.MarkDbs();
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(img.pixelColor(s.MarkPosition(marks[1]), 1), QColor(128, 128, 128));  // a tick
  // Midway between the first two marks, the row holds only the background.
  EXPECT_EQ(img.pixelColor((s.MarkPosition(marks[0]) + s.MarkPosition(marks[1])) / 2, 1), QColor(0, 0, 0));
}

}  // namespace
}  // namespace kelvara
