#pragma once
// The bitmap slider: a fader with a metal cap in a slot, vertical (the equalizer's band
// sliders, the player's volume) or horizontal. For a vertical slider the top is
// MaxValue, for a horizontal one the right end.
//
// The slider limits its position to its range, also when the position is set by code
// or when the range moves under it; OnChange fires once for every actual change and
// never when a position is set to what it already is.
//
// Input: dragging the cap moves it with the pointer;
// pressing on the slot beside the cap moves one page toward the pointer, repeating
// while the button is held, and never beyond the pointer. Keyboard when focused:
// Up/Right +Increment, Down/Left -Increment, Shift+arrow 1, PageUp/PageDown
// +/-PageSize, Home MinValue, End MaxValue; the mouse wheel only when focused. The
// value is shown as the tool tip and, while dragging, next to the pointer.
//
// Main thread only.

#include <QTimer>
#include <algorithm>

#include "widgets/TMMRangeControl.h"

namespace kelvara {

class TMMBitmapSlider : public TMMRangeControl {
  Q_OBJECT
  Q_PROPERTY(QColor trackColor READ TrackColor WRITE SetTrackColor)
  Q_PROPERTY(QColor thumbColor READ ThumbColor WRITE SetThumbColor)
  Q_PROPERTY(QColor thumbEdgeColor READ ThumbEdgeColor WRITE SetThumbEdgeColor)
  Q_PROPERTY(QColor tickColor READ TickColor WRITE SetTickColor)
  Q_PROPERTY(QColor focusColor READ FocusColor WRITE SetFocusColor)

public:
  // What the picture depends on besides the colours.
  struct State {
    Qt::Orientation orientation = Qt::Vertical;
    int minValue = 0;
    int maxValue = 100;
    int position = 0;
    bool focused = false;
    bool enabled = true;
  };
  struct Look {
    QColor track;
    QColor thumb;
    QColor thumbEdge;
    QColor tick;
    QColor focus;
  };

  explicit TMMBitmapSlider(QWidget* parent = nullptr);

  Qt::Orientation Orientation() const { return orientation_; }
  // Switching swaps width and height when the control is the wrong way round.
  void SetOrientation(Qt::Orientation v);

  // Moving one end past the other drags the other end along.
  using TMMRangeControl::MinValue, TMMRangeControl::MaxValue, TMMRangeControl::SetMinValue,
      TMMRangeControl::SetMaxValue, TMMRangeControl::SetRange;

  int Position() const { return Value(); }
  void SetPosition(int v) { SetValue(v); }

  // Step of the arrow keys and the mouse wheel; 0 (the default) means a hundredth of
  // the range, at least 1.
  using TMMRangeControl::Increment, TMMRangeControl::SetIncrement;
  // Step of Page Up/Down and of a press on the slot; 0 (the default) means a fifth of
  // the range, at least 1.
  int PageSize() const { return pageSize_ > 0 ? pageSize_ : RangePart(5); }
  void SetPageSize(int v) { pageSize_ = std::max(0, v); }

  KELVARA_COLOR_PROPERTY(TrackColor, SetTrackColor, look_.track)
  KELVARA_COLOR_PROPERTY(ThumbColor, SetThumbColor, look_.thumb)
  KELVARA_COLOR_PROPERTY(ThumbEdgeColor, SetThumbEdgeColor, look_.thumbEdge)
  KELVARA_COLOR_PROPERTY(TickColor, SetTickColor, look_.tick)
  KELVARA_COLOR_PROPERTY(FocusColor, SetFocusColor, look_.focus)

  State CurrentState() const;
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Where the cap lies, in logical pixels (what Render draws and the mouse grabs).
  static QRectF ThumbRect(const State& s, QSize size);
  // The position whose cap centre lies nearest to a point along the slider.
  static int ValueAt(const State& s, QSize size, QPointF at);
  // Draws a metal fader cap; shared with the position slider. `index` colours the
  // groove across the middle of the cap.
  static void PaintThumb(QPainter& p, const QRectF& r, Qt::Orientation orientation, const QColor& face,
                         const QColor& edge, const QColor& index, bool enabled);

  // a + (b - a) * t per channel: shades that work for black as well as for grey.
  static QColor Mix(const QColor& a, const QColor& b, qreal t);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  long long FineStep() const override { return 1; }
  long long PageStep() const override { return PageSize(); }
  // Ends a drag or the paging of a held button.
  void EndPress() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

private:
  void PageTowardsPointer();
  // A point's coordinate in the direction in which the position grows.
  qreal Along(QPointF p) const { return orientation_ == Qt::Vertical ? -p.y() : p.x(); }

  Qt::Orientation orientation_ = Qt::Vertical;
  int pageSize_ = 0;
  Look look_;

  bool dragging_ = false;
  QPointF pagePointer_;  // where the slot was pressed, while paging repeats
  QTimer pageRepeat_;
};

}  // namespace kelvara
