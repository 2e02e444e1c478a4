#include "widgets/TMMLEDSpin.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "widgets/TMMBitmapSlider.h"

namespace kelvara {

namespace {

constexpr int kMaxDigits = 10;
constexpr qreal kSlant = 0.08;  // the digits lean right by this much of their height

// Segments a..g of a seven-segment digit, one bit each (a = bit 0):
//
//    aaa
//   f   b
//    ggg
//   e   c
//    ddd
int SegmentsOf(QChar ch) {
  static const int digits[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
  if (ch.isDigit()) return digits[ch.digitValue()];
  if (ch == '-') return 0x40;
  return 0;
}

// The outline of segment `i` in a cell of w x h with strokes t thick. Heights and
// strokes are whole pixels, so the three bars have crisp upper and lower edges.
QPolygonF SegmentShape(int i, qreal w, qreal h, qreal t) {
  const qreal g = std::max(0.4, t * 0.12);  // air between neighbouring segments
  auto horizontal = [&](qreal yc) {
    const qreal x0 = t / 2 + g, x1 = w - t / 2 - g;
    return QPolygonF({{x0, yc}, {x0 + t / 2, yc - t / 2}, {x1 - t / 2, yc - t / 2}, {x1, yc}, {x1 - t / 2, yc + t / 2},
                      {x0 + t / 2, yc + t / 2}});
  };
  auto vertical = [&](qreal xc, qreal y0, qreal y1) {
    y0 += g;
    y1 -= g;
    return QPolygonF({{xc, y0}, {xc + t / 2, y0 + t / 2}, {xc + t / 2, y1 - t / 2}, {xc, y1}, {xc - t / 2, y1 - t / 2},
                      {xc - t / 2, y0 + t / 2}});
  };
  const qreal top = t / 2, mid = std::floor((h - t) / 2) + t / 2, bottom = h - t / 2, left = t / 2, right = w - t / 2;
  switch (i) {
    case 0: return horizontal(top);
    case 1: return vertical(right, top, mid);
    case 2: return vertical(right, mid, bottom);
    case 3: return horizontal(bottom);
    case 4: return vertical(left, mid, bottom);
    case 5: return vertical(left, top, mid);
    default: return horizontal(mid);
  }
}

int CellCount(const TMMLEDSpin::State& s) { return s.digits + (s.signCell ? 1 : 0); }

int DigitCount(long long v) {
  int n = 1;
  for (v = std::llabs(v); v >= 10; v /= 10) ++n;
  return n;
}

}  // namespace

TMMLEDSpin::TMMLEDSpin(QWidget* parent) : TMMRangeControl(parent, 0, 99) {
  look_.ledOn = QColor(64, 255, 110);
  look_.ledOff = QColor(16, 46, 26);
  look_.ledBack = QColor(0, 0, 0);
  look_.button = QColor(0x4a, 0x4c, 0x50);
  look_.focus = QColor(0x00, 0xe5, 0xff);
  SetIncrement(1);
  repeat_.setSingleShot(false);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    repeat_.setInterval(70);
    Step(pressed_ == btUp ? 1 : -1);
  });
  resize(sizeHint());
}

QSize TMMLEDSpin::sizeHint() const {
  // Cells 13 pixels wide in a display 24 high, plus the buttons.
  const int cells = digits_ + (MinValue() < 0 ? 1 : 0);
  return QSize(8 + cells * 14 + 14, 24);
}

void TMMLEDSpin::SetDigits(int v) {
  v = std::clamp(v, 1, kMaxDigits);
  if (v == digits_) return;
  digits_ = v;
  updateGeometry();
  Invalidate();
}

void TMMLEDSpin::SetLeadingZeros(bool v) {
  if (v == leadingZeros_) return;
  leadingZeros_ = v;
  Invalidate();
}

TMMLEDSpin::State TMMLEDSpin::CurrentState() const {
  State s;
  s.value = Value();
  s.digits = digits_;
  s.signCell = MinValue() < 0;
  s.leadingZeros = leadingZeros_;
  s.pressed = pressed_;
  s.focused = hasFocus();
  s.enabled = isEnabled();
  return s;
}

QRectF TMMLEDSpin::DisplayRect(QSize size) {
  const qreal buttons = std::clamp(std::round(size.height() * 0.55), 9.0, 16.0);
  return QRectF(0, 0, std::max(1.0, size.width() - buttons - 1), size.height());
}

QRectF TMMLEDSpin::ButtonRect(QSize size, TButton b) {
  const QRectF d = DisplayRect(size);
  const qreal left = d.right() + 1, w = size.width() - left;
  const qreal half = std::floor(size.height() / 2.0);
  if (b == btUp) return QRectF(left, 0, w, half);
  if (b == btDown) return QRectF(left, half, w, size.height() - half);
  return QRectF();
}

std::vector<QRectF> TMMLEDSpin::CellRects(const State& s, QSize size) {
  const QRectF d = DisplayRect(size);
  const qreal pad = std::max(2.0, std::round(d.height() * 0.16));
  const int n = CellCount(s);
  const qreal h = std::max(3.0, d.height() - 2 * pad);
  const qreal gap = std::max(1.0, std::round(h * 0.12));
  // Cells about half as wide as high, narrower when the display is short of room.
  const qreal w = std::max(2.0, std::min(h * 0.56, (d.width() - 2 * pad - (n - 1) * gap) / n));
  std::vector<QRectF> cells;
  qreal x = d.right() - pad - n * w - (n - 1) * gap;
  for (int i = 0; i < n; ++i, x += w + gap) cells.emplace_back(x, pad, w, h);
  return cells;
}

