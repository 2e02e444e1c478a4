/*
 * Checks the LED spin control: keyboard, buttons, auto-repeat, wheel and code changes, all kept
 * inside the range, as well as its cell text and rendering. Each test gets a shown, active window
 * holding the spin and a second focusable widget, so that focus can move away. OnChange records
 * each new value, so tests check both the final value and the exact sequence of events. Configure
 * sets range, increment and value, then clears the record so only later events count. The static
 * CellText, CellRects, ButtonRect, DisplayRect and Render are tested directly against state
 * structs.
 */
#include "widgets/TMMLEDSpin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMLEDSpinTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    window.resize(160, 60);
    spin = new TMMLEDSpin(&window);
    spin->setObjectName("spQf");
    spin->setGeometry(10, 10, 60, 24);
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(100, 10, 20, 20);
    spin->OnChange = [this](TMMControl* sender) {
      EXPECT_EQ(sender, spin);
      changes.push_back(spin->Value());
    };
    window.show();
    window.activateWindow();
    // Key and wheel input need an active window with focus, so the test stops if the window never
    // becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Range is set before the value, so the start value is clamped against the new range and not the
  // old one.
  void Configure(int min, int max, int value, int increment = 1) {
    spin->SetRange(min, max);
    spin->SetIncrement(increment);
    spin->SetValue(value);
    changes.clear();
  }
  // ButtonRect is in logical pixels; its centre gives the click point for that button.
  QPoint Button(TMMLEDSpin::TButton b) const { return TMMLEDSpin::ButtonRect(spin->size(), b).center().toPoint(); }
  void Wheel(int delta) {
    // The point lies on the spin's digits; the delta is in eighths of a degree, where 120 is one
    // standard wheel step.
    const QPointF at(20, 12);
    QWheelEvent e(at, spin->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &e);
  }

  QWidget window;
  TMMLEDSpin* spin = nullptr;
  QWidget* other = nullptr;
  std::vector<int> changes;
};

TEST_F(TMMLEDSpinTest, KeyboardStepsByTheIncrementWithinTheRange) {
  struct {
    int min, max, inc, start;
    Qt::Key key;
    int expected;
  } const cases[] = {
      {3, 99, 1, 6, Qt::Key_Up, 7},          {3, 99, 1, 6, Qt::Key_Right, 7},
      {3, 99, 1, 6, Qt::Key_Down, 5},        {3, 99, 1, 6, Qt::Key_Left, 5},
      {3, 99, 1, 6, Qt::Key_PageUp, 16},     {3, 99, 1, 6, Qt::Key_PageDown, 3},
      {3, 99, 1, 99, Qt::Key_Up, 99},        {3, 99, 1, 6, Qt::Key_End, 99},
      {-99, -9, 1, -52, Qt::Key_Down, -53},  {-99, -9, 1, -52, Qt::Key_PageUp, -42},
      {-99, -9, 1, -12, Qt::Key_PageUp, -9}, {-99, -9, 1, -52, Qt::Key_Home, -99},
      {0, 16, 1, 6, Qt::Key_Home, 0},        {0, 16, 1, 0, Qt::Key_Down, 0},
      {0, 16, 5, 6, Qt::Key_Up, 11},         {0, 16, 5, 14, Qt::Key_Up, 16},
  };
  spin->setFocus();
  for (const auto& c : cases) {
    Configure(c.min, c.max, c.start, c.inc);
    QTest::keyClick(spin, c.key);
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " step " << c.inc << " from " << c.start << " key "
                                    << c.key);
    EXPECT_EQ(spin->Value(), c.expected);
    // A key that leaves the value where it was, as at the range edge, must fire no event.
    EXPECT_EQ(changes.size(), c.expected == c.start ? 0u : 1u);
  }
}

TEST_F(TMMLEDSpinTest, ButtonsCountUpAndDownAndTheDisplayDoesNot) {
  Configure(3, 99, 6);
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btUp));
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btUp));
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btDown));
  EXPECT_EQ(changes, (std::vector<int>{7, 8, 7}));
  // A click on the digits changes nothing but gives the spin focus.
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, QPoint(10, 12));  // on the digits
  EXPECT_EQ(spin->Value(), 7);
  EXPECT_TRUE(spin->hasFocus());
  Configure(3, 99, 3);
  // Down at the minimum is already clamped, so it fires no event.
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btDown));  // at the minimum
  EXPECT_TRUE(changes.empty());
}

