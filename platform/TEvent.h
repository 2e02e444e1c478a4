#pragma once
// Auto-reset and manual-reset events, the waitable flags the drivers and their
// worker threads hand to each other.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kelvara::platform {

enum class TWaitResult { wrSignaled, wrTimeout };

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class TEvent {
public:
  // manualReset false: a successful wait clears the event again (auto-reset).
  explicit TEvent(bool manualReset = false, bool initialState = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();    // any thread
  void ResetEvent();  // any thread
  bool IsSet() const;

  // Waits up to timeoutMs (INFINITE: no limit). Any thread. Called on the main thread,
  // the wait keeps serving synchronize calls, so a worker that synchronizes while the
  // main thread waits for it cannot dead-lock the two.
  TWaitResult WaitFor(uint32_t timeoutMs);

  // Waits for the first of several events; returns its index, or -1 on time-out.
  // When several are set, the lowest index wins.
  static int WaitForAny(const std::vector<TEvent*>& events, uint32_t timeoutMs);

private:
  friend struct EventWaiter;
  bool manual_;
  bool state_;
  std::vector<struct EventWaiter*> waiters_;
};

}  // namespace kelvara::platform
