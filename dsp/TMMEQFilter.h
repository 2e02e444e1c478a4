#pragma once
// One band of the equalizer: a frequency range with a gain in dB. A plain object
// owned by a band list; its change notice goes to the owning equalizer.
// Main thread.

#include <functional>
#include <string>

#include "dsp/TMMStream.h"

namespace kelvara {

class TMMEQFilter {
public:
  // All zero, Enabled.
  TMMEQFilter() = default;
  TMMEQFilter(float F1, float F2, float Gain) : f1_(F1), f2_(F2), gain_(Gain) {}
  virtual ~TMMEQFilter() = default;
  TMMEQFilter(const TMMEQFilter&) = delete;
  TMMEQFilter& operator=(const TMMEQFilter&) = delete;

  // The name the band's class is registered and stored under.
  virtual std::string ClassName() const { return "TMMEQFilter"; }

  float F1() const { return f1_; }
  float F2() const { return f2_; }
  float Gain() const { return gain_; }
  bool Enabled() const { return enabled_; }

  // Stores the three values; Changed only when at least one differs.
  void SetParams(float F1, float F2, float Gain);
  // Index 0 = F1, 1 = F2, 2 = Gain; any other index keeps all three. Through SetParams.
  void SetValue(int Index, float Value);
  void SetEnabled(bool v);
  // F1, F2, Gain through SetParams, then Enabled; a null source does nothing.
  void Assign(const TMMEQFilter* Source);

  // Enabled (one byte 0/1), then F1, F2, Gain (IEEE single, little-endian).
  virtual void WriteBand(TMMStream& s) const;
  virtual void ReadBand(TMMStream& s);
  // Calls OnChange when assigned.
  virtual void Changed();

  // Set by the list to the owning equalizer's band handler.
  std::function<void(TMMEQFilter* Sender)> OnChange;

private:
  float f1_ = 0.0f;
  float f2_ = 0.0f;
  float gain_ = 0.0f;
  bool enabled_ = true;
};

}  // namespace kelvara
