/*
 * Checks TMMBitmapSlider as a live widget inside an active window and through its static ThumbRect
 * and Render functions. The fixture places a 22x160 vertical slider next to a second focusable
 * widget and records every position reported by OnChange, so each test can check both the final
 * position and exactly which changes were reported. The keyboard, mouse, wheel and code-set tests
 * work in whole steps of the range, and the geometry helpers turn those steps into pixels through
 * ThumbRect. The drawing tests tell the silver cap apart from the slot by colour alone, using
 * IsMetal.
 */
#include "widgets/TMMBitmapSlider.h"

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

// The cap is silver: bright and grey.
bool IsMetal(const QColor& c) {
  // A pixel counts as cap when it is opaque, has an HSV value above 110 and has red and blue
  // within 30 of each other.
  return c.alpha() == 255 && c.value() > 110 && std::abs(c.red() - c.blue()) < 30;
}

class TMMBitmapSliderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  // The window must be active, or focus and key events would not reach the slider; the second
  // widget exists so that a test can take the keyboard away from the slider.
  void SetUp() override {
    window.resize(200, 220);
    slider = new TMMBitmapSlider(&window);
    slider->setObjectName("s1");
    slider->setGeometry(10, 10, 22, 160);
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(100, 10, 20, 20);
    slider->OnChange = [this](TMMControl* sender) {
      EXPECT_EQ(sender, slider);
      changes.push_back(slider->Position());
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // The equalizer band slider.
  void MakeBand() {
    slider->SetRange(-12, 12);
    slider->SetPosition(0);
    changes.clear();
  }
  // Centre of the cap, in widget coordinates.
  QPoint CapCentre() const {
    return TMMBitmapSlider::ThumbRect(slider->CurrentState(), slider->size()).center().toPoint();
  }
  // Pixels along the slider for one step of the position.
  double PixelsPerStep() const {
    const TMMBitmapSlider::State s = slider->CurrentState();
    TMMBitmapSlider::State top = s, bottom = s;
    top.position = s.maxValue;
    bottom.position = s.minValue;
    const double travel = TMMBitmapSlider::ThumbRect(bottom, slider->size()).top() -
                          TMMBitmapSlider::ThumbRect(top, slider->size()).top();
    return travel / (double(s.maxValue) - s.minValue);
  }
  // The event is sent straight to the slider, bypassing focus routing, so the slider itself must
  // ignore the wheel when it lacks focus; a delta of 120 is one notch.
  void Wheel(int delta) {
    const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
    QWheelEvent e(at, slider->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &e);
  }

  QWidget window;
  TMMBitmapSlider* slider = nullptr;
  QWidget* other = nullptr;
  std::vector<int> changes;
};

TEST_F(TMMBitmapSliderTest, DefaultsAreAVerticalSliderWithAFifthOfTheRangeAsPage) {
  EXPECT_EQ(slider->Orientation(), Qt::Vertical);
  EXPECT_EQ(slider->focusPolicy(), Qt::StrongFocus);
  MakeBand();
  // A range of 24 gives a page of 4, which is 24/5 rounded down, and a step of 1.
  EXPECT_EQ(slider->PageSize(), 4);
  EXPECT_EQ(slider->Increment(), 1);
  slider->SetRange(0, 26500);
  // Over 0..26500 the page is a fifth of the range (5300) and the step is a hundredth (265), until
  // the setters replace them.
  EXPECT_EQ(slider->PageSize(), 5300);
  EXPECT_EQ(slider->Increment(), 265);
  slider->SetPageSize(1000);
  slider->SetIncrement(10);
  EXPECT_EQ(slider->PageSize(), 1000);
  EXPECT_EQ(slider->Increment(), 10);
}

struct KeyCase {
  int min, max, start;
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  int expected;
};

TEST_F(TMMBitmapSliderTest, KeyboardStepsPagesAndJumpsToTheEnds) {
  // For example, 16383 goes up by one step of 265 to 16648, by 1 with Shift, and down by a page of
  // 5300 to 11083; 10 paged up by 4 would reach 14, so it is clamped to 12.
  const KeyCase cases[] = {
      {-12, 12, 0, Qt::Key_Up, Qt::NoModifier, 1},
      {-12, 12, 0, Qt::Key_Right, Qt::NoModifier, 1},
      {-12, 12, 0, Qt::Key_Down, Qt::NoModifier, -1},
      {-12, 12, 0, Qt::Key_Left, Qt::NoModifier, -1},
      {-12, 12, 0, Qt::Key_PageUp, Qt::NoModifier, 4},
      {-12, 12, 0, Qt::Key_PageDown, Qt::NoModifier, -4},
      {-12, 12, 0, Qt::Key_Home, Qt::NoModifier, -12},
      {-12, 12, 0, Qt::Key_End, Qt::NoModifier, 12},
      {-12, 12, 10, Qt::Key_PageUp, Qt::NoModifier, 12},   // a page stops at the end
      {-12, 12, 12, Qt::Key_Up, Qt::NoModifier, 12},       // nothing to do at the end
      {-12, 12, -12, Qt::Key_Home, Qt::NoModifier, -12},
      {0, 26500, 16383, Qt::Key_Up, Qt::NoModifier, 16648},
      {0, 26500, 16383, Qt::Key_Up, Qt::ShiftModifier, 16384},  // fine step
      {0, 26500, 16383, Qt::Key_Down, Qt::ShiftModifier, 16382},
      {0, 26500, 16383, Qt::Key_PageDown, Qt::NoModifier, 11083},
      {0, 26500, 16383, Qt::Key_End, Qt::NoModifier, 26500},
  };
  // Focus is set once, and each case resets the range, the position and the change log before its
  // key is pressed.
  slider->setFocus();
  for (const KeyCase& c : cases) {
    slider->SetRange(c.min, c.max);
    slider->SetPosition(c.start);
    changes.clear();
    QTest::keyClick(slider, c.key, c.mods);
    SCOPED_TRACE(testing::Message() << "range " << c.min << ".." << c.max << " from " << c.start << " key "
                                    << c.key);
    EXPECT_EQ(slider->Position(), c.expected);
    // A key reports exactly one change when it moves the position, and none when it leaves the
    // position where it was.
    EXPECT_EQ(changes.size(), c.expected == c.start ? 0u : 1u);
  }
}

TEST_F(TMMBitmapSliderTest, PositionsSetByCodeAreClampedAndReportedOncePerChange) {
  MakeBand();
  struct {
    int set, expected;
    size_t events;
  } const steps[] = {{5, 5, 1}, {5, 5, 0}, {99, 12, 1}, {100, 12, 0}, {-40, -12, 1}, {-12, -12, 0}, {0, 0, 1}};
  for (const auto& st : steps) {
    changes.clear();
    slider->SetPosition(st.set);
    EXPECT_EQ(slider->Position(), st.expected) << "set " << st.set;
    EXPECT_EQ(changes.size(), st.events) << "set " << st.set;
  }
  // The tooltip follows the position.
  EXPECT_EQ(slider->toolTip(), "0");  // the value is shown
  slider->SetPosition(-7);
  EXPECT_EQ(slider->toolTip(), "-7");
}

TEST_F(TMMBitmapSliderTest, NarrowingTheRangeMovesThePositionInsideIt) {
  MakeBand();
  slider->SetPosition(-12);
  changes.clear();
  slider->SetMinValue(-6);
  EXPECT_EQ(slider->Position(), -6);
  EXPECT_EQ(changes, std::vector<int>{-6});
  // A maximum below the minimum pulls the minimum down to it, and the position with it, which is
  // the second reported change.
  slider->SetMaxValue(-10);  // drags the minimum along
  EXPECT_EQ(slider->MinValue(), -10);
  EXPECT_EQ(slider->MaxValue(), -10);
  EXPECT_EQ(slider->Position(), -10);
  slider->SetRange(-12, 12);  // widening leaves the position where it is
  EXPECT_EQ(slider->Position(), -10);
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(TMMBitmapSliderTest, DraggingTheCapKeepsTheGrabPointAndReachesBothEnds) {
  MakeBand();
  // The drag keeps the offset of the grab from the cap's centre, so moving the pointer by three
  // steps' worth of pixels lands exactly on 3.
  const QPoint grab = CapCentre() + QPoint(0, 2);  // grabbed below its middle
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, grab);
  EXPECT_TRUE(changes.empty());  // grabbing alone moves nothing
  const int threeUp = static_cast<int>(std::lround(3 * PixelsPerStep()));
  QTest::mouseMove(slider, grab - QPoint(0, threeUp));
  EXPECT_EQ(slider->Position(), 3);
  QTest::mouseMove(slider, grab - QPoint(0, threeUp));  // no movement, no event
  EXPECT_EQ(changes, std::vector<int>{3});
  // Pointer positions past either end clamp to 12 and -12, and the release far outside still ends
  // the drag.
  QTest::mouseMove(slider, QPoint(grab.x(), -50));  // far beyond the top
  EXPECT_EQ(slider->Position(), 12);
  QTest::mouseMove(slider, QPoint(grab.x(), slider->height() + 50));
  EXPECT_EQ(slider->Position(), -12);
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(grab.x(), slider->height() + 50));
  EXPECT_EQ(changes, (std::vector<int>{3, 12, -12}));
  EXPECT_TRUE(slider->hasFocus());  // a click gives the slider the keyboard
  // After the release, moving the mouse moves nothing.
  QTest::mouseMove(slider, QPoint(grab.x(), 5));
  EXPECT_EQ(slider->Position(), -12);
}

