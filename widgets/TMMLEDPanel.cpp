/*
 * Draws a number as seven-segment digits with an optional unit caption. The setters keep the tool
 * tip ("440 Hz") in step and call Invalidate. Only SetValue fires OnChange, while Digits and
 * Caption also call updateGeometry because sizeHint depends on them. Render gets the cell and
 * caption rectangles from Layout, per-cell segment masks from LitSegments and each segment's
 * outline from SegmentShape. It paints unlit segments in ledOff so the whole pattern stays faintly
 * visible.
 */
#include "widgets/TMMLEDPanel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kelvara {

namespace {

// Segment patterns of the digits 0 .. 9, bit k = segment k (a .. g).
constexpr std::array<int, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
// Only the middle segment; used both for a negative sign and for the dashes of a value that does
// not fit.
constexpr int kMinus = 1 << TMMLEDPanel::segG;

QFont CaptionFont(const QFont& base, qreal height) {
  QFont f = base;
  // 0.36 of the height, at least 7 px: lround(8.64) = 9 px at 24 high.
  f.setPixelSize(std::max(7, static_cast<int>(std::lround(height * 0.36))));
  f.setBold(true);
  return f;
}

}  // namespace

TMMLEDPanel::TMMLEDPanel(QWidget* parent) : TMMControl(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(sizeHint());
  // Matches the initial value 0, since SetValue(0) would return early without setting it.
  setToolTip(QStringLiteral("0"));
}

void TMMLEDPanel::SetValue(int v) {
  if (v == value_) return;
  value_ = v;
  setToolTip(caption_.isEmpty() ? QString::number(v) : QString::number(v) + ' ' + caption_);
  Invalidate();
  FireChange();
}

void TMMLEDPanel::SetDigits(int v) {
  v = std::clamp(v, 1, kMaxDigits);
  if (v == digits_) return;
  digits_ = v;
  // sizeHint's width grows by 13 px per digit.
  updateGeometry();
  Invalidate();
}

void TMMLEDPanel::SetCaption(const QString& v) {
  if (v == caption_) return;
  caption_ = v;
  setToolTip(v.isEmpty() ? QString::number(value_) : QString::number(value_) + ' ' + v);
  updateGeometry();
  Invalidate();
}

TMMLEDPanel::Look TMMLEDPanel::CurrentLook() const {
  Look l = look_;
  l.font = font();
  return l;
}

QSize TMMLEDPanel::sizeHint() const {
  const int h = 24;
  const QFontMetricsF fm(CaptionFont(font(), h));
  const int caption = caption_.isEmpty() ? 0 : static_cast<int>(std::ceil(fm.horizontalAdvance(caption_) + h * 0.2));
  // Five digits and no caption give 5 × 13 + 6 = 71 × 24.
  return QSize(digits_ * 13 + caption + 6, h);
}

std::array<int, TMMLEDPanel::kMaxDigits> TMMLEDPanel::LitSegments(int value, int digits) {
  std::array<int, kMaxDigits> out{};
  digits = std::clamp(digits, 1, kMaxDigits);
  const bool negative = value < 0;
  // Taking the magnitude as long long keeps the most negative int representable.
  const QString text = QString::number(std::llabs(static_cast<long long>(value)));
  // The sign counts as a digit: −42 fits three digits ("42" + 1 = 3), while −420 needs four and
  // shows three dashes. Cells past `digits` stay 0.
  if (text.size() + (negative ? 1 : 0) > digits) {
    std::fill(out.begin(), out.begin() + digits, kMinus);  // does not fit
    return out;
  }
  int cell = digits - 1;
  // Fills from the rightmost cell leftwards; with 42 in five digits, cells 3 and 4 are set, and
  // cells 0 to 2 stay dark.
  for (qsizetype i = text.size() - 1; i >= 0; --i) out[static_cast<size_t>(cell--)] = kDigitSegments[text.at(i).digitValue()];
  // The fit check above guarantees cell is still at least 0 here.
  if (negative) out[static_cast<size_t>(cell)] = kMinus;
  return out;
}

