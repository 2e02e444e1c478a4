#pragma once
// The capture device: records through the wave input services and pushes every filled
// buffer down its chain. It is always the head of its chain; opening, starting,
// pausing, restarting, stopping and closing it run the driver walks over the chain
// behind it, so the playback device downstream follows it.
//
// The work is done here through a table of the thirteen wave input functions;
// TMMWaveIn fills the table from the platform's wave services.
//
// Where buffer-done notices are handled (CallBackMode):
//   cmWindow   on the main thread, through the hidden message target;
//   cmCallback on the wave services' I/O thread, in the callback itself;
//   cmThread   on the capture thread (TMMWaveInThread), from its message queue.
//
// A stop that arrives while a buffer is inside the chain is deferred: the handling
// finishes, then the stop runs on the main thread (message 0x8002). An error on the
// capture path fires OnError, reaches the application's exception handler, and the
// device is closed on the main thread.
//
// Thread contract: every operation and property on the main thread; Position and
// Overruns on any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/MMErrors.h"
#include "core/MMUtils.h"
#include "core/TMMAllocator.h"
#include "core/TMMCustomSoundComponent.h"
#include "core/TMMDSPThread.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/TEvent.h"
#include "platform/WaveAudio.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMWaveInError)

// The thread of cmThread, shared by the capture and the playback device: runs handle
// for every notice posted to its message queue until terminated; an exception that
// escapes handle goes to fail and the thread goes on.
class TMMWaveDeviceThread : public TMMDSPThread {
public:
  using THandler = std::function<void(uint32_t msg, WAVEHDR* h)>;
  using TFailure = std::function<void(std::exception_ptr)>;
  TMMWaveDeviceThread(TMMDSPComponent* owner, TThreadPriority priority, THandler handle, TFailure fail);
  platform::TThreadMessageQueue queue;
  // Starts the thread and waits up to 5 s for it; false when it did not come up.
  bool Launch();
  // Ends the thread (waiting up to 5 s) and deletes it. Main thread.
  static void End(TMMWaveDeviceThread* t);

protected:
  void Execute() override;

private:
  TThreadPriority priority_;
  THandler handle_;
  TFailure fail_;
  platform::TEvent ready_{false, false};
  platform::TEvent terminate_{false, false};
};

// What the capture and the playback device share around their notices: the route
// CallBackMode chose (the callback function, the hidden window, or the thread of
// cmThread at its priority) and the open and close notices the device waits for.
// The notices of a device are consecutive numbers: open, close, then buffer done.
class TWaveNoticeRoute {
public:
  using THandler = TMMWaveDeviceThread::THandler;
  using TFailure = TMMWaveDeviceThread::TFailure;
  // handle: a buffer-done notice, on the thread the mode chose; fail: an error that
  // escaped it off the main thread.
  TWaveNoticeRoute(TMMDSPComponent* owner, uint32_t firstNotice, THandler handle, TFailure fail);
  ~TWaveNoticeRoute();

  TMMCBMode Mode() const { return mode_; }
  void SetMode(TMMCBMode v) { mode_ = v; }
  TThreadPriority Priority() const { return priority_; }
  // Applied at once to a running thread. Main thread.
  void SetPriority(TThreadPriority v);

  // Before an open: forgets the notices of the last one and, in cmThread, starts the
  // thread; false when it did not come up. Main thread.
  bool Prepare();
  // The callback, instance and flags of the open call.
  void Target(platform::THiddenWindow* window, uintptr_t& callback, uintptr_t& instance, uint32_t& flags);
  bool IsNotice(uint32_t msg) const { return msg >= first_ && msg <= first_ + 2; }
  // A notice of the device: open and close are noted, buffer done goes to handle.
  void Deliver(uint32_t msg, WAVEHDR* h);
  // A message of the device's hidden window (cmWindow): a notice for the device's
  // current handle is delivered, one for a handle closed since is dropped. False when
  // msg is no notice.
  bool FromWindow(uint32_t msg, uintptr_t wParam, intptr_t lParam, const void* handle);
  // Wait up to polls × 10 ms for the open or the close notice.
  bool WaitOpened(int polls) const;
  bool WaitClosed(int polls) const;
  // Ends the thread of cmThread, waiting up to 5 s. Main thread.
  void EndThread();
  // cmThread: takes the buffer-done notices waiting in the thread's queue off it;
  // returns how many.
  size_t DropWaiting();

private:
  static void Callback(void*, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t);

  TMMDSPComponent* owner_;
  const uint32_t first_;
  THandler handle_;
  TFailure fail_;
  TMMCBMode mode_ = cmWindow;
  TThreadPriority priority_ = tpHigher;
  std::atomic<bool> opened_{false}, closed_{false};
  TMMWaveDeviceThread* thread_ = nullptr;  // TMMWaveInThread, TMMWaveOutThread
  std::mutex threadLock_;  // priority changes and drops against the thread's start and end
};

// The device's position in samples: asked in samples, then in bytes when the driver
// answers in another unit; check raises a failing answer.
template <class H, class Check>
int64_t DeviceSamples(platform::MMRESULT (*get)(H, platform::MMTIME*, uint32_t), H h, const WAVEFORMATEX* f,
                      Check&& check) {
  platform::MMTIME t{};
  t.wType = platform::TIME_SAMPLES;
  check(get(h, &t, sizeof t));
  if (t.wType == platform::TIME_SAMPLES) return t.u.sample;
  t.wType = platform::TIME_BYTES;
  check(get(h, &t, sizeof t));
  return BytesToSamples(f, t.u.cb);
}

