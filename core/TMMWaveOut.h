#pragma once
// The playback device: a pulling driver. It fills its buffers by pulling from its
// input chain, queues them at the wave output services, and every time the device has
// played one it pushes that buffer down its output chain, refills it and queues it
// again. Pushes from upstream are ignored. When the driver upstream (the capture
// device in full duplex, a trigger) opens, starts, pauses, restarts, stops or closes,
// the notifications map onto Open, Start, Pause, Restart, Stop and Close.
//
// The ring of buffers (up to 500, each one pool block):
//
//   ring index ─> [played next] -> [queued] -> … -> [queued] ─┐
//        ^                                                     │
//        └─────────────────────────────────────────────────────┘
//   a played buffer is pushed down with nextHeader = the buffer heard next.
//
// Start primes: the device is paused, NumBuffers buffers are loaded and queued, then
// the device is released. The end of the source lets every queued buffer play; the
// stop then runs on the main thread (message 0x8001), as does any stop that arrives
// while a buffer handling runs.
//
// Notices are handled as CallBackMode says (see TMMCustomWaveIn.h). Errors on the
// playback path fire OnError once, reach the application's exception handler and
// close the device on the main thread.
//
// Thread contract: operations and properties on the main thread; Position and
// Underruns on any thread; OnLooping, OnBufferFilled (after priming), OnBufferReady
// and OnBufferLoad on the handling thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMUtils.h"
#include "core/TMMAllocator.h"
#include "core/TMMCustomSoundComponent.h"
#include "core/TMMCustomWaveIn.h"
#include "platform/Dispatcher.h"
#include "platform/WaveAudio.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMWaveOutError)

class TMMWaveOut : public TMMCustomSoundComponent {
public:
  static constexpr int kMaxBuffers = 500;

  TMMWaveOut();
  ~TMMWaveOut() override;

  // --- properties (main thread) ---
  void SetBufferSize(int v) override { ChangeBufferSize(v); }  // at least 32; a change empties the pool
  int NumBuffers() const override { return numBuffers_; }
  void SetNumBuffers(int v) override;  // below 2 ignored, above 500 stored as 500
  TMMDeviceId DeviceID() const override { return deviceId_; }
  void SetDeviceID(TMMDeviceId v) override;
  std::string ProductName() const override;
  TMMCBMode CallBackMode() const override { return route_.Mode(); }
  void SetCallBackMode(TMMCBMode v) override;
  TMMTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
  bool Looping() const { return looping_; }
  void SetLooping(bool v);
  uint16_t LoopCount() const { return loopCount_; }
  void SetLoopCount(uint16_t v);
  // Stored for the windows; the engine has no cursor to show.
  bool ShowHourGlass() const { return showHourGlass_; }
  void SetShowHourGlass(bool v) { showHourGlass_ = v; }
  bool Mapped() const { return mapped_; }
  void SetMapped(bool v) { mapped_ = v; }
  TThreadPriority Priority() const { return route_.Priority(); }
  void SetPriority(TThreadPriority v) { route_.SetPriority(v); }

  TNotifyEvent OnLooping;
  TMMBufferEvent OnBufferFilled;

  // --- public, not published ---
  int DeviceCount() const { return deviceCount_; }
  std::string DeviceName(TMMDeviceId id) const;
  // Played position in TimeFormat units since the start (or the last loop). Any thread.
  int64_t Position();
  // Underruns the wave services recovered since the device opened. Any thread.
  uint32_t Underruns() const;

  // --- operations (main thread) ---
  // Drops what is queued and primes again from the source's current position.
  virtual void Reset();

  // Pushes from upstream are ignored.
  void BufferReady(PWaveHdr) override {}
  // Asks a looping source to loop when Looping; the device plays exactly what arrived.
  void BufferLoad(PWaveHdr h, bool& more) override;

protected:
  void CheckOpenable() override;
  void OpenDriver() override;
  void StartRun() override;
  void PauseRun() override;
  void RestartRun() override;
  void HaltRun() override;
  void EndRun() override;
  std::optional<TDriverFailure> CloseDevice() override;
  void ReleaseDriver() override;
  std::exception_ptr ErrorOf(const TDriverFailure& f) const override;
  std::string ErrorText(platform::MMRESULT r) const override;
  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

private:
  // A played buffer, on the thread CallBackMode chose.
  void HandleDone(WAVEHDR* h);
  void WaitUntilPlayed(ChainBufferHeader* h);
  void WriteBuffer(ChainBufferHeader* h);
  void PushPlayed(ChainBufferHeader* h);
  // Loads and queues up to NumBuffers buffers; returns how many were queued.
  int Prime();
  ChainBufferHeader* RingBuffer(int i);
  int64_t DeviceSamples();
  void ClearPosition();
  void ReleaseRing();
  // After a waveOutReset: the notices it returned are counted off and dropped.
  void DrainResetNotices();

  int deviceCount_ = 0;
  int numBuffers_ = 10;
  TMMDeviceId deviceId_ = 0;
  TMMTimeFormats timeFormat_ = tfByte;
  bool looping_ = false;
  uint16_t loopCount_ = 0;
  bool showHourGlass_ = true;
  bool mapped_ = false;

  std::atomic<platform::HWAVEOUT> handle_{nullptr};
  std::vector<ChainBufferHeader*> ring_;  // reserved for kMaxBuffers at construction
  int inUse_ = 0;
  int ringIndex_ = 0;
  std::atomic<int> queued_{0};  // buffers at the device
  // Position bookkeeping, guarded by lock_.
  int64_t pauseBase_ = 0, wrapCount_ = 0, wrapSize_ = 0, lastReading_ = 0, loopStart_ = 0;
  int32_t loopsLeft_ = 0;
  // A reset (Reset, a stop, a pause behind an upstream driver) is dropping what is
  // queued: notices are counted off, not handled.
  std::atomic<bool> resetInProgress_{false};
  bool primeOnRestart_ = false;
  TWaveNoticeRoute route_;
};

}  // namespace kelvara
