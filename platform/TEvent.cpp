/*
 * Implements auto-reset and manual-reset events on one process-wide mutex. Each waiter registers
 * its own condition variable with every event it waits on, SetEvent wakes those, and the waiter
 * re-checks the states in index order. On the main thread the wait alternates with
 * ProcessSynchronize.
 */
#include "platform/TEvent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Dispatcher.h"

namespace kelvara::platform {

// All events share one lock: they change a few times per audio buffer at most, and
// one lock makes waiting for several of them simple and free of races.
namespace {
std::mutex& EventLock() {
  // The mutex is never destroyed, so it stays valid for events used while static objects are torn
  // down.
  static std::mutex* m = new std::mutex;
  return *m;
}
}  // namespace

struct EventWaiter {
  std::condition_variable cv;
};

TEvent::TEvent(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}

TEvent::~TEvent() = default;

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> g(EventLock());
  state_ = true;
  for (auto* w : waiters_) w->cv.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(EventLock());
  state_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> g(EventLock());
  return state_;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  return WaitForAny({this}, timeoutMs) == 0 ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

int TEvent::WaitForAny(const std::vector<TEvent*>& events, uint32_t timeoutMs) {
  using clock = std::chrono::steady_clock;
  const bool forever = timeoutMs == INFINITE;
  const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  const bool onMain = IsMainThread();
  EventWaiter waiter;
  std::unique_lock<std::mutex> lock(EventLock());
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->state_) {
        if (!events[i]->manual_) events[i]->state_ = false;
        return static_cast<int>(i);
      }
    }
    auto now = clock::now();
    if (!forever && now >= deadline) return -1;
    // An infinite wait sleeps in one-hour slices and re-checks. The deadline is fixed before the
    // loop, so wake-ups do not stretch the timeout.
    auto until = forever ? now + std::chrono::hours(1) : deadline;
    if (onMain) {
      // Serve synchronize calls in slices while waiting.
      lock.unlock();
      bool ran = ProcessSynchronize();
      lock.lock();
      if (ran) continue;
      // When nothing ran, the sleep is capped at 2 ms. This also bounds the delay after a SetEvent
      // made while the lock was released and no waiter was registered.
      until = std::min(until, now + std::chrono::milliseconds(2));
    }
    // The waiter lives on the stack, so it is removed from every event before the next check or
    // the return.
    for (auto* e : events) e->waiters_.push_back(&waiter);
    waiter.cv.wait_until(lock, until);
    for (auto* e : events) {
      auto& w = e->waiters_;
      w.erase(std::remove(w.begin(), w.end(), &waiter), w.end());
    }
  }
}

}  // namespace kelvara::platform