QString TMMLEDSpin::CellText(const State& s) {
  const int n = CellCount(s);
  const bool negative = s.value < 0;
  // A value the cells cannot hold shows dashes rather than a wrong number.
  if (DigitCount(s.value) > s.digits || (negative && !s.signCell)) return QString(n, '-');
  QString digits = QString::number(std::llabs(static_cast<long long>(s.value)));
  digits = digits.rightJustified(s.digits, s.leadingZeros ? '0' : ' ');
  if (!s.signCell) return digits;
  return (negative ? '-' : ' ') + digits;
}

QImage TMMLEDSpin::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF d = DisplayRect(size);

  // The display window, set into the panel: a dark bezel, a faint light rim below.
  p.setPen(Qt::NoPen);
  p.setBrush(look.ledBack);
  p.drawRoundedRect(d, 2, 2);
  p.setBrush(Qt::NoBrush);
  QLinearGradient bezel(d.topLeft(), d.bottomLeft());
  bezel.setColorAt(0.0, TMMBitmapSlider::Mix(look.button, Qt::black, 0.6));
  bezel.setColorAt(1.0, TMMBitmapSlider::Mix(look.button, Qt::white, 0.1));
  p.setPen(QPen(QBrush(bezel), 1));
  p.drawRoundedRect(d.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  if (s.focused) {
    p.setPen(QPen(look.focus, 1));
    p.drawRoundedRect(d.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  }

  // The digits.
  const QString text = CellText(s);
  const std::vector<QRectF> cells = CellRects(s, size);
  QColor on = look.ledOn, off = look.ledOff;
  if (!s.enabled) on = TMMBitmapSlider::Mix(look.ledOn, look.ledOff, 0.65);
  for (size_t c = 0; c < cells.size(); ++c) {
    const QRectF& cell = cells[c];
    const qreal t = std::max(1.0, std::round(std::min(cell.width() * 0.2, cell.height() / 6)));
    const int lit = SegmentsOf(c < size_t(text.size()) ? text[int(c)] : QChar(' '));
    // The sign cell has the minus bar only.
    const int present = s.signCell && c == 0 ? 0x40 : 0x7f;
    p.save();
    // Lean the cell right about its bottom edge.
    p.translate(cell.left() + kSlant * cell.height(), cell.top());
    p.shear(-kSlant, 0);
    const qreal w = cell.width() - kSlant * cell.height();
    for (int i = 0; i < 7; ++i) {
      if (!(present & (1 << i))) continue;
      const QPolygonF seg = SegmentShape(i, w, cell.height(), t);
      if (lit & (1 << i)) {
        // A soft halo, then the segment itself.
        QColor halo = on;
        halo.setAlphaF(0.28);
        p.setPen(QPen(halo, t * 0.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(seg);
        p.setPen(Qt::NoPen);
        p.setBrush(on);
      } else {
        p.setPen(Qt::NoPen);
        p.setBrush(off);
      }
      p.drawPolygon(seg);
    }
    p.restore();
  }

  // The buttons: small metal keys with arrows.
  for (TButton b : {btUp, btDown}) {
    const QRectF r = ButtonRect(size, b).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool down = s.pressed == b;
    QLinearGradient face(r.topLeft(), r.bottomLeft());
    face.setColorAt(0.0, TMMBitmapSlider::Mix(look.button, Qt::white, down ? 0.0 : 0.3));
    face.setColorAt(1.0, TMMBitmapSlider::Mix(look.button, Qt::black, down ? 0.2 : 0.35));
    p.setPen(QPen(TMMBitmapSlider::Mix(look.button, Qt::black, 0.6), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 1.5, 1.5);
    // Arrow in a colour that stands out from the key.
    QColor glyph = look.button.lightness() > 140 ? QColor(20, 20, 20) : QColor(235, 235, 235);
    if (!s.enabled) glyph = TMMBitmapSlider::Mix(glyph, look.button, 0.6);
    const QPointF c = r.center() + (down ? QPointF(0, 0.5) : QPointF());
    const qreal a = std::max(2.0, std::min(r.width(), r.height()) * 0.26);
    const qreal dir = b == btUp ? -1 : 1;
    const QPolygonF arrow(
        {c + QPointF(-a, -dir * a * 0.5), c + QPointF(a, -dir * a * 0.5), c + QPointF(0, dir * a * 0.6)});
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawPolygon(arrow);
  }
  return img;
}

void TMMLEDSpin::Step(long long increments) { SetValue(ValuePlus(increments * Increment())); }

void TMMLEDSpin::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TMMRangeControl::mousePressEvent(e);
    return;
  }
  const QPointF at = e->position();
  for (TButton b : {btUp, btDown})
    if (ButtonRect(size(), b).contains(at)) {
      pressed_ = b;
      Invalidate();
      Step(b == btUp ? 1 : -1);
      repeat_.start(400);
      break;
    }
  e->accept();
}

void TMMLEDSpin::EndPress() {
  repeat_.stop();
  if (pressed_ == btNone) return;
  pressed_ = btNone;
  Invalidate();
}

}  // namespace kelvara
