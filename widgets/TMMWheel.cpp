/*
 * Draws a horizontal thumb-wheel and turns mouse drags into values. The static functions work from
 * a State: AngleOf maps the value linearly onto -80..+80 degrees, StripeX projects that angle onto
 * the face as if it were the front of a cylinder, and Render paints, in order, the housing, the
 * shaded face, the ridges, the top and bottom inset, the stripe and the centre marks. The widget
 * fills its State from the range control. A left press anchors the drag at the pointer's x, each
 * move converts the pixel offset into a value, and EndPress or a double click ends the drag.
 */
#include "widgets/TMMWheel.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <cmath>

#include "widgets/TMMBitmapSlider.h"

namespace kelvara {

namespace {

constexpr qreal kPi = 3.14159265358979323846;
constexpr qreal kMaxTurn = 80;      // degrees either side of the middle
constexpr qreal kRidgeSpacing = 7.5;  // degrees between ridges

qreal Radians(qreal degrees) { return degrees * kPi / 180; }

}  // namespace

TMMWheel::TMMWheel(QWidget* parent) : TMMRangeControl(parent, -100, 100) {
  look_.wheel = QColor(0xa8, 0xab, 0xb0);
  look_.ridge = QColor(0x28, 0x28, 0x2a);
  look_.mark = QColor(0x00, 0xe5, 0xff);
  look_.focus = QColor(0x00, 0xe5, 0xff);
  resize(sizeHint());
}

int TMMWheel::CentreValue() const {
  // The sum is taken in long long so that adding two large ints cannot overflow, and the division
  // truncates towards zero: -100..100 gives 0, 0..5 gives 2, and -5..0 gives -2.
  return static_cast<int>((static_cast<long long>(MinValue()) + MaxValue()) / 2);
}

TMMWheel::State TMMWheel::CurrentState() const { return RangeState<State>(); }

QRectF TMMWheel::WheelRect(QSize size) {
  // There is a fixed 3-pixel side margin and a vertical margin of 18% of the height, at least 3;
  // the 72x22 size hint gives a face of (3, 4, 66, 14).
  const qreal mx = 3, my = std::max(3.0, std::round(size.height() * 0.18));
  return QRectF(mx, my, std::max(1.0, size.width() - 2 * mx), std::max(1.0, size.height() - 2 * my));
}

qreal TMMWheel::AngleOf(const State& s) {
  // double avoids overflow in max - min; an empty or inverted range turns the wheel to 0. For
  // -100..100 and position 50: -80 + 160*150/200 = 40 degrees.
  const double range = double(s.maxValue) - s.minValue;
  if (range <= 0) return 0;
  return -kMaxTurn + 2 * kMaxTurn * (double(s.position) - s.minValue) / range;
}

qreal TMMWheel::StripeX(const State& s, QSize size) {
  const QRectF face = WheelRect(size);
  // With the 66-pixel face (r = 33) at 40 degrees, the stripe sits 33*sin(40°), about 21 pixels,
  // right of centre.
  return face.center().x() + face.width() / 2 * std::sin(Radians(AngleOf(s)));
}

QImage TMMWheel::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF all(0, 0, size.width(), size.height());
  const QRectF face = WheelRect(size);
  const qreal cx = face.center().x(), r = face.width() / 2;
  QColor wheel = look.wheel, mark = look.mark;
  // When the control is disabled, the wheel and mark colours are mixed with black, and the housing
  // and shading below derive from these mixed colours.
  if (!s.enabled) {
    wheel = TMMBitmapSlider::Mix(wheel, Qt::black, 0.45);
    mark = TMMBitmapSlider::Mix(mark, Qt::black, 0.55);
  }

  // The housing: dark, with a rim that shows the focus.
  p.setPen(QPen(s.focused ? look.focus : TMMBitmapSlider::Mix(wheel, Qt::black, 0.55), 1));
  p.setBrush(TMMBitmapSlider::Mix(wheel, Qt::black, 0.88));
  p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

