#pragma once
// The position slider of the player: a horizontal groove filled from the start up to
// the play position, with a metal cap. MinValue lies at the left.
//
// Events:
// - OnTrack: a drag begins (the button goes down on the cap or on the groove), and
//   again after each OnChange while dragging;
// - OnChange: the position changed (by the user or by code), once per change;
// - OnTrackEnd: the drag ended — on every release of the button after a press, also
//   when the cap ends where it started, and when the drag is cut short (the slider
//   is disabled or hidden meanwhile); and after a key or the mouse wheel moved the
//   position, so that a seek follows every move the user makes.
//
// Pressing the groove beside the cap jumps the cap to the pointer and goes on as a
// drag. Keyboard when focused: Right/Up +Increment, Left/Down -Increment, Shift+arrow
// a tenth of that, PageUp/PageDown +/-PageSize, Home MinValue, End MaxValue; the
// mouse wheel only when focused. The value is shown as the tool tip and next to the
// pointer while dragging.
//
// Main thread only.

#include <algorithm>

#include "widgets/TMMControl.h"

namespace kelvara {

class TMMPosition : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor trackColor READ TrackColor WRITE SetTrackColor)
  Q_PROPERTY(QColor progressColor READ ProgressColor WRITE SetProgressColor)
  Q_PROPERTY(QColor thumbColor READ ThumbColor WRITE SetThumbColor)
  Q_PROPERTY(QColor thumbEdgeColor READ ThumbEdgeColor WRITE SetThumbEdgeColor)
  Q_PROPERTY(QColor focusColor READ FocusColor WRITE SetFocusColor)

public:
  struct State {
    int minValue = 0;
    int maxValue = 100;
    int position = 0;
    bool focused = false;
    bool enabled = true;
  };
  struct Look {
    QColor track;
    QColor progress;
    QColor thumb;
    QColor thumbEdge;
    QColor focus;
  };

  explicit TMMPosition(QWidget* parent = nullptr);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // Moving one end past the other drags the other end along.
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetRange(int minValue, int maxValue);

  int Position() const { return position_; }
  // Limited to the range; fires OnChange when the position changes, never OnTrack or
  // OnTrackEnd.
  void SetPosition(int v);

  // 0 (the defaults) means a hundredth (Increment) and a tenth (PageSize) of the
  // range, at least 1.
  int Increment() const;
  void SetIncrement(int v) { increment_ = std::max(0, v); }
  int PageSize() const;
  void SetPageSize(int v) { pageSize_ = std::max(0, v); }

  // True between the press that starts a drag and its end.
  bool Dragging() const { return dragging_; }

  TControlEvent OnTrack;
  TControlEvent OnTrackEnd;

  KELVARA_COLOR_PROPERTY(TrackColor, SetTrackColor, look_.track)
  KELVARA_COLOR_PROPERTY(ProgressColor, SetProgressColor, look_.progress)
  KELVARA_COLOR_PROPERTY(ThumbColor, SetThumbColor, look_.thumb)
  KELVARA_COLOR_PROPERTY(ThumbEdgeColor, SetThumbEdgeColor, look_.thumbEdge)
  KELVARA_COLOR_PROPERTY(FocusColor, SetFocusColor, look_.focus)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  static QRectF ThumbRect(const State& s, QSize size);
  // The position whose cap centre lies nearest to x.
  static int ValueAt(const State& s, QSize size, qreal x);

  QSize sizeHint() const override { return QSize(240, 18); }
  QSize minimumSizeHint() const override { return QSize(40, 12); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  // A move by the user outside a drag: change, then the end of the "track".
  void UserMove(int v);
  void EndDrag();
  void FireTrack() {
    if (OnTrack) OnTrack(this);
  }
  void FireTrackEnd() {
    if (OnTrackEnd) OnTrackEnd(this);
  }

  int min_ = 0, max_ = 100, position_ = 0;
  int increment_ = 0, pageSize_ = 0;
  Look look_;
  bool dragging_ = false;
  qreal pressX_ = 0;     // where the drag began
  int pressValue_ = 0;  // and the position then
  int wheelAccumulator_ = 0;
};

}  // namespace kelvara