TEST_F(TMMLEDSpinTest, HeldButtonRepeatsUntilReleased) {
  Configure(0, 16, 10);
  QTest::mousePress(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btUp));
  // While the button is held, the state marks it pressed, which Render can show.
  EXPECT_EQ(spin->CurrentState().pressed, TMMLEDSpin::btUp);
  // Auto-repeat steps up while held and stops at the maximum; the wait allows up to 5 seconds for
  // it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return spin->Value() == 16; }, 5000));
  QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btUp));
  EXPECT_EQ(spin->CurrentState().pressed, TMMLEDSpin::btNone);
  // Each repeat fires one event, and none fires once the value sits at 16.
  EXPECT_EQ(changes, (std::vector<int>{11, 12, 13, 14, 15, 16}));
  // Released: going down one click is one step.
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, Button(TMMLEDSpin::btDown));
  EXPECT_EQ(spin->Value(), 15);
}

TEST_F(TMMLEDSpinTest, ValuesSetByCodeAreClampedAndReportedOncePerChange) {
  Configure(-99, -9, -52);
  struct {
    int set, expected;
    size_t events;
  } const steps[] = {{-60, -60, 1}, {-60, -60, 0}, {0, -9, 1}, {5, -9, 0}, {-1000, -99, 1}};
  for (const auto& st : steps) {
    changes.clear();
    spin->SetValue(st.set);
    EXPECT_EQ(spin->Value(), st.expected) << "set " << st.set;
    EXPECT_EQ(changes.size(), st.events) << "set " << st.set;
  }
  changes.clear();
  // The old value -99 lies below the new range and is pulled to 0, which reports one change.
  spin->SetRange(0, 50);  // the value follows the range
  EXPECT_EQ(spin->Value(), 0);
  EXPECT_EQ(changes, std::vector<int>{0});
  spin->SetIncrement(0);
  // An increment of 0 is raised to 1.
  EXPECT_EQ(spin->Increment(), 1);
  EXPECT_EQ(spin->toolTip(), "0");
}

TEST_F(TMMLEDSpinTest, CellsShowTheValueRightAlignedWithItsSign) {
  struct {
    int value, digits;
    bool sign, zeros;
    const char* text;
  } const cases[] = {
      {6, 2, false, false, " 6"},   {6, 2, false, true, "06"},    {16, 2, false, false, "16"},
      {0, 2, false, false, " 0"},   {-52, 2, true, false, "-52"}, {-9, 2, true, false, "- 9"},
      {-9, 2, true, true, "-09"},   {5, 2, true, false, "  5"},   {120, 2, false, false, "--"},
      {-120, 2, true, false, "---"}, {-3, 2, false, false, "--"}, {7, 1, false, false, "7"},
  };
  for (const auto& c : cases) {
    TMMLEDSpin::State s;
    s.value = c.value;
    s.digits = c.digits;
    s.signCell = c.sign;
    s.leadingZeros = c.zeros;
    EXPECT_EQ(TMMLEDSpin::CellText(s).toStdString(), c.text) << c.value;
  }
  // The control reserves the sign cell when its range reaches below zero.
  Configure(-99, -9, -52);
  EXPECT_TRUE(spin->CurrentState().signCell);
  // Two digit cells plus the reserved sign cell make three cells.
  EXPECT_EQ(TMMLEDSpin::CellRects(spin->CurrentState(), spin->size()).size(), 3u);
}

TEST_F(TMMLEDSpinTest, MouseWheelActsOnlyWhileFocused) {
  Configure(0, 16, 6);
  other->setFocus();
  // Without focus, the wheel leaves the value at 6; with focus, 240 is two steps up to 8 and -120
  // is one step down.
  Wheel(120);
  EXPECT_EQ(spin->Value(), 6);
  spin->setFocus();
  Wheel(240);
  EXPECT_EQ(spin->Value(), 8);
  Wheel(-120);
  EXPECT_EQ(spin->Value(), 7);
}

