#include "widgets/TMMBitmapSlider.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <cmath>

namespace kelvara {

namespace {

// Layout along the slider (vertical shown; a horizontal slider is the same turned
// so that the maximum lies at the right):
//
//   +-------+  <- kMargin
//   |=[cap]=|  cap centre at MaxValue
//   | - | - |  ticks beside the slot
//   |   |   |
//   |=[cap]=|  cap centre at MinValue
//   +-------+  <- kMargin
constexpr qreal kMargin = 2;

qreal LengthOf(const TMMBitmapSlider::State& s, QSize size) {
  return s.orientation == Qt::Vertical ? size.height() : size.width();
}
qreal BreadthOf(const TMMBitmapSlider::State& s, QSize size) {
  return s.orientation == Qt::Vertical ? size.width() : size.height();
}

// The cap is about half as long as the slider is broad, but leaves the slider at
// least two thirds of its length to travel. An even length puts its middle, where
// the index groove runs, on a pixel boundary.
qreal CapLength(const TMMBitmapSlider::State& s, QSize size) {
  const qreal b = BreadthOf(s, size), l = LengthOf(s, size);
  return 2 * std::clamp(std::round(b * 0.25), 3.0, std::max(3.0, std::floor(l / 6)));
}

qreal Travel(const TMMBitmapSlider::State& s, QSize size) {
  return std::max(0.0, LengthOf(s, size) - 2 * kMargin - CapLength(s, size));
}

// Fraction 0 (minimum) .. 1 (maximum) of a value in the range.
double Fraction(const TMMBitmapSlider::State& s, int v) {
  const double range = double(s.maxValue) - s.minValue;
  return range > 0 ? (double(v) - s.minValue) / range : 0.0;
}

// Coordinate along the widget (y for vertical, x for horizontal) of the cap centre
// at a value, on whole logical pixels so that edges stay crisp.
qreal CentreAt(const TMMBitmapSlider::State& s, QSize size, int v) {
  const qreal cap = CapLength(s, size);
  const double f = s.orientation == Qt::Vertical ? 1.0 - Fraction(s, v) : Fraction(s, v);
  return std::round(kMargin + f * Travel(s, size)) + cap / 2;
}

// Tick spacing: the first of 1, 2, 5, 10, 20, 25, 50, 100 … that gives at most
// `maxTicks` intervals over the range.
int TickStep(double range, int maxTicks) {
  for (double decade = 1;; decade *= 10)
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double step = m * decade;
      if (step != std::floor(step)) continue;
      if (range / step <= maxTicks || step >= range) return static_cast<int>(std::min(step, 1e9));
    }
}

}  // namespace

QColor TMMBitmapSlider::Mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

TMMBitmapSlider::TMMBitmapSlider(QWidget* parent) : TMMRangeControl(parent, 0, 100) {
  // The black front panel look: a dark slot, grey ticks, a silver cap whose groove
  // lights aqua while the slider has the keyboard.
  look_.track = QColor(0x10, 0x10, 0x10);
  look_.thumb = QColor(0xc8, 0xcb, 0xcf);
  look_.thumbEdge = QColor(0x30, 0x30, 0x30);
  look_.tick = QColor(0x70, 0x70, 0x70);
  look_.focus = QColor(0x00, 0xe5, 0xff);
  pageRepeat_.setSingleShot(false);
  connect(&pageRepeat_, &QTimer::timeout, this, [this] {
    pageRepeat_.setInterval(60);
    PageTowardsPointer();
  });
  resize(sizeHint());
}

QSize TMMBitmapSlider::sizeHint() const { return orientation_ == Qt::Vertical ? QSize(22, 140) : QSize(140, 22); }

QSize TMMBitmapSlider::minimumSizeHint() const { return orientation_ == Qt::Vertical ? QSize(12, 40) : QSize(40, 12); }

void TMMBitmapSlider::SetOrientation(Qt::Orientation v) {
  if (v == orientation_) return;
  orientation_ = v;
  const bool wrongWay = v == Qt::Horizontal ? height() > width() : width() > height();
  if (wrongWay) resize(height(), width());
  updateGeometry();
  Invalidate();
}