// The wave services' text of an error, or the table's "out of range" text.
std::string WaveErrorText(platform::MMRESULT (*getText)(platform::MMRESULT, char*, uint32_t), platform::MMRESULT r);
// Waits up to polls × 10 ms for pred: running the main loop when the notices come to
// the hidden window and the caller is the main thread, else sleeping.
bool WaitForDevice(TMMCBMode mode, const std::function<bool()>& pred, int polls);

// The thirteen wave input functions the device is written against.
struct TWaveInFunctions {
  uint32_t (*GetNumDevs)();
  platform::MMRESULT (*GetDevCaps)(uintptr_t, platform::WAVEINCAPS*, uint32_t);
  platform::MMRESULT (*GetErrorText)(platform::MMRESULT, char*, uint32_t);
  platform::MMRESULT (*Open)(platform::HWAVEIN*, uint32_t, const WAVEFORMATEX*, uintptr_t, uintptr_t, uint32_t);
  platform::MMRESULT (*Close)(platform::HWAVEIN);
  platform::MMRESULT (*PrepareHeader)(platform::HWAVEIN, WAVEHDR*, uint32_t);
  platform::MMRESULT (*UnprepareHeader)(platform::HWAVEIN, WAVEHDR*, uint32_t);
  platform::MMRESULT (*AddBuffer)(platform::HWAVEIN, WAVEHDR*, uint32_t);
  platform::MMRESULT (*Start)(platform::HWAVEIN);
  platform::MMRESULT (*Stop)(platform::HWAVEIN);
  platform::MMRESULT (*Reset)(platform::HWAVEIN);
  platform::MMRESULT (*GetPosition)(platform::HWAVEIN, platform::MMTIME*, uint32_t);
  platform::MMRESULT (*GetID)(platform::HWAVEIN, uint32_t*);
};

class TMMCustomWaveIn : public TMMCustomSoundComponent {
public:
  static constexpr uint32_t kStopMessage = 0x8002;  // the deferred stop

  explicit TMMCustomWaveIn(const TWaveInFunctions& functions);
  ~TMMCustomWaveIn() override;

  // --- properties (main thread) ---
  // At least 32; a change empties the pool.
  void SetBufferSize(int v) override { ChangeBufferSize(v); }
  int NumBuffers() const override { return numBuffers_; }
  // Below 2 ignored, above 4096 stored as 4096.
  void SetNumBuffers(int v) override;
  TMMDeviceId DeviceID() const override { return deviceId_; }
  // −1 = mapper; outside −1 … DeviceCount − 1 stored as InvalidId.
  void SetDeviceID(TMMDeviceId v) override;
  std::string ProductName() const override;
  TMMCBMode CallBackMode() const override { return route_.Mode(); }
  void SetCallBackMode(TMMCBMode v) override;
  int SampleRate() const { return sampleRate_; }
  void SetSampleRate(int v);  // clamped to 8000 … 100000
  TMMBits BitLength() const { return bitLength_; }
  void SetBitLength(TMMBits v);
  int Channels() const { return channels_; }
  void SetChannels(int v);  // clamped to 1 … 8
  TMMMode Mode() const { return ModeOf(channels_); }
  void SetMode(TMMMode v);
  TMMTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
  // In TimeFormat units; 0 or negative: no limit.
  int MaxRecordTime() const { return maxRecordTime_; }
  void SetMaxRecordTime(int v) { maxRecordTime_ = v; }
  TThreadPriority Priority() const { return route_.Priority(); }
  void SetPriority(TThreadPriority v) { route_.SetPriority(v); }
  // Closes the device; a valid PCM format is adopted into rate, bits and channels.
  void SetWaveFormat(const WAVEFORMATEX* f) override;

  // --- public, not published ---
  int DeviceCount() const { return deviceCount_; }
  // Samples captured, as the device counts them; 0 unless open. Any thread.
  int64_t Position();
  // The name of a device for −1 ≤ id < DeviceCount, else empty.
  std::string DeviceName(TMMDeviceId id) const;
  // Overruns the wave services recovered since the device opened. Any thread.
  uint32_t Overruns() const;

  // A link change or a buffer-size change stops the device; a close walk closes it.
  void NotifyStopped() override { Stop(); }
  void NotifyClosed() override { Close(); }

protected:
  bool PublishesInput() const override { return false; }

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
  // A filled buffer, on the thread CallBackMode chose.
  void HandleData(WAVEHDR* h);
  void Push(WAVEHDR* h);
  // Whether the device takes the format; if not, why says why (for the log).
  bool FormatSupported(std::string& why);
  void BuildFormat();

  TWaveInFunctions fn_;
  int deviceCount_ = 0;
  int numBuffers_ = 10;
  TMMDeviceId deviceId_ = 0;
  int sampleRate_ = 11025;
  TMMBits bitLength_ = b8Bit;
  int channels_ = 1;
  TMMTimeFormats timeFormat_ = tfByte;
  int maxRecordTime_ = -1;

  std::atomic<platform::HWAVEIN> handle_{nullptr};
  std::vector<ChainBufferHeader*> headers_;
  int bufIndex_ = 0;            // handling thread
  std::atomic<int> queued_{0};  // buffers at the device
  int64_t bytesRecorded_ = 0;   // handling thread
  int64_t limit_ = 0;
  // The device gives back what it holds after a reset; those buffers are not pushed.
  std::atomic<bool> resetInProgress_{false};
  TWaveNoticeRoute route_;
};

}  // namespace kelvara
