#pragma once
// The LED number panel: Value as Digits seven-segment digits, right-aligned, with
// the unit drawn small beside them (Caption: "Hz", "Bit", "kb", "KBit/s"). Unused
// leading digits stay dark; a negative value shows a minus sign in front. A value
// with more digits than the panel has lights a dash in every digit (the tool tip
// still tells the number).
//
// Main thread only.

#include <QFont>
#include <QPolygonF>
#include <QString>
#include <array>

#include "widgets/TMMControl.h"

namespace kelvara {

class TMMLEDPanel : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor ledOnColor READ LedOnColor WRITE SetLedOnColor)
  Q_PROPERTY(QColor ledOffColor READ LedOffColor WRITE SetLedOffColor)
  Q_PROPERTY(QColor ledBackColor READ LedBackColor WRITE SetLedBackColor)
  Q_PROPERTY(int value READ Value WRITE SetValue)
  Q_PROPERTY(int digits READ Digits WRITE SetDigits)
  Q_PROPERTY(QString caption READ Caption WRITE SetCaption)

public:
  static constexpr int kMaxDigits = 12;
  // Segments a (top), b (top right), c (bottom right), d (bottom), e (bottom left),
  // f (top left), g (middle).
  enum Segment { segA, segB, segC, segD, segE, segF, segG };

  struct State {
    int value = 0;
    int digits = 5;
    QString caption;
    bool enabled = true;
  };
  struct Look {
    QColor ledOn{0, 232, 255};
    QColor ledOff{0, 38, 46};
    QColor ledBack{0, 0, 0};
    QFont font;  // of the caption; its family and weight, the size follows the height
  };
  // Where Render puts things, in logical pixels.
  struct Geometry {
    std::array<QRectF, kMaxDigits> digits;  // cell of digit i, 0 = leftmost
    QRectF caption;             // empty without a caption
  };

  explicit TMMLEDPanel(QWidget* parent = nullptr);

  int Value() const { return value_; }
  // Fires OnChange when the value differs from the current one.
  void SetValue(int v);
  int Digits() const { return digits_; }
  void SetDigits(int v);  // 1 .. kMaxDigits
  QString Caption() const { return caption_; }
  void SetCaption(const QString& v);

  KELVARA_COLOR_PROPERTY(LedOnColor, SetLedOnColor, look_.ledOn)
  KELVARA_COLOR_PROPERTY(LedOffColor, SetLedOffColor, look_.ledOff)
  KELVARA_COLOR_PROPERTY(LedBackColor, SetLedBackColor, look_.ledBack)

  State CurrentState() const { return State{value_, digits_, caption_, isEnabled()}; }
  Look CurrentLook() const;

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  static Geometry Layout(const State& s, QSize size, const Look& look);
  // The segments lit for each digit cell, bit k = Segment k; cell 0 is the leftmost.
  static std::array<int, kMaxDigits> LitSegments(int value, int digits);
  // The outline of a segment of a digit cell, and its middle.
  static QPolygonF SegmentShape(const QRectF& cell, Segment seg);
  static QPointF SegmentCenter(const QRectF& cell, Segment seg) { return SegmentShape(cell, seg).boundingRect().center(); }

  QSize sizeHint() const override;

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, CurrentLook()); }

private:
  int value_ = 0;
  int digits_ = 5;
  QString caption_;
  Look look_;
};

}  // namespace kelvara