TMMBitmapSlider::State TMMBitmapSlider::CurrentState() const {
  State s = RangeState<State>();
  s.orientation = orientation_;
  return s;
}

QRectF TMMBitmapSlider::ThumbRect(const State& s, QSize size) {
  const qreal cap = CapLength(s, size);
  const qreal breadth = BreadthOf(s, size);
  const qreal start = CentreAt(s, size, s.position) - cap / 2;
  if (s.orientation == Qt::Vertical) return QRectF(1, start, breadth - 2, cap);
  return QRectF(start, 1, cap, breadth - 2);
}

int TMMBitmapSlider::ValueAt(const State& s, QSize size, QPointF at) {
  const qreal travel = Travel(s, size);
  if (travel <= 0 || s.maxValue <= s.minValue) return s.minValue;
  const qreal along = s.orientation == Qt::Vertical ? at.y() : at.x();
  double f = (along - kMargin - CapLength(s, size) / 2) / travel;
  if (s.orientation == Qt::Vertical) f = 1.0 - f;
  f = std::clamp(f, 0.0, 1.0);
  return static_cast<int>(std::llround(s.minValue + f * (double(s.maxValue) - s.minValue)));
}

void TMMBitmapSlider::PaintThumb(QPainter& p, const QRectF& r, Qt::Orientation orientation, const QColor& face,
                                 const QColor& edge, const QColor& index, bool enabled) {
  p.save();
  if (!enabled) p.setOpacity(0.45);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Brushed metal lit from above: bright rim at the top, darker towards the bottom.
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0.0, face.lighter(150));
  g.setColorAt(0.12, face.lighter(118));
  g.setColorAt(0.5, face);
  g.setColorAt(0.88, face.darker(135));
  g.setColorAt(1.0, face.darker(175));
  p.setPen(QPen(edge, 1));
  p.setBrush(g);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
  // Curvature across the other way: the ends of the cap fall off a little.
  const bool across = orientation == Qt::Vertical;  // the cap's long side runs across the slider
  QLinearGradient side(r.topLeft(), across ? r.topRight() : r.bottomLeft());
  side.setColorAt(0.0, QColor(0, 0, 0, 60));
  side.setColorAt(0.2, QColor(0, 0, 0, 0));
  side.setColorAt(0.8, QColor(0, 0, 0, 0));
  side.setColorAt(1.0, QColor(0, 0, 0, 70));
  p.setPen(Qt::NoPen);
  p.setBrush(side);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 1, 1);
  p.setRenderHint(QPainter::Antialiasing, false);

  // Grooves across the cap: the index groove in the middle, two grip grooves beside
  // it when the cap is long enough.
  const qreal len = across ? r.height() : r.width();
  const qreal mid = across ? r.center().y() : r.center().x();
  const qreal indexWidth = len >= 8 ? 2 : 1;
  auto groove = [&](qreal at, qreal width, const QColor& c) {
    const qreal from = std::round(at - width / 2);
    if (across)
      p.fillRect(QRectF(r.left() + 2, from, r.width() - 4, width), c);
    else
      p.fillRect(QRectF(from, r.top() + 2, width, r.height() - 4), c);
  };
  if (len >= 10) {
    const qreal off = std::round(len / 4);
    for (qreal at : {mid - off, mid + off}) {
      groove(at, 1, face.darker(190));
      groove(at + 1, 1, face.lighter(135));
    }
  }
  groove(mid, indexWidth, index);
  p.restore();
}

