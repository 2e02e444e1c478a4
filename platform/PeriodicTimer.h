#pragma once
// The multimedia-timer service: periodic timers whose callbacks run on a timer thread,
// the stand-in for timeSetEvent/timeKillEvent, the timer resolution calls and the
// millisecond clock.
//
// The built-in service gives every periodic timer its own thread that sleeps to
// absolute deadlines on the monotonic clock, so a slow callback delays its own next
// tick but never shifts the schedule: when a callback overruns a whole period the
// missed ticks are skipped, not delivered in a burst (a display that fell behind has
// no use for stale ticks).
//
// Tests install a TManualTickSource instead: time then moves only when the test says
// so, and the callbacks run on the thread that advances it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara::platform {

// A periodic callback; it receives the identifier of its timer.
using TTimerProc = std::function<void(uint32_t timerId)>;

class TPeriodicTimerService {
public:
  virtual ~TPeriodicTimerService() = default;
  // Starts a periodic timer; returns its identifier (never 0), or 0 when no timer can
  // be created. Any thread.
  virtual uint32_t StartTimer(uint32_t periodMs, TTimerProc proc) = 0;
  // Stops a timer. When it returns, the callback is not running and will not run
  // again, except when called from inside that callback (which then finishes
  // normally). Unknown identifiers are ignored. Any thread.
  virtual void KillTimer(uint32_t timerId) = 0;
  // Number of timers running. Any thread.
  virtual size_t ActiveTimers() const = 0;
};

// The built-in service: one thread per timer with absolute-deadline sleeps.
class TThreadTimerService : public TPeriodicTimerService {
public:
  TThreadTimerService() = default;
  ~TThreadTimerService() override;
  uint32_t StartTimer(uint32_t periodMs, TTimerProc proc) override;
  void KillTimer(uint32_t timerId) override;
  size_t ActiveTimers() const override;

private:
  struct Timer;
  static void Run(const std::shared_ptr<Timer>& t);

  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
  uint32_t nextId_ = 1;
};

// A tick source that tests drive by hand. Advance(ms) moves its clock on and runs
// every callback that falls due, in deadline order (timers due at the same moment in
// the order they were started), on the calling thread. Several threads may advance
// it; a killed timer is waited for as the service contract says.
class TManualTickSource : public TPeriodicTimerService {
public:
  TManualTickSource() = default;
  uint32_t StartTimer(uint32_t periodMs, TTimerProc proc) override;
  void KillTimer(uint32_t timerId) override;
  size_t ActiveTimers() const override;

  // Moves the clock on by ms and fires what fell due. Any thread.
  void Advance(uint32_t ms);
  uint64_t NowMs() const;
  // Timers ever started (to show that something did or did not start one).
  uint32_t StartCount() const;
  // The period a running timer was started with, 0 when it is not running.
  uint32_t PeriodOf(uint32_t timerId) const;

private:
  struct Timer {
    uint32_t period;
    uint64_t due;
    TTimerProc proc;
    int running = 0;              // callbacks of it now in progress
    std::thread::id runningOn{};  // thread of the callback in progress
  };
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
  uint64_t now_ = 0;
  uint32_t nextId_ = 1;
  uint32_t started_ = 0;
};

// The service in use: the built-in one unless a test installed another. Any thread.
TPeriodicTimerService& TimerService();
// Installs a service (nullptr: back to the built-in one) and returns the previous
// one. Timers keep running on the service that started them, so install before the
// timers a test looks at are started. Main thread.
TPeriodicTimerService* SetTimerService(TPeriodicTimerService* service);

// Installs a service for the lifetime of the object (tests).
class TScopedTimerService {
public:
  explicit TScopedTimerService(TPeriodicTimerService* s) : previous_(SetTimerService(s)) {}
  ~TScopedTimerService() { SetTimerService(previous_); }
  TScopedTimerService(const TScopedTimerService&) = delete;
  TScopedTimerService& operator=(const TScopedTimerService&) = delete;

private:
  TPeriodicTimerService* previous_;
};

// The timer device's capabilities in milliseconds (the finest and the coarsest
// period a timer may have).
struct TTimeCaps {
  uint32_t wPeriodMin;
  uint32_t wPeriodMax;
};
TTimeCaps TimeGetDevCaps();

// The timer resolution requests. Linux timers are precise without them; the requests
// are counted so that a component's begin/end pairing stays visible. Any thread.
void TimeBeginPeriod(uint32_t ms);
void TimeEndPeriod(uint32_t ms);
int TimePeriodRequests();

// Milliseconds on the monotonic clock (wraps like a 32-bit millisecond counter).
uint32_t TimeGetTime();

}  // namespace kelvara::platform
