#pragma once
// The scale beside a level meter: dB marks from 0 at the far end down to the meter's
// Sensitivy at the start, labelled, at the positions where the meter's bar reaches
// those levels. Main thread.

#include <QWidget>
#include <vector>

#include "widgets/MMColors.h"
#include "widgets/TMMLevel.h"

namespace kelvara {

class TMMLevelScale : public QWidget {
  Q_OBJECT
  // Colours as properties, so that a skin's style sheet reaches them
  // (`qproperty-scaleTextColor: #c0c0c0`); backColor is the same as color.
  Q_PROPERTY(QColor scaleTextColor READ QScaleTextColor WRITE SetQScaleTextColor)
  Q_PROPERTY(QColor scaleLineColor READ QScaleLineColor WRITE SetQScaleLineColor)
  Q_PROPERTY(QColor color READ QColorValue WRITE SetQColorValue)
  Q_PROPERTY(QColor backColor READ QColorValue WRITE SetQColorValue)

public:
  explicit TMMLevelScale(QWidget* parent = nullptr);

  TMMLevelKind Kind() const { return kind_; }
  void SetKind(TMMLevelKind v);       // swaps width and height when needed
  int Sensitivy() const { return sensitivity_; }
  void SetSensitivy(int v);           // -90 .. -9, as the meter's
  TColor ScaleTextColor() const { return textColor_; }
  void SetScaleTextColor(TColor v);
  TColor ScaleLineColor() const { return lineColor_; }
  void SetScaleLineColor(TColor v);
  TColor Color() const { return color_; }
  void SetColor(TColor v);

  // --- the colours as QColor (the properties above) ---
  QColor QScaleTextColor() const { return ToQColor(ScaleTextColor()); }
  void SetQScaleTextColor(const QColor& c) { SetScaleTextColor(FromQColor(c)); }
  QColor QScaleLineColor() const { return ToQColor(ScaleLineColor()); }
  void SetQScaleLineColor(const QColor& c) { SetScaleLineColor(FromQColor(c)); }
  QColor QColorValue() const { return ToQColor(Color()); }
  void SetQColorValue(const QColor& c) { SetColor(FromQColor(c)); }

  // The dB values marked (0 first), spaced so that the labels do not overlap.
  std::vector<int> MarkDbs() const;
  // Pixel position of a level along the scale: x from the left, or y from the top
  // for the vertical kind (0 dB at the top, as the meter grows upwards).
  int MarkPosition(int db) const;

  QSize sizeHint() const override { return kind_ == lkHorizontal ? QSize(200, 16) : QSize(24, 200); }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  int Length() const { return kind_ == lkHorizontal ? width() : height(); }

  TMMLevelKind kind_ = lkHorizontal;
  int sensitivity_ = -35;
  TColor textColor_ = clBlack, lineColor_ = clBlack, color_ = clSilver;
};

}  // namespace kelvara
