/*
 * Provides two implementations of the periodic-timer service and a process-wide selector between
 * them. TThreadTimerService gives each timer its own thread, which sleeps on a condition variable
 * until an absolute deadline. TManualTickSource fires timers only when a test calls Advance, in
 * order of due time on a virtual clock. In both, callbacks run with the service's locks released,
 * and an exception from a callback goes to HandleException. The period-request calls only keep a
 * count.
 */
#include "platform/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/MessageBox.h"

namespace kelvara::platform {

// --- the built-in service ---------------------------------------------------------

struct TThreadTimerService::Timer {
  std::chrono::milliseconds period;
  TTimerProc proc;
  uint32_t id = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

// The ids are collected first and killed outside mutex_, because KillTimer takes mutex_ itself and
// joins each timer thread.
TThreadTimerService::~TThreadTimerService() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& [id, t] : timers_) ids.push_back(id);
  }
  for (uint32_t id : ids) KillTimer(id);
}

void TThreadTimerService::Run(const std::shared_ptr<Timer>& t) {
  using clock = std::chrono::steady_clock;
  // The first tick comes one full period after the start.
  auto deadline = clock::now() + t->period;
  std::unique_lock<std::mutex> lock(t->mutex);
  for (;;) {
    // Absolute deadline: the schedule does not drift with the callbacks' run time.
    if (t->wake.wait_until(lock, deadline, [&] { return t->stop; })) return;
    // The timer's lock is released during the callback so that KillTimer can set stop without
    // waiting for the callback to finish.
    lock.unlock();
    try {
      t->proc(t->id);
    } catch (...) {
      HandleException(std::current_exception());
    }
    lock.lock();
    deadline += t->period;
    const auto now = clock::now();
    if (deadline <= now) {
      // Overran at least one whole period: skip the missed ticks.
      const auto behind = (now - deadline) / t->period + 1;
      // For example, with a 10 ms period and now 25 ms past the deadline, behind is 2 + 1 = 3, so
      // the next deadline lands 5 ms after now.
      deadline += behind * t->period;
    }
  }
}

uint32_t TThreadTimerService::StartTimer(uint32_t periodMs, TTimerProc proc) {
  // Id 0 means no timer, so the counter skips 0 when it wraps.
  if (periodMs == 0 || !proc) return 0;
  auto t = std::make_shared<Timer>();
  t->period = std::chrono::milliseconds(periodMs);
  t->proc = std::move(proc);
  std::lock_guard<std::mutex> g(mutex_);
  t->id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  try {
    // The lambda holds its own shared_ptr, so the Timer outlives its removal from timers_ until
    // Run returns.
    t->thread = std::thread([t] { Run(t); });
  } catch (...) {
    return 0;  // the system refused a thread: no timer available
  }
  timers_[t->id] = t;
  return t->id;
}

void TThreadTimerService::KillTimer(uint32_t timerId) {
  std::shared_ptr<Timer> t;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = timers_.find(timerId);
    if (it == timers_.end()) return;
    t = it->second;
    // The entry is erased before stopping, so a second KillTimer for the same id returns at once.
    // The join happens outside mutex_.
    timers_.erase(it);
  }
  {
    std::lock_guard<std::mutex> g(t->mutex);
    t->stop = true;
  }
  t->wake.notify_all();
  // A thread cannot join itself; std::thread::join throws in that case.
  if (t->thread.get_id() == std::this_thread::get_id())
    t->thread.detach();  // killed from its own callback: the loop ends after it
  else
    t->thread.join();
}

size_t TThreadTimerService::ActiveTimers() const {
  std::lock_guard<std::mutex> g(mutex_);
  return timers_.size();
}

// --- the manual tick source ---------------------------------------------------------

uint32_t TManualTickSource::StartTimer(uint32_t periodMs, TTimerProc proc) {
  if (periodMs == 0 || !proc) return 0;
  auto t = std::make_shared<Timer>();
  std::lock_guard<std::mutex> g(mutex_);
  t->period = periodMs;
  // A new timer is first due one period after the current virtual time.
  t->due = now_ + periodMs;
  t->proc = std::move(proc);
  uint32_t id = nextId_++;
  timers_[id] = t;
  ++started_;
  return id;
}

void TManualTickSource::KillTimer(uint32_t timerId) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = timers_.find(timerId);
  if (it == timers_.end()) return;
  auto t = it->second;
  timers_.erase(it);
  // Wait for a callback running on another thread; one running on this thread is
  // the caller itself.
  idle_.wait(lock, [&] { return t->running == 0 || t->runningOn == std::this_thread::get_id(); });
}

size_t TManualTickSource::ActiveTimers() const {
  std::lock_guard<std::mutex> g(mutex_);
  return timers_.size();
}

void TManualTickSource::Advance(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = now_ + ms;
  for (;;) {
    // The earliest due timer; map order (start order) breaks ties.
    uint32_t id = 0;
    std::shared_ptr<Timer> next;
    for (auto& [tid, t] : timers_) {
      if (t->due <= target && (!next || t->due < next->due)) {
        id = tid;
        next = t;
      }
    }
    if (!next) break;
    // The virtual clock jumps to each due time before the callback. For example, timers of 10 and
    // 25 ms started at 0 with Advance(30) fire at 10, 20, 25 and 30.
    now_ = next->due;
    next->due += next->period;
    ++next->running;
    next->runningOn = std::this_thread::get_id();
    // The proc is copied and next keeps the Timer alive, so a KillTimer during the callback does
    // not destroy what is running.
    TTimerProc proc = next->proc;
    lock.unlock();
    try {
      proc(id);
    } catch (...) {
      HandleException(std::current_exception());
    }
    lock.lock();
    --next->running;
    // This wakes any KillTimer that is waiting for this callback to finish.
    idle_.notify_all();
  }
  // The clock ends at target even when no timer was due.
  now_ = target;
}

uint64_t TManualTickSource::NowMs() const {
  std::lock_guard<std::mutex> g(mutex_);
  return now_;
}

uint32_t TManualTickSource::StartCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return started_;
}

uint32_t TManualTickSource::PeriodOf(uint32_t timerId) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = timers_.find(timerId);
  return it == timers_.end() ? 0 : it->second->period;
}

// --- service selection, resolution, clock ------------------------------------------

namespace {
TThreadTimerService& BuiltIn() {
  static TThreadTimerService* s = new TThreadTimerService;  // outlives every timer
  return *s;
}
std::atomic<TPeriodicTimerService*> installed{nullptr};
std::atomic<int> periodRequests{0};
}  // namespace

TPeriodicTimerService& TimerService() {
  TPeriodicTimerService* s = installed.load();
  return s ? *s : BuiltIn();
}

TPeriodicTimerService* SetTimerService(TPeriodicTimerService* service) {
  // The service is not owned here; the previous pointer is returned to the caller.
  return installed.exchange(service);
}

TTimeCaps TimeGetDevCaps() { return TTimeCaps{1, 1000000}; }

void TimeBeginPeriod(uint32_t) { ++periodRequests; }

void TimeEndPeriod(uint32_t) {
  // The count never goes below zero, even on unmatched end calls.
  if (periodRequests > 0) --periodRequests;
}

int TimePeriodRequests() { return periodRequests; }

uint32_t TimeGetTime() {
  using namespace std::chrono;
  // The value is truncated to 32 bits, so it wraps roughly every 49.7 days.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kelvara::platform