TEST_F(TMMBitmapSliderTest, PressingTheSlotMovesOnePageTowardsThePointerButNotPastIt) {
  MakeBand();
  const int x = slider->width() / 2;
  // A press above the cap, which is at 0, moves one page up to 4; the press near the bottom then
  // moves it back down to 0.
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 4));  // near the top
  EXPECT_EQ(slider->Position(), 4);
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider->height() - 4));
  EXPECT_EQ(slider->Position(), 0);
  // Two steps above the cap: two steps, not a whole page.
  const QRectF cap = TMMBitmapSlider::ThumbRect(slider->CurrentState(), slider->size());
  const int twoUp = static_cast<int>(std::lround(cap.center().y() - 2 * PixelsPerStep()));
  // The press must land above the cap, not on it, or it would start a drag instead of a page.
  ASSERT_LT(twoUp, cap.top() - 1);
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, twoUp));
  EXPECT_EQ(slider->Position(), 2);
  EXPECT_EQ(changes, (std::vector<int>{4, 0, 2}));
}

TEST_F(TMMBitmapSliderTest, HoldingTheButtonOnTheSlotRepeatsUntilTheCapReachesThePointer) {
  MakeBand();
  // While the press is held, the page repeats on its own: 4, 8, then 12, where the end of the
  // range stops it.
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 1));
  EXPECT_EQ(slider->Position(), 4);
  EXPECT_TRUE(QTest::qWaitFor([&] { return slider->Position() == 12; }, 5000));
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 1));
  EXPECT_EQ(changes, (std::vector<int>{4, 8, 12}));
}

