#pragma once
// The wheel: a horizontal thumb-wheel in a dark housing (the player's "Pan"). Ridges
// run across the wheel and turn with it; a stripe on the wheel shows the position,
// and marks on the housing show the middle of the range, where the stripe stands
// when the position is in the middle. The whole range turns the wheel by 160
// degrees, so the stripe is always in sight.
//
//   ----v----     centre mark (markColor)
//   |||||#|||     the wheel: shaded like a cylinder, ridges, the stripe
//   ----^----
//
// The position is limited to MinValue .. MaxValue, also when set by code or when the
// range moves under it; OnChange fires once for every actual change.
//
// Input: dragging turns the wheel — right is up, two widths of drag sweep the whole
// range, with Shift ten times finer; a double click returns it to the middle.
// Keyboard when focused: Up/Right +Increment, Down/Left -Increment, Shift+arrow a
// tenth of that, PageUp/PageDown ten increments, Home MinValue, End MaxValue; the
// mouse wheel only when focused. The value is shown as the tool tip and next to the
// pointer while dragging.
//
// Main thread only.

#include <algorithm>

#include "widgets/TMMRangeControl.h"

namespace kelvara {

class TMMWheel : public TMMRangeControl {
  Q_OBJECT
  Q_PROPERTY(QColor wheelColor READ WheelColor WRITE SetWheelColor)
  Q_PROPERTY(QColor ridgeColor READ RidgeColor WRITE SetRidgeColor)
  Q_PROPERTY(QColor markColor READ MarkColor WRITE SetMarkColor)
  Q_PROPERTY(QColor focusColor READ FocusColor WRITE SetFocusColor)

public:
  struct State {
    int minValue = -100;
    int maxValue = 100;
    int position = 0;
    bool focused = false;
    bool enabled = true;
  };
  struct Look {
    QColor wheel;
    QColor ridge;
    QColor mark;
    QColor focus;
  };

  explicit TMMWheel(QWidget* parent = nullptr);

  // Moving one end past the other drags the other end along.
  using TMMRangeControl::MinValue, TMMRangeControl::MaxValue, TMMRangeControl::SetMinValue,
      TMMRangeControl::SetMaxValue, TMMRangeControl::SetRange;
  int Position() const { return Value(); }
  void SetPosition(int v) { SetValue(v); }
  // The middle of the range, where a double click puts the wheel.
  int CentreValue() const;

  // Step of the arrow keys and the mouse wheel; 0 (the default) means a hundredth of
  // the range, at least 1.
  using TMMRangeControl::Increment, TMMRangeControl::SetIncrement;

  KELVARA_COLOR_PROPERTY(WheelColor, SetWheelColor, look_.wheel)
  KELVARA_COLOR_PROPERTY(RidgeColor, SetRidgeColor, look_.ridge)
  KELVARA_COLOR_PROPERTY(MarkColor, SetMarkColor, look_.mark)
  KELVARA_COLOR_PROPERTY(FocusColor, SetFocusColor, look_.focus)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // The face of the wheel inside the housing, in logical pixels.
  static QRectF WheelRect(QSize size);
  // Turn of the wheel in degrees: -80 at MinValue, 0 in the middle, +80 at MaxValue.
  static qreal AngleOf(const State& s);
  // x of the position stripe.
  static qreal StripeX(const State& s, QSize size);

  QSize sizeHint() const override { return QSize(72, 22); }
  QSize minimumSizeHint() const override { return QSize(24, 12); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  long long FineStep() const override { return std::max(1, Increment() / 10); }
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  // The drag ends with the left button's release, and also when the control is hidden
  // or disabled before it: a later drag with another button must not go on from here.
  void EndPress() override { dragging_ = false; }
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  Look look_;
  bool dragging_ = false;
  bool pressFine_ = false;  // the drag goes on with Shift held
};

}  // namespace kelvara
