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

// The notice routing the capture and the playback device share: the callback
// function of cmCallback (an error there is reported and closes the device on the
// main thread) and the hidden window's procedure (the deferred stop, the close after
// an error, and the notices of cmWindow for the device's current handle).
template <class Device>
struct TWaveNoticeRouting {
  static void Callback(void*, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
    auto* d = reinterpret_cast<Device*>(instance);
    try {
      d->HandleNotice(msg, reinterpret_cast<WAVEHDR*>(p1));
    } catch (...) {
      d->FailOffMainThread(std::current_exception());
    }
  }
  static void Window(Device* d, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    try {
      if (msg == Device::kStopMessage || msg == Device::kCloseMessage) {
        // Posted for a session that has ended since (the device was closed, or stopped
        // and started again): it must not stop or close the session that runs now.
        if (wParam != d->session_.load()) return;
        if (msg == Device::kStopMessage) d->Stop();
        else d->Close();
      } else if (msg >= Device::kFirstNotice && msg <= Device::kFirstNotice + 2) {
        if (reinterpret_cast<void*>(wParam) != static_cast<void*>(d->handle_.load())) return;  // closed since
        d->HandleNotice(msg, reinterpret_cast<WAVEHDR*>(lParam));
      }
    } catch (...) {
      d->Close();
      platform::HandleException(std::current_exception());
    }
  }
};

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
  static constexpr uint32_t kStopMessage = 0x8002;   // the deferred stop
  static constexpr uint32_t kCloseMessage = 0x8003;  // close after an error off the main thread
  static constexpr uint32_t kFirstNotice = platform::WIM_OPEN;  // open, close, data

  explicit TMMCustomWaveIn(const TWaveInFunctions& functions);
  ~TMMCustomWaveIn() override;

  // --- properties (main thread) ---
  // At least 32; a change empties the pool.
  void SetBufferSize(int v) override;
  int NumBuffers() const override { return numBuffers_; }
  // Below 2 ignored, above 4096 stored as 4096.
  void SetNumBuffers(int v) override;
  TMMDeviceId DeviceID() const override { return deviceId_; }
  // −1 = mapper; outside −1 … DeviceCount − 1 stored as InvalidId.
  void SetDeviceID(TMMDeviceId v) override;
  std::string ProductName() const override;
  TMMCBMode CallBackMode() const override { return callBackMode_; }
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
  TThreadPriority Priority() const { return priority_; }
  void SetPriority(TThreadPriority v);
  // Closes the device; a valid PCM format is adopted into rate, bits and channels.
  void SetWaveFormat(const WAVEFORMATEX* f) override;

  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnError;

  // --- public, not published ---
  int DeviceCount() const { return deviceCount_; }
  // Samples captured, as the device counts them; 0 unless open. Any thread.
  int64_t Position();
  // The name of a device for −1 ≤ id < DeviceCount, else empty.
  std::string DeviceName(TMMDeviceId id) const;
  // Overruns the wave services recovered since the device opened. Any thread.
  uint32_t Overruns() const;

  // --- operations (main thread) ---
  virtual void Open();
  virtual void Close();
  virtual void Start();
  virtual void Pause();
  virtual void Restart();
  virtual void Stop();
  [[noreturn]] virtual void Error(const std::string& message);

  bool IsOpen() const { return state_ & kOpened; }
  bool IsStarted() const { return state_ & kStarted; }
  bool IsPaused() const { return state_ & kPaused; }

  // A link change or a buffer-size change stops the device; a close walk closes it.
  void NotifyStopped() override { Stop(); }
  void NotifyClosed() override { Close(); }

protected:
  bool PublishesInput() const override { return false; }

private:
  enum : unsigned { kOpened = 1, kStarted = 2, kPaused = 4 };

  friend struct TWaveNoticeRouting<TMMCustomWaveIn>;
  // A notice of the wave services, on the thread CallBackMode chose.
  void HandleNotice(uint32_t msg, WAVEHDR* h);
  void HandleData(WAVEHDR* h);
  void Push(WAVEHDR* h);
  // Raises "Prefix:" + LF CR + the wave services' text of r when r is an error.
  void Check(platform::MMRESULT r, const char* prefix);
  std::string ErrorText(platform::MMRESULT r) const;
  bool FormatSupported();
  void BuildFormat();
  void StartThread();
  void StopThread();
  void FreeHeaders();
  void StopNotification();
  void CloseNotification();
  // An error off the main thread: report it and close on the main thread.
  void FailOffMainThread(std::exception_ptr e);

  TWaveInFunctions fn_;
  int deviceCount_ = 0;
  int numBuffers_ = 10;
  TMMDeviceId deviceId_ = 0;
  TMMCBMode callBackMode_ = cmWindow;
  int sampleRate_ = 11025;
  TMMBits bitLength_ = b8Bit;
  int channels_ = 1;
  TMMTimeFormats timeFormat_ = tfByte;
  int maxRecordTime_ = -1;
  TThreadPriority priority_ = tpHigher;

  std::atomic<unsigned> state_{0};
  std::atomic<platform::HWAVEIN> handle_{nullptr};
  // Counts starts and closes; the deferred stop and close carry the one they were
  // posted in.
  std::atomic<uint32_t> session_{0};
  std::atomic<bool> deviceOpen_{false};
  std::atomic<bool> deviceClosed_{false};
  std::vector<ChainBufferHeader*> headers_;
  int bufIndex_ = 0;                  // handling thread
  std::atomic<int> queued_{0};
  int inCallback_ = 0;                // guarded by lock_
  int64_t bytesRecorded_ = 0;         // handling thread
  int64_t limit_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> stopDeferred_{false};  // written under lock_
  std::atomic<bool> resetInProgress_{false};
  bool stopPosted_ = false;           // guarded by lock_
  std::atomic<bool> failed_{false};   // an error on the capture path awaits the close
  std::atomic<bool> closing_{false};
  bool closePending_ = false;
  bool destroying_ = false;
  std::mutex lock_;

  TMMAllocator pool_;
  std::unique_ptr<platform::THiddenWindow> window_;
  TMMWaveDeviceThread* thread_ = nullptr;  // TMMWaveInThread
  std::mutex threadLock_;  // priority changes against the thread's start and end
};

}  // namespace kelvara
