/*
 * Drives a TMMPosition seek bar through mouse, keys, wheel, focus and code-set positions, and
 * checks the order of its OnChange, OnTrack and OnTrackEnd notifications, which the fixture
 * records as strings in one log. The fixture places a 300 by 18 bar over 0 to 28800 in a shown,
 * active window, next to a second focusable widget that can take focus away. Expected pixel places
 * come from the static ThumbRect on the bar's current state, and the static Render is checked
 * pixel by pixel at device pixel ratios 1 and 2. A drag logs "track" on press, then "change" and
 * "track" for each move that alters the position, then "end" on release; keys and the wheel log
 * "change" then "end".
 */
#include "widgets/TMMPosition.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "support/QtOffscreenApp.h"

namespace kelvara {
namespace {

using Log = std::vector<std::string>;

// Counts a pixel as the cap's metal when it is opaque, bright (HSV value above 110) and close to
// neutral between red and blue, so the red progress and blue focus colours of the picture test do
// not pass.
bool IsMetal(const QColor& c) { return c.alpha() == 255 && c.value() > 110 && std::abs(c.red() - c.blue()) < 30; }

class TMMPositionTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::OffscreenApp(); }
  void SetUp() override {
    window.resize(360, 60);
    track = new TMMPosition(&window);
    track->setObjectName("TrackBar");
    track->setGeometry(10, 10, 300, 18);
    track->SetRange(0, 28800);  // a file of 28.8 s: 100 ms for each pixel the cap travels
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(10, 40, 20, 10);
    // Each handler checks the sender and the drag state at the moment it fires, so an OnTrack
    // outside a drag, or an OnTrackEnd while Dragging() is still true, fails right where it
    // happens.
    track->OnChange = [this](TMMControl* s) {
      EXPECT_EQ(s, track);
      log.push_back("change " + std::to_string(track->Position()));
    };
    track->OnTrack = [this](TMMControl* s) {
      EXPECT_EQ(s, track);
      EXPECT_TRUE(track->Dragging());
      log.push_back("track");
    };
    track->OnTrackEnd = [this](TMMControl* s) {
      EXPECT_EQ(s, track);
      EXPECT_FALSE(track->Dragging());
      log.push_back("end");
    };
    window.show();
    window.activateWindow();
    // Clicks, key clicks and setFocus need the window to be active before any test starts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // The cap centre in widget pixels, rounded to whole pixels for mouse events; CapX keeps the
  // fraction for the near-equality check.
  QPoint Cap() const { return TMMPosition::ThumbRect(track->CurrentState(), track->size()).center().toPoint(); }
  double CapX() const { return TMMPosition::ThumbRect(track->CurrentState(), track->size()).center().x(); }
  // Builds a plain vertical wheel turn of delta eighths of a degree (120 per notch) over the bar
  // and delivers it straight to the bar, so only the bar's own focus rule decides whether it acts.
  void Wheel(int delta) {
    const QPointF at(20, 9);
    QWheelEvent e(at, track->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(track, &e);
  }

  QWidget window;
  TMMPosition* track = nullptr;
  QWidget* other = nullptr;
  Log log;
};

// With width 300 the cap starts at x 1 and ends at 299, so a travel of 288 pixels leaves it 10
// pixels wide (299 − 1 − 288), and 28800 / 288 gives the 100 units per pixel that the other tests
// count on.
TEST_F(TMMPositionTest, CapTravelsTheWholeWidthLessItself) {
  TMMPosition::State s = track->CurrentState();
  s.position = s.maxValue;
  const QRectF atEnd = TMMPosition::ThumbRect(s, track->size());
  s.position = s.minValue;
  const QRectF atStart = TMMPosition::ThumbRect(s, track->size());
  EXPECT_EQ(atStart.left(), 1);
  EXPECT_EQ(atEnd.right(), track->width() - 1);
  EXPECT_EQ(atEnd.left() - atStart.left(), 288);  // what the fixture's range is made for
}

// From 10000 the cap's left edge is at 1 + 100 = 101 and its centre near 106, so the grab is at
// 108. Moving 45 pixels adds 45 × 100 = 4500, giving 14500: the grab offset is kept and the cap
// does not jump to the pointer. The move to x 400 is clamped to the maximum, 28800.
TEST_F(TMMPositionTest, DraggingTheCapReportsTrackChangesAndOneEnd) {
  track->SetPosition(10000);
  log.clear();
  const QPoint start = Cap() + QPoint(2, 0);  // grabbed right of its middle
  QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_EQ(log, Log{"track"});
  EXPECT_TRUE(track->Dragging());
  QTest::mouseMove(track, start + QPoint(45, 0));
  QTest::mouseMove(track, start + QPoint(45, 5));  // same place along: nothing
  QTest::mouseMove(track, QPoint(400, start.y()));   // beyond the end
  QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(400, start.y()));
  // Each position change during a drag fires OnChange before OnTrack, and a move that leaves the
  // position alone fires neither.
  EXPECT_EQ(log, (Log{"track", "change 14500", "track", "change 28800", "track", "end"}));
  EXPECT_FALSE(track->Dragging());
}

// A plain click on the cap starts and ends a drag with no change at all. The second drag goes 50
// pixels (5000) up and then back, and both moves are reported.
TEST_F(TMMPositionTest, EveryDragEndsWithTrackEndAlsoWhenItEndsWhereItStarted) {
  track->SetPosition(20000);
  log.clear();
  // A click on the cap: a drag of no distance.
  QTest::mouseClick(track, Qt::LeftButton, Qt::NoModifier, Cap());
  EXPECT_EQ(log, (Log{"track", "end"}));
  // Away and back to the very same position.
  log.clear();
  const QPoint start = Cap();
  QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(track, start + QPoint(50, 0));
  QTest::mouseMove(track, start);
  QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_EQ(track->Position(), 20000);
  // The return to 20000 still counts as a change, because it differs from the 25000 held just
  // before it.
  EXPECT_EQ(log, (Log{"track", "change 25000", "track", "change 20000", "track", "end"}));
}

// A press on the groove away from the cap moves the position so that the cap's centre lies under
// the pointer, within a pixel, and the drag goes on from there. Ten more pixels add 10 × 100 =
// 1000.
TEST_F(TMMPositionTest, PressingTheGrooveJumpsThereAndDragsOn) {
  log.clear();
  QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, QPoint(200, 9));
  const int jumped = track->Position();
  EXPECT_NEAR(CapX(), 200, 1.0);  // the cap lies under the pointer
  QTest::mouseMove(track, QPoint(210, 9));
  QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(210, 9));
  EXPECT_EQ(track->Position(), jumped + 1000);
  // The jump is the drag's first change and is logged after the "track" of the press.
  EXPECT_EQ(log, (Log{"track", "change " + std::to_string(jumped), "track", "change " + std::to_string(jumped + 1000),
                      "track", "end"}));
}

