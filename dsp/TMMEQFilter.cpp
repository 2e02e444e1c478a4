/*
 * Holds a band's range and gain, and reports each real change through Changed and OnChange. Every
 * setter compares before storing, so writing equal values sends no notice.
 */
#include "dsp/TMMEQFilter.h"

namespace kelvara {

void TMMEQFilter::SetParams(float F1, float F2, float Gain) {
  if (F1 == f1_ && F2 == f2_ && Gain == gain_) return;
  f1_ = F1;
  f2_ = F2;
  gain_ = Gain;
  Changed();
}

void TMMEQFilter::SetValue(int Index, float Value) {
  // For example, SetValue(2, 6) keeps F1 and F2 and sets the gain to 6.
  float v[3] = {f1_, f2_, gain_};
  if (Index >= 0 && Index < 3) v[Index] = Value;
  SetParams(v[0], v[1], v[2]);
}

void TMMEQFilter::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Changed();
}

void TMMEQFilter::Assign(const TMMEQFilter* Source) {
  if (!Source) return;
  SetParams(Source->F1(), Source->F2(), Source->Gain());
  SetEnabled(Source->Enabled());
}

void TMMEQFilter::WriteBand(TMMStream& s) const {
  s.WriteU8(enabled_ ? 1 : 0);
  s.WriteFloat(f1_);
  s.WriteFloat(f2_);
  s.WriteFloat(gain_);
}

void TMMEQFilter::ReadBand(TMMStream& s) {
  // All four values are read before anything is applied. The two setters can then send up to two
  // notices.
  const bool enabled = s.ReadU8() != 0;
  const float a = s.ReadFloat(), b = s.ReadFloat(), g = s.ReadFloat();
  SetEnabled(enabled);
  SetParams(a, b, g);
}

void TMMEQFilter::Changed() {
  if (OnChange) OnChange(this);
}

}  // namespace kelvara
