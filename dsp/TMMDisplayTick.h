#pragma once
// A display's registration with the shared 25 ms display tick, with an idempotent
// suspended state (the shared tick counts suspensions, a display only wants on/off).
//
// Main thread: Start, Stop and SetSuspended (never from a connector's display call
// or from the tick itself). The callback runs on the timer thread.

#include <functional>

#include "core/SharedTick.h"

namespace kelvara {

class TMMDisplayTick {
public:
  TMMDisplayTick() = default;
  ~TMMDisplayTick() { Stop(); }
  TMMDisplayTick(const TMMDisplayTick&) = delete;
  TMMDisplayTick& operator=(const TMMDisplayTick&) = delete;

  // Registers at 25 ms; false when the timer cannot be created. Already running: true.
  bool Start(std::function<void()> callback, bool suspended);
  // After Stop returns the callback is not running and will not run again.
  void Stop();
  void SetSuspended(bool v);
  bool Running() const { return reg_ != nullptr; }
  bool Suspended() const { return suspended_; }

private:
  TTickRegistration* reg_ = nullptr;
  bool suspended_ = false;
};

}  // namespace kelvara