TEST_F(TMMBitmapSliderTest, HorizontalSliderHasItsMaximumOnTheRight) {
  slider->SetOrientation(Qt::Horizontal);
  // Changing the orientation swaps width and height, so 22x160 becomes 160x22.
  EXPECT_EQ(slider->size(), QSize(160, 22));  // turned round
  MakeBand();
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 3, 11));
  // A press near the right end pages up, because on a horizontal slider the maximum is on the
  // right.
  EXPECT_EQ(slider->Position(), 4);
  QTest::keyClick(slider, Qt::Key_Left);
  EXPECT_EQ(slider->Position(), 3);
  const QPoint grab = CapCentre();
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, grab);
  QTest::mouseMove(slider, QPoint(-30, grab.y()));
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(-30, grab.y()));
  EXPECT_EQ(slider->Position(), -12);
}

TEST_F(TMMBitmapSliderTest, MouseWheelActsOnlyWhileTheSliderHasTheKeyboard) {
  MakeBand();
  other->setFocus();
  Wheel(120);
  EXPECT_EQ(slider->Position(), 0);
  slider->setFocus();
  Wheel(120);
  EXPECT_EQ(slider->Position(), 1);
  Wheel(-240);
  EXPECT_EQ(slider->Position(), -1);
  // Deltas add up: +120 gives 1, -240 gives -1, and the first 60 is held until the second 60
  // completes a notch, giving 0.
  Wheel(60);  // half a notch waits for the other half
  EXPECT_EQ(slider->Position(), -1);
  Wheel(60);
  EXPECT_EQ(slider->Position(), 0);
}

