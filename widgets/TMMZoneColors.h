#pragma once
// The three colour zones that the analyzer and the level meter share: lit and unlit
// colour of the low, middle and top zone (defaults aqua, aqua, red; teal, teal,
// maroon), as published properties. Owner is the control; it repaints on a change.

#include <array>

#include "widgets/MMColors.h"

namespace kelvara {

template <typename Owner>
class TMMZoneColors {
public:
  TColor Bar1Color() const { return barColor_[0]; }
  void SetBar1Color(TColor v) { Set(barColor_[0], v); }
  TColor Bar2Color() const { return barColor_[1]; }
  void SetBar2Color(TColor v) { Set(barColor_[1], v); }
  TColor Bar3Color() const { return barColor_[2]; }
  void SetBar3Color(TColor v) { Set(barColor_[2], v); }
  TColor Inactive1Color() const { return inactiveColor_[0]; }
  void SetInactive1Color(TColor v) { Set(inactiveColor_[0], v); }
  TColor Inactive2Color() const { return inactiveColor_[1]; }
  void SetInactive2Color(TColor v) { Set(inactiveColor_[1], v); }
  TColor Inactive3Color() const { return inactiveColor_[2]; }
  void SetInactive3Color(TColor v) { Set(inactiveColor_[2], v); }

  // The same as QColor, for the owner's Q_PROPERTYs that a skin sets
  // (`qproperty-bar1Color`).
  QColor QBar1Color() const { return ToQColor(Bar1Color()); }
  void SetQBar1Color(const QColor& c) { SetBar1Color(FromQColor(c)); }
  QColor QBar2Color() const { return ToQColor(Bar2Color()); }
  void SetQBar2Color(const QColor& c) { SetBar2Color(FromQColor(c)); }
  QColor QBar3Color() const { return ToQColor(Bar3Color()); }
  void SetQBar3Color(const QColor& c) { SetBar3Color(FromQColor(c)); }
  QColor QInactive1Color() const { return ToQColor(Inactive1Color()); }
  void SetQInactive1Color(const QColor& c) { SetInactive1Color(FromQColor(c)); }
  QColor QInactive2Color() const { return ToQColor(Inactive2Color()); }
  void SetQInactive2Color(const QColor& c) { SetInactive2Color(FromQColor(c)); }
  QColor QInactive3Color() const { return ToQColor(Inactive3Color()); }
  void SetQInactive3Color(const QColor& c) { SetInactive3Color(FromQColor(c)); }

protected:
  std::array<TColor, 3> barColor_{clAqua, clAqua, clRed};
  std::array<TColor, 3> inactiveColor_{clTeal, clTeal, clMaroon};

private:
  void Set(TColor& field, TColor v) {
    field = v;
    static_cast<Owner*>(this)->update();
  }
};

}  // namespace kelvara
