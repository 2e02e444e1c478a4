/*
 * Tests the numeric edit field, here set up as a fade-out time. Value reads the text as a whole
 * number, or gives the minimum if it cannot. SetValue clamps into the range, and typing is
 * filtered so the text can still become an in-range number. Finishing with Return or leaving the
 * field clamps the text, keys and the wheel step it, and OnChange reports every text change. The
 * fixture shows a real window with a second focusable widget so that focus can be moved away.
 */
#include "widgets/TMMNumberEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMNumberEditTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    window.resize(200, 60);
    edit = new TMMNumberEdit(&window);
    edit->setObjectName("numFade");
    edit->setGeometry(10, 10, 100, 22);
    // The player's fade-out time.
    edit->SetRange(500, 15000);
    edit->SetValue(7000);
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(150, 10, 20, 20);
    edit->OnChange = [this](TMMNumberEdit* sender) {
      EXPECT_EQ(sender, edit);
      texts.push_back(edit->text().toStdString());
    };
    window.show();
    window.activateWindow();
    // Key clicks and focus changes need the window to be the active one, so setup stops here if it
    // never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
  }
  // Select-all then Backspace empties the field as user input, so the typed keys replace the whole
  // text and go through the validator.
  void Retype(const QString& keys) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, keys);
  }

  // Declared before the window: closing the window takes the focus from the edit,
  // whose last change event still writes here.
  std::vector<std::string> texts;
  QWidget window;
  TMMNumberEdit* edit = nullptr;
  QWidget* other = nullptr;
};

TEST_F(TMMNumberEditTest, ValueIsTheTextAsAnIntegerOrTheMinimum) {
  // Text set by code skips the validator, so Value itself must turn blanks, letters, trailing
  // junk, decimals and numbers too large for int into the minimum, 500. Surrounding spaces and a
  // sign are accepted. Value does not clamp, so -5 and 0 come back unchanged.
  struct {
    const char* text;
    int value;
  } const cases[] = {
      {"7000", 7000}, {"", 500},      {"abc", 500},          {"12x", 500},   {" 42 ", 42},
      {"-5", -5},     {"0", 0},       {"99999999999", 500},  {"1.5", 500},   {"+9", 9},
  };
  for (const auto& c : cases) {
    edit->setText(c.text);  // by code, past the validator
    EXPECT_EQ(edit->Value(), c.value) << '"' << c.text << '"';
  }
}

TEST_F(TMMNumberEditTest, SetValueClampsAndReportsEachChangeOnce) {
  struct {
    int set;
    const char* text;
    size_t events;
  } const steps[] = {{8000, "8000", 1}, {8000, "8000", 0}, {100, "500", 1}, {20000, "15000", 1}, {15001, "15000", 0}};
  for (const auto& st : steps) {
    texts.clear();
    edit->SetValue(st.set);
    EXPECT_EQ(edit->text().toStdString(), st.text) << "set " << st.set;
    EXPECT_EQ(edit->Value(), std::stoi(st.text));
    EXPECT_EQ(texts.size(), st.events) << "set " << st.set;
  }
}

TEST_F(TMMNumberEditTest, TypingKeepsOutWhatCannotBecomeANumberInRange) {
  struct {
    int min, max;
    const char* typed;
    const char* text;
  } const cases[] = {
      {500, 15000, "1234", "1234"},
      {500, 15000, "12a3", "123"},      // letters are refused
      {500, 15000, "-12", "12"},        // no minus without negative numbers
      {500, 15000, "150001", "15000"},  // no more digits than the maximum has
      {500, 15000, "99", "99"},         // may still grow into the range
      {500, 15000, "20000", "2000"},    // the fifth digit would pass the maximum
      {-99, -9, "-52", "-52"},
      {-99, -9, "5", ""},               // only negative numbers there
      {0, 22000, "22000", "22000"},
  };
  for (const auto& c : cases) {
    edit->SetRange(c.min, c.max);
    Retype(c.typed);
    EXPECT_EQ(edit->text().toStdString(), c.text) << c.min << ".." << c.max << " typed " << c.typed;
  }
}

TEST_F(TMMNumberEditTest, TheUserMayClearTheFieldWhichReadsAsTheMinimum) {
  edit->selectAll();
  texts.clear();
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(edit->Value(), 500);
  // Clearing the field is reported once, with the empty text.
  EXPECT_EQ(texts, std::vector<std::string>{""});
  // Return on an empty field leaves it empty rather than filling in the minimum.
  QTest::keyClick(edit, Qt::Key_Return);
  other->setFocus();  // leaving the field keeps it empty
  EXPECT_EQ(edit->text(), "");
}

TEST_F(TMMNumberEditTest, FinishingANumberOutsideTheRangeBringsItIn) {
  Retype("3");
  EXPECT_EQ(edit->text(), "3");
  // Return clamps 3, which is below 500, up to the minimum; leaving the field with 99 does the
  // same.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->text(), "500");
  Retype("99");
  other->setFocus();
  EXPECT_EQ(edit->text(), "500");
}

TEST_F(TMMNumberEditTest, TypingReportsEveryChange) {
  edit->selectAll();
  texts.clear();
  QTest::keyClicks(edit, "812");
  EXPECT_EQ(texts, (std::vector<std::string>{"8", "81", "812"}));
  QTest::keyClick(edit, 'x');  // refused: no change
  EXPECT_EQ(texts.size(), 3u);
}

TEST_F(TMMNumberEditTest, ArrowAndPageKeysStepWithinTheRange) {
  struct {
    const char* start;
    int increment;
    Qt::Key key;
    const char* text;
  } const cases[] = {
      {"7000", 1, Qt::Key_Up, "7001"},         {"7000", 1, Qt::Key_Down, "6999"},
      {"7000", 100, Qt::Key_Up, "7100"},       {"7000", 100, Qt::Key_PageUp, "8000"},
      {"7000", 100, Qt::Key_PageDown, "6000"}, {"14950", 100, Qt::Key_Up, "15000"},
      {"", 100, Qt::Key_Up, "600"},            {"3", 1, Qt::Key_Down, "500"},
  };
  // Up and Down step by the increment, PageUp and PageDown by ten increments, and the result is
  // clamped. 14950 + 100 stops at 15000, empty reads as 500 so Up gives 600, and 3 minus 1 is
  // clamped up to 500.
  for (const auto& c : cases) {
    edit->setText(c.start);
    edit->SetIncrement(c.increment);
    QTest::keyClick(edit, c.key);
    EXPECT_EQ(edit->text().toStdString(), c.text) << "from " << c.start << " key " << c.key;
  }
}

TEST_F(TMMNumberEditTest, MouseWheelStepsOnlyWhileFocused) {
  auto wheel = [&](int delta) {
    const QPointF at(20, 11);
    // A delta of 120 is one standard wheel notch, which steps by the increment of 1.
    QWheelEvent e(at, edit->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit, &e);
  };
  other->setFocus();
  wheel(120);
  EXPECT_EQ(edit->Value(), 7000);
  edit->setFocus();
  wheel(120);
  EXPECT_EQ(edit->Value(), 7001);
}

}  // namespace
}  // namespace kelvara