TEST_F(TMMBitmapSliderTest, CapIsDrawnAtTheEndOfItsValueAtBothPixelRatios) {
  TMMBitmapSlider::State s;
  s.minValue = -12;
  s.maxValue = 12;
  const QSize size(22, 160);
  for (qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    // Probed just below the middle of where the cap lies at either end, clear of its grooves.
    s.position = 12;
    // The probe rows sit 1.5 pixels below the cap's centre, clear of its grooves, and are
    // multiplied by the ratio when read from the image.
    const qreal topRow = TMMBitmapSlider::ThumbRect(s, size).center().y() + 1.5;
    const QImage top = TMMBitmapSlider::Render(s, size, dpr, slider->CurrentLook());
    ASSERT_EQ(top.size(), size * dpr);
    s.position = -12;
    const qreal bottomRow = TMMBitmapSlider::ThumbRect(s, size).center().y() + 1.5;
    const QImage bottom = TMMBitmapSlider::Render(s, size, dpr, slider->CurrentLook());
    // Both caps must sit near the ends of the 160 pixel height for the cross checks to mean
    // anything.
    EXPECT_LT(topRow, 12);
    EXPECT_GT(bottomRow, 145);
    const int x = static_cast<int>(4 * dpr);
    const int nearTop = static_cast<int>(topRow * dpr), nearBottom = static_cast<int>(bottomRow * dpr);
    EXPECT_TRUE(IsMetal(top.pixelColor(x, nearTop))) << top.pixelColor(x, nearTop).name().toStdString();
    EXPECT_FALSE(IsMetal(top.pixelColor(x, nearBottom)));
    EXPECT_TRUE(IsMetal(bottom.pixelColor(x, nearBottom))) << bottom.pixelColor(x, nearBottom).name().toStdString();
    EXPECT_FALSE(IsMetal(bottom.pixelColor(x, nearTop)));
    // Horizontal: the maximum at the right (the same geometry turned).
    TMMBitmapSlider::State h = s;
    h.orientation = Qt::Horizontal;
    h.position = 12;
    const QImage right = TMMBitmapSlider::Render(h, size.transposed(), dpr, slider->CurrentLook());
    const qreal rightX = TMMBitmapSlider::ThumbRect(h, size.transposed()).center().x() + 1.5;
    const int rightColumn = static_cast<int>(rightX * dpr);
    EXPECT_TRUE(IsMetal(right.pixelColor(rightColumn, x)));
    EXPECT_FALSE(IsMetal(right.pixelColor(nearTop, x)));
  }
}

