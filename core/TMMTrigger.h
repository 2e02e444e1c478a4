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
  // The message that carries the deferred stop to the main thread.
  static constexpr uint32_t kStopMessage = 0x8001;

  TMMTrigger();
  ~TMMTrigger() override;

  // --- properties (main thread) ---
  int BufferSize() const override;
  // At least 32; "Change to property while device was open" while opened.
  void SetBufferSize(int v) override;
  int Interval() const { return interval_; }
  void SetInterval(int v) { interval_ = v < 0 ? 0 : v; }
  TMMTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
  // Pushes run on the main thread while the worker waits.
  bool Synchronize() const { return synchronize_; }
  void SetSynchronize(bool v) { synchronize_ = v; }
  // Closes the trigger first.
  void SetWaveFormat(const WAVEFORMATEX* f) override;

  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnError;
  TMMErrorEvent OnErrorEx;
  TMMBufferEvent OnBufferFilled;

  // --- operations (main thread) ---
  virtual void Open();
  virtual void Close();
  virtual void Start();
  virtual void Pause();
  virtual void Restart();
  virtual void Stop();
  // Fires OnError, then raises EMMTriggerError with the message.
  [[noreturn]] virtual void Error(const std::string& message);

  bool IsOpen() const { return state_ & kOpened; }
  bool IsStarted() const { return state_ & kStarted; }
  bool IsPaused() const { return state_ & kPaused; }

  // Neighbouring drivers' notifications map onto the operations.
  void NotifyOpened() override { Open(); }
  void NotifyClosed() override { Close(); }
  void NotifyStarted() override { Start(); }
  void NotifyPaused() override { Pause(); }
  void NotifyRestarted() override { Restart(); }
  void NotifyStopped() override { Stop(); }

  // A push from upstream is ignored: the trigger originates its own pushes.
  void BufferReady(PWaveHdr) override {}
  // Sets the buffer length, asks no source to loop, pulls from the input, and leaves
  // dwBufferLength at what arrived. Worker thread, or a downstream driver's thread.
  void BufferLoad(PWaveHdr h, bool& more) override;

protected:
  bool PublishesInput() const override { return true; }

private:
  friend class TMMTriggerThread;
  enum : unsigned { kOpened = 1, kStarted = 2, kPaused = 4 };

  struct Events {
    platform::TEvent ready{false, false};
    platform::TEvent trigger{false, false};
    platform::TEvent terminate{false, false};
    // Set on the main thread when the trigger lets go of the worker (close or delete):
    // from then on the worker must not reach the trigger from the main thread.
    std::atomic<bool> released{false};
  };

  int LoadBuffer();
  void PushBuffer();
  void Cycle();  // worker thread
  void StartWorker();
  void StopWorker();
  void HandleMessage(uint32_t msg);

  int interval_ = 0;
  TMMTimeFormats timeFormat_ = tfByte;
  bool synchronize_ = false;

  std::atomic<unsigned> state_{0};
  std::atomic<bool> more_{false};
  int inFlight_ = 0;                     // guarded by lock_
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> stopping_{false};
  bool closing_ = false;
  bool closePending_ = false;
  bool deleting_ = false;  // the destructor's close fires no OnStop or OnClose
  std::atomic<bool> workerFailed_{false};

  TMMAllocator pool_;
  ChainBufferHeader* buffer_ = nullptr;
  std::recursive_mutex lock_;
  std::shared_ptr<Events> events_;
  TMMTriggerThread* worker_ = nullptr;   // frees itself when it ends
  std::unique_ptr<platform::THiddenWindow> window_;
};

}  // namespace kelvara
