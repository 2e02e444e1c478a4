/*
 * Keeps an integer value within [min_, max_] and turns keys, wheel turns while focused and drags
 * into moves routed through the virtual UserSetValue. A left release, hiding and disabling all
 * call the virtual EndPress. Subclasses supply the step sizes, and they use AnchorDrag then
 * DraggedValue to move the value relative to where a drag began.
 */
#include "widgets/TMMRangeControl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

namespace kelvara {

TMMRangeControl::TMMRangeControl(QWidget* parent, int minValue, int maxValue, int value)
    : TMMControl(parent), min_(minValue), max_(maxValue), value_(value) {
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(QString::number(value_));
}

// Raising the minimum above the maximum moves the maximum up with it.
void TMMRangeControl::SetMinValue(int v) { SetRange(v, std::max(v, max_)); }

void TMMRangeControl::SetMaxValue(int v) { SetRange(std::min(v, min_), v); }

void TMMRangeControl::SetRange(int minValue, int maxValue) {
  min_ = minValue;
  // The maximum is never below the minimum.
  max_ = std::max(minValue, maxValue);
  RangeChanged();
  Invalidate();
  // Re-clamps the current value to the new range and fires a change only if it moved.
  SetValue(value_);
}

void TMMRangeControl::SetValue(int v) {
  v = std::clamp(v, min_, max_);
  if (v == value_) return;
  value_ = v;
  setToolTip(QString::number(value_));
  Invalidate();
  FireChange();
}

int TMMRangeControl::RangePart(int parts) const {
  // Widening to long long keeps max_ - min_ from overflowing. A range of 0..100 with 10 parts
  // gives 10, and 0..5 gives 1.
  return static_cast<int>(std::max<long long>(1, (static_cast<long long>(max_) - min_) / parts));
}

int TMMRangeControl::ValuePlus(long long delta) const {
  // Adding in long long keeps a large step from overflowing before the clamp.
  return static_cast<int>(std::clamp<long long>(value_ + delta, min_, max_));
}

void TMMRangeControl::AnchorDrag(qreal along) {
  dragFrom_ = along;
  dragValue_ = value_;
}

int TMMRangeControl::DraggedValue(qreal along, double valuePerPixel) const {
  // Anchored at x 50 with value 20, a move to x 80 at 0.5 per pixel gives 20 + 15 = 35.
  return static_cast<int>(
      std::clamp<long long>(dragValue_ + std::llround((along - dragFrom_) * valuePerPixel), min_, max_));
}

void TMMRangeControl::ShowValueAt(const QMouseEvent* e) {
  QToolTip::showText(e->globalPosition().toPoint(), QString::number(value_), this);
}

void TMMRangeControl::keyPressEvent(QKeyEvent* e) {
  // Shift selects FineStep for the arrow keys only.
  const bool fine = e->modifiers() & Qt::ShiftModifier;
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      UserSetValue(ValuePlus(fine ? FineStep() : LineStep()));
      break;
    case Qt::Key_Down:
    case Qt::Key_Left:
      UserSetValue(ValuePlus(-(fine ? FineStep() : LineStep())));
      break;
    case Qt::Key_PageUp:
      UserSetValue(ValuePlus(PageStep()));
      break;
    case Qt::Key_PageDown:
      UserSetValue(ValuePlus(-PageStep()));
      break;
    case Qt::Key_Home:
      UserSetValue(min_);
      break;
    case Qt::Key_End:
      UserSetValue(max_);
      break;
    default:
      TMMControl::keyPressEvent(e);
      return;
  }
  e->accept();
}

void TMMRangeControl::wheelEvent(QWheelEvent* e) {
  // An unfocused control ignores the wheel, so the event goes on to the parent.
  if (!hasFocus()) {
    e->ignore();
    return;
  }
  const QPoint angle = e->angleDelta();
  // The vertical delta is used, or the horizontal one when the vertical is zero.
  const int notches = wheel_.Add(angle.y() != 0 ? angle.y() : angle.x());
  if (notches != 0) UserSetValue(ValuePlus(notches * LineStep()));
  e->accept();
}

void TMMRangeControl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    TMMControl::mouseReleaseEvent(e);
    return;
  }
  EndPress();
  e->accept();
}

void TMMRangeControl::hideEvent(QHideEvent* e) {
  EndPress();
  TMMControl::hideEvent(e);
}

void TMMRangeControl::changeEvent(QEvent* e) {
  // Disabling during a press ends it, since the release may never arrive.
  if (e->type() == QEvent::EnabledChange && !isEnabled()) EndPress();
  TMMControl::changeEvent(e);
}

}  // namespace kelvara