TEST_F(TMMBitmapSliderTest, FocusedSliderLightsTheGrooveOfItsCap) {
  MakeBand();
  slider->SetFocusColor(QColor(255, 0, 255));
  other->setFocus();
  // The widget's own picture, at whatever pixel ratio the screen has.
  auto shown = [&](QPoint at) {
    // grab uses the screen's own pixel ratio, so the logical point is scaled by it before reading.
    const QImage img = slider->grab().toImage();
    return img.pixelColor((QPointF(at) * img.devicePixelRatio()).toPoint());
  };
  const QPoint c = CapCentre();
  EXPECT_NE(shown(c), QColor(255, 0, 255));
  // The key moves the cap up one step even without focus; the groove only takes the focus colour
  // once focus is set.
  QTest::keyClick(slider, Qt::Key_Up);  // keys need no focus to be delivered, but the mark does
  slider->setFocus();
  const QPoint moved = CapCentre();
  EXPECT_EQ(shown(moved), QColor(255, 0, 255));
  // The same through the pure function at pixel ratio 2.
  TMMBitmapSlider::State s = slider->CurrentState();
  ASSERT_TRUE(s.focused);
  const QImage img = TMMBitmapSlider::Render(s, slider->size(), 2, slider->CurrentLook());
  // At ratio 2 the logical point is doubled to find the same spot in the image.
  EXPECT_EQ(img.pixelColor(moved * 2), QColor(255, 0, 255));
  s.focused = false;
  EXPECT_NE(TMMBitmapSlider::Render(s, slider->size(), 2, slider->CurrentLook()).pixelColor(moved * 2),
            QColor(255, 0, 255));
}

TEST_F(TMMBitmapSliderTest, StyleSheetSetsTheColours) {
  // The sheet is set on the parent window and still reaches the slider's colour properties once it
  // is polished.
  window.setStyleSheet("kelvara--TMMBitmapSlider { qproperty-thumbColor: #102030; qproperty-focusColor: #39ff14; }");
  slider->ensurePolished();
  EXPECT_EQ(slider->ThumbColor(), QColor("#102030"));
  EXPECT_EQ(slider->FocusColor(), QColor("#39ff14"));
}

// Saves the pictures for a person to look at when KELVARA_SHOT_DIR is set.
TEST_F(TMMBitmapSliderTest, SavesPicturesWhenAskedTo) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  for (qreal dpr : {1.0, 2.0}) {
    QImage sheet(QSize(370, 180) * dpr, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    TMMBitmapSlider::State s;
    s.minValue = -12;
    s.maxValue = 12;
    int x = 6;
    // Five band sliders, 26 pixels apart, show 12 down to -12, with the one at 6 drawn focused;
    // then a wide 0..26500 slider, a disabled copy of it and a focused horizontal slider at 3.
    for (int pos : {12, 6, 0, -5, -12}) {
      s.position = pos;
      s.focused = pos == 6;
      p.drawImage(QPoint(x, 6), TMMBitmapSlider::Render(s, QSize(22, 160), dpr, slider->CurrentLook()));
      x += 26;
    }
    s.minValue = 0;
    s.maxValue = 26500;
    s.position = 16383;
    s.focused = false;
    p.drawImage(QPoint(x + 4, 6), TMMBitmapSlider::Render(s, QSize(28, 160), dpr, slider->CurrentLook()));
    s.enabled = false;
    p.drawImage(QPoint(x + 38, 6), TMMBitmapSlider::Render(s, QSize(22, 160), dpr, slider->CurrentLook()));
    s.enabled = true;
    s.orientation = Qt::Horizontal;
    s.minValue = -12;
    s.maxValue = 12;
    s.position = 3;
    s.focused = true;
    p.drawImage(QPoint(x + 64, 6), TMMBitmapSlider::Render(s, QSize(22, 160).transposed(), dpr, slider->CurrentLook()));
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + QString("/TMMBitmapSlider@%1x.png").arg(dpr)));
  }
}

}  // namespace
}  // namespace kelvara
