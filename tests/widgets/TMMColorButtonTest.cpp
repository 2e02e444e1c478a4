/*
 * Exercises the colour button through its menu, its colour dialog and its static helpers. The
 * fixture hooks the button's OnChange so every test can count change events. Choose opens the menu
 * the way a user does and picks an entry from a polling timer. Scripted dialog answers are
 * switched on before each test and cleared after it, so the Other entry reads its colour from
 * dialogs::SetNextColor.
 */
#include "widgets/TMMColorButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "support/QtOffscreenApp.h"
#include "widgets/Dialogs.h"

namespace kelvara {
namespace {

class TMMColorButtonTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    dialogs::ClearScriptedAnswers();
    dialogs::RequireScriptedAnswers(true);  // a dialog nobody answers fails instead of blocking
    b.OnChange = [this](TMMColorButton* sender) {
      EXPECT_EQ(sender, &b);
      ++changes;
    };
  }
  void TearDown() override {
    dialogs::RequireScriptedAnswers(false);
    dialogs::ClearScriptedAnswers();
  }

  // Opens the button's menu as a user does (a click, or Space with the focus) and
  // picks the entry with the given text with the keyboard. Returns whether the menu
  // came up with that entry.
  bool Choose(const QString& entry, bool byKeyboard = false) {
    bool found = false;
    // The click or key below returns only after the menu has closed, so this 5 ms timer is what
    // finds the popup and drives it from inside the menu's own event loop.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      // Stop at the first popup seen, so the menu is handled once even if the timer fires again
      // before it closes.
      poll.stop();
      for (QAction* a : menu->actions())
        if (a->text() == entry) {
          found = true;
          menu->setActiveAction(a);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      // Closing the menu when the entry is missing lets the click return, and Choose then reports
      // false.
      menu->close();
    });
    poll.start();
    if (byKeyboard) {
      b.setFocus();
      QTest::keyClick(&b, Qt::Key_Space);
    } else {
      QTest::mouseClick(&b, Qt::LeftButton);
    }
    // Choose returns false either when no popup came up before the click returned or when the
    // popup lacked the entry.
    return found;
  }

  TMMColorButton b;
  int changes = 0;
};

TEST_F(TMMColorButtonTest, MenuHoldsTheNamedColoursAndOther) {
  std::vector<TColor> values;
  for (const auto& n : TMMColorButton::NamedColors()) values.push_back(n.Value);
  for (TColor vcl : {clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray, clSilver, clRed, clLime,
                     clYellow, clBlue, clFuchsia, clAqua, clWhite, clMoneyGreen})
    EXPECT_NE(std::find(values.begin(), values.end(), vcl), values.end()) << std::hex << vcl;
  // clCream must map to RGB 255, 251, 240; the name lookup on the next line depends on that exact
  // value.
  EXPECT_EQ(ToQColor(clCream), QColor(255, 251, 240));
  EXPECT_EQ(TMMColorButton::ColorName(QColor(255, 251, 240)), "Cream");
  EXPECT_EQ(TMMColorButton::ColorName(ToQColor(clMoneyGreen)), "Money Green");
  // A colour with no name falls back to #rrggbb with two lowercase hex digits per channel, so 1,
  // 2, 3 gives #010203.
  EXPECT_EQ(TMMColorButton::ColorName(QColor(1, 2, 3)), "#010203");

  QStringList texts;
  for (QAction* a : b.menu()->actions())
    if (!a->isSeparator()) texts << a->text();
  // Separators are skipped, so the count is one entry per named colour plus the trailing Other
  // entry.
  EXPECT_EQ(texts.size(), TMMColorButton::kNamedColors + 1);
  EXPECT_TRUE(texts.contains("Cream"));
  EXPECT_TRUE(texts.contains("Money Green"));
  EXPECT_EQ(texts.back(), "&Other...");
}

TEST_F(TMMColorButtonTest, ChoosingANamedColourChangesItOnce) {
  ASSERT_TRUE(Choose("Cream"));
  EXPECT_EQ(b.Color(), QColor(255, 251, 240));
  EXPECT_EQ(b.ColorValue(), clCream);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.toolTip(), "Cream");
  // The same colour again is no change; the menu shows it checked.
  ASSERT_TRUE(Choose("Cream", true));
  EXPECT_EQ(changes, 1);
  // Exactly one entry is checked: the one whose text matches the current colour.
  for (QAction* a : b.menu()->actions()) EXPECT_EQ(a->isChecked(), a->text() == "Cream") << a->text().toStdString();
  ASSERT_TRUE(Choose("Money Green", true));
  EXPECT_EQ(b.ColorValue(), clMoneyGreen);
  EXPECT_EQ(changes, 2);
}

TEST_F(TMMColorButtonTest, OtherAsksTheColourDialog) {
  b.SetColorValue(clRed);
  // SetColorValue has already fired OnChange, so the counter is reset and only the dialog's change
  // is measured.
  changes = 0;
  dialogs::SetNextColor(QColor(12, 34, 56));
  ASSERT_TRUE(Choose("&Other..."));
  EXPECT_EQ(b.Color(), QColor(12, 34, 56));
  EXPECT_EQ(changes, 1);
  // The dialog colour has no name, so the tooltip is its hex form: 12, 34, 56 becomes 0c, 22, 38.
  EXPECT_EQ(b.toolTip(), "#0c2238");
  // A colour that no named entry matches leaves every menu entry unchecked.
  for (QAction* a : b.menu()->actions()) EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
  // Cancelled: nothing changes.
  dialogs::SetNextColor(std::nullopt);
  ASSERT_TRUE(Choose("&Other..."));
  EXPECT_EQ(b.Color(), QColor(12, 34, 56));
  EXPECT_EQ(changes, 1);
}

TEST_F(TMMColorButtonTest, ColourSetByCodeFiresOnceAndShowsInTheSwatch) {
  b.SetColor(QColor(10, 200, 30, 40));  // alpha is dropped
  b.SetColor(QColor(10, 200, 30));
  b.SetColor(QColor());  // invalid: ignored
  EXPECT_EQ(b.Color(), QColor(10, 200, 30));
  // Only the first call counts: the second one matches the stored colour once alpha is dropped,
  // and the invalid colour is refused.
  EXPECT_EQ(changes, 1);
  // The button's icon is the swatch, and its centre pixel carries the colour.
  const QImage swatch = b.icon().pixmap(b.iconSize()).toImage();
  EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), QColor(10, 200, 30));
  for (qreal dpr : {1.0, 2.0}) {
    const QImage img = TMMColorButton::Render({QColor(255, 251, 240), true}, QSize(28, 14), dpr, {});
    // Render returns an image in device pixels, so its size is the logical size times dpr.
    EXPECT_EQ(img.size(), QSize(28, 14) * dpr);
    EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2), QColor(255, 251, 240));
    // A non-transparent pixel at the left edge shows that a frame is drawn around the swatch.
    EXPECT_EQ(img.pixelColor(0, img.height() / 2).alpha() > 0, true);  // framed
  }
}

}  // namespace
}  // namespace kelvara
