#pragma once
// The lamp: a round indicator (the main window's "Over" lamps), lit or dark, drawn
// as a domed lens in a dark bezel. Setting Active to another value fires OnChange
// once; setting it to what it already is does nothing.
//
// Main thread only.

#include "widgets/TMMControl.h"

namespace kelvara {

class TMMLamp : public TMMControl {
  Q_OBJECT
  Q_PROPERTY(QColor lampOnColor READ LampOnColor WRITE SetLampOnColor)
  Q_PROPERTY(QColor lampOffColor READ LampOffColor WRITE SetLampOffColor)
  Q_PROPERTY(QColor lampBackColor READ LampBackColor WRITE SetLampBackColor)
  Q_PROPERTY(bool active READ Active WRITE SetActive)

public:
  struct State {
    bool active = false;
    bool enabled = true;
  };
  struct Look {
    QColor lampOn{255, 38, 26};
    QColor lampOff{72, 12, 10};
    QColor lampBack{0, 0, 0};
  };

  explicit TMMLamp(QWidget* parent = nullptr);

  bool Active() const { return active_; }
  void SetActive(bool v);

  KELVARA_COLOR_PROPERTY(LampOnColor, SetLampOnColor, look_.lampOn)
  KELVARA_COLOR_PROPERTY(LampOffColor, SetLampOffColor, look_.lampOff)
  KELVARA_COLOR_PROPERTY(LampBackColor, SetLampBackColor, look_.lampBack)

  State CurrentState() const { return State{active_, isEnabled()}; }
  const Look& CurrentLook() const { return look_; }

  // The lens fills the largest circle that fits, less a bezel; its centre shows the
  // pure lit or dark colour.
  static QImage Render(const State& s, QSize size, qreal dpr, const Look& look);

  QSize sizeHint() const override { return QSize(16, 16); }

protected:
  QImage RenderNow(QSize size, qreal dpr) const override { return Render(CurrentState(), size, dpr, look_); }

private:
  bool active_ = false;
  Look look_;
};

}  // namespace kelvara
