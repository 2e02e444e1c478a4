#pragma once
// The LED label: a dot-matrix display of NumChars character cells, 5 x 7 dots each,
// on which the text is shown in capitals, from the left, cut at the last cell
// ("EQ ON" in 6 cells, "EQ SETUP FLAT" in 16). Text() keeps the text as it was set.
// Unlit dots stay faintly visible, as on a real display.
//
// A click (pressed and released inside with the left button) fires OnClick; so do
// Space and Return when the label has the focus (it takes none by itself).
//
// Main thread only.

#include <QString>

#include "widgets/TMMControl.h"

namespace kelvara {

class TMMLEDLabel : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor ledOnColor READ LedOnColor WRITE SetLedOnColor)
  Q_PROPERTY(QColor ledOffColor READ LedOffColor WRITE SetLedOffColor)
  Q_PROPERTY(QColor ledBackColor READ LedBackColor WRITE SetLedBackColor)
  Q_PROPERTY(QString text READ Text WRITE SetText)
  Q_PROPERTY(int numChars READ NumChars WRITE SetNumChars)

public:
  static constexpr int kDotCols = 5;
  static constexpr int kDotRows = 7;
  static constexpr int kMaxChars = 64;

  struct State {
    QString text;
    int numChars = 8;
    bool enabled = true;
  };
  struct Look {
    QColor ledOn{64, 255, 110};
    QColor ledOff{16, 46, 26};
    QColor ledBack{0, 0, 0};
  };

  explicit TMMLEDLabel(QWidget* parent = nullptr);

  QString Text() const { return text_; }
  // Fires OnChange when the text differs from the current one.
  void SetText(const QString& v);
  int NumChars() const { return numChars_; }
  void SetNumChars(int v);  // 1 .. kMaxChars

  KELVARA_COLOR_PROPERTY(LedOnColor, SetLedOnColor, look_.ledOn)
  KELVARA_COLOR_PROPERTY(LedOffColor, SetLedOffColor, look_.ledOff)
  KELVARA_COLOR_PROPERTY(LedBackColor, SetLedBackColor, look_.ledBack)

  State CurrentState() const { return State{text_, numChars_, isEnabled()}; }
  const Look& CurrentLook() const { return look_; }

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Whether dot (col 0..4 from the left, row 0..6 from the top) of a character is lit.
  // Letters are shown as capitals; accented letters as their base letter; characters
  // the display has no pattern for as a hollow box.
  static bool DotLit(QChar c, int col, int row);
  // The rectangle of a dot of a cell, in device pixels of a picture of size x dpr.
  static QRect DotRect(QSize size, qreal dpr, int numChars, int cell, int col, int row);

  QSize sizeHint() const override;

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;

private:
  QString text_;
  int numChars_ = 8;
  Look look_;
  bool pressed_ = false;
};

}  // namespace kelvara
