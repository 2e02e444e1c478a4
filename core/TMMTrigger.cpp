#include "core/TMMTrigger.h"

#include <cstring>

#include "platform/MessageBox.h"

namespace kelvara {

using platform::TEvent;

// The worker: waits for the trigger event, runs one cycle, pauses, and triggers
// itself again until the trigger sets stopping. It frees itself when it ends; the
// events it shares with the trigger are held by both.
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
        if (trigger_->stopping_) continue;
        trigger_->Cycle();
        if (trigger_->stopping_) continue;
        const int pause = trigger_->interval_ < 1 ? 1 : trigger_->interval_;
        if (events_->terminate.WaitFor(static_cast<uint32_t>(pause)) == platform::TWaitResult::wrSignaled) break;
        CheckSuspended();
        if (Terminated()) break;
        if (!trigger_->stopping_) events_->trigger.SetEvent();
      }
    } catch (...) {
      // The cycle's error was not handled: report it, close the trigger on the main
      // thread and end without the ready signal (Close knows not to wait for it).
      trigger_->workerFailed_ = true;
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

TMMTrigger::TMMTrigger() = default;

TMMTrigger::~TMMTrigger() {
  deleting_ = true;
  Close();
  // A close during a running cycle completes with the deferred stop; let it.
  if (IsOpen() && platform::IsMainThread())
    platform::RunLoopUntil([this] { return !IsOpen(); }, std::chrono::seconds(10));
  window_.reset();
  Destroy();
  pool_.FreeAll();
}

[[noreturn]] void TMMTrigger::Error(const std::string& message) {
  if (OnError) OnError(this);
  throw EMMTriggerError(message);
}

int TMMTrigger::BufferSize() const { return TMMDSPComponent::BufferSize(); }

void TMMTrigger::SetBufferSize(int v) {
  if (v < 32) v = 32;
  if (v == bufferSize_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  pool_.FreeAll();
  TMMDSPComponent::SetBufferSize(v);
}

void TMMTrigger::SetWaveFormat(const WAVEFORMATEX* f) {
  Close();
  TMMDSPComponent::SetWaveFormat(f);
}

void TMMTrigger::HandleMessage(uint32_t msg) {
  if (msg == kStopMessage) Stop();
}

void TMMTrigger::BufferLoad(PWaveHdr h, bool& more) {
  h->dwBufferLength = static_cast<uint32_t>(BufferSize());
  h->dwBytesRecorded = 0;
  Ext(h)->loopEnabled = 0;
  TMMDSPComponent::BufferLoad(h, more);
  h->dwBufferLength = h->dwBytesRecorded;
}

int TMMTrigger::LoadBuffer() {
  bool more = false;
  BufferLoad(buffer_, more);
  if (buffer_->dwBytesRecorded == 0) {
    // No data. A source that also says it has no more has simply ended (a decoder
    // cannot always know its end a buffer ahead); one that promised more and gave
    // nothing is an error, raised by the caller.
    more_ = false;
    return more ? -1 : 0;
  }
  more_ = more;
  return static_cast<int>(buffer_->dwBytesRecorded);
}

void TMMTrigger::PushBuffer() {
  if (synchronize_ && worker_ && !platform::IsMainThread()) {
    worker_->Synchronize([this] { TMMDSPComponent::BufferReady(buffer_); });
  } else {
    TMMDSPComponent::BufferReady(buffer_);
  }
}

void TMMTrigger::Cycle() {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!IsStarted() || stopping_) return;
    ++inFlight_;
  }
  auto finish = [this] {
    bool post = false;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      if (--inFlight_ == 0 && (stopRequested_ || !more_)) {
        stopping_ = true;
        post = true;
      }
    }
    // Posted with the lock let go; stopping_ already keeps every later cycle out.
    if (post) window_->Post(kStopMessage);
  };
  try {
    try {
      PushBuffer();
      if (more_ && !stopRequested_) {
        const int got = LoadBuffer();
        if (got < 0) Error(msg::ErrorFillingBuffer);
        if (got > 0 && !stopRequested_) {
          if (OnBufferFilled) OnBufferFilled(this, buffer_);
          if (!more_) PushBuffer();
        }
      }
    } catch (...) {
      bool handled = false;
      if (OnError) OnError(this);
      if (OnErrorEx) OnErrorEx(this, handled);
      if (!handled) throw;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TMMTrigger::StartWorker() {
  std::unique_lock<std::recursive_mutex> g(lock_);
  workerFailed_ = false;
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
  if (!workerFailed_) {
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

void TMMTrigger::Open() {
  if (!WaveFormat()) Error(PrefixedMessage("TriggerOpen:", msg::InvalidDriverFormat));
  if (IsOpen()) Close();
  if (IsOpen() || closing_) return;
  try {
    stopping_ = false;
    stopRequested_ = false;
    closePending_ = false;
    if (!window_)
      window_ = std::make_unique<platform::THiddenWindow>(
          [this](uint32_t m, uintptr_t, intptr_t) { HandleMessage(m); });
    TMMCustomSoundComponent::NotifyOpened();
    StartWorker();
    const size_t size = static_cast<size_t>(BufferSize());
    buffer_ = static_cast<ChainBufferHeader*>(pool_.AllocBuffer(kChainHeaderSize + size));
    if (!buffer_) Error(msg::NoHeaderMemory);
    std::memset(buffer_, 0, kChainHeaderSize);
    buffer_->lpData = reinterpret_cast<char*>(buffer_) + kChainHeaderSize;
    buffer_->dwBufferLength = static_cast<uint32_t>(size);
    state_ = kOpened;
    if (OnOpen) OnOpen(this);
  } catch (...) {
    if (OnError) OnError(this);
    state_ = kOpened;
    Close();
    state_ = 0;
    throw;
  }
}

void TMMTrigger::Close() {
  if (!IsOpen()) return;
  if (closing_ && !closePending_) return;
  try {
    closing_ = true;
    if (IsStarted() || IsPaused()) Stop();
    if (stopRequested_) {
      closePending_ = true;
      return;
    }
    closePending_ = false;
    state_ = 0;
    TMMCustomSoundComponent::NotifyClosed();
    StopWorker();
    pool_.ReleaseBuffer(buffer_);
    closing_ = false;
    if (OnClose && !deleting_) OnClose(this);
  } catch (...) {
    closing_ = false;
  }
}

void TMMTrigger::Start() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsStarted()) return;
  try {
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      inFlight_ = 0;
      stopRequested_ = false;
      stopping_ = false;
    }
    TMMCustomSoundComponent::NotifyStarted();
    more_ = true;
    state_ |= kStarted;
    const int got = LoadBuffer();
    if (got > 0 && OnBufferFilled) OnBufferFilled(this, buffer_);
    if (got > 0) {
      // Paused before the start: hold the worker until Restart.
      if (IsPaused() && worker_) worker_->Suspend();
      events_->trigger.SetEvent();
      if (OnStart) OnStart(this);
    } else {
      TMMCustomSoundComponent::NotifyStopped();
      state_ &= ~(kStarted | kPaused);
      Error(PrefixedMessage("TriggerStart:", msg::UnableToStart));
    }
  } catch (...) {
    if (OnError) OnError(this);
    state_ &= ~(kStarted | kPaused);
    Close();
    state_ = 0;
    throw;
  }
}

void TMMTrigger::Pause() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    if (IsStarted()) {
      std::lock_guard<std::recursive_mutex> g(lock_);
      if (worker_) worker_->Suspend();
      state_ |= kPaused;
    }
    state_ |= kPaused;
    TMMCustomSoundComponent::NotifyPaused();
    if (OnPause) OnPause(this);
  });
}

void TMMTrigger::Restart() {
  if (!IsStarted() || !IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    if (worker_) worker_->Resume();
    state_ &= ~kPaused;
    TMMCustomSoundComponent::NotifyRestarted();
    if (OnRestart) OnRestart(this);
  });
}

void TMMTrigger::Stop() {
  if (!IsStarted() && !IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    bool now;
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      stopping_ = true;
      now = inFlight_ == 0;
      if (!now) stopRequested_ = true;
    }
    if (!now) return;  // the running cycle posts the stop when it ends
    // A paused worker must not sit on a suspension nobody releases.
    if (IsPaused() && worker_) worker_->Resume();
    state_ &= ~(kStarted | kPaused);
    stopRequested_ = false;
    TMMCustomSoundComponent::NotifyStopped();
    if (OnStop && !deleting_) OnStop(this);
    if (closePending_) Close();
  });
}

}  // namespace kelvara
