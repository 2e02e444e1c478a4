#pragma once
// The LED mode display: two indicators side by side, "MONO" and "STEREO", each a
// round LED with its legend, lit by Mode: mMono lights MONO, mStereo lights STEREO,
// mMultiChannel lights both; with no mode (no file) both are dark. A change of
// Mode fires OnChange once.
//
// Main thread only.

#include <QFont>
#include <optional>

#include "core/MMTypes.h"
#include "widgets/TMMControl.h"

namespace kelvara {

class TMMLEDMode : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor ledOnColor READ LedOnColor WRITE SetLedOnColor)
  Q_PROPERTY(QColor ledOffColor READ LedOffColor WRITE SetLedOffColor)
  Q_PROPERTY(QColor ledBackColor READ LedBackColor WRITE SetLedBackColor)

public:
  enum Indicator { inMono, inStereo };

  struct State {
    std::optional<TMMMode> mode;
    bool enabled = true;
  };
  struct Look {
    QColor ledOn{64, 255, 110};
    QColor ledOff{22, 60, 34};
    QColor ledBack{0, 0, 0};
    QFont font;  // of the legends; its family, the size follows the height
  };

  explicit TMMLEDMode(QWidget* parent = nullptr);

  // No value: neither indicator lit.
  std::optional<TMMMode> Mode() const { return mode_; }
  void SetMode(std::optional<TMMMode> v);

  KELVARA_COLOR_PROPERTY(LedOnColor, SetLedOnColor, look_.ledOn)
  KELVARA_COLOR_PROPERTY(LedOffColor, SetLedOffColor, look_.ledOff)
  KELVARA_COLOR_PROPERTY(LedBackColor, SetLedBackColor, look_.ledBack)

  State CurrentState() const { return State{mode_, isEnabled()}; }
  Look CurrentLook() const;

  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);
  // Whether an indicator is lit in a mode.
  static bool Lit(std::optional<TMMMode> mode, Indicator which);
  // The part of the control an indicator (LED and legend) takes, in logical pixels.
  static QRectF IndicatorRect(QSize size, const Look& look, Indicator which);
  // The LED of an indicator.
  static QRectF LedRect(QSize size, const Look& look, Indicator which);

  QSize sizeHint() const override { return QSize(128, 18); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, CurrentLook()); }

private:
  std::optional<TMMMode> mode_;
  Look look_;
};

}  // namespace kelvara
