#pragma once
// The base of the drivers (capture and playback devices, the trigger). A driver passes
// each state change to its part of the chain: the plain elements from the head of
// its segment down to the next driver, and that next driver.
//
//   open/start/pause/restart/reset/loop walk:
//     start := head of the chain, or the driver itself when another driver is upstream
//     for each element from start along the outputs (the driver itself skipped):
//       plain element: notify (open: set BufferSize first)
//       next driver:   notify (open: set BufferSize first) and stop
//     then the driver's own base notification
//   stop/close walk:
//     the next driver downstream first, then the plain elements as above, then itself
//
// The life every driver shares lives here too: Open, Start, Pause, Restart, Stop and
// Close, their events, the failure path, and the stop that waits for the buffer inside
// the chain. A driver fills in the steps that touch its device or worker (the hooks
// below). Its state is one phase plus the paused mark:
//
//   Closed ─Open─> Opened ─Start─> Started ─Stop─────────────────────────────> Opened ─Close─> Closed
//                                     │                                          ^
//                                     ├─Stop─> Stopping  (no new buffer handling begins)
//                                     │           └─ a handling runs ─> StopDeferred
//                                     │                  └─ it leaves ─> StopPosted
//                                     └─ the last handling finds the run over ─> StopPosted
//                                                      main thread: Stop ───────┘
//
//   Paused rides on Opened (the next Start starts paused) and on the running phases.
//   A Close that meets a deferred stop is left pending; the stop closes when it
//   completes. The posted stop and the close after a failure on a handling thread carry
//   the session they were posted in (a start and a close each begin a new one); one
//   that arrives after its session ended is dropped.
//
// One failure fires OnError once: the driver's own errors fire it as they are raised,
// and a transition or a buffer handling fires it for an error that has not (an
// element's error, say) before passing it on.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/MMSystem.h"
#include "core/TMMAllocator.h"
#include "core/TMMDSPComponent.h"
#include "platform/Dispatcher.h"
#include "platform/MMResult.h"

namespace kelvara {

enum class TDriverPhase : uint8_t { Closed, Opened, Started, Stopping, StopDeferred, StopPosted };

// An error found while a driver closes, raised once the close is complete.
struct TDriverFailure {
  std::string message, detail;
};

class TMMCustomSoundComponent : public TMMDSPComponent {
public:
  // The message that carries a deferred stop to the main thread, and the one that
  // closes a driver after a failure off the main thread.
  static constexpr uint32_t kStopMessage = 0x8001;
  static constexpr uint32_t kCloseMessage = 0x8003;

  // followsUpstream: the driver follows the driver upstream of it (the playback
  // device, a trigger): the open, close, start, pause, restart and stop notifications
  // its walks bring run the driver's own Open, Close, Start, Pause, Restart and Stop.
  // Otherwise a notification runs the walk itself.
  explicit TMMCustomSoundComponent(uint32_t stopMessage = kStopMessage, bool followsUpstream = false)
      : stopMessage_(stopMessage), followsUpstream_(followsUpstream) {}
  ~TMMCustomSoundComponent() override;

  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyPaused() override;
  void NotifyRestarted() override;
  void NotifyStopped() override;
  void NotifyReset() override { ResetWalk(); }
  void NotifyLooped() override { LoopWalk(); }

  // Closes the driver first.
  void SetWaveFormat(const WAVEFORMATEX* f) override;

  // Implemented by the sound card elements only; the base raises EMMError.
  virtual int NumBuffers() const;
  virtual void SetNumBuffers(int v);
  virtual TMMDeviceId DeviceID() const;
  virtual void SetDeviceID(TMMDeviceId v);
  virtual std::string ProductName() const;
  virtual TMMCBMode CallBackMode() const;
  virtual void SetCallBackMode(TMMCBMode v);

  // Set by the open walk when another driver sits upstream in the same chain.
  bool UpstreamDriver() const { return upstreamDriver_; }

  static bool IsDriver(const TMMDSPComponent* e);

  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnError;

  // --- operations (main thread; Stop also from a buffer handler, where it is deferred) ---
  virtual void Open();
  // Stops first; left pending while a stop waits for the buffer inside the chain.
  // Errors are swallowed. Calling it twice is harmless.
  virtual void Close();
  virtual void Start();
  virtual void Pause();
  virtual void Restart();
  virtual void Stop();
  // Fires OnError, then raises the driver's error with the message.
  [[noreturn]] virtual void Error(const std::string& message);