  // The face, shaded like a cylinder lit from the upper left.
  QLinearGradient shade(face.topLeft(), face.topRight());
  // The cylinder is sampled every 10 degrees; the stop (sin phi + 1)/2 is the projected x of that
  // surface angle, so stops crowd towards the edges. The light sits 20 degrees to the left,
  // brightness never drops below 0.18, and the pow(…, 24) term adds a narrow highlight.
  for (int deg = -90; deg <= 90; deg += 10) {
    const qreal phi = Radians(deg);
    const qreal lambert = std::max(0.0, std::cos(phi + Radians(20)));
    const qreal k = 0.18 + 0.82 * lambert;
    QColor c = TMMBitmapSlider::Mix(Qt::black, wheel, k);
    c = TMMBitmapSlider::Mix(c, Qt::white, 0.35 * std::pow(lambert, 24));
    shade.setColorAt((std::sin(phi) + 1) / 2, c);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawRect(face);

  // Ridges across the face, turning with the wheel; those towards the sides crowd
  // together and fade.
  const qreal turn = AngleOf(s);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int k = 0; k * kRidgeSpacing < 360; ++k) {
    // There are 48 ridges, 7.5 degrees apart, offset by the turn and by half a spacing; adding 540
    // keeps the fmod argument positive, so a lands in -180..180.
    const qreal a = std::fmod(k * kRidgeSpacing + turn + kRidgeSpacing / 2 + 540, 360.0) - 180;
    // Ridges 86 degrees or more from the front are on the hidden side or nearly edge-on, so they
    // are skipped.
    if (std::abs(a) >= 86) continue;
    const qreal x = cx + r * std::sin(Radians(a));
    // This is the projected gap to the neighbouring ridge, which shrinks with cos(a) towards the
    // sides; the groove is 32% of it, at least 0.6 pixels, and its alpha runs from 0.3 at the
    // sides to 0.9 at the front.
    const qreal spacing = r * Radians(kRidgeSpacing) * std::cos(Radians(a));
    const qreal facing = std::cos(Radians(a));
    QColor ridge = look.ridge;
    ridge.setAlphaF(0.3 + 0.6 * facing);
    const qreal groove = std::max(0.6, spacing * 0.32);
    p.fillRect(QRectF(x - groove / 2, face.top(), groove, face.height()), ridge);
    // The far edge of each groove catches the light.
    QColor glint = Qt::white;
    // The glint uses the same 20-degree light direction as the shading.
    glint.setAlphaF(0.22 * std::max(0.0, std::cos(Radians(a + 20))));
    p.fillRect(QRectF(x + groove / 2, face.top(), std::max(0.5, spacing * 0.14), face.height()), glint);
  }

  // Top and bottom of the face sink into the housing.
  QLinearGradient inset(face.topLeft(), face.bottomLeft());
  // Only the top and bottom 22% of the face are darkened; the middle stays clear.
  inset.setColorAt(0.0, QColor(0, 0, 0, 150));
  inset.setColorAt(0.22, QColor(0, 0, 0, 0));
  inset.setColorAt(0.78, QColor(0, 0, 0, 0));
  inset.setColorAt(1.0, QColor(0, 0, 0, 170));
  p.setBrush(inset);
  p.drawRect(face);

  // The stripe that shows the position.
  const qreal stripeX = StripeX(s, size);
  // The stripe narrows with cos of the turn as it moves towards the side, but never below 1.5
  // pixels.
  const qreal stripeWidth = std::max(1.5, r * 0.09 * std::cos(Radians(turn)) + 0.8);
  p.fillRect(QRectF(stripeX - stripeWidth / 2, face.top(), stripeWidth, face.height()), mark);

  // Centre marks on the housing, above and below the wheel.
  const qreal a = std::clamp(face.top() - 1.5, 1.5, 3.5);  // inside the housing's rim
  p.setBrush(mark);
  // Both triangles point at the face at its centre x, in the margin above and below it.
  p.drawPolygon(QPolygonF({QPointF(cx - a, face.top() - a), QPointF(cx + a, face.top() - a), QPointF(cx, face.top())}));
  p.drawPolygon(
      QPolygonF({QPointF(cx - a, face.bottom() + a), QPointF(cx + a, face.bottom() + a), QPointF(cx, face.bottom())}));
  return img;
}

void TMMWheel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TMMRangeControl::mousePressEvent(e);
    return;
  }
  dragging_ = true;
  AnchorDrag(e->position().x());
  // The Shift state at the press is recorded so that mouseMoveEvent can re-anchor when it changes.
  pressFine_ = e->modifiers() & Qt::ShiftModifier;
  e->accept();
}

void TMMWheel::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const qreal x = e->position().x();
  const bool fine = e->modifiers() & Qt::ShiftModifier;
  if (fine != pressFine_) {  // Shift pressed or let go during the drag: go on from here
    AnchorDrag(x);
    pressFine_ = fine;
  }
  // Two widget widths span the whole range, and Shift makes it ten times finer: a range of 200
  // over a width of 72 gives about 1.39 per pixel, or 0.139 with Shift; max(1, width()) keeps the
  // divisor above zero.
  const double perPixel = (double(MaxValue()) - MinValue()) / (2.0 * std::max(1, width())) / (fine ? 10 : 1);
  SetValue(DraggedValue(x, perPixel));
  ShowValueAt(e);
  e->accept();
}

void TMMWheel::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TMMRangeControl::mouseDoubleClickEvent(e);
    return;
  }
  // Calling EndPress after the reset means later moves do not drag the wheel away from the middle.
  SetValue(CentreValue());
  EndPress();
  e->accept();
}

}  // namespace kelvara