QImage TMMBitmapSlider::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  const bool vertical = s.orientation == Qt::Vertical;
  const qreal breadth = BreadthOf(s, size);
  const qreal mid = breadth / 2;
  // Maps (across, along) to widget coordinates.
  auto rect = [&](qreal across, qreal along, qreal w, qreal l) {
    return vertical ? QRectF(across, along, w, l) : QRectF(along, across, l, w);
  };

  // Ticks beside the slot; 0 is marked across the whole breadth when the range
  // spans it.
  const qreal slotWidth = std::max(3.0, std::round(breadth / 6));
  const qreal slotLeft = std::round(mid - slotWidth / 2);
  const double range = double(s.maxValue) - s.minValue;
  const qreal travel = Travel(s, size);
  if (range > 0 && travel >= 8) {
    const int maxTicks = std::clamp(static_cast<int>(travel / 6), 1, 12);
    const long long step = TickStep(range, maxTicks);
    const long long first = static_cast<long long>(std::ceil(s.minValue / double(step))) * step;
    QColor tick = look.tick;
    if (!s.enabled) tick.setAlphaF(tick.alphaF() * 0.5);
    for (long long v = first; v <= s.maxValue; v += step) {
      const qreal at = std::round(CentreAt(s, size, static_cast<int>(v)) - 0.5);
      const bool zero = v == 0 && s.minValue < 0;
      const qreal inner = zero ? 1.0 : 2.0;
      const QColor c = zero ? tick.lighter(160) : tick;
      const qreal outer = zero ? 1.0 : 3.0;
      const qreal right = slotLeft + slotWidth + inner;
      const qreal length = std::min(slotLeft - inner - outer, breadth - outer - right);
      if (length < 1) continue;  // too narrow a slider for ticks
      p.fillRect(rect(outer, at, length, 1), c);
      p.fillRect(rect(right, at, length, 1), c);
    }
  }

  // The slot the cap runs in, sunk into the panel: shadow above, light below.
  const qreal slotFrom = CentreAt(s, size, vertical ? s.maxValue : s.minValue) - 2;
  const qreal slotTo = CentreAt(s, size, vertical ? s.minValue : s.maxValue) + 2;
  {
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF slot = rect(slotLeft, slotFrom, slotWidth, slotTo - slotFrom);
    // Shades are mixed towards black and white rather than scaled, so that a black
    // slot still shows its rim.
    QLinearGradient g(slot.topLeft(), vertical ? slot.topRight() : slot.bottomLeft());
    g.setColorAt(0.0, Mix(look.track, Qt::black, 0.6));
    g.setColorAt(0.5, look.track);
    g.setColorAt(1.0, Mix(look.track, Qt::white, 0.12));
    p.setPen(QPen(Mix(look.track, Qt::white, 0.22), 1));
    p.setBrush(g);
    const qreal radius = slotWidth / 2;
    p.drawRoundedRect(slot.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setRenderHint(QPainter::Antialiasing, false);
  }

  // The cap, with a soft shadow below it.
  const QRectF cap = ThumbRect(s, size);
  p.fillRect(vertical ? cap.translated(0, 1).adjusted(1, 0, -1, 1) : cap.translated(1, 0).adjusted(0, 1, 1, -1),
             QColor(0, 0, 0, 110));
  PaintThumb(p, cap, s.orientation, look.thumb, look.thumbEdge, s.focused ? look.focus : look.thumb.darker(260),
             s.enabled);
  return img;
}

void TMMBitmapSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TMMRangeControl::mousePressEvent(e);
    return;
  }
  const State s = CurrentState();
  const QRectF cap = ThumbRect(s, size());
  const QPointF at = e->position();
  if (cap.adjusted(-1, -1, 1, 1).contains(at)) {
    // The cap follows the pointer's movement from the press, so a drag back to where
    // it began restores the position it began with.
    dragging_ = true;
    AnchorDrag(Along(at));
  } else {
    pagePointer_ = at;
    PageTowardsPointer();
    pageRepeat_.start(350);
  }
  e->accept();
}

void TMMBitmapSlider::PageTowardsPointer() {
  const int target = ValueAt(CurrentState(), size(), pagePointer_);
  const int page = PageSize();
  if (target > Value())
    SetValue(std::min(target, ValuePlus(page)));
  else if (target < Value())
    SetValue(std::max(target, ValuePlus(-static_cast<long long>(page))));
  if (Value() == target) pageRepeat_.stop();
}

void TMMBitmapSlider::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) {
    if (pageRepeat_.isActive()) pagePointer_ = e->position();
    return;
  }
  const qreal travel = Travel(CurrentState(), size());
  if (travel > 0) SetValue(DraggedValue(Along(e->position()), (double(MaxValue()) - MinValue()) / travel));
  ShowValueAt(e);
  e->accept();
}

void TMMBitmapSlider::EndPress() {
  pageRepeat_.stop();
  if (!dragging_) return;
  dragging_ = false;
  Invalidate();
}

}  // namespace kelvara
