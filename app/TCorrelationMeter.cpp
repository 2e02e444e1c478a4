#include "app/TCorrelationMeter.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "widgets/MMColors.h"

namespace kelvara {

long double TCorrelationMeter::Correlation(std::span<const float> left, std::span<const float> right) {
  const size_t columns = std::min({left.size(), right.size(), static_cast<size_t>(kColumns)});
  if (columns < 2) return 0;
  // Column 0 is left out.
  const size_t first = 1;
  const long double n = static_cast<long double>(columns - first);
  long double sx = 0, sy = 0;
  for (size_t i = first; i < columns; ++i) {
    sx += left[i];
    sy += right[i];
  }
  const long double mx = sx / n, my = sy / n;
  long double sxx = 0, syy = 0, sxy = 0;
  for (size_t i = first; i < columns; ++i) {
    const long double dx = left[i] - mx, dy = right[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const long double d = sxx * syy;
  if (d == 0 || !std::isfinite(d) || !std::isfinite(sxy)) return 0;
  return sxy / sqrtl(d);
}

int TCorrelationMeter::MeterValue(long double a) {
  if (std::isnan(a)) return 0;
  const long double v = truncl(a * kFullScale);
  if (v > kFullScale) return kFullScale;
  if (v < -kFullScale) return -kFullScale;
  return static_cast<int>(v);
}

TCorrelationMeter::TStep TCorrelationMeter::AddCorrelation(long double r) {
  TStep step;
  auto draw = [&](long double a) {
    const int v = MeterValue(a);
    step.Values[static_cast<size_t>(step.Drawings++)] = v;
    last_ = v;
    if (OnDraw) OnDraw(v);
  };
  const int N = window_;
  // Filling: entries 1..c hold the values so far.
  if (count_ <= N) {
    history_[static_cast<size_t>(count_)] = r;
    long double sum = 0;
    for (int k = 1; k <= count_; ++k) sum += history_[static_cast<size_t>(k)];
    draw(sum / count_);
    ++count_;
  }
  // Sliding: newest in entry 0, the mean over entries 0..N divided by the count.
  if (count_ >= N) {
    for (int k = count_ - 1; k >= 0; --k) history_[static_cast<size_t>(k + 1)] = history_[static_cast<size_t>(k)];
    history_[0] = r;
    long double sum = 0;
    for (int k = 0; k <= N; ++k) sum += history_[static_cast<size_t>(k)];
    draw(sum / count_);
  }
  return step;
}

QColor TCorrelationMeter::BarColor(int v) {
  if (v >= -3 && v <= 3) return ToQColor(clYellow);
  return ToQColor(v < 0 ? clRed : clLime);
}

namespace {

// Lines as the drawing surface draws them: from the start point up to, but not
// including, the end point, one pixel wide. Only straight ones occur. Drawn as
// rectangles on whole logical pixels, so they stay sharp at any pixel ratio.
void Line(QPainter& p, int x1, int y1, int x2, int y2, const QColor& c) {
  const int lastX = x2 == x1 ? x2 : x2 + (x2 > x1 ? -1 : 1);
  const int lastY = y2 == y1 ? y2 : y2 + (y2 > y1 ? -1 : 1);
  p.fillRect(QRect(QPoint(std::min(x1, lastX), std::min(y1, lastY)), QPoint(std::max(x1, lastX), std::max(y1, lastY))), c);
}

// Text with its top left corner at (x, y) on an opaque cell of the background colour.
void Text(QPainter& p, int x, int y, const QString& s) {
  const QFontMetrics fm(p.font());
  p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), Qt::black);
  p.drawText(QPoint(x, y + fm.ascent()), s);
}

}  // namespace

namespace {

// The scale without the bar: black, silver lines and ticks, red labels.
QImage DrawScale(QSize size, qreal dpr) {
  QImage img(size * dpr, QImage::Format_RGB32);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::black);
  if (size.isEmpty()) return img;
  QPainter p(&img);
  const QColor silver = ToQColor(clSilver);  // 12632256
  Line(p, 40, 7, 565, 7, silver);
  Line(p, 40, 7, 40, 35, silver);
  Line(p, 565, 7, 565, 35, silver);
  for (int x = 50; x <= 550; x += 25) {
    Line(p, x, 4, x, 14, silver);
    Line(p, x, 34, x, 30, silver);
  }

  // Arial 7 pt on a 96 dpi screen: characters 9 pixels high.
  QFont font("Arial");
  font.setPixelSize(9);
  p.setFont(font);
  p.setPen(ToQColor(clRed));
  struct Label {
    int x, y;
    const char* text;
  };
  static constexpr Label kLabels[] = {
      {42, 1, " -1 "},   {165, 1, " -.5 "}, {297, 1, " 0 "},   {420, 1, " +.5 "}, {547, 1, " +1 "},
      {42, 25, "180"},   {165, 25, "120"},  {297, 25, "90"},   {420, 25, " 60"},  {547, 25, " 0"},
  };
  for (const Label& l : kLabels) Text(p, l.x, l.y, QString::fromLatin1(l.text));
  return img;
}

}  // namespace

QImage TCorrelationMeter::DrawCorrelation(int v, QSize size, qreal dpr) {
  if (dpr <= 0) dpr = 1;
  // The scale is the same for every value: drawn once per size and pixel ratio (its
  // text is most of the drawing's cost), the bar goes on a copy.
  static thread_local QImage scale;
  if (scale.size() != size * dpr || scale.devicePixelRatio() != dpr) scale = DrawScale(size, dpr);
  QImage img = scale.copy();
  img.setDevicePixelRatio(dpr);
  if (size.isEmpty()) return img;
  QPainter p(&img);

  // The rectangle (300 + t, 16)..(303 + t, height - 22) with a 2-pixel outline centred
  // on its edges; the pixel column inside keeps the black of the picture.
  const int t = BarOffset(v);
  const int bottom = size.height() - 22;
  const QRect outer(QPoint(299 + t, 15), QPoint(303 + t, bottom));
  if (outer.isValid()) {
    p.fillRect(outer, BarColor(v));
    const QRect inner(QPoint(301 + t, 17), QPoint(301 + t, bottom - 2));
    if (inner.isValid()) p.fillRect(inner, Qt::black);
  }
  return img;
}

}  // namespace kelvara
