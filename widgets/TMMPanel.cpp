/*
 * Paints a panel background as a solid fill, a top-to-bottom gradient or a brushed-metal texture,
 * then adds a one-pixel frame and an optional small upper-case caption. A left press followed by a
 * release inside the panel counts as a click. Render and CaptionRect are static and work from
 * State and Look copies. CurrentLook adds the widget font, so the caption rectangle that
 * CaptionRect measures matches the text drawn.
 */
#include "widgets/TMMPanel.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvara {

namespace {

QFont CaptionFont(const QFont& base) {
  QFont f = base;
  // A fixed pixel size keeps the caption the same height whatever the base font's size.
  f.setPixelSize(10);
  f.setBold(true);
  f.setCapitalization(QFont::AllUppercase);
  f.setLetterSpacing(QFont::PercentageSpacing, 112);
  return f;
}

// Interpolates each channel linearly, where t = 0 gives a and t = 1 gives b; the result is opaque.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Brushed metal: every device row takes a shade between the two colours from a fixed
// sequence, so the same size always gives the same picture, and streaks run along
// each row with a slowly wandering brightness.
void PaintBrushed(QImage& img, const QColor& c1, const QColor& c2) {
  // The sequence restarts from the same seed on every call, so equal image sizes give identical
  // streaks.
  uint32_t seed = 0x9E3779B9u;
  auto next = [&seed] {
    // A linear congruential step; the top 24 bits divided by 2^24 give a value in [0, 1).
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;  // 0 .. 1
  };
  for (int y = 0; y < img.height(); ++y) {
    // Each device row gets a base shade from 0.25 to 0.75 of the way between the two colours.
    const double row = 0.25 + 0.5 * next();
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    double wander = 0;
    for (int x = 0; x < img.width(); ++x) {
      // A new offset of up to ±0.09 starts every 16 pixels, which forms the streaks along the row.
      if (x % 16 == 0) wander = 0.18 * (next() - 0.5);
      const QColor c = Mix(c1, c2, std::clamp(row + wander, 0.0, 1.0));
      line[x] = c.rgba();
    }
  }
}

}  // namespace

TMMPanel::TMMPanel(QWidget* parent) : TMMControl(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(sizeHint());
}

void TMMPanel::SetFill(TMMPanelFill v) {
  if (v == fill_) return;
  fill_ = v;
  Invalidate();
}

void TMMPanel::SetCaption(const QString& v) {
  if (v == caption_) return;
  caption_ = v;
  Invalidate();
}

TMMPanel::Look TMMPanel::CurrentLook() const {
  Look l = look_;
  l.font = font();
  return l;
}

QRectF TMMPanel::CaptionRect(const State& s, QSize size, const Look& look) {
  if (s.caption.isEmpty()) return {};
  const QFontMetricsF fm(CaptionFont(look.font));
  // The width is the text advance plus 2, capped at the panel width less 12 (a 6-pixel margin each
  // side) and never negative.
  const qreal w = std::min<qreal>(fm.horizontalAdvance(s.caption) + 2, std::max(0, size.width() - 12));
  return QRectF(6, 4, w, fm.height());
}

QImage TMMPanel::Render(const State& s, QSize size, qreal dpr, const Look& look) {
  QImage img = BlankPicture(size, dpr, look.fillColor);
  if (s.fill == pfPattern) {
    PaintBrushed(img, look.fillColor, look.fillColor2);
  } else if (s.fill == pfGradient) {
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, look.fillColor);
    g.setColorAt(1, look.fillColor2);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), g);
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // A thin frame: the edge colour, with a faint highlight along the top inside it.
  const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(look.edgeColor, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
  p.setPen(QPen(QColor(255, 255, 255, 24), 1));
  p.drawLine(QPointF(1.5, 1.5), QPointF(size.width() - 1.5, 1.5));
  if (!s.caption.isEmpty()) {
    p.setFont(CaptionFont(look.font));
    p.setPen(look.captionColor);
    p.drawText(CaptionRect(s, size, look), Qt::AlignLeft | Qt::AlignTop, s.caption);
  }
  return img;
}

void TMMPanel::mousePressEvent(QMouseEvent* e) {
  // Only a left press is claimed; other buttons go to the base class.
  pressed_ = e->button() == Qt::LeftButton;
  if (!pressed_) TMMControl::mousePressEvent(e);
}

void TMMPanel::mouseReleaseEvent(QMouseEvent* e) {
  // A click needs a left press and a left release inside the panel. pressed_ is cleared whatever
  // the outcome.
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (click) FireClick();
}

}  // namespace kelvara
