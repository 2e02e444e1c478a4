#pragma once
// The LED spin box: a window of seven-segment LED digits showing Value, with two
// small buttons at its right to count up and down.
//
//   +------------------+--+
//   |  [-][8][8]       |/\|   a sign cell (a minus bar only) when MinValue is
//   |                  |--|   negative, then Digits digit cells, right-aligned;
//   |                  |\/|   unlit segments glow faintly in ledOffColor
//   +------------------+--+
//
// The value is limited to MinValue .. MaxValue, also when set by code or when the
// range moves under it; OnChange fires once for every actual change. A value with
// more digits than Digits shows a dash in every cell.
//
// Input: the buttons step by Increment and repeat while held. Keyboard when focused:
// Up/Right +Increment, Down/Left -Increment, PageUp/PageDown ten increments, Home
// MinValue, End MaxValue; the mouse wheel only when focused.
//
// Main thread only.

#include <QPolygonF>
#include <QTimer>
#include <vector>

#include "widgets/TMMRangeControl.h"

namespace kelvara {

class TMMLEDSpin : public TMMRangeControl {
  Q_OBJECT
  Q_PROPERTY(QColor ledOnColor READ LedOnColor WRITE SetLedOnColor)
  Q_PROPERTY(QColor ledOffColor READ LedOffColor WRITE SetLedOffColor)
  Q_PROPERTY(QColor ledBackColor READ LedBackColor WRITE SetLedBackColor)
  Q_PROPERTY(QColor buttonColor READ ButtonColor WRITE SetButtonColor)
  Q_PROPERTY(QColor focusColor READ FocusColor WRITE SetFocusColor)

public:
  enum TButton { btNone, btUp, btDown };

  struct State {
    int value = 0;
    int digits = 2;
    bool signCell = false;  // room for a minus sign (the range reaches below 0)
    bool leadingZeros = false;
    TButton pressed = btNone;
    bool focused = false;
    bool enabled = true;
  };
  struct Look {
    QColor ledOn;
    QColor ledOff;
    QColor ledBack;
    QColor button;
    QColor focus;
  };

  explicit TMMLEDSpin(QWidget* parent = nullptr);

  using TMMRangeControl::Value, TMMRangeControl::SetValue;
  // Moving one end past the other drags the other end along.
  using TMMRangeControl::MinValue, TMMRangeControl::MaxValue, TMMRangeControl::SetMinValue,
      TMMRangeControl::SetMaxValue, TMMRangeControl::SetRange;
  using TMMRangeControl::Increment;
  void SetIncrement(int v) { TMMRangeControl::SetIncrement(std::max(1, v)); }
  int Digits() const { return digits_; }
  void SetDigits(int v);  // 1 .. 10
  bool LeadingZeros() const { return leadingZeros_; }
  void SetLeadingZeros(bool v);

  KELVARA_COLOR_PROPERTY(LedOnColor, SetLedOnColor, look_.ledOn)
  KELVARA_COLOR_PROPERTY(LedOffColor, SetLedOffColor, look_.ledOff)
  KELVARA_COLOR_PROPERTY(LedBackColor, SetLedBackColor, look_.ledBack)
  KELVARA_COLOR_PROPERTY(ButtonColor, SetButtonColor, look_.button)
  KELVARA_COLOR_PROPERTY(FocusColor, SetFocusColor, look_.focus)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Parts of the control, in logical pixels.
  static QRectF DisplayRect(QSize size);
  static QRectF ButtonRect(QSize size, TButton b);
  // The cell rectangles inside the display, left to right (sign cell first).
  static std::vector<QRectF> CellRects(const State& s, QSize size);
  // What each cell shows: '0'..'9', '-' or ' '.
  static QString CellText(const State& s);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(30, 16); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  // The sign cell comes and goes with the range.
  void RangeChanged() override { updateGeometry(); }
  // Stops the repeat of a held button.
  void EndPress() override;
  void mousePressEvent(QMouseEvent* e) override;

private:
  void Step(long long increments);

  int digits_ = 2;
  bool leadingZeros_ = false;
  Look look_;
  TButton pressed_ = btNone;
  QTimer repeat_;
};

}  // namespace kelvara