  // Any thread.
  bool IsOpen() const { return phase_.load() != TDriverPhase::Closed; }
  bool IsStarted() const { return phase_.load() >= TDriverPhase::Started; }
  bool IsPaused() const { return paused_.load(); }

protected:
  enum class TClosing : uint8_t { None, Running, Pending };

  // The walks, each followed by the driver's own base notification. The steps below
  // run them where the driver needs them.
  void OpenWalk();
  void CloseWalk();
  void StartWalk();
  void PauseWalk();
  void RestartWalk();
  void StopWalk();
  void ResetWalk();
  void LoopWalk();

  // --- the driver's steps (main thread unless said otherwise) ---
  // Raises what keeps the driver from opening at all (no device, no format, …).
  virtual void CheckOpenable() {}
  // Opens what the driver drives and runs the open walk; raises on failure.
  virtual void OpenDriver() { OpenWalk(); }
  // Gets the run going and calls MarkStarted where the driver counts as started.
  virtual void StartRun() {
    MarkStarted();
    StartWalk();
  }
  // Whether a start that failed is stopped before the close (false when the failed
  // start has run the stop walk itself).
  virtual bool StopsFailedStart() const { return true; }
  // Holds a started run (the walk and OnPause follow).
  virtual void PauseRun() {}
  // Lets a paused run go on and runs the restart walk at the point the driver needs it.
  virtual void RestartRun() { RestartWalk(); }
  // The first half of a stop, before it knows whether a buffer handling runs: halts
  // the device and takes back what it holds. Any thread that may call Stop.
  virtual void HaltRun() {}
  // The second half, once no buffer is inside the chain: the stop walk and whatever
  // the run held.
  virtual void EndRun() { StopWalk(); }
  // Closes the device itself; returns the failure to raise once the close is complete.
  virtual std::optional<TDriverFailure> CloseDevice() { return std::nullopt; }
  // After the close walk: ends threads and gives back buffers.
  virtual void ReleaseDriver() {}
  // The error of the driver's own class; the base makes an EMMError.
  virtual std::exception_ptr ErrorOf(const TDriverFailure& f) const;
  // A message of the driver's hidden window; the base handles the deferred stop and
  // the close after a failure. Main thread.
  virtual void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // --- helpers for the steps ---
  void MarkStarted() { phase_ = TDriverPhase::Started; }
  // Fires OnError, then raises ErrorOf(f).
  [[noreturn]] void Raise(const TDriverFailure& f);
  // Raises "Prefix:" + LF CR + the services' text of r when r is an error.
  void Check(platform::MMRESULT r, const char* prefix);
  std::optional<TDriverFailure> Failure(platform::MMRESULT r, const char* prefix) const;
  // The wave services' text of an error.
  virtual std::string ErrorText(platform::MMRESULT) const;
  // Stores a setting that fixes the device: "Change to property while device was open".
  // Returns whether it changed.
  template <class T>
  bool SetWhileClosed(T& field, T v) {
    if (v == field) return false;
    if (IsOpen()) Error(msg::ChangeWhileOpen);
    field = v;
    return true;
  }
  // At least 32 bytes, fixed while open; a change empties the pool.
  void ChangeBufferSize(int v);
  // A zero-filled block from the pool: the chain header with size bytes behind it.
  ChainBufferHeader* NewChainBuffer(size_t size);
  // Pulls into h through the driver's BufferLoad: bytes loaded, 0 when the source has
  // ended, −1 when it promised more and gave nothing. Sets more_. Driver thread.
  int PullBuffer(ChainBufferHeader* h);
  // Closes for the destructor (no OnStop or OnClose), waits up to `wait` for a close
  // pending behind a deferred stop, drops the hidden window and unlinks the element.
  void CloseForDestruction(std::chrono::seconds wait);