TEST_F(TMMLEDSpinTest, PictureLightsTheSegmentsOfTheDigitsAndShowsFocus) {
  TMMLEDSpin::Look look = spin->CurrentLook();
  look.ledOn = QColor(0, 255, 0);
  look.ledOff = QColor(0, 60, 0);
  look.focus = QColor(255, 0, 255);
  TMMLEDSpin::State s;
  s.digits = 2;
  s.signCell = true;
  const QSize size(60, 24);
  for (qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    // The middle of a cell is the middle of its bar g: lit for 8 and the minus, dark for 0.
    s.value = -80;
    s.digits = 2;
    const QImage img = TMMLEDSpin::Render(s, size, dpr, look);
    ASSERT_EQ(img.size(), size * dpr);
    const std::vector<QRectF> cells = TMMLEDSpin::CellRects(s, size);
    ASSERT_EQ(cells.size(), 3u);
    // Logical coordinates are scaled and floored to the device pixel that holds them.
    auto px = [&](qreal x, qreal y) { return img.pixelColor(int(std::floor(x * dpr)), int(std::floor(y * dpr))); };
    // The point sits a quarter pixel above the exact centre, which is taken as inside bar g.
    auto middle = [&](const QRectF& c) { return px(c.center().x(), c.center().y() - 0.25); };
    EXPECT_EQ(middle(cells[0]), look.ledOn);   // '-'
    EXPECT_EQ(middle(cells[1]), look.ledOn);   // '8'
    EXPECT_EQ(middle(cells[2]), look.ledOff);  // '0'
    // Bar a of the 8 is lit; the sign cell has no bar a, only the panel behind.
    auto top = [&](const QRectF& c) { return px(c.center().x() + 0.08 * c.height() / 2, c.top() + 0.5); };
    EXPECT_EQ(top(cells[1]), look.ledOn);
    EXPECT_EQ(top(cells[0]), look.ledBack);
    // Focus: the display's frame.
    const QRectF d = TMMLEDSpin::DisplayRect(size);
    // The top-row pixel above the display's centre must take the focus colour only when the state
    // is focused.
    const QPoint frame(int(d.center().x() * dpr), 0);
    EXPECT_NE(img.pixelColor(frame), look.focus);
    s.focused = true;
    EXPECT_EQ(TMMLEDSpin::Render(s, size, dpr, look).pixelColor(frame), look.focus);
    s.focused = false;
  }
}

TEST_F(TMMLEDSpinTest, SavesPicturesWhenAskedTo) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  // The pictures are written only when KELVARA_SHOT_DIR names a folder; otherwise the test is
  // skipped.
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  for (qreal dpr : {1.0, 2.0}) {
    QImage sheet(QSize(300, 80) * dpr, QImage::Format_ARGB32_Premultiplied);
    // With the device pixel ratio set on the sheet, the drawImage positions below are in logical
    // pixels.
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    TMMLEDSpin::State s;
    struct {
      int value;
      bool sign;
      QSize size;
    } const shots[] = {{6, false, {46, 24}}, {-52, true, {60, 24}}, {-9, true, {60, 24}}, {16, false, {46, 24}}};
    int x = 6;
    for (const auto& shot : shots) {
      s.value = shot.value;
      s.signCell = shot.sign;
      // The row shows one focused spin (-52) and one with its up button held (16) next to plain
      // ones.
      s.focused = shot.value == -52;
      s.pressed = shot.value == 16 ? TMMLEDSpin::btUp : TMMLEDSpin::btNone;
      p.drawImage(QPoint(x, 8), TMMLEDSpin::Render(s, shot.size, dpr, spin->CurrentLook()));
      x += shot.size.width() + 10;
    }
    s.value = 81;
    s.signCell = false;
    s.pressed = TMMLEDSpin::btNone;
    s.focused = false;
    p.drawImage(QPoint(6, 40), TMMLEDSpin::Render(s, QSize(80, 34), dpr, spin->CurrentLook()));
    // The last picture repeats 81 with the control disabled.
    s.enabled = false;
    p.drawImage(QPoint(100, 40), TMMLEDSpin::Render(s, QSize(46, 24), dpr, spin->CurrentLook()));
    p.end();
    // Each scale gets its own file, named with the dpr.
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + QString("/TMMLEDSpin@%1x.png").arg(dpr)));
  }
}

}  // namespace
}  // namespace kelvara
