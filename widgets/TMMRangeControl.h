#pragma once
// What the value controls share (the bitmap slider, the position slider, the wheel,
// the LED spin box, the switch): a whole number kept inside MinValue .. MaxValue, also
// when it is set by code or when the range moves under it; OnChange once for every
// actual change and never when the value is set to what it already is; the value as
// the tool tip; and the keyboard and the mouse wheel, the same for every control:
//
//   Up/Right   +LineStep     Shift+Up/Right    +FineStep
//   Down/Left  -LineStep     Shift+Down/Left   -FineStep
//   PageUp     +PageStep     PageDown          -PageStep
//   Home       MinValue      End               MaxValue
//   wheel      LineStep a notch, only while the control has the keyboard (otherwise
//              the wheel belongs to the panel, which may scroll)
//
// A control says what its steps are and how a move by the user is reported by
// overriding the hooks below. The range, value and step operations are protected:
// each control publishes those its users may call under its own names (Position,
// Value, Positions), with `using` or a one-line forwarder.
//
// Main thread only.

#include <algorithm>

#include "widgets/TMMControl.h"

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QHideEvent;

namespace kelvara {

// Whole notches of the mouse wheel out of the angles it reports: a high-resolution
// wheel reports parts of a notch, which add up until a notch (120) is complete.
class TWheelNotches {
public:
  // Adds an angle (eighths of a degree) and returns the notches it completes, signed.
  int Add(int angleDelta) {
    rest_ += angleDelta;
    const int notches = rest_ / 120;
    rest_ -= notches * 120;
    return notches;
  }

private:
  int rest_ = 0;
};

class TMMRangeControl : public TMMControl {
  Q_OBJECT

protected:
  // `value` must lie in the range.
  TMMRangeControl(QWidget* parent, int minValue, int maxValue, int value = 0);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // Moving one end past the other drags the other end along.
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetRange(int minValue, int maxValue);

  int Value() const { return value_; }
  void SetValue(int v);

  // 0 (the default) means a hundredth of the range, at least 1.
  int Increment() const { return increment_ > 0 ? increment_ : RangePart(100); }
  void SetIncrement(int v) { increment_ = std::max(0, v); }

  // The range divided into `parts`, at least 1: the size of a step that follows the range.
  int RangePart(int parts) const;
  // The value moved by `delta` and limited to the range, without overflowing.
  int ValuePlus(long long delta) const;

  // --- hooks where the controls differ ---
  // How far one step of each kind moves the value (ten increments of a wide range do
  // not fit an int).
  virtual long long LineStep() const { return Increment(); }
  virtual long long FineStep() const { return LineStep(); }
  virtual long long PageStep() const { return 10 * LineStep(); }
  // A move the user made (key, wheel, and whatever mouse input the control calls it
  // for); the position slider reports these apart from moves by code.
  virtual void UserSetValue(int v) { SetValue(v); }
  // The ends moved; the value has not yet followed them.
  virtual void RangeChanged() {}
  // A press is over: the left button was let go, or the control was hidden or
  // disabled before it was (a drag or a repeat must not go on by itself).
  virtual void EndPress() {}

  // What the picture of a slider-like control depends on besides its colours: the
  // common fields of its State (minValue, maxValue, position, focused, enabled).
  template <typename State>
  State RangeState() const {
    State s;
    s.minValue = min_;
    s.maxValue = max_;
    s.position = value_;
    s.focused = hasFocus();
    s.enabled = isEnabled();
    return s;
  }

  // Dragging by relative movement: the value moves by the pointer's travel since the
  // drag was anchored, not to where the pointer is, so a drag back to where it began
  // restores the value it began with. `along` is the pointer's coordinate in the
  // direction in which the value grows.
  void AnchorDrag(qreal along);
  int DraggedValue(qreal along, double valuePerPixel) const;
  // The value next to the pointer, while dragging.
  void ShowValueAt(const QMouseEvent* e);

  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  int min_, max_, value_;
  int increment_ = 0;
  qreal dragFrom_ = 0;
  int dragValue_ = 0;
  TWheelNotches wheel_;
};

}  // namespace kelvara
