/*
 * Drives a TMMWheel in an offscreen window with simulated mouse, key and wheel events, and checks
 * both its position and the OnChange reports it makes. It then checks the wheel's static drawing
 * helpers pixel by pixel. The fixture sets a range of -32000..32000 and appends every reported
 * position to changes, so each test compares the value and also the order of reports. A second
 * focusable widget lets a test take focus away from the wheel. The last test writes sample
 * pictures only when KELVARA_SHOT_DIR names a folder.
 */
#include "widgets/TMMWheel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

class TMMWheelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  // Tests that depend on focus need an active window, so SetUp waits for activation and stops the
  // test if it never comes.
  void SetUp() override {
    window.resize(160, 60);
    wheel = new TMMWheel(&window);
    wheel->setObjectName("Panning");
    wheel->setGeometry(10, 10, 72, 22);  // 144 pixels of drag for the whole range
    // With 64000 values over 144 pixels, one pixel of drag is about 444.4 values, so the 9-pixel
    // moves below give 4000.
    wheel->SetRange(-32000, 32000);
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(100, 10, 20, 20);
    // The callback checks that the wheel names itself as sender, and records the position at the
    // moment of each report so a test sees every intermediate value in order.
    wheel->OnChange = [this](TMMControl* sender) {
      EXPECT_EQ(sender, wheel);
      changes.push_back(wheel->Position());
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Sends one vertical wheel step at (36, 11), the middle of the 72 by 22 wheel, with no pixel
  // delta; 120 is one notch.
  void Wheel(int delta) {
    const QPointF at(36, 11);
    QWheelEvent e(at, wheel->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(wheel, &e);
  }

  QWidget window;
  TMMWheel* wheel = nullptr;
  QWidget* other = nullptr;
  std::vector<int> changes;
};

TEST_F(TMMWheelTest, DraggingTurnsTheWheelAndBackRestoresIt) {
  const QPoint start(30, 11);
  // A press alone reports nothing; only movement turns the wheel.
  QTest::mousePress(wheel, Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_TRUE(changes.empty());
  QTest::mouseMove(wheel, start + QPoint(9, 0));
  EXPECT_EQ(wheel->Position(), 4000);
  QTest::mouseMove(wheel, start + QPoint(9, 6));  // up and down does not turn it
  // Back at the start point, the position returns to 0.
  QTest::mouseMove(wheel, start);
  QTest::mouseMove(wheel, start + QPoint(-500, 0));  // far beyond: the end
  QTest::mouseRelease(wheel, Qt::LeftButton, Qt::NoModifier, start + QPoint(-500, 0));
  // Three reports: 4000 from the first move, none from the vertical move, 0 on the return, and
  // -32000 where the 500-pixel move is clamped to the minimum.
  EXPECT_EQ(changes, (std::vector<int>{4000, 0, -32000}));
  QTest::mouseMove(wheel, start);  // released: nothing
  EXPECT_EQ(wheel->Position(), -32000);
  // The press also gave the wheel focus.
  EXPECT_TRUE(wheel->hasFocus());
}

TEST_F(TMMWheelTest, DragCutShortByHidingOrDisablingEnds) {
  // The left button's release goes elsewhere; a later drag with the right button must
  // not turn the wheel from where the cut-short drag began.
  const std::function<void()> cuts[] = {[&] { wheel->hide(); wheel->show(); },
                                        [&] { wheel->setEnabled(false); wheel->setEnabled(true); }};
  // Each cut starts from position 0 with no recorded reports. If the 18-pixel right-button drag
  // counted, it would give 8000, so the expected 4000 and the single report show that neither it
  // nor the late left release moves the wheel.
  for (size_t i = 0; i < std::size(cuts); ++i) {
    SCOPED_TRACE(i == 0 ? "hidden" : "disabled");
    wheel->SetPosition(0);
    changes.clear();
    const QPoint start(30, 11);
    QTest::mousePress(wheel, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(wheel, start + QPoint(9, 0));
    ASSERT_EQ(wheel->Position(), 4000);
    cuts[i]();
    QTest::mousePress(wheel, Qt::RightButton, Qt::NoModifier, start);
    QTest::mouseMove(wheel, start + QPoint(18, 0));
    QTest::mouseRelease(wheel, Qt::RightButton, Qt::NoModifier, start + QPoint(18, 0));
    QTest::mouseRelease(wheel, Qt::LeftButton, Qt::NoModifier, start + QPoint(18, 0));
    EXPECT_EQ(wheel->Position(), 4000);
    EXPECT_EQ(changes, std::vector<int>{4000});
  }
}

TEST_F(TMMWheelTest, ShiftDragTurnsTenTimesFiner) {
  // Sent by hand: QTest's mouse moves carry no modifiers.
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers mods) {
    QMouseEvent e(type, at, wheel->mapToGlobal(at), button, buttons, mods);
    QApplication::sendEvent(wheel, &e);
  };
  const QPointF start(30, 11);
  send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  send(QEvent::MouseMove, start + QPointF(9, 0), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
  // With Shift, each pixel counts a tenth as much: 9 pixels give 400 instead of 4000.
  EXPECT_EQ(wheel->Position(), 400);
  // Shift let go on the way: coarse again from where the wheel stands.
  send(QEvent::MouseMove, start + QPointF(18, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // The move from 9 to 18 pixels becomes the new starting point for coarse dragging, so it adds
  // nothing.
  EXPECT_EQ(wheel->Position(), 400);
  send(QEvent::MouseMove, start + QPointF(27, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // The next 9 pixels add the coarse 4000, giving 4400.
  EXPECT_EQ(wheel->Position(), 4400);
  send(QEvent::MouseButtonRelease, start + QPointF(27, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(changes, (std::vector<int>{400, 4400}));
}

TEST_F(TMMWheelTest, DoubleClickReturnsToTheMiddle) {
  wheel->SetPosition(5000);
  changes.clear();
  // A double click sets the centre value and reports it once.
  QTest::mouseDClick(wheel, Qt::LeftButton, Qt::NoModifier, QPoint(50, 11));
  EXPECT_EQ(wheel->Position(), 0);
  EXPECT_EQ(changes, std::vector<int>{0});
  wheel->SetRange(0, 26500);
  // The centre is the middle of the range: (0 + 26500) / 2 = 13250.
  EXPECT_EQ(wheel->CentreValue(), 13250);
}

TEST_F(TMMWheelTest, KeyboardTurnsByTheIncrement) {
  // With this range the plain step is 640, a hundredth of 64000. Shift gives a tenth of it (64),
  // the page keys ten times it (6400), Home and End go to the ends, and 31900 + 640 is clamped to
  // 32000.
  struct {
    int start;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int expected;
  } const cases[] = {
      {0, Qt::Key_Right, Qt::NoModifier, 640},     {0, Qt::Key_Up, Qt::NoModifier, 640},
      {0, Qt::Key_Left, Qt::NoModifier, -640},     {0, Qt::Key_Down, Qt::NoModifier, -640},
      {0, Qt::Key_Right, Qt::ShiftModifier, 64},   {0, Qt::Key_PageUp, Qt::NoModifier, 6400},
      {0, Qt::Key_PageDown, Qt::NoModifier, -6400}, {0, Qt::Key_Home, Qt::NoModifier, -32000},
      {0, Qt::Key_End, Qt::NoModifier, 32000},     {31900, Qt::Key_Right, Qt::NoModifier, 32000},
      {32000, Qt::Key_End, Qt::NoModifier, 32000},
  };
  wheel->setFocus();
  for (const auto& c : cases) {
    wheel->SetPosition(c.start);
    changes.clear();
    QTest::keyClick(wheel, c.key, c.mods);
    EXPECT_EQ(wheel->Position(), c.expected) << "key " << c.key << " from " << c.start;
    // A key that leaves the position unchanged, such as End at 32000, must report nothing.
    EXPECT_EQ(changes.size(), c.expected == c.start ? 0u : 1u) << "key " << c.key << " from " << c.start;
  }
  // An explicit increment replaces the default step.
  wheel->SetIncrement(1000);
  wheel->SetPosition(0);
  QTest::keyClick(wheel, Qt::Key_Right);
  EXPECT_EQ(wheel->Position(), 1000);
}

TEST_F(TMMWheelTest, PositionsSetByCodeAreClampedAndReportedOncePerChange) {
  struct {
    int set, expected;
    size_t events;
  } const steps[] = {{100, 100, 1}, {100, 100, 0}, {40000, 32000, 1}, {-40000, -32000, 1}, {-32001, -32000, 0}};
  for (const auto& st : steps) {
    changes.clear();
    wheel->SetPosition(st.set);
    EXPECT_EQ(wheel->Position(), st.expected) << "set " << st.set;
    EXPECT_EQ(changes.size(), st.events) << "set " << st.set;
  }
  changes.clear();
  // Raising the minimum above the current -32000 pulls the position up to -100 and reports it, and
  // the tooltip shows the new value as text.
  wheel->SetMinValue(-100);
  EXPECT_EQ(wheel->Position(), -100);
  EXPECT_EQ(changes, std::vector<int>{-100});
  EXPECT_EQ(wheel->toolTip(), "-100");
}

TEST_F(TMMWheelTest, MouseWheelActsOnlyWhileFocused) {
  // With focus elsewhere the wheel ignores the notch; once it has focus, a notch down turns it by
  // one step of -640.
  other->setFocus();
  Wheel(120);
  EXPECT_EQ(wheel->Position(), 0);
  wheel->setFocus();
  Wheel(-120);
  EXPECT_EQ(wheel->Position(), -640);
}

TEST_F(TMMWheelTest, PictureShowsThePositionStripeTheCentreMarkAndFocus) {
  // The mark and focus colours are set to pure red and pure blue so that isMark and the focus
  // check can tell them from the rest of the picture.
  TMMWheel::Look look = wheel->CurrentLook();
  look.mark = QColor(255, 0, 0);
  look.focus = QColor(0, 0, 255);
  TMMWheel::State s;
  s.minValue = -32000;
  s.maxValue = 32000;
  const QSize size(72, 22);
  const QRectF face = TMMWheel::WheelRect(size);
  auto isMark = [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
  for (qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    // Coordinates are given in widget units and scaled by the device pixel ratio to reach the
    // matching image pixel.
    auto px = [&](const QImage& img, qreal x, qreal y) { return img.pixelColor(int(x * dpr), int(y * dpr)); };
    for (int pos : {-32000, 0, 32000}) {
      s.position = pos;
      const QImage img = TMMWheel::Render(s, size, dpr, look);
      ASSERT_EQ(img.size(), size * dpr);
      // StripeX places the position stripe near the left edge at the minimum, near the right edge
      // at the maximum, and at the middle of the face for 0.
      const qreal x = TMMWheel::StripeX(s, size);
      EXPECT_TRUE(isMark(px(img, x, face.center().y()))) << pos;
      if (pos < 0) {
        EXPECT_LT(x, face.left() + 3);
      } else if (pos > 0) {
        EXPECT_GT(x, face.right() - 3);
      } else {
        EXPECT_NEAR(x, face.center().x(), 0.01);
      }
      if (pos != 0) {
        // Away from 0, the middle of the face must not show the stripe colour.
        EXPECT_FALSE(isMark(px(img, face.center().x(), face.center().y()))) << pos;
      }
      // The centre mark above the wheel stays put.
      EXPECT_TRUE(isMark(px(img, face.center().x(), face.top() - 2))) << pos;
    }
    s.focused = true;
    // The top pixel row at x 10 takes the focus colour only while the state says focused.
    EXPECT_EQ(px(TMMWheel::Render(s, size, dpr, look), 10, 0.5), look.focus);
    s.focused = false;
    EXPECT_NE(px(TMMWheel::Render(s, size, dpr, look), 10, 0.5), look.focus);
  }
  s.position = 16000;
  // 16000 is halfway from the centre to the maximum and is drawn turned by 40 degrees.
  EXPECT_DOUBLE_EQ(TMMWheel::AngleOf(s), 40);
}

TEST_F(TMMWheelTest, SavesPicturesWhenAskedTo) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  // Skipped unless the variable names a folder for the pictures.
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  for (qreal dpr : {1.0, 2.0}) {
    QImage sheet(QSize(340, 70) * dpr, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    TMMWheel::State s;
    s.minValue = -32000;
    s.maxValue = 32000;
    // Four 72-pixel wheels sit side by side every 82 pixels (x 6, 88, 170, 252), and the one at
    // 9000 is drawn focused.
    int x = 6;
    for (int pos : {-32000, 0, 9000, 32000}) {
      s.position = pos;
      s.focused = pos == 9000;
      p.drawImage(QPoint(x, 8), TMMWheel::Render(s, QSize(72, 22), dpr, wheel->CurrentLook()));
      x += 82;
    }
    s.position = -12000;
    s.focused = false;
    // The second row shows the drawing at another size and when disabled.
    p.drawImage(QPoint(6, 38), TMMWheel::Render(s, QSize(120, 28), dpr, wheel->CurrentLook()));
    s.enabled = false;
    p.drawImage(QPoint(140, 38), TMMWheel::Render(s, QSize(72, 22), dpr, wheel->CurrentLook()));
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + QString("/TMMWheel@%1x.png").arg(dpr)));
  }
}

}  // namespace
}  // namespace kelvara
