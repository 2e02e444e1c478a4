#pragma once
// TMMHiTimer: fires OnTimer at a fixed interval from the multimedia-timer service,
// delivered on the main thread (cmWindow), on a worker thread (cmThread, optionally
// synchronized to the main thread) or directly on the timer thread (cmCallback).
//
// Properties are set on the main thread (or from inside OnTimer). Every change of
// Enabled, Interval, OnTimer or CallBackMode restarts the timer. When a restart or
// the destructor returns, no OnTimer call of the old timer is running or will run,
// except the one the change was made from.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/MMErrors.h"
#include "core/MMTypes.h"

namespace kelvara {

namespace platform {
class THiddenWindow;
class TPeriodicTimerService;
}  // namespace platform

KELVARA_ERROR_CLASS(EMMHiTimerError)
// The GUI library's out-of-resources error ("Not enough timers available").
KELVARA_ERROR_CLASS(EOutOfResources)

namespace msg {
inline constexpr const char* NotEnoughTimers = "Not enough timers available";
}

class TMMHiTimer;
using TMMTimerEvent = std::function<void(TMMHiTimer* Sender)>;

class TMMHiTimer {
public:
  // The tick message posted to the hidden window (the timer identifier is its
  // parameter), and the most ticks that may wait for the main thread.
  static constexpr uint32_t kTickMessage = 0x800A;
  static constexpr int kMaxPendingTicks = 10;
  // How long a stopping worker is waited for.
  static constexpr uint32_t kThreadWaitMs = 5000;

  TMMHiTimer();
  ~TMMHiTimer();
  TMMHiTimer(const TMMHiTimer&) = delete;
  TMMHiTimer& operator=(const TMMHiTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  // Period in milliseconds; 0 (or less) stops the timer.
  int Interval() const { return interval_; }
  void SetInterval(int v);
  // The tick. Not a plain public member: assigning it must restart the timer.
  const TMMTimerEvent& OnTimer() const { return onTimer_; }
  void SetOnTimer(TMMTimerEvent v);
  TMMCBMode CallBackMode() const { return mode_; }
  // cmCallback is accepted on this platform: the callback runs on an ordinary timer
  // thread, not at interrupt time as it once did.
  void SetCallBackMode(TMMCBMode v);
  // Priority of the cmThread worker; applied at once while it runs.
  TThreadPriority Priority() const { return priority_; }
  void SetPriority(TThreadPriority v);
  // cmThread: run OnTimer on the main thread through the worker's synchronize call.
  bool Synchronize() const { return synchronize_->load(); }
  void SetSynchronize(bool v) { synchronize_->store(v); }
  // Kept for stored forms. A stopping worker is always waited for (up to 5000 ms),
  // so that no OnTimer can run after the timer is gone.
  bool WaitForTerminate() const { return waitForTerminate_; }
  void SetWaitForTerminate(bool v) { waitForTerminate_ = v; }

  // Streaming of stored properties: changes between the two calls do not restart the
  // timer; Loaded restarts it once.
  void BeginLoading() { loading_ = true; }
  void Loaded();

  // Whether a multimedia timer runs, and ticks waiting for the main thread.
  bool Running() const { return timerId_ != 0; }
  int PendingTicks() const { return pending_; }

private:
  struct Worker;
  void Restart();
  void StopAll();
  void StartAll();
  void StartWorker();
  void StopWorker();
  void Tick(uint32_t timerId);  // timer thread
  void WindowMessage(uint32_t msg, uintptr_t wParam);
  void Fire();

  std::atomic<bool> enabled_{true};
  int interval_ = 1000;
  TMMTimerEvent onTimer_;
  TMMCBMode mode_ = cmWindow;
  TThreadPriority priority_ = tpNormal;
  std::shared_ptr<std::atomic<bool>> synchronize_;
  bool waitForTerminate_ = false;
  bool loading_ = false;

  std::atomic<uint32_t> timerId_{0};
  platform::TPeriodicTimerService* service_ = nullptr;
  std::unique_ptr<platform::THiddenWindow> window_;
  std::atomic<int> pending_{0};
  std::shared_ptr<Worker> worker_;
  bool periodRaised_ = false;
  uint32_t periodMin_ = 1;
};

}  // namespace kelvara
