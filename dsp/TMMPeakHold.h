#pragma once
// One held peak of a meter or an analyzer column, in display units (spots or pixels),
// counted down on the shared 25 ms display tick.
//
//   catch:  value >= held and value > 0  ->  held := value, countdown := 2 * delay + 1
//   tick:   countdown -= 1; at 0 the peak vanishes (speed 0) or falls by one unit and
//           the countdown restarts at `speed`.
//
// The owner guards a peak with its own lock: the analysing thread catches, the timer
// thread ticks.

#include <cstdint>

namespace kelvara {

struct TMMPeakHold {
  int32_t Held = 0;
  int32_t Countdown = 0;

  // True when the peak took the value.
  bool Catch(int32_t value, int peakDelay) {
    if (value > 0 && value >= Held) {
      Held = value;
      Countdown = 2 * peakDelay + 1;
      return true;
    }
    return false;
  }

  // True when the held peak changed.
  bool Tick(int peakSpeed) {
    if (Held <= 0 || Countdown <= 0) return false;
    if (--Countdown > 0) return false;
    if (peakSpeed <= 0) {
      Held = 0;
    } else {
      --Held;
      Countdown = Held > 0 ? peakSpeed : 0;
    }
    return true;
  }

  void Clear() { Held = 0; Countdown = 0; }
};

}  // namespace kelvara
