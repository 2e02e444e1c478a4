#pragma once
// Timer services for tests beyond the manual tick source of the platform layer.

#include "platform/PeriodicTimer.h"

namespace kelvara::test {

// A timer service that has no timers to give: every start fails.
class NoTimersService : public platform::TPeriodicTimerService {
public:
  uint32_t StartTimer(uint32_t, platform::TTimerProc) override { return 0; }
  void KillTimer(uint32_t) override {}
  size_t ActiveTimers() const override { return 0; }
};

}  // namespace kelvara::test