// Disabling or hiding the bar during a drag fires OnTrackEnd at once, with no release needed and
// with Dragging() already false.
TEST_F(TMMPositionTest, DragCutShortByDisablingOrHidingStillEnds) {
  QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, Cap());
  track->setEnabled(false);
  EXPECT_EQ(log, (Log{"track", "end"}));
  EXPECT_FALSE(track->Dragging());
  // A disabled slider takes no input at all.
  log.clear();
  QTest::mouseClick(track, Qt::LeftButton, Qt::NoModifier, QPoint(250, 9));
  EXPECT_TRUE(log.empty());
  track->setEnabled(true);
  QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, Cap());
  track->hide();
  EXPECT_EQ(log, (Log{"track", "end"}));
}

// Code-set positions are clamped to the range, fire OnChange only when the value differs, and fire
// neither OnTrack nor OnTrackEnd; 70000 clamps to 28800 and −5 to 0.
TEST_F(TMMPositionTest, PositionsSetByCodeAreClampedAndNeverLookLikeADrag) {
  struct {
    int set, expected;
    Log events;
  } const steps[] = {
      {1000, 1000, {"change 1000"}},
      {1000, 1000, {}},
      {70000, 28800, {"change 28800"}},
      {-5, 0, {"change 0"}},
  };
  for (const auto& st : steps) {
    log.clear();
    track->SetPosition(st.set);
    EXPECT_EQ(track->Position(), st.expected);
    EXPECT_EQ(log, st.events) << "set " << st.set;
  }
  track->SetPosition(28000);
  log.clear();
  track->SetMaxValue(15000);  // a shorter file
  // Lowering the maximum below the position pulls the position down with it and reports that as a
  // change; the tooltip shows the position as a plain number.
  EXPECT_EQ(track->Position(), 15000);
  EXPECT_EQ(log, Log{"change 15000"});
  EXPECT_EQ(track->toolTip(), "15000");
}

// The steps are parts of the 28800 range: arrows move 288 (1%), Shift with an arrow moves 28, and
// the Page keys move 2880 (10%). Each key that moves the bar logs "change" then "end" with no
// "track". Home at 0 moves nothing and logs nothing, and 28700 + 288 is clamped to 28800.
TEST_F(TMMPositionTest, KeysMoveAndEachMoveEndsLikeADrag) {
  struct Case {
    int start;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int expected;
  } const cases[] = {
      {10000, Qt::Key_Right, Qt::NoModifier, 10288},
      {10000, Qt::Key_Up, Qt::NoModifier, 10288},
      {10000, Qt::Key_Left, Qt::NoModifier, 9712},
      {10000, Qt::Key_Right, Qt::ShiftModifier, 10028},
      {10000, Qt::Key_PageUp, Qt::NoModifier, 12880},
      {10000, Qt::Key_PageDown, Qt::NoModifier, 7120},
      {10000, Qt::Key_Home, Qt::NoModifier, 0},
      {10000, Qt::Key_End, Qt::NoModifier, 28800},
      {0, Qt::Key_Home, Qt::NoModifier, 0},
      {28700, Qt::Key_Right, Qt::NoModifier, 28800},
  };
  // Keys go to the focused widget, so the bar takes focus once before the loop.
  track->setFocus();
  for (const Case& c : cases) {
    track->SetPosition(c.start);
    log.clear();
    QTest::keyClick(track, c.key, c.mods);
    EXPECT_EQ(track->Position(), c.expected) << "key " << c.key << " from " << c.start;
    const Log expected = c.expected == c.start ? Log{} : Log{"change " + std::to_string(c.expected), "end"};
    EXPECT_EQ(log, expected) << "key " << c.key << " from " << c.start;
  }
}

