/*
 * Connects a TMMLevelMeasure to a drawn meter. The measure's change callback leads to a throttled
 * repaint, and its overflow callbacks are forwarded to the control's own events. Relayout keeps
 * the measure's spot count equal to what fits the current size, spot width and spacing. Relayout
 * must follow every change to those so that the measure and the painter count the same spots.
 * paintEvent takes one of three paths: the OnDrawBar handler, direct filling of each spot when
 * PictureScale gives no scale, or copying lit runs from a cached lit picture over a cached unlit
 * one.
 */
#include "widgets/TMMLevel.h"

#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace kelvara {

TMMLevel::TMMLevel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 16);
  // The measure may call these from a driver or timer thread, so the repaint goes through the
  // throttle rather than calling update().
  measure_.OnChanged = [this] { RequestRepaint(); };
  measure_.OnPcmOverflow = [this] {
    if (OnPcmOverflow) OnPcmOverflow(this);
  };
  measure_.OnGainOverflow = [this] {
    if (OnGainOverflow) OnGainOverflow(this);
  };
  // Gives the measure its spot count before its tick starts running.
  Relayout();
  measure_.StartTick();
}

TMMLevel::~TMMLevel() {
  // No connector may call in while the control is taken apart.
  UnlinkFromConnectors();
  // The tick is stopped and OnChanged cleared so the measure cannot ask a control being destroyed
  // to repaint.
  measure_.StopTick();
  measure_.OnChanged = nullptr;
}

void TMMLevel::AnalyzeData(const void* data) {
  // Read from the data thread; blocks arriving while hidden are dropped, so the measure keeps its
  // last level.
  if (!visible_.load(std::memory_order_relaxed)) return;
  measure_.AnalyzeData(data);
}

void TMMLevel::setVisible(bool visible) {
  visible_ = visible;
  QWidget::setVisible(visible);
}

void TMMLevel::RequestRepaint() { repaint_.Request(); }

void TMMLevel::SetColor(TColor& field, TColor v) {
  field = v;
  update();
}

void TMMLevel::SetKind(TMMLevelKind v) {
  if (v == kind_) return;
  kind_ = v;
  // A horizontal meter is wider than high, a vertical one higher than wide.
  const bool wrongWay = v == lkHorizontal ? height() > width() : width() > height();
  if (wrongWay) resize(height(), width());
  Relayout();
}

void TMMLevel::SetPoint1(int v) {
  point1_ = std::clamp(v, 1, 100);
  update();
}

void TMMLevel::SetPoint2(int v) {
  point2_ = std::clamp(v, 1, 100);
  update();
}

void TMMLevel::SetSpotSpace(int v) {
  spotSpace_ = std::clamp(v, 0, 10);
  Relayout();
}

void TMMLevel::SetSpotWidth(int v) {
  // The upper bound is at least 1; for a length of 200 it is 66.
  spotWidth_ = std::clamp(v, 1, std::max(1, Length() / 3));
  Relayout();
}

void TMMLevel::SetInactiveDoted(bool v) {
  inactiveDoted_ = v;
  update();
}

void TMMLevel::SetActiveDoted(bool v) {
  activeDoted_ = v;
  update();
}

// Adding one spacing accounts for the last spot having no gap after it. For example, length 200,
// width 3, space 2 gives (200+2)/5 = 40 spots, which take 40*3 + 39*2 = 198 pixels.
int TMMLevel::Spots() const { return std::max(1, (Length() + spotSpace_) / (spotWidth_ + spotSpace_)); }

void TMMLevel::Relayout() {
  // Re-clamped because the length may have shrunk below three times the spot width.
  spotWidth_ = std::clamp(spotWidth_, 1, std::max(1, Length() / 3));
  measure_.SetSpots(Spots());
  update();
}

void TMMLevel::resizeEvent(QResizeEvent*) { Relayout(); }

QRect TMMLevel::SpotRect(int j, bool upper) const {
  const int pos = (j - 1) * (spotWidth_ + spotSpace_);
  const int len = Length();
  int at;  // offset of the spot along the length, from the left or the top
  // By default a horizontal meter grows from the left and a vertical one from the bottom; reversed
  // swaps these. Symmetric grows out from the middle: upper is the right half of a horizontal
  // meter and the top half of a vertical one. For example, with length 200, width 1 and space 1,
  // j=1 sits at 100 (right) or 99 (left).
  switch (measure_.Direction()) {
    case dirReversed:
      at = kind_ == lkHorizontal ? len - pos - spotWidth_ : pos;
      break;
    case dirSymetric: {
      const int mid = len / 2;
      const bool towardsEnd = kind_ == lkHorizontal ? upper : !upper;
      at = towardsEnd ? mid + pos : mid - pos - spotWidth_;
      break;
    }
    default:
      at = kind_ == lkHorizontal ? pos : len - pos - spotWidth_;
      break;
  }
  if (kind_ == lkHorizontal) return QRect(at, 0, spotWidth_, Breadth());
  return QRect(0, at, Breadth(), spotWidth_);
}

