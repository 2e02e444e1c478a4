#include "core/TMMTrigger.h"

#include <cstring>

#include "platform/MessageBox.h"

namespace kelvara {

using platform::TEvent;

// The worker: waits for the trigger event, runs one cycle, pauses, and triggers
// itself again while the trigger runs. It frees itself when it ends; the events it
// shares with the trigger are held by both.
class TMMTriggerThread : public TMMDSPThread {
public:
  TMMTriggerThread(TMMTrigger* owner, std::shared_ptr<TMMTrigger::Events> events)
      : TMMDSPThread(owner), trigger_(owner), events_(std::move(events)) {}

protected:
  void Execute() override {
    SetPriority(tpNormal);
    events_->ready.SetEvent();
    try {
      for (;;) {
        int w = TEvent::WaitForAny({&events_->terminate, &events_->trigger}, platform::INFINITE);
        if (w == 0 || Terminated()) break;
        CheckSuspended();
        if (Terminated()) break;
        if (!trigger_->Running()) continue;
        trigger_->Cycle();
        if (!trigger_->Running()) continue;
        const int pause = trigger_->interval_ < 1 ? 1 : trigger_->interval_;
        if (events_->terminate.WaitFor(static_cast<uint32_t>(pause)) == platform::TWaitResult::wrSignaled) break;
        CheckSuspended();
        if (Terminated()) break;
        if (trigger_->Running()) events_->trigger.SetEvent();
      }
    } catch (...) {
      // The cycle's error was not handled: report it, close the trigger on the main
      // thread and end without the ready signal (Close knows not to wait for it).
      trigger_->failed_ = true;
      platform::HandleException(std::current_exception());
      TMMTrigger* t = trigger_;
      std::shared_ptr<TMMTrigger::Events> ev = events_;
      Synchronize([t, ev] {
        if (!ev->released && t->IsOpen()) t->Close();
      });
      return;
    }
    events_->ready.SetEvent();
  }

private:
  TMMTrigger* trigger_;
  std::shared_ptr<TMMTrigger::Events> events_;
};

// A trigger downstream of another driver follows it.
TMMTrigger::TMMTrigger() : TMMCustomSoundComponent(kStopMessage, true) {}

TMMTrigger::~TMMTrigger() { CloseForDestruction(std::chrono::seconds(10)); }

std::exception_ptr TMMTrigger::ErrorOf(const TDriverFailure& f) const {
  return std::make_exception_ptr(EMMTriggerError(f.message, f.detail));
}

int TMMTrigger::BufferSize() const { return TMMDSPComponent::BufferSize(); }

void TMMTrigger::BufferLoad(PWaveHdr h, bool& more) {
  h->dwBufferLength = static_cast<uint32_t>(BufferSize());
  h->dwBytesRecorded = 0;
  Ext(h)->loopEnabled = 0;
  TMMDSPComponent::BufferLoad(h, more);
  h->dwBufferLength = h->dwBytesRecorded;
}

void TMMTrigger::PushBuffer() {
  if (synchronize_ && worker_ && !platform::IsMainThread()) {
    worker_->Synchronize([this] { TMMDSPComponent::BufferReady(buffer_); });
  } else {
    TMMDSPComponent::BufferReady(buffer_);
  }
}

void TMMTrigger::Cycle() {
  if (!EnterHandling([] { return false; })) return;
  RunHandling(
      [&] {
        const uint32_t before = ErrorsFired();
        try {
          PushBuffer();
          if (!more_ || StopBegun()) return;
          const int got = PullBuffer(buffer_);
          if (got < 0) Error(msg::ErrorFillingBuffer);
          if (got > 0 && !StopBegun()) {
            if (OnBufferFilled) OnBufferFilled(this, buffer_);
            if (!more_) PushBuffer();
          }
        } catch (...) {
          // The application may absorb the error; the run then goes on.
          bool handled = false;
          FireErrorOnce(before);
          if (OnErrorEx) OnErrorEx(this, handled);
          if (!handled) throw;
        }
      },
      // The source has ended: the cycle pushed its last buffer.
      [this] { return !more_; }, [] {});
}

void TMMTrigger::StartWorker() {
  std::unique_lock<std::mutex> g(lock_);
  failed_ = false;
  events_ = std::make_shared<Events>();
  TMMTriggerThread* t = nullptr;
  try {
    t = new TMMTriggerThread(this, events_);
    t->SetFreeOnTerminate(true);
    t->Resume();
  } catch (...) {
    delete t;
    g.unlock();
    Error(PrefixedMessage("Trigger:", msg::CouldNotCreateThread));
  }
  worker_ = t;
  if (events_->ready.WaitFor(5000) != platform::TWaitResult::wrSignaled) {
    g.unlock();
    Error(PrefixedMessage("Trigger:", msg::CouldNotCreateThread));
  }
}

void TMMTrigger::StopWorker() {
  if (!worker_) return;
  std::shared_ptr<Events> ev = events_;
  TMMTriggerThread* t = worker_;
  worker_ = nullptr;
  ev->released = true;
  if (!failed_) {
    t->Resume();  // releases a pause
    t->Terminate();
    ev->terminate.SetEvent();
    ev->ready.WaitFor(5000);
  } else {
    // The worker is on its way out after a failure (it may be waiting for this very
    // close on the main thread); it ends by itself.
    t->Terminate();
    ev->terminate.SetEvent();
  }
  events_.reset();
}

// --- the steps of the life ---

void TMMTrigger::CheckOpenable() {
  if (!WaveFormat()) Error(PrefixedMessage("TriggerOpen:", msg::InvalidDriverFormat));
}

void TMMTrigger::OpenDriver() {
  OpenWalk();
  StartWorker();
  buffer_ = NewChainBuffer(static_cast<size_t>(BufferSize()));
}

void TMMTrigger::StartRun() {
  StartWalk();
  more_ = true;
  MarkStarted();
  const int got = PullBuffer(buffer_);
  if (got <= 0) {
    StopWalk();
    Error(PrefixedMessage("TriggerStart:", msg::UnableToStart));
  }
  if (OnBufferFilled) OnBufferFilled(this, buffer_);
  // Paused before the start: hold the worker until Restart.
  if (IsPaused() && worker_) worker_->Suspend();
  events_->trigger.SetEvent();
}

void TMMTrigger::PauseRun() {
  std::lock_guard<std::mutex> g(lock_);
  if (worker_) worker_->Suspend();
}

void TMMTrigger::RestartRun() {
  if (worker_) worker_->Resume();
  RestartWalk();
}

void TMMTrigger::EndRun() {
  // A paused worker must not sit on a suspension nobody releases.
  if (worker_) worker_->Resume();
  StopWalk();
}

void TMMTrigger::ReleaseDriver() {
  StopWorker();
  pool_.ReleaseBuffer(buffer_);
}

}  // namespace kelvara