// With focus elsewhere a wheel notch does nothing. Once focused, one notch of 120 moves one arrow
// step of 288 and ends like a key press.
TEST_F(TMMPositionTest, MouseWheelActsOnlyWhileFocused) {
  other->setFocus();
  Wheel(120);
  EXPECT_EQ(track->Position(), 0);
  EXPECT_TRUE(log.empty());
  track->setFocus();
  Wheel(120);
  EXPECT_EQ(track->Position(), 288);
  EXPECT_EQ(log, (Log{"change 288", "end"}));
}

// Render draws a State at a size, ratio and Look with no widget involved. Probe points are given
// in logical pixels and scaled by dpr inside at, so the same checks hold at both ratios.
TEST_F(TMMPositionTest, PictureShowsTheCapAtItsPositionAndThePlayedPartLit) {
  const QColor progress(255, 0, 0), focus(0, 0, 255);
  TMMPosition::Look look = track->CurrentLook();
  look.progress = progress;
  look.focus = focus;
  TMMPosition::State s;
  s.minValue = 0;
  s.maxValue = 1000;
  const QSize size(300, 18);
  for (qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    auto at = [&](const QImage& img, qreal x, qreal y) { return img.pixelColor(QPointF(x * dpr, y * dpr).toPoint()); };
    auto isRed = [](const QColor& c) { return c.red() > 200 && c.green() < 100 && c.blue() < 100; };
    // Probed just right of the middle of where the cap lies at either end, clear of its grooves.
    s.position = 0;
    s.focused = false;
    const qreal startX = TMMPosition::ThumbRect(s, size).center().x() + 1.5;
    QImage img = TMMPosition::Render(s, size, dpr, look);
    ASSERT_EQ(img.size(), size * dpr);
    // The position set here for endX stays in place for the next render, so the focused picture
    // shows the cap at the end with the whole groove played.
    s.position = 1000;
    const qreal endX = TMMPosition::ThumbRect(s, size).center().x() + 1.5;
    EXPECT_TRUE(IsMetal(at(img, startX, 5)));
    EXPECT_FALSE(IsMetal(at(img, endX, 5)));
    EXPECT_FALSE(isRed(at(img, 150, 8.5)));  // nothing played yet
    s.focused = true;
    img = TMMPosition::Render(s, size, dpr, look);
    EXPECT_TRUE(IsMetal(at(img, endX, 5)));
    EXPECT_FALSE(IsMetal(at(img, startX, 5)));
    EXPECT_TRUE(isRed(at(img, 150, 8.5)));  // played: lit in the progress colour
    const QRectF cap = TMMPosition::ThumbRect(s, size);
    // At the cap's centre the focused picture shows exactly the Look's focus colour, and the
    // unfocused one does not.
    EXPECT_EQ(at(img, cap.center().x(), cap.center().y()), focus);  // focus mark on the cap
    s.focused = false;
    img = TMMPosition::Render(s, size, dpr, look);
    EXPECT_NE(at(img, cap.center().x(), cap.center().y()), focus);
  }
}

// Writes one sheet per device pixel ratio into the folder named by KELVARA_SHOT_DIR, and skips
// when that variable is empty. Each black 320 by 100 sheet holds the bar at the start, at a
// focused middle position and at the end, 24 pixels apart, plus a disabled bar.
TEST_F(TMMPositionTest, SavesPicturesWhenAskedTo) {
  const QByteArray dir = qgetenv("KELVARA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KELVARA_SHOT_DIR not set";
  QDir().mkpath(QString::fromLocal8Bit(dir));
  for (qreal dpr : {1.0, 2.0}) {
    QImage sheet(QSize(320, 100) * dpr, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    TMMPosition::State s;
    s.maxValue = 1000;
    int y = 6;
    for (int pos : {0, 380, 1000}) {
      s.position = pos;
      s.focused = pos == 380;
      p.drawImage(QPoint(10, y), TMMPosition::Render(s, QSize(300, 18), dpr, track->CurrentLook()));
      y += 24;
    }
    s.enabled = false;
    s.position = 0;
    p.drawImage(QPoint(10, y), TMMPosition::Render(s, QSize(300, 18), dpr, track->CurrentLook()));
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + QString("/TMMPosition@%1x.png").arg(dpr)));
  }
}

}  // namespace
}  // namespace kelvara