int TMMLevel::SpotZone(int j) const {
  // A symmetric meter splits its spots between two sides, so the zone limits are taken over one
  // side. With 100 spots and points 50/85, spots 1–50 are zone 0, 51–85 are zone 1 and 86–100 are
  // zone 2.
  const int spots = measure_.Direction() == dirSymetric ? std::max(Spots() / 2, 1) : Spots();
  if (j <= static_cast<int>(std::nearbyint(point1_ * spots / 100.0))) return 0;
  if (j <= static_cast<int>(std::nearbyint(point2_ * spots / 100.0))) return 1;
  return 2;
}

void TMMLevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int length = measure_.Length();
  const int peak = measure_.PeakSpots();
  const bool symmetric = measure_.Direction() == dirSymetric;
  const int spots = symmetric ? std::max(Spots() / 2, 1) : Spots();
  const bool enabled = measure_.Enabled();
  const int numPeaks = measure_.NumPeaks();
  // Lit: the bar, spots 1 .. length, and the held peak, the NumPeaks spots up to the
  // peak beyond the bar.
  auto isLit = [&](int j) {
    // For example, bar 30, peak 40 and NumPeaks 3 light spots 1–30 and 38–40. A peak at or below
    // the bar adds nothing.
    return j <= length || (numPeaks > 0 && peak > length && j <= peak && j > std::max(length, peak - numPeaks));
  };
  if (OnDrawBar) {
    p.fillRect(rect(), ToQColor(color_));
    // A copy, since the handler takes a non-const rectangle.
    QRect r = rect();
    OnDrawBar(this, p, r, length, peak);
  } else if (const std::optional<qreal> scale = PictureScale(p); !scale) {
    p.fillRect(rect(), ToQColor(color_));
    for (int j = 1; j <= spots; ++j) FillSpot(p, j, symmetric, enabled, isLit(j));
  } else {
    // The callback paints the whole meter with every spot lit or every spot unlit, as `picture`
    // asks; background and gaps are included.
    pictures_.Prepare(CurrentLook(), size(), *scale, 2, [&](QPainter& q, TSpotPicture picture) {
      q.fillRect(rect(), ToQColor(color_));
      for (int j = 1; j <= spots; ++j) FillSpot(q, j, symmetric, enabled, picture == spLit);
    });
    pictures_.DrawUnlit(p);
    // Each run of lit spots on each side, with the gaps between them.
    for (int from = 1; from <= spots; ++from) {
      if (!isLit(from)) continue;
      int to = from;
      while (to < spots && isLit(to + 1)) ++to;
      for (bool upper : {true, false}) {
        if (!upper && !symmetric) break;
        pictures_.DrawSpan(p, spLit, SpotRect(from, upper).united(SpotRect(to, upper)));
      }
      from = to;
    }
  }
  if (OnPaint) OnPaint(this, p);
}

// Every value the pictures' pixels depend on, other than size and scale, is gathered here, since
// FillSpot and SpotRect read them.
TMMLevel::Look TMMLevel::CurrentLook() const {
  Look k;
  k.colors = {color_, barColor_[0], barColor_[1], barColor_[2], inactiveColor_[0], inactiveColor_[1], inactiveColor_[2]};
  k.enabled = measure_.Enabled();
  k.inactiveDoted = inactiveDoted_;
  k.activeDoted = activeDoted_;
  k.kind = kind_;
  k.direction = measure_.Direction();
  k.spotWidth = spotWidth_;
  k.spotSpace = spotSpace_;
  k.point1 = point1_;
  k.point2 = point2_;
  return k;
}

void TMMLevel::FillSpot(QPainter& p, int j, bool symmetric, bool enabled, bool lit) const {
  // A disabled meter shows every spot in the first inactive colour, whatever its zone or lit
  // state.
  const TColor c = !enabled ? inactiveColor_[0] : (lit ? barColor_[SpotZone(j)] : inactiveColor_[SpotZone(j)]);
  const bool doted = lit ? activeDoted_ : inactiveDoted_;
  for (bool upper : {true, false}) {
    if (!upper && !symmetric) break;
    const QRect r = SpotRect(j, upper);
    if (doted)
      p.fillRect(r, QBrush(ToQColor(c), Qt::Dense4Pattern));
    else
      p.fillRect(r, ToQColor(c));
  }
}

}  // namespace kelvara
