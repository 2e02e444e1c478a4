#include "core/TMMHiTimer.h"

#include <thread>

#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/PeriodicTimer.h"
#include "platform/TEvent.h"
#include "platform/TMMThreadEx.h"

namespace kelvara {

namespace {
class TMMTimerThread;
}

// What the cmThread worker shares with its timer. Held by both, so a worker that is
// still finishing after its timer was stopped touches only this block.
struct TMMHiTimer::Worker {
  platform::TEvent tick{false, false};
  platform::TEvent startedEnded{false, false};  // signalled when it runs, again when it ends
  std::atomic<bool> stop{false};
  std::atomic<bool> inSyncTick{false};
  std::shared_ptr<std::atomic<bool>> synchronize;
  TMMHiTimer* owner = nullptr;
  TMMTimerThread* thread = nullptr;  // frees itself; valid until stop is set
};

namespace {

class TMMTimerThread : public platform::TMMThreadEx {
public:
  explicit TMMTimerThread(std::function<void()> body) : body_(std::move(body)) {}

protected:
  void Execute() override { body_(); }

private:
  std::function<void()> body_;  // holds the shared worker block
};

}  // namespace

TMMHiTimer::TMMHiTimer() : synchronize_(std::make_shared<std::atomic<bool>>(true)) {}

TMMHiTimer::~TMMHiTimer() {
  enabled_ = false;
  StopAll();
  onTimer_ = nullptr;
}

void TMMHiTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Restart();
}

void TMMHiTimer::SetInterval(int v) {
  if (v == interval_) return;
  interval_ = v;
  Restart();
}

void TMMHiTimer::SetOnTimer(TMMTimerEvent v) {
  // Stop first: the old callback may be running on the timer or worker thread.
  StopAll();
  onTimer_ = std::move(v);
  Restart();
}

void TMMHiTimer::SetCallBackMode(TMMCBMode v) {
  if (v == mode_) return;
  mode_ = v;
  Restart();
}

void TMMHiTimer::SetPriority(TThreadPriority v) {
  priority_ = v;
  if (worker_ && worker_->thread) worker_->thread->SetPriority(v);
}

void TMMHiTimer::Loaded() {
  loading_ = false;
  Restart();
}

void TMMHiTimer::Restart() {
  if (loading_) return;
  StopAll();
  StartAll();
}

void TMMHiTimer::StopAll() {
  // The timer goes first, so nothing signals the worker or posts to the window while
  // they are taken down; the kill waits for a tick in progress.
  if (timerId_ != 0) {
    service_->KillTimer(timerId_);
    timerId_ = 0;
    service_ = nullptr;
  }
  StopWorker();
  window_.reset();  // discards the ticks still queued for it
  pending_ = 0;
  if (periodRaised_) {
    platform::TimeEndPeriod(periodMin_);
    periodRaised_ = false;
  }
}

void TMMHiTimer::StopWorker() {
  if (!worker_) return;
  std::shared_ptr<Worker> w = std::move(worker_);
  const bool onWorker = w->thread && w->thread->ThreadID() == std::this_thread::get_id();
  // Terminated before stop is set: the worker ends (and frees itself) only on stop.
  w->thread->Terminate();  // also releases a suspension
  w->thread = nullptr;     // it frees itself from here on
  w->stop = true;
  w->tick.SetEvent();
  // Waiting from inside a synchronized tick would wait for ourselves; the worker then
  // sees stop when the tick returns and ends without firing again.
  const bool inSync = w->inSyncTick && platform::IsMainThread();
  if (!onWorker && !inSync) w->startedEnded.WaitFor(kThreadWaitMs);
}

void TMMHiTimer::StartWorker() {
  auto w = std::make_shared<Worker>();
  w->synchronize = synchronize_;
  w->owner = this;
  auto run = [w] {
    Worker& ws = *w;
    ws.startedEnded.SetEvent();
    while (!ws.stop) {
      ws.tick.WaitFor(platform::INFINITE);
      if (ws.stop) break;
      if (ws.synchronize->load()) {
        platform::RunOnMainThread([&ws] {
          if (ws.stop) return;  // stopped while this call waited for the main thread
          ws.inSyncTick = true;
          ws.owner->Fire();
          ws.inSyncTick = false;
        });
      } else {
        ws.owner->Fire();
      }
    }
    ws.startedEnded.SetEvent();
  };
  TMMTimerThread* t = nullptr;
  try {
    t = new TMMTimerThread(run);
    t->SetFreeOnTerminate(true);
    t->SetPriority(priority_);
    w->thread = t;
    t->Resume();
  } catch (...) {
    delete t;
    t = nullptr;
  }
  if (!t || w->startedEnded.WaitFor(kThreadWaitMs) != platform::TWaitResult::wrSignaled) {
    if (t) {
      w->stop = true;
      w->tick.SetEvent();
    }
    throw EMMHiTimerError(PrefixedMessage("HiTimer:", msg::CouldNotCreateThread));
  }
  worker_ = std::move(w);
}

void TMMHiTimer::StartAll() {
  if (interval_ <= 0 || !enabled_ || !onTimer_) return;
  if (mode_ == cmWindow) {
    window_ = std::make_unique<platform::THiddenWindow>(
        [this](uint32_t msg, uintptr_t wParam, intptr_t) { WindowMessage(msg, wParam); });
  } else if (mode_ == cmThread) {
    StartWorker();
  }
  periodMin_ = platform::TimeGetDevCaps().wPeriodMin;
  platform::TimeBeginPeriod(periodMin_);
  periodRaised_ = true;
  platform::TPeriodicTimerService& svc = platform::TimerService();
  service_ = &svc;
  uint32_t id = svc.StartTimer(static_cast<uint32_t>(interval_), [this](uint32_t tid) { Tick(tid); });
  if (id == 0) {
    service_ = nullptr;
    StopAll();
    throw EOutOfResources(msg::NotEnoughTimers);
  }
  timerId_ = id;
}

void TMMHiTimer::Tick(uint32_t timerId) {
  switch (mode_) {
    case cmWindow: {
      // At most kMaxPendingTicks wait for the main thread; later ticks are dropped
      // until it catches up.
      int n = pending_.load();
      while (n < kMaxPendingTicks && !pending_.compare_exchange_weak(n, n + 1)) {
      }
      if (n < kMaxPendingTicks) window_->Post(kTickMessage, timerId);
      break;
    }
    case cmCallback:
      Fire();
      break;
    case cmThread:
      if (worker_) worker_->tick.SetEvent();
      break;
  }
}

void TMMHiTimer::WindowMessage(uint32_t msg, uintptr_t wParam) {
  if (msg != kTickMessage || wParam != timerId_ || timerId_ == 0) return;
  // Counted down before the call, so that nothing of this object is touched after
  // OnTimer, which may restart or even destroy the timer.
  if (pending_ > 0) --pending_;
  Fire();
}

void TMMHiTimer::Fire() {
  if (!enabled_ || !onTimer_) return;
  try {
    onTimer_(this);
  } catch (...) {
    platform::HandleException(std::current_exception());
  }
}

}  // namespace kelvara
