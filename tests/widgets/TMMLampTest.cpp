/*
 * Tests the lamp widget. The static Render draws a lit or dark centre on a background, at one or
 * two device pixels per logical pixel. SetActive reports each real change through OnChange. A
 * style sheet sets the three colours through Qt properties, and the painted widget then uses them.
 */
#include "widgets/TMMLamp.h"

#include <gtest/gtest.h>

#include <QImage>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMLampTest : public ::testing::Test {
protected:
  // Every test makes widgets, so the suite creates the offscreen application once before any of
  // them.
  static void SetUpTestSuite() { test::OffscreenApp(); }
};

TEST_F(TMMLampTest, CentreShowsTheLitOrDarkColourAndTheCornersTheBackground) {
  TMMLamp::Look look;
  look.lampOn = QColor(250, 20, 10);
  look.lampOff = QColor(60, 5, 5);
  look.lampBack = QColor(1, 2, 3);
  for (qreal dpr : {1.0, 2.0}) {
    for (bool active : {false, true}) {
      // The state is {active, enabled}, as the dimness test below relies on. The image is in
      // device pixels, so at dpr 2 a 16 by 16 lamp gives 32 by 32.
      const QImage img = TMMLamp::Render({active, true}, QSize(16, 16), dpr, look);
      ASSERT_EQ(img.size(), QSize(16, 16) * dpr);
      const QPoint centre(img.width() / 2, img.height() / 2);
      EXPECT_EQ(img.pixelColor(centre), active ? look.lampOn : look.lampOff) << dpr << active;
      EXPECT_EQ(img.pixelColor(0, 0), look.lampBack) << dpr;
      EXPECT_EQ(img.pixelColor(img.width() - 1, img.height() - 1), look.lampBack) << dpr;
    }
  }
}

TEST_F(TMMLampTest, ADisabledLampIsDimmerThanAnEnabledOne) {
  const TMMLamp::Look look;
  const QImage on = TMMLamp::Render({true, true}, QSize(16, 16), 1, look);
  const QImage off = TMMLamp::Render({true, false}, QSize(16, 16), 1, look);
  EXPECT_LT(off.pixelColor(8, 8).lightness(), on.pixelColor(8, 8).lightness());
}

TEST_F(TMMLampTest, ActiveFiresOnChangeOncePerChange) {
  TMMLamp lamp;
  int changes = 0;
  lamp.OnChange = [&](TMMControl* sender) {
    EXPECT_EQ(sender, &lamp);
    ++changes;
  };
  lamp.SetActive(true);
  // Setting the same value again must not fire OnChange, so the count stays at one.
  lamp.SetActive(true);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(lamp.Active());
  lamp.SetActive(false);
  EXPECT_EQ(changes, 2);
  // grab paints the widget itself, so its centre must show the widget's own off colour.
  const QImage img = lamp.grab().toImage();
  EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2), lamp.LampOffColor());
}

TEST_F(TMMLampTest, SkinReachesTheColoursAndThePictureFollows) {
  TMMLamp lamp;
  lamp.resize(20, 20);
  // Qt writes kelvara::TMMLamp as kelvara--TMMLamp in selectors; the qproperty- entries take
  // effect when the widget is polished.
  lamp.setStyleSheet(
      "kelvara--TMMLamp { qproperty-lampOnColor: #39ff14; qproperty-lampOffColor: #102010;"
      " qproperty-lampBackColor: #000010; }");
  lamp.ensurePolished();
  EXPECT_EQ(lamp.LampOnColor(), QColor("#39ff14"));
  EXPECT_EQ(lamp.LampOffColor(), QColor("#102010"));
  EXPECT_EQ(lamp.LampBackColor(), QColor("#000010"));
  lamp.SetActive(true);
  const QImage img = lamp.grab().toImage();
  EXPECT_EQ(img.pixelColor(10, 10), QColor("#39ff14"));
  EXPECT_EQ(img.pixelColor(0, 0), QColor("#000010"));
}

}  // namespace
}  // namespace kelvara
