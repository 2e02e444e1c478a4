#pragma once
// The offline driver: a worker thread pulls one buffer from the input and pushes it
// to the output, cycle after cycle, as fast as the chain allows (or with a pause of
// Interval ms), until the input runs dry or Stop is called.
//
// A stop that arrives while a cycle runs is deferred: the cycle finishes, then the
// stop runs on the main thread (through a posted message), so a chain is never stopped
// or closed while a buffer is inside it. The main thread must therefore run its
// message loop for a run to end.

#include <atomic>
#include <memory>
#include <mutex>

#include "core/MMErrors.h"
#include "core/TMMAllocator.h"
#include "core/TMMCustomSoundComponent.h"
#include "core/TMMDSPThread.h"
#include "platform/Dispatcher.h"
#include "platform/TEvent.h"

namespace kelvara {

class TMMTriggerThread;

class TMMTrigger : public TMMCustomSoundComponent {
public:
  TMMTrigger();
  ~TMMTrigger() override;

  // --- properties (main thread) ---
  int BufferSize() const override;
  // At least 32; "Change to property while device was open" while opened.
  void SetBufferSize(int v) override { ChangeBufferSize(v); }
  int Interval() const { return interval_; }
  void SetInterval(int v) { interval_ = v < 0 ? 0 : v; }
  TMMTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
  // Pushes run on the main thread while the worker waits.
  bool Synchronize() const { return synchronize_; }
  void SetSynchronize(bool v) { synchronize_ = v; }

  TMMErrorEvent OnErrorEx;
  TMMBufferEvent OnBufferFilled;

  // A push from upstream is ignored: the trigger originates its own pushes.
  void BufferReady(PWaveHdr) override {}
  // Sets the buffer length, asks no source to loop, pulls from the input, and leaves
  // dwBufferLength at what arrived. Worker thread, or a downstream driver's thread.
  void BufferLoad(PWaveHdr h, bool& more) override;

protected:
  bool PublishesInput() const override { return true; }

  void CheckOpenable() override;
  void OpenDriver() override;
  void StartRun() override;
  // An empty first load runs the stop walk itself.
  bool StopsFailedStart() const override { return false; }
  void PauseRun() override;
  void RestartRun() override;
  void EndRun() override;
  void ReleaseDriver() override;
  std::exception_ptr ErrorOf(const TDriverFailure& f) const override;

private:
  friend class TMMTriggerThread;

  struct Events {
    platform::TEvent ready{false, false};
    platform::TEvent trigger{false, false};
    platform::TEvent terminate{false, false};
    // Set on the main thread when the trigger lets go of the worker (close or delete):
    // from then on the worker must not reach the trigger from the main thread.
    std::atomic<bool> released{false};
  };

  void PushBuffer();
  void Cycle();  // worker thread
  void StartWorker();
  void StopWorker();

  int interval_ = 0;
  TMMTimeFormats timeFormat_ = tfByte;
  bool synchronize_ = false;

  ChainBufferHeader* buffer_ = nullptr;
  std::shared_ptr<Events> events_;
  TMMTriggerThread* worker_ = nullptr;  // frees itself when it ends
};

}  // namespace kelvara
