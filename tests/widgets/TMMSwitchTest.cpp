/*
 * Checks the TMMSwitch rotary selector, here with six positions and starting at 3, against clicks
 * and drags on its lamps, keys, the wheel, code-set positions and its static Render. Lamp places
 * come from the static LampCentre on the current state and size, so the pointer goes where the
 * switch draws. OnChange records the new position each time it fires. A second focusable widget
 * takes focus away for the wheel test.
 */
#include "widgets/TMMSwitch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <iterator>
#include <vector>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMSwitchTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    window.resize(120, 80);
    sw = new TMMSwitch(&window);
    sw->setObjectName("MMSwitch1");
    sw->setGeometry(10, 10, 52, 52);
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(80, 10, 20, 20);
    // The analyzer setup's display mode switch.
    sw->SetPositions(6);
    sw->SetPosition(3);
    sw->OnChange = [this](TMMControl* sender) {
      EXPECT_EQ(sender, sw);
      changes.push_back(sw->Position());
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Lamp i's centre in widget pixels for the switch's current state, rounded for mouse events.
  QPoint Lamp(int i) const { return TMMSwitch::LampCentre(sw->CurrentState(), sw->size(), i).toPoint(); }
  // Turns the wheel at (26, 26), the centre of the 52 by 52 switch, and delivers the event
  // straight to it, so only the switch's own focus rule decides whether it acts.
  void Wheel(int delta) {
    const QPointF at(26, 26);
    QWheelEvent e(at, sw->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(sw, &e);
  }

  QWidget window;
  TMMSwitch* sw = nullptr;
  QWidget* other = nullptr;
  std::vector<int> changes;
};

// Each click on a lamp selects it with one OnChange, and a click on the selected lamp fires none.
// A click at the exact centre selects nothing but still gives the switch focus.
TEST_F(TMMSwitchTest, ClickingALampSelectsItsPosition) {
  for (int i : {0, 5, 1, 4, 2, 3}) {
    changes.clear();
    QTest::mouseClick(sw, Qt::LeftButton, Qt::NoModifier, Lamp(i));
    EXPECT_EQ(sw->Position(), i);
    EXPECT_EQ(changes, std::vector<int>{i});
  }
  changes.clear();
  QTest::mouseClick(sw, Qt::LeftButton, Qt::NoModifier, Lamp(3));  // already there
  EXPECT_TRUE(changes.empty());
  QTest::mouseClick(sw, Qt::LeftButton, Qt::NoModifier, QPoint(26, 26));  // the centre has no direction
  EXPECT_EQ(sw->Position(), 3);
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(sw->hasFocus());
}

// A drag picks the lamp nearest in angle to the pointer and reports only real changes: 0, then 2,
// then 5. (30, 51) lies below and right of the centre, past the last lamp's 135 degrees, so it
// stays at 5. (22, 51) lies below and left of it, past −135, so it goes to 0.
TEST_F(TMMSwitchTest, DraggingAroundTurnsTheSwitchAndStopsAtTheEnds) {
  QTest::mousePress(sw, Qt::LeftButton, Qt::NoModifier, Lamp(0));
  QTest::mouseMove(sw, Lamp(2));
  QTest::mouseMove(sw, Lamp(2) + QPoint(1, 0));  // still nearest to lamp 2
  QTest::mouseMove(sw, Lamp(5));
  QTest::mouseMove(sw, QPoint(30, 51));  // below, past the last lamp
  QTest::mouseRelease(sw, Qt::LeftButton, Qt::NoModifier, QPoint(30, 51));
  EXPECT_EQ(changes, (std::vector<int>{0, 2, 5}));
  QTest::mouseMove(sw, Lamp(1));  // no button: nothing
  EXPECT_EQ(sw->Position(), 5);
  QTest::mouseClick(sw, Qt::LeftButton, Qt::NoModifier, QPoint(22, 51));  // below, left of the middle
  EXPECT_EQ(sw->Position(), 0);
}

// After hide and show, or disable and enable, the left-button drag is over even though its release
// comes later, so moves made with the right button held leave the position at 1.
TEST_F(TMMSwitchTest, DragCutShortByHidingOrDisablingEnds) {
  // The left button's release goes elsewhere; a later drag with the right button must
  // not turn the switch.
  const std::function<void()> cuts[] = {[&] { sw->hide(); sw->show(); },
                                        [&] { sw->setEnabled(false); sw->setEnabled(true); }};
  for (size_t i = 0; i < std::size(cuts); ++i) {
    SCOPED_TRACE(i == 0 ? "hidden" : "disabled");
    changes.clear();
    QTest::mousePress(sw, Qt::LeftButton, Qt::NoModifier, Lamp(0));
    QTest::mouseMove(sw, Lamp(1));
    ASSERT_EQ(sw->Position(), 1);
    cuts[i]();
    QTest::mousePress(sw, Qt::RightButton, Qt::NoModifier, Lamp(4));
    QTest::mouseMove(sw, Lamp(5));
    QTest::mouseRelease(sw, Qt::RightButton, Qt::NoModifier, Lamp(5));
    QTest::mouseRelease(sw, Qt::LeftButton, Qt::NoModifier, Lamp(5));
    EXPECT_EQ(sw->Position(), 1);
    EXPECT_EQ(changes, (std::vector<int>{0, 1}));
  }
}

// Up, Right and PageUp each go one position up, and Down, Left and PageDown one down, so a page is
// a single step. Home and End go to 0 and 5, and a key at an end changes nothing and fires no
// OnChange.
TEST_F(TMMSwitchTest, KeyboardStepsThroughThePositions) {
  struct {
    int start;
    Qt::Key key;
    int expected;
  } const cases[] = {
      {3, Qt::Key_Up, 4},   {3, Qt::Key_Right, 4},  {3, Qt::Key_PageUp, 4},   {3, Qt::Key_Down, 2},
      {3, Qt::Key_Left, 2}, {3, Qt::Key_PageDown, 2}, {3, Qt::Key_Home, 0},   {3, Qt::Key_End, 5},
      {5, Qt::Key_Up, 5},   {0, Qt::Key_Down, 0},   {0, Qt::Key_Home, 0},
  };
  sw->setFocus();
  for (const auto& c : cases) {
    sw->SetPosition(c.start);
    changes.clear();
    QTest::keyClick(sw, c.key);
    EXPECT_EQ(sw->Position(), c.expected) << "key " << c.key << " from " << c.start;
    EXPECT_EQ(changes.size(), c.expected == c.start ? 0u : 1u) << "key " << c.key << " from " << c.start;
  }
}

// Code-set positions are clamped to 0 through Positions() − 1 and fire OnChange only when the
// value changes, so −7 after −1 fires nothing. Cutting Positions to 3 pulls 5 down to 2 with one
// change, and 0 positions become 1.
TEST_F(TMMSwitchTest, PositionIsLimitedAlsoWhenSetByCode) {
  struct {
    int set, expected;
    size_t events;
  } const steps[] = {{4, 4, 1}, {4, 4, 0}, {9, 5, 1}, {-1, 0, 1}, {-7, 0, 0}};
  for (const auto& st : steps) {
    changes.clear();
    sw->SetPosition(st.set);
    EXPECT_EQ(sw->Position(), st.expected) << "set " << st.set;
    EXPECT_EQ(changes.size(), st.events) << "set " << st.set;
  }
  sw->SetPosition(5);
  changes.clear();
  sw->SetPositions(3);
  EXPECT_EQ(sw->Position(), 2);
  EXPECT_EQ(changes, std::vector<int>{2});
  sw->SetPositions(0);  // a switch keeps at least one position
  EXPECT_EQ(sw->Positions(), 1);
  EXPECT_EQ(sw->Position(), 0);
  EXPECT_EQ(sw->toolTip(), "0");
}

// A notch of 120 moves one position, but only while the switch has focus; −360 is three notches
// down, from 4 to 1.
TEST_F(TMMSwitchTest, MouseWheelActsOnlyWhileFocused) {
  other->setFocus();
  Wheel(120);
  EXPECT_EQ(sw->Position(), 3);
  sw->setFocus();
  Wheel(120);
  EXPECT_EQ(sw->Position(), 4);
  Wheel(-360);
  EXPECT_EQ(sw->Position(), 1);
}

// Render needs no widget. At both ratios the selected lamp shows the Look's green mark colour
// strongly, the other lamps keep their green below 120, and the rim at the top takes the focus
// colour only when the state is focused.
TEST_F(TMMSwitchTest, PictureLightsTheSelectedLampAndShowsFocus) {
  TMMSwitch::Look look = sw->CurrentLook();
  look.mark = QColor(0, 255, 0);
  look.focus = QColor(255, 0, 255);
  TMMSwitch::State s;
  s.positions = 6;
  const QSize size(52, 52);
  for (qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    for (int selected : {0, 3, 5}) {
      s.position = selected;
      s.focused = selected == 3;
      const QImage img = TMMSwitch::Render(s, size, dpr, look);
      ASSERT_EQ(img.size(), size * dpr);
      for (int i = 0; i < 6; ++i) {
        // LampCentre is in logical pixels, so it is scaled by dpr to find the image pixel.
        const QColor c = img.pixelColor((TMMSwitch::LampCentre(s, size, i) * dpr).toPoint());
        if (i == selected)
          EXPECT_GT(c.green(), 200) << "lamp " << i << " of " << selected;
        else
          EXPECT_LT(c.green(), 120) << "lamp " << i << " of " << selected;
      }
      // The rim at the top of the plate.
      const QColor rim = img.pixelColor(int(26 * dpr), int(1.6 * dpr));
      // (The very top of a circle is not quite covered by its antialiased edge.)
      const bool focusColoured = rim.red() > 240 && rim.green() < 15 && rim.blue() > 240;
      EXPECT_EQ(focusColoured, s.focused) << selected;
    }
  }
}

// The lamps spread over −135 to 135 degrees, 270 / 5 = 54 apart for six. Two lamps sit at ±30 and
// a single lamp at 0. Lamp 0 lies left of lamp 5, and lamp 2 lies above lamp 0, which fits angles
// that grow clockwise from straight up.
TEST_F(TMMSwitchTest, LampsSpreadClockwiseFromTheLeft) {
  EXPECT_DOUBLE_EQ(TMMSwitch::AngleOf(6, 0), -135);
  EXPECT_DOUBLE_EQ(TMMSwitch::AngleOf(6, 5), 135);
  EXPECT_DOUBLE_EQ(TMMSwitch::AngleOf(2, 0), -30);
  EXPECT_DOUBLE_EQ(TMMSwitch::AngleOf(1, 0), 0);
  EXPECT_LT(Lamp(0).x(), Lamp(5).x());
  EXPECT_LT(Lamp(2).y(), Lamp(0).y());
}

// Writes one sheet per ratio into the folder named by KELVARA_SHOT_DIR, and skips when that
// variable is empty. Each sheet holds the six-position switch at 0, at 3 and focused at 5, then a
// two-position switch at 1, and the same switch disabled at 32 by 32.
TEST_F(TMMSwitchTest, SavesPicturesWhenAskedTo) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  for (qreal dpr : {1.0, 2.0}) {
    QImage sheet(QSize(300, 70) * dpr, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    TMMSwitch::State s;
    s.positions = 6;
    int x = 6;
    for (int pos : {0, 3, 5}) {
      s.position = pos;
      s.focused = pos == 5;
      p.drawImage(QPoint(x, 8), TMMSwitch::Render(s, QSize(52, 52), dpr, sw->CurrentLook()));
      x += 60;
    }
    s.positions = 2;
    s.position = 1;
    s.focused = false;
    p.drawImage(QPoint(x, 8), TMMSwitch::Render(s, QSize(52, 52), dpr, sw->CurrentLook()));
    s.enabled = false;
    p.drawImage(QPoint(x + 60, 18), TMMSwitch::Render(s, QSize(32, 32), dpr, sw->CurrentLook()));
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + QString("/TMMSwitch@%1x.png").arg(dpr)));
  }
}

}  // namespace
}  // namespace kelvara