  // --- buffer handlings (driver threads) ---
  // Begins a handling unless the driver is not running plainly or refuse() says no.
  template <class Refuse>
  bool EnterHandling(Refuse&& refuse) {
    std::lock_guard<std::mutex> g(lock_);
    if (phase_.load() != TDriverPhase::Started || refuse()) return false;
    ++handlings_;
    return true;
  }
  // Ends a handling. When it was the last one and a stop waits for it, or runOver()
  // says the run has nothing left, the stop is due: returns true, and the caller posts
  // it (PostStop) once it has done what must precede it.
  template <class RunOver>
  bool LeaveHandling(RunOver&& runOver) {
    std::lock_guard<std::mutex> g(lock_);
    --handlings_;
    return StopDue(g, runOver());
  }
  // A stop deferred to a handling that has ended meanwhile is due now.
  bool TakeDeferredStop() {
    std::lock_guard<std::mutex> g(lock_);
    return StopDue(g, false);
  }
  int HandlingsRunning() {
    std::lock_guard<std::mutex> g(lock_);
    return handlings_;
  }
  // Started and no stop under way.
  bool Running() const { return phase_.load() == TDriverPhase::Started; }
  bool StopBegun() const { return phase_.load() >= TDriverPhase::Stopping; }
  void PostStop() { Post(stopMessage_); }
  // The hidden window of the main thread that the driver's messages go to; made by
  // the first Open.
  platform::THiddenWindow* MessageWindow() const { return window_.get(); }
  // Runs a handling that has entered, then leaves it; when that makes the stop due,
  // beforePost runs and the stop is posted. An error escaping step fires OnError
  // (unless it did already) and goes on once the handling has left; such a handling
  // posts no stop: the close that follows the failure stops the driver, after the
  // failure has been reported.
  template <class Step, class RunOver, class BeforePost>
  void RunHandling(Step&& step, RunOver&& runOver, BeforePost&& beforePost) {
    const uint32_t before = errorsFired_.load();
    try {
      step();
    } catch (...) {
      FireErrorOnce(before);
      LeaveHandling(runOver);
      throw;
    }
    if (LeaveHandling(runOver)) {
      beforePost();
      PostStop();
    }
  }
  // OnError, unless it has fired since ErrorsFired() read `before`.
  void FireErrorOnce(uint32_t before) {
    if (errorsFired_.load() == before) FireError();
  }
  uint32_t ErrorsFired() const { return errorsFired_.load(); }
  // An error on a handling thread: reported to the application; the close follows on
  // the main thread.
  void FailOffMainThread(std::exception_ptr e);

  // Runs a transition; on failure fires OnError once, closes the driver and raises
  // again. markAs: how the failed step leaves the driver for that close (open: opened;
  // start: started, or opened when StopsFailedStart is false); after it the driver is
  // closed. Without markAs the driver is left as the close leaves it.
  enum class TFailedAs { AsItIs, Opened, Started };
  template <class Step>
  void Transition(Step&& step, TFailedAs as = TFailedAs::AsItIs) {
    const uint32_t before = errorsFired_.load();
    try {
      step();
    } catch (...) {
      CloseAfterFailure(before, as);
      throw;
    }
  }

  bool upstreamDriver_ = false;
  std::atomic<bool> paused_{false};
  std::atomic<TClosing> closing_{TClosing::None};
  // A handling thread failed; the close is on its way.
  std::atomic<bool> failed_{false};
  // The last pull of a pulling driver said that more comes.
  std::atomic<bool> more_{false};
  bool destroying_ = false;  // the destructor's close fires no OnStop or OnClose
  // Guards the handling count and the stop phases; the drivers' own bookkeeping of the
  // run shares it. Never held across a call into the chain or an event.
  std::mutex lock_;
  TMMAllocator pool_;

private:
  using Notification = void (TMMDSPComponent::*)();
  TMMDSPComponent* WalkStart(bool& upstream);
  void WalkDown(Notification n, bool setBufferSize);
  void WalkStopOrClose(Notification n);

  void CloseAfterFailure(uint32_t errorsBefore, TFailedAs as);
  void FireError();
  bool StopDue(const std::lock_guard<std::mutex>&, bool runOver);
  // Settles the stop when no handling runs (true), else defers it to the handling.
  bool SettleStop();
  void Post(uint32_t msg);

  const uint32_t stopMessage_;
  const bool followsUpstream_;
  std::atomic<TDriverPhase> phase_{TDriverPhase::Closed};
  std::atomic<uint32_t> session_{0};
  std::atomic<uint32_t> errorsFired_{0};
  int handlings_ = 0;  // guarded by lock_
  std::unique_ptr<platform::THiddenWindow> window_;
};

}  // namespace kelvara
