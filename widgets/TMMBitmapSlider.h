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

#include "widgets/TMMControl.h"

namespace kelvara {

class TMMBitmapSlider : public TMMControl {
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

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // Moving one end past the other drags the other end along.
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetRange(int minValue, int maxValue);

  int Position() const { return position_; }
  void SetPosition(int v);

  // Step of the arrow keys and the mouse wheel; 0 (the default) means a hundredth of
  // the range, at least 1.
  int Increment() const;
  void SetIncrement(int v) { increment_ = std::max(0, v); }
  // Step of Page Up/Down and of a press on the slot; 0 (the default) means a fifth of
  // the range, at least 1.
  int PageSize() const;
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
  // Ends a drag or the paging of a held button (released, hidden or disabled).
  void EndPress();
  void ClampPosition();
  void PageTowardsPointer();

  Qt::Orientation orientation_ = Qt::Vertical;
  int min_ = 0, max_ = 100, position_ = 0;
  int increment_ = 0, pageSize_ = 0;
  Look look_;

  bool dragging_ = false;
  qreal pressAlong_ = 0;  // where the drag began, along the slider
  int pressValue_ = 0;    // and the position then
  QPointF pagePointer_;   // where the slot was pressed, while paging repeats
  int pageTarget_ = 0;
  QTimer pageRepeat_;
  int wheelAccumulator_ = 0;
};

}  // namespace kelvara
