/*
 * Checks the step arithmetic that TMMRangeControl shares with its controls, through a subclass
 * that opens its protected members and draws a blank picture. The fixture spans the whole int
 * range, gives the control focus and records the value at each OnChange. Keys go through QTest,
 * and wheel turns are sent straight to the control.
 */
#include "widgets/TMMRangeControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <climits>
#include <vector>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

// The shared step arithmetic at the ends of int and with parts of wheel notches in
// both directions: what the tests of the controls, on ranges of everyday size and
// whole or forward notches, cannot show.
class TTestRangeControl : public TMMRangeControl {
public:
  explicit TTestRangeControl(QWidget* parent) : TMMRangeControl(parent, 0, 100) {}
  using TMMRangeControl::Increment, TMMRangeControl::SetIncrement, TMMRangeControl::SetRange,
      TMMRangeControl::SetValue, TMMRangeControl::Value;

protected:
  // The picture plays no part here, so the override returns the blank picture of the asked size
  // and ratio.
  QImage RenderNow(QSize size, qreal dpr) const override { return BlankPicture(size, dpr); }
};

class TMMRangeControlTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    window.resize(100, 40);
    control = new TTestRangeControl(&window);
    control->setGeometry(10, 10, 40, 20);
    // INT_MIN to INT_MAX spans 2^32 − 1, more than an int can hold, so every step near the ends
    // tests clamping without overflow.
    control->SetRange(INT_MIN, INT_MAX);
    control->OnChange = [this](TMMControl*) { changes.push_back(control->Value()); };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    control->setFocus();
  }
  void Wheel(int delta) {
    const QPointF at(20, 10);
    QWheelEvent e(at, control->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &e);
  }

  QWidget window;
  TTestRangeControl* control = nullptr;
  std::vector<int> changes;
};

// An increment of 0 yields a hundredth of the span: 4294967295 / 100 truncates to 42949672. With
// INT_MAX as the step, Right from INT_MIN lands exactly on −1 and Up from −1 on INT_MAX − 1. A
// step past either end stops at that end, and a key that leaves the value alone fires no OnChange.
TEST_F(TMMRangeControlTest, StepsOverTheWholeIntRangeStopAtItsEndsWithoutOverflow) {
  control->SetIncrement(0);
  EXPECT_EQ(control->Increment(), 42949672);  // a hundredth of 2^32 - 1
  struct {
    int increment, start;
    Qt::Key key;
    int expected;
  } const cases[] = {
      {0, INT_MAX - 5, Qt::Key_Up, INT_MAX},
      {0, INT_MIN + 5, Qt::Key_Down, INT_MIN},
      {0, 0, Qt::Key_PageUp, 429496720},  // ten increments
      {INT_MAX, 0, Qt::Key_PageUp, INT_MAX},
      {INT_MAX, 0, Qt::Key_PageDown, INT_MIN},
      {INT_MAX, INT_MIN, Qt::Key_Right, -1},
      {INT_MAX, -1, Qt::Key_Up, INT_MAX - 1},
      {INT_MAX, INT_MAX, Qt::Key_End, INT_MAX},
      {INT_MAX, 7, Qt::Key_Home, INT_MIN},
  };
  for (const auto& c : cases) {
    control->SetIncrement(c.increment);
    control->SetValue(c.start);
    changes.clear();
    QTest::keyClick(control, c.key);
    SCOPED_TRACE(testing::Message() << "step " << c.increment << " from " << c.start << " key " << c.key);
    EXPECT_EQ(control->Value(), c.expected);
    EXPECT_EQ(changes.size(), c.expected == c.start ? 0u : 1u);
  }
  control->SetIncrement(INT_MAX);
  control->SetValue(INT_MIN);
  Wheel(3 * 120);  // three notches of INT_MAX each
  EXPECT_EQ(control->Value(), INT_MAX);
}

// Wheel deltas are summed, each full 120 moves one step, and the remainder is kept in either
// direction. Here 60 + 60 makes one step up, and −30, −30, −60 make one step down. 250 gives two
// steps and keeps 10, so −130 brings the sum to −120 for one step down, and −119 with −1 adds up
// to the last one.
TEST_F(TMMRangeControlTest, PartsOfWheelNotchesAddUpInBothDirections) {
  control->SetRange(-100, 100);
  control->SetIncrement(1);
  control->SetValue(0);
  struct {
    int delta, expected;
  } const turns[] = {{60, 0}, {60, 1}, {-30, 1}, {-30, 1}, {-60, 0}, {250, 2}, {-130, 1}, {-119, 1}, {-1, 0}};
  for (const auto& t : turns) {
    Wheel(t.delta);
    EXPECT_EQ(control->Value(), t.expected) << "after " << t.delta;
  }
}

}  // namespace
}  // namespace kelvara
