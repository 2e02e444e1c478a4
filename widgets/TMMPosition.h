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

#include "widgets/TMMRangeControl.h"

namespace kelvara {

class TMMPosition : public TMMRangeControl {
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

  // Moving one end past the other drags the other end along.
  using TMMRangeControl::MinValue, TMMRangeControl::MaxValue, TMMRangeControl::SetMinValue,
      TMMRangeControl::SetMaxValue, TMMRangeControl::SetRange;

  int Position() const { return Value(); }
  // Limited to the range; fires OnChange when the position changes, never OnTrack or
  // OnTrackEnd.
  void SetPosition(int v) { SetValue(v); }

  // 0 (the defaults) means a hundredth (Increment) and a tenth (PageSize) of the
  // range, at least 1.
  using TMMRangeControl::Increment, TMMRangeControl::SetIncrement;
  int PageSize() const { return pageSize_ > 0 ? pageSize_ : RangePart(10); }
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
  long long FineStep() const override { return std::max(1, Increment() / 10); }
  long long PageStep() const override { return PageSize(); }
  // A move by the user: the change, then OnTrack while dragging, else the end of the
  // "track" (OnTrackEnd), so that a seek follows it.
  void UserSetValue(int v) override;
  // Ends the drag with OnTrackEnd.
  void EndPress() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

private:
  void FireTrack() {
    if (OnTrack) OnTrack(this);
  }
  void FireTrackEnd() {
    if (OnTrackEnd) OnTrackEnd(this);
  }

  int pageSize_ = 0;
  Look look_;
  bool dragging_ = false;
};

}  // namespace kelvara
