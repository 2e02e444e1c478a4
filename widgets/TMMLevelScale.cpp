/*
 * Draws labelled dB ticks beside a level meter. MarkDbs picks the spacing of marks from the font's
 * size and the scale's length. MarkPosition maps a level linearly from Sensitivy at the start to 0
 * dB at the far end. paintEvent draws a three-pixel tick and a label for each mark, kept inside
 * the widget.
 */
#include "widgets/TMMLevelScale.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

QFont MarkFont() {
  QFont f("Arial");
  f.setPixelSize(9);
  return f;
}

}  // namespace

TMMLevelScale::TMMLevelScale(QWidget* parent) : QWidget(parent) { resize(200, 16); }

void TMMLevelScale::SetKind(TMMLevelKind v) {
  if (v == kind_) return;
  kind_ = v;
  const bool wrongWay = v == lkHorizontal ? height() > width() : width() > height();
  if (wrongWay) resize(height(), width());
  update();
}

void TMMLevelScale::SetSensitivy(int v) {
  sensitivity_ = std::clamp(v, -90, -9);
  update();
}

void TMMLevelScale::SetScaleTextColor(TColor v) {
  textColor_ = v;
  update();
}

void TMMLevelScale::SetScaleLineColor(TColor v) {
  lineColor_ = v;
  update();
}

void TMMLevelScale::SetColor(TColor v) {
  color_ = v;
  update();
}

int TMMLevelScale::MarkPosition(int db) const {
  // For example, sensitivity -35 and length 200 put -35 dB at 0 and 0 dB at 199. A vertical scale
  // mirrors this, so 0 dB is at y 0.
  const double fraction = double(db - sensitivity_) / -sensitivity_;
  const int len = std::max(1, Length());
  const int along = static_cast<int>(std::lround(fraction * (len - 1)));
  return kind_ == lkHorizontal ? along : len - 1 - along;
}

std::vector<int> TMMLevelScale::MarkDbs() const {
  const QFontMetrics fm(MarkFont());
  // A label needs its text extent along the scale plus a little air.
  const int extent = (kind_ == lkHorizontal ? fm.horizontalAdvance("-90") : fm.height()) + 3;
  const int range = -sensitivity_;
  const int len = std::max(1, Length());
  // Takes the smallest step whose spacing fits a label; if a label needs 20 pixels on 200 with
  // range 35, steps 1–3 give under 20 and step 5 gives 28.6. If none fits, the step is the whole
  // range, so only 0 and the sensitivity are marked.
  int step = range;
  for (int s : {1, 2, 3, 5, 6, 10, 12, 20, 30})
    if (double(len) * s / range >= extent) {
      step = s;
      break;
    }
  std::vector<int> marks;
  // The lowest mark can stop above the sensitivity: step 10 on -35 gives 0, -10, -20, -30.
  for (int db = 0; db >= sensitivity_; db -= step) marks.push_back(db);
  return marks;
}

void TMMLevelScale::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(color_));
  p.setFont(MarkFont());
  const QFontMetrics fm(p.font());
  for (int db : MarkDbs()) {
    const int at = MarkPosition(db);
    const QString text = QString::number(db);
    p.setPen(ToQColor(lineColor_));
    if (kind_ == lkHorizontal) {
      p.drawLine(at, 0, at, 2);
      p.setPen(ToQColor(textColor_));
      const int tw = fm.horizontalAdvance(text);
      // Centred on the tick but shifted so the label stays within the width.
      p.drawText(QRect(std::clamp(at - tw / 2, 0, std::max(0, width() - tw)), 3, tw + 1, fm.height()), Qt::AlignLeft, text);
    } else {
      p.drawLine(0, at, 2, at);
      p.setPen(ToQColor(textColor_));
      const int ty = std::clamp(at - fm.height() / 2, 0, std::max(0, height() - fm.height()));
      p.drawText(QRect(4, ty, width() - 4, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
  }
}

}  // namespace kelvara
