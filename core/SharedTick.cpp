#include "core/SharedTick.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PeriodicTimer.h"

namespace kelvara {

struct TTickRegistration {
  int interval;
  void* owner;
  TTickProc callback;
  int suspendCount;
  int elapsed = 0;
  bool removed = false;  // unregistered from inside a tick; freed when it ends
};

namespace {

struct TickState {
  // Guards the list; held for the whole tick, so a registration that is being
  // removed is never in a callback at the same time.
  std::recursive_mutex listLock;
  std::vector<TTickRegistration*> list;
  std::thread::id tickThread{};
  int tickDepth = 0;
  std::atomic<bool> ticking{false};
  // Serialises starting and stopping the timer. Never taken by the tick itself, so
  // stopping (which waits for a running tick) cannot dead-lock against it.
  std::mutex controlLock;
  platform::TPeriodicTimerService* service = nullptr;
  uint32_t timerId = 0;
};

TickState& T() {
  static TickState* s = new TickState;  // the timer thread may outlive statics
  return *s;
}

// The last registration went away inside a tick. Stop the timer from here unless a
// registration change is under way (it then decides itself).
void StopWhenEmptyFromTick(TickState& s) {
  std::unique_lock<std::mutex> control(s.controlLock, std::try_to_lock);
  if (!control.owns_lock() || s.timerId == 0) return;
  {
    std::lock_guard<std::recursive_mutex> g(s.listLock);
    if (!s.list.empty()) return;
  }
  s.service->KillTimer(s.timerId);  // allowed from the timer's own callback
  s.timerId = 0;
  s.service = nullptr;
  platform::TimeEndPeriod(kSharedTickMs);
}

void Tick(uint32_t) {
  TickState& s = T();
  bool expected = false;
  if (!s.ticking.compare_exchange_strong(expected, true)) return;  // previous tick still running
  bool emptied = false;
  {
    std::lock_guard<std::recursive_mutex> g(s.listLock);
    s.tickThread = std::this_thread::get_id();
    ++s.tickDepth;
    // Index loop: a callback may unregister (mark) itself; nothing is erased before
    // the loop ends, and registrations appended meanwhile wait for the next tick.
    const size_t n = s.list.size();
    for (size_t i = 0; i < n; ++i) {
      TTickRegistration* r = s.list[i];
      if (r->removed || r->suspendCount != 0) continue;
      r->elapsed += kSharedTickMs;
      if (r->elapsed >= r->interval) {
        r->elapsed = 0;
        r->callback(r, r->owner);
      }
    }
    --s.tickDepth;
    s.tickThread = {};
    auto dead = std::stable_partition(s.list.begin(), s.list.end(), [](TTickRegistration* r) { return !r->removed; });
    const bool purged = dead != s.list.end();
    for (auto it = dead; it != s.list.end(); ++it) delete *it;
    s.list.erase(dead, s.list.end());
    emptied = purged && s.list.empty();
  }
  if (emptied) StopWhenEmptyFromTick(s);
  s.ticking = false;
}

}  // namespace

TTickRegistration* RegisterTick(int intervalMs, bool initiallySuspended, TTickProc callback, void* owner) {
  TickState& s = T();
  std::lock_guard<std::mutex> control(s.controlLock);
  auto reg = std::make_unique<TTickRegistration>();
  reg->interval = std::max(intervalMs, kSharedTickMs);
  reg->owner = owner;
  reg->callback = std::move(callback);
  reg->suspendCount = initiallySuspended ? 1 : 0;
  if (s.timerId == 0) {
    platform::TPeriodicTimerService& svc = platform::TimerService();
    platform::TimeBeginPeriod(kSharedTickMs);
    uint32_t id = svc.StartTimer(kSharedTickMs, Tick);
    if (id == 0) {
      platform::TimeEndPeriod(kSharedTickMs);
      return nullptr;
    }
    s.service = &svc;
    s.timerId = id;
  }
  std::lock_guard<std::recursive_mutex> g(s.listLock);
  s.list.push_back(reg.get());
  return reg.release();
}

void SuspendTick(TTickRegistration* reg) {
  if (!reg) return;
  std::lock_guard<std::recursive_mutex> g(T().listLock);
  ++reg->suspendCount;
  reg->elapsed = 0;
}

void ResumeTick(TTickRegistration* reg) {
  if (!reg) return;
  std::lock_guard<std::recursive_mutex> g(T().listLock);
  if (reg->suspendCount > 0) --reg->suspendCount;
}

void UnregisterTick(TTickRegistration* reg) {
  if (!reg) return;
  TickState& s = T();
  const bool inTick = [&] {
    std::lock_guard<std::recursive_mutex> g(s.listLock);
    return s.tickDepth > 0 && s.tickThread == std::this_thread::get_id();
  }();
  // From a tick callback the control lock may be held by a thread waiting for this
  // very tick to end, so only mark the registration there; the tick frees it. The
  // timer then keeps running until the next registration change stops it.
  std::unique_lock<std::mutex> control(s.controlLock, std::defer_lock);
  if (!inTick) control.lock();
  bool last;
  {
    std::lock_guard<std::recursive_mutex> g(s.listLock);
    auto it = std::find(s.list.begin(), s.list.end(), reg);
    if (it == s.list.end() || reg->removed) return;
    if (inTick) {
      reg->removed = true;
    } else {
      s.list.erase(it);
      delete reg;
    }
    last = std::none_of(s.list.begin(), s.list.end(), [](TTickRegistration* r) { return !r->removed; });
  }
  if (last && !inTick && s.timerId != 0) {
    // Not under the list lock: the kill waits for a running tick, which needs it.
    s.service->KillTimer(s.timerId);
    s.timerId = 0;
    s.service = nullptr;
    platform::TimeEndPeriod(kSharedTickMs);
  }
}

int TickRegistrationCount() {
  TickState& s = T();
  std::lock_guard<std::recursive_mutex> g(s.listLock);
  return static_cast<int>(std::count_if(s.list.begin(), s.list.end(), [](TTickRegistration* r) { return !r->removed; }));
}

bool SharedTickRunning() {
  TickState& s = T();
  std::lock_guard<std::mutex> control(s.controlLock);
  return s.timerId != 0;
}

}  // namespace kelvara
