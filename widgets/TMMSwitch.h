#pragma once
// The multi-position switch: a rotary selector with a metal knob on a dial plate, one
// lamp per position around it; the lamp of the selected position is lit and the
// knob's pointer aims at it. Positions run clockwise, 0 first, spread over at most
// three quarters of a turn centred at the top.
//
// The position is limited to 0 .. Positions()-1, also when set by code or when the
// number of positions shrinks; OnChange fires once for every actual change.
//
// Input: pressing or dragging the mouse selects the position whose lamp lies nearest
// to the pointer's direction from the centre. Keyboard when focused: Up/Right the
// next position, Down/Left the previous one (so do PageUp/PageDown: a switch has no
// larger step), Home the first, End the last; the mouse wheel only when focused. The
// position is shown by the lit lamp and as the tool tip.
//
// Main thread only.

#include "widgets/TMMRangeControl.h"

namespace kelvara {

class TMMSwitch : public TMMRangeControl {
  Q_OBJECT
  Q_PROPERTY(QColor faceColor READ FaceColor WRITE SetFaceColor)
  Q_PROPERTY(QColor knobColor READ KnobColor WRITE SetKnobColor)
  Q_PROPERTY(QColor markColor READ MarkColor WRITE SetMarkColor)
  Q_PROPERTY(QColor focusColor READ FocusColor WRITE SetFocusColor)

public:
  struct State {
    int positions = 2;
    int position = 0;
    bool focused = false;
    bool enabled = true;
  };
  struct Look {
    QColor face;
    QColor knob;
    QColor mark;
    QColor focus;
  };

  explicit TMMSwitch(QWidget* parent = nullptr);

  int Positions() const { return MaxValue() + 1; }
  // At least 1; the position moves inside the new range if needed.
  void SetPositions(int v);
  int Position() const { return Value(); }
  void SetPosition(int v) { SetValue(v); }

  KELVARA_COLOR_PROPERTY(FaceColor, SetFaceColor, look_.face)
  KELVARA_COLOR_PROPERTY(KnobColor, SetKnobColor, look_.knob)
  KELVARA_COLOR_PROPERTY(MarkColor, SetMarkColor, look_.mark)
  KELVARA_COLOR_PROPERTY(FocusColor, SetFocusColor, look_.focus)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Direction of a position, in degrees clockwise from the top.
  static qreal AngleOf(int positions, int position);
  // Centre of the lamp of a position, in logical pixels.
  static QPointF LampCentre(const State& s, QSize size, int position);
  // The position nearest to the direction of a point from the centre; -1 when the
  // point lies too close to the centre to have a direction.
  static int PositionAt(const State& s, QSize size, QPointF at);

  QSize sizeHint() const override { return QSize(52, 52); }
  QSize minimumSizeHint() const override { return QSize(24, 24); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  // Every step is one position: a switch has no larger or finer one.
  long long LineStep() const override { return 1; }
  long long PageStep() const override { return 1; }
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  // The drag ends with the left button's release, and also when the control is hidden
  // or disabled before it: a later drag with another button must not go on from here.
  void EndPress() override { dragging_ = false; }

private:
  void SelectAt(QPointF at);

  Look look_;
  bool dragging_ = false;
};

}  // namespace kelvara