TMMLEDPanel::Geometry TMMLEDPanel::Layout(const State& s, QSize size, const Look& look) {
  Geometry g;
  const int n = std::clamp(s.digits, 1, kMaxDigits);
  const qreal w = size.width(), h = size.height();
  // The margin is 0.14 of the height, rounded and at least 1: 3 px at 24 high, leaving digit cells
  // 18 px tall.
  const qreal m = std::max(1.0, std::round(h * 0.14));
  const qreal dh = std::max(1.0, h - 2 * m);
  qreal cw = 0;  // the caption's width with its gap
  QFontMetricsF fm(CaptionFont(look.font, h));
  if (!s.caption.isEmpty()) cw = fm.horizontalAdvance(s.caption) + h * 0.15;
  // A cell is 0.64 of its height wide (11.52 px for 18), narrower when digits and caption would
  // overflow, but never under 1 px.
  const qreal dw = std::max(1.0, std::min(dh * 0.64, (w - 2 * m - cw) / n));
  // Digits and caption as one group at the right edge.
  const qreal x0 = w - m - cw - n * dw;
  for (int i = 0; i < n; ++i) g.digits[static_cast<size_t>(i)] = QRectF(x0 + i * dw, m, dw, dh);
  if (!s.caption.isEmpty()) {
    // Bottom-aligned, its baseline on the digits' bottom edge where the margin allows.
    const qreal bottom = std::min(h, m + dh + fm.descent());
    // The caption box starts after a 0.15-height gap beside the last digit and ends at the right
    // margin.
    g.caption = QRectF(w - m - cw + h * 0.15, 0, cw - h * 0.15, bottom);
  }
  return g;
}

QPolygonF TMMLEDPanel::SegmentShape(const QRectF& cell, Segment seg) {
  // The digit leaves a quarter of its cell free, mostly on the right: the space to
  // the next one.
  const qreal left = cell.left() + cell.width() * 0.08;
  // Of the cell, 8 % is left free on the left and 20 % on the right.
  const qreal right = cell.right() - cell.width() * 0.2;
  const qreal top = cell.top(), bottom = cell.bottom();
  // The stroke is a fifth of the drawn width, at least 1 px; ht and gap follow from it.
  const qreal t = std::max(1.0, (right - left) * 0.2);  // thickness
  const qreal ht = t / 2;
  const qreal gap = std::max(0.5, t * 0.12);  // between the mitred ends
  const qreal mid = (top + bottom) / 2;
  auto horizontal = [&](qreal y) {
    const qreal x1 = left + gap, x2 = right - gap;
    // A hexagon with pointed ends, so neighbouring segments meet at mitred tips with `gap` between
    // them.
    return QPolygonF({{x1, y}, {x1 + ht, y - ht}, {x2 - ht, y - ht}, {x2, y}, {x2 - ht, y + ht}, {x1 + ht, y + ht}});
  };
  auto vertical = [&](qreal x, qreal y1, qreal y2) {
    y1 += gap;
    y2 -= gap;
    return QPolygonF({{x, y1}, {x + ht, y1 + ht}, {x + ht, y2 - ht}, {x, y2}, {x - ht, y2 - ht}, {x - ht, y1 + ht}});
  };
  switch (seg) {
    case segA: return horizontal(top + ht);
    case segB: return vertical(right - ht, top + ht, mid);
    case segC: return vertical(right - ht, mid, bottom - ht);
    case segD: return horizontal(bottom - ht);
    case segE: return vertical(left + ht, mid, bottom - ht);
    case segF: return vertical(left + ht, top + ht, mid);
    case segG: return horizontal(mid);
  }
  // Reached only for a value outside the enum; gives an empty outline.
  return {};
}

QImage TMMLEDPanel::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr, look.ledBack);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const Geometry g = Layout(s, size, look);
  // The same clamp as Layout and LitSegments, so i stays within g.digits and lit.
  const int n = std::clamp(s.digits, 1, kMaxDigits);
  const auto lit = LitSegments(s.value, n);
  QColor on = s.enabled ? look.ledOn : look.ledOn.darker(200);
  QColor glow = on;
  glow.setAlpha(60);
  for (int i = 0; i < n; ++i) {
    const QRectF& cell = g.digits[static_cast<size_t>(i)];
    for (int k = segA; k <= segG; ++k) {
      const bool isLit = (lit[static_cast<size_t>(i)] >> k) & 1;
      const QPolygonF shape = SegmentShape(cell, static_cast<Segment>(k));
      // Digits under 14 px tall get no halo. The wide stroke is drawn before the fill, so only its
      // outer half shows.
      if (isLit && s.enabled && cell.height() >= 14) {
        // A soft halo around a lit segment.
        p.setPen(QPen(glow, std::max(1.0, cell.width() * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(shape);
        p.setPen(Qt::NoPen);
      }
      p.setBrush(isLit ? on : look.ledOff);
      p.drawPolygon(shape);
    }
  }
  if (!s.caption.isEmpty()) {
    p.setFont(CaptionFont(look.font, size.height()));
    p.setPen(on);
    // The caption is drawn in the (possibly darkened) lit colour, against the bottom of its box.
    p.drawText(g.caption, Qt::AlignLeft | Qt::AlignBottom, s.caption);
  }
  return img;
}

}  // namespace kelvara
