/*
 * Checks the dot-matrix LED label: the 5 by 7 dot pattern of each character, where each dot is
 * drawn, and the widget's text, click and skin behaviour. DotLit, DotRect and Render are static,
 * so most cases run without a widget. Each test rebuilds the expected picture from DotLit and
 * DotRect and compares it with Render's pixels at scales 1 and 2. The widget tests check that
 * SetText, SetNumChars, mouse and keys, and style sheet properties reach OnChange, OnClick and the
 * look.
 */
#include "widgets/TMMLEDLabel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMLEDLabelTest : public ::testing::Test {
protected:
  // Widgets and pixmaps need a QApplication, and the offscreen one works without a display.
  static void SetUpTestSuite() { test::OffscreenApp(); }

  // The dots of a character as seven rows of '#' (lit) and '.' (dark).
  static std::vector<std::string> Pattern(QChar c) {
    // Rows run top to bottom and columns left to right, as DotLit(c, col, row) indexes them.
    std::vector<std::string> rows;
    for (int r = 0; r < TMMLEDLabel::kDotRows; ++r) {
      std::string row;
      for (int col = 0; col < TMMLEDLabel::kDotCols; ++col) row += TMMLEDLabel::DotLit(c, col, r) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(TMMLEDLabelTest, CharacterPatterns) {
  EXPECT_EQ(Pattern('-'), (std::vector<std::string>{".....", ".....", ".....", "#####", ".....", ".....", "....."}));
  EXPECT_EQ(Pattern('E'), (std::vector<std::string>{"#####", "#....", "#....", "####.", "#....", "#....", "#####"}));
  EXPECT_EQ(Pattern('1'), (std::vector<std::string>{"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}));
  EXPECT_EQ(Pattern(' '), std::vector<std::string>(7, "....."));
  // Small letters show as capitals, accented ones as their base letter, and a
  // character without a pattern as a hollow box.
  EXPECT_EQ(Pattern('q'), Pattern('Q'));
  EXPECT_EQ(Pattern(QChar(0x00FC)), Pattern('U'));  // u umlaut
  EXPECT_EQ(Pattern(QChar(0x20AC)),                  // euro sign
            (std::vector<std::string>{"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}));
  // The letter O and the digit zero must stay tellable apart on the display.
  EXPECT_NE(Pattern('O'), Pattern('0'));
}

TEST_F(TMMLEDLabelTest, EveryDotShowsTheTextLitOrDarkAtBothScales) {
  TMMLEDLabel::Look look;
  look.ledOn = QColor(60, 255, 100);
  look.ledOff = QColor(10, 40, 20);
  look.ledBack = QColor(0, 0, 0);
  const QString text = "EQ ON";
  for (qreal dpr : {1.0, 2.0}) {
    const QSize size(96, 24);
    // The state braces hold the text, the number of cells and whether the label is enabled; the
    // last test shows that false draws dimmer.
    const QImage img = TMMLEDLabel::Render({text, 6, true}, size, dpr, look);
    int lit = 0;
    for (int cell = 0; cell < 6; ++cell)
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
          // DotRect takes dpr and gives device pixels, so the rectangle must lie inside the scaled
          // image.
          const QRect r = TMMLEDLabel::DotRect(size, dpr, 6, cell, col, row);
          ASSERT_TRUE(img.rect().contains(r)) << dpr;
          // Cells beyond the text length have no character, so all their dots must show the dark
          // colour.
          const bool on = cell < text.size() && TMMLEDLabel::DotLit(text[cell], col, row);
          lit += on;
          // The centre pixel of a dot must be exactly ledOn or ledOff, with no blend from
          // antialiasing.
          EXPECT_EQ(img.pixelColor(r.center()), on ? look.ledOn : look.ledOff)
              << "dpr " << dpr << " cell " << cell << " dot " << col << "," << row;
        }
    // E alone lights 18 dots (5 + 1 + 1 + 4 + 1 + 1 + 5 by the pattern checked above); the space
    // lights none.
    EXPECT_EQ(lit, 18 + 17 + 16 + 17);  // E, Q, O, N; the space and the sixth cell stay dark
    // Dots are laid left to right, cells apart by more than a dot.
    EXPECT_GT(TMMLEDLabel::DotRect(size, dpr, 6, 1, 0, 0).left() - TMMLEDLabel::DotRect(size, dpr, 6, 0, 4, 0).right(),
              TMMLEDLabel::DotRect(size, dpr, 6, 0, 1, 0).left() - TMMLEDLabel::DotRect(size, dpr, 6, 0, 0, 0).right());
  }
}

TEST_F(TMMLEDLabelTest, TextIsShownInCapitalsAndCutAtTheLastCell) {
  TMMLEDLabel::Look look;
  const QSize size(200, 20);
  // Rendering lowercase text must give the same image as the uppercase text, so the case change
  // happens at draw time.
  EXPECT_EQ(TMMLEDLabel::Render({"eq setup flat", 16, true}, size, 1, look),
            TMMLEDLabel::Render({"EQ SETUP FLAT", 16, true}, size, 1, look));
  // With 4 cells only the first 4 characters, "EQ S", are drawn.
  EXPECT_EQ(TMMLEDLabel::Render({"EQ SETUP FLAT", 4, true}, size, 1, look),
            TMMLEDLabel::Render({"EQ S", 4, true}, size, 1, look));
  // A disabled label is drawn dimmer.
  EXPECT_NE(TMMLEDLabel::Render({"EQ ON", 6, false}, size, 1, look), TMMLEDLabel::Render({"EQ ON", 6, true}, size, 1, look));

  TMMLEDLabel label;
  label.SetText("Bars");
  // Only the drawing is in capitals; Text returns the string exactly as it was set.
  EXPECT_EQ(label.Text(), "Bars");  // kept as set
}

TEST_F(TMMLEDLabelTest, SetTextFiresOnChangeOncePerChange) {
  TMMLEDLabel label;
  int changes = 0;
  label.OnChange = [&](TMMControl*) { ++changes; };
  label.SetText("EQ ON");
  label.SetText("EQ ON");
  label.SetText("EQ OFF");
  // Setting the same text a second time fires nothing, so three calls give two events.
  EXPECT_EQ(changes, 2);
  label.SetNumChars(0);
  // SetNumChars clamps to the range 1 to kMaxChars: 0 becomes 1 and 1000 becomes the maximum.
  EXPECT_EQ(label.NumChars(), 1);
  label.SetNumChars(1000);
  EXPECT_EQ(label.NumChars(), TMMLEDLabel::kMaxChars);
}

TEST_F(TMMLEDLabelTest, ClickedWithTheMouseOrTheKeyboard) {
  TMMLEDLabel label;
  label.SetNumChars(6);
  label.SetText("EQ ON");
  label.resize(80, 20);
  int clicks = 0;
  label.OnClick = [&](TMMControl* sender) {
    EXPECT_EQ(sender, &label);
    ++clicks;
  };
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  // Pressed inside but released outside, or another button: no click.
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(10, 10));
  // The release lands outside the widget, so the press is not counted as a click.
  QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(200, 10));
  QTest::mouseClick(&label, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(&label, Qt::Key_Space);
  QTest::keyClick(&label, Qt::Key_Return);
  // Space and Return each count as one click, bringing the total to 3.
  EXPECT_EQ(clicks, 3);
}

TEST_F(TMMLEDLabelTest, SkinReachesTheColours) {
  TMMLEDLabel label;
  label.SetNumChars(4);
  label.SetText("BARS");
  label.resize(60, 20);
  // In a Qt style sheet, -- stands for :: in the class name, and qproperty- sets the matching
  // Q_PROPERTY.
  label.setStyleSheet(
      "kelvara--TMMLEDLabel { qproperty-ledOnColor: #39ff14; qproperty-ledOffColor: #0a1a0a;"
      " qproperty-ledBackColor: #050505; }");
  // Style sheet properties are applied at polish, so the colours can only be read after
  // ensurePolished.
  label.ensurePolished();
  EXPECT_EQ(label.LedOnColor(), QColor("#39ff14"));
  EXPECT_EQ(label.LedOffColor(), QColor("#0a1a0a"));
  EXPECT_EQ(label.LedBackColor(), QColor("#050505"));
  const QImage img = label.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The painted widget must match a direct Render of its current state and look at dpr 1; the grab
  // is converted to premultiplied ARGB32 first so both images are compared in that format.
  EXPECT_EQ(img, TMMLEDLabel::Render(label.CurrentState(), label.size(), 1, label.CurrentLook()));
  EXPECT_EQ(img.pixelColor(0, 0), QColor("#050505"));
  EXPECT_EQ(img.pixelColor(TMMLEDLabel::DotRect(label.size(), 1, 4, 0, 0, 0).center()), QColor("#39ff14"));  // B
}

}  // namespace
}  // namespace kelvara
