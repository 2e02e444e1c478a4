#include "core/TMMCustomWaveIn.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/MessageBox.h"
#include "platform/TEvent.h"

namespace kelvara {

using namespace platform;

namespace {
constexpr const char* kNoDevice = "No wave audio recording device found";
constexpr const char* kCantRecord = "The actual device can''t record this format";
constexpr int kWaitPolls = 100;  // × 10 ms for the open, close and queue waits
constexpr int kDonePolls = 65000;
}  // namespace

TMMWaveDeviceThread::TMMWaveDeviceThread(TMMDSPComponent* owner, TThreadPriority priority, THandler handle,
                                         TFailure fail)
    : TMMDSPThread(owner), priority_(priority), handle_(std::move(handle)), fail_(std::move(fail)) {}

void TMMWaveDeviceThread::Execute() {
  SetPriority(priority_);
  ready_.SetEvent();
  for (;;) {
    TThreadMessage m;
    while (!Terminated() && queue.Peek(m)) {
      try {
        handle_(m.msg, reinterpret_cast<WAVEHDR*>(m.lParam));
      } catch (...) {
        fail_(std::current_exception());
      }
    }
    if (Terminated()) break;
    if (TEvent::WaitForAny({&terminate_, &queue.Arrived()}, 200) == 0) break;
  }
  ready_.SetEvent();
}

bool TMMWaveDeviceThread::Launch() {
  try {
    Resume();
  } catch (...) {
    return false;
  }
  return ready_.WaitFor(5000) == TWaitResult::wrSignaled;
}

void TMMWaveDeviceThread::End(TMMWaveDeviceThread* t) {
  if (!t) return;
  t->Terminate();
  t->terminate_.SetEvent();
  t->ready_.WaitFor(5000);
  delete t;  // joins
}

std::string WaveErrorText(MMRESULT (*getText)(MMRESULT, char*, uint32_t), MMRESULT r) {
  char text[256] = {};
  if (!getText || getText(r, text, 255) != MMSYSERR_NOERROR || !text[0]) return msg::UnknownErrorNumber;
  return text;
}

bool WaitForDevice(TMMCBMode mode, const std::function<bool()>& pred, int polls) {
  if (mode == cmWindow && IsMainThread()) return RunLoopUntil(pred, std::chrono::milliseconds(polls * 10));
  for (int i = 0; i < polls && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

TMMCustomWaveIn::TMMCustomWaveIn(const TWaveInFunctions& functions) : fn_(functions) {
  deviceCount_ = fn_.GetNumDevs ? static_cast<int>(fn_.GetNumDevs()) : 0;
  window_ = std::make_unique<THiddenWindow>(
      [this](uint32_t m, uintptr_t w, intptr_t l) { TWaveNoticeRouting<TMMCustomWaveIn>::Window(this, m, w, l); });
  BuildFormat();
}

TMMCustomWaveIn::~TMMCustomWaveIn() {
  destroying_ = true;
  Close();
  // A close during a deferred stop completes with that stop; let it.
  if (IsOpen() && IsMainThread()) RunLoopUntil([this] { return !IsOpen(); }, std::chrono::seconds(5));
  window_.reset();
  Destroy();
  pool_.FreeAll();
}

// --- properties ---

void TMMCustomWaveIn::SetBufferSize(int v) {
  if (v < 32) v = 32;
  if (v == bufferSize_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  pool_.FreeAll();
  TMMDSPComponent::SetBufferSize(v);
}

void TMMCustomWaveIn::SetNumBuffers(int v) {
  if (v < 2) return;
  if (v > 4096) v = 4096;
  if (v == numBuffers_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  numBuffers_ = v;
}

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId v) {
  if (v < MapperId || v >= deviceCount_) v = InvalidId;
  if (v == deviceId_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  deviceId_ = v;
}

std::string TMMCustomWaveIn::ProductName() const {
  const std::string n = DeviceName(deviceId_);
  return n.empty() ? kNoDevice : n;
}

std::string TMMCustomWaveIn::DeviceName(TMMDeviceId id) const {
  if (id < MapperId || id >= deviceCount_ || !fn_.GetDevCaps) return {};
  WAVEINCAPS caps{};
  if (fn_.GetDevCaps(static_cast<uintptr_t>(static_cast<uint32_t>(id)), &caps, sizeof caps) != MMSYSERR_NOERROR)
    return {};
  return caps.szPname;
}

void TMMCustomWaveIn::SetCallBackMode(TMMCBMode v) {
  if (v == callBackMode_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  callBackMode_ = v;  // cmCallback is fine here: the wave services call back on their own thread
}

void TMMCustomWaveIn::SetSampleRate(int v) {
  v = v < 8000 ? 8000 : v > 100000 ? 100000 : v;
  if (v == sampleRate_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  sampleRate_ = v;
  BuildFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits v) {
  if (v == bitLength_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  bitLength_ = v;
  BuildFormat();
}

void TMMCustomWaveIn::SetChannels(int v) {
  v = v < 1 ? 1 : v > 8 ? 8 : v;
  if (v == channels_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  channels_ = v;
  BuildFormat();
}

void TMMCustomWaveIn::SetMode(TMMMode v) {
  if (v == mMono) SetChannels(1);
  if (v == mStereo) SetChannels(2);
}

void TMMCustomWaveIn::SetPriority(TThreadPriority v) {
  priority_ = v;
  std::lock_guard<std::mutex> g(threadLock_);
  if (thread_) thread_->SetPriority(v);
}

void TMMCustomWaveIn::BuildFormat() {
  WAVEFORMATEX f = MakePcmFormat(bitLength_ == b16Bit ? 16 : 8, channels_, static_cast<uint32_t>(sampleRate_));
  SetWaveFormat(&f);
}

void TMMCustomWaveIn::SetWaveFormat(const WAVEFORMATEX* f) {
  Close();
  if (f && IsValidPcmFormat(f)) {
    sampleRate_ = static_cast<int>(f->nSamplesPerSec);
    bitLength_ = BitsOf(f->wBitsPerSample);
    channels_ = f->nChannels;
  }
  TMMDSPComponent::SetWaveFormat(f);
}

uint32_t TMMCustomWaveIn::Overruns() const {
  HWAVEIN h = handle_;
  return h ? waveInGetXrunCount(h) : 0;
}

int64_t TMMCustomWaveIn::Position() {
  HWAVEIN h = handle_;
  if (!IsOpen() || !WaveFormat() || closing_ || !h) return 0;
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  Check(fn_.GetPosition(h, &t, sizeof t), "WaveInGetPosition:");
  if (t.wType == TIME_SAMPLES) return t.u.sample;
  t.wType = TIME_BYTES;
  Check(fn_.GetPosition(h, &t, sizeof t), "WaveInGetPosition:");
  return BytesToSamples(WaveFormat(), t.u.cb);
}

// --- errors ---

[[noreturn]] void TMMCustomWaveIn::Error(const std::string& message) {
  if (OnError) OnError(this);
  throw EMMWaveInError(message);
}

std::string TMMCustomWaveIn::ErrorText(MMRESULT r) const { return WaveErrorText(fn_.GetErrorText, r); }

void TMMCustomWaveIn::Check(MMRESULT r, const char* prefix) {
  if (r == MMSYSERR_NOERROR) return;
  if (OnError) OnError(this);
  throw EMMWaveInError(PrefixedMessage(prefix, ErrorText(r)), std::string(prefix) + " result " + std::to_string(r));
}

// The query must accept the format, and for PCM in the three classic rate bands the
// device's standard-format bits must list it too.
bool TMMCustomWaveIn::FormatSupported() {
  const WAVEFORMATEX* f = WaveFormat();
  const uint32_t id = static_cast<uint32_t>(deviceId_);
  if (fn_.Open(nullptr, id, f, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) return false;
  if (f->wFormatTag != WAVE_FORMAT_PCM) return true;
  const uint32_t rate = f->nSamplesPerSec % 65536;
  int band;
  if (rate >= 8000 && rate <= 11025)
    band = 0;
  else if (rate >= 11026 && rate <= 22050)
    band = 1;
  else if (rate >= 22051 && rate <= 48000)
    band = 2;
  else
    return true;
  if ((f->nChannels != 1 && f->nChannels != 2) || (f->wBitsPerSample != 8 && f->wBitsPerSample != 16)) return true;
  WAVEINCAPS caps{};
  if (fn_.GetDevCaps(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
  const uint32_t bit = WAVE_FORMAT_1M08 << (band * 4 + (f->nChannels == 2 ? 1 : 0) + (f->wBitsPerSample == 16 ? 2 : 0));
  return (caps.dwFormats & bit) != 0;
}

// --- notices ---

void TMMCustomWaveIn::FailOffMainThread(std::exception_ptr e) {
  failed_ = true;
  HandleException(e);
  if (window_) window_->Post(kCloseMessage, session_.load());
}

void TMMCustomWaveIn::HandleNotice(uint32_t msg, WAVEHDR* h) {
  switch (msg) {
    case WIM_OPEN: deviceOpen_ = true; break;
    case WIM_CLOSE: deviceClosed_ = true; break;
    case WIM_DATA:
      if (h) HandleData(h);
      break;
    default: break;
  }
}

void TMMCustomWaveIn::HandleData(WAVEHDR* h) {
  if (!IsStarted()) return;
  if (failed_) {
    --queued_;  // the close on the main thread is on its way
    return;
  }
  // A notice for a header that has been queued again since is stale.
  if (!(HeaderFlags(h) & WHDR_DONE)) return;
  bool stopping;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping = resetInProgress_ || stopRequested_;
    if (!stopping) ++inCallback_;
  }
  if (stopping) {
    // The device hands back what it held: data returned by the stop still counts,
    // buffers returned by the reset do not.
    if (!resetInProgress_ && h->dwBytesRecorded > 0) Push(h);
    std::lock_guard<std::mutex> g(lock_);
    if (--queued_ <= 0) resetInProgress_ = false;
    if (stopDeferred_ && inCallback_ == 0 && !stopPosted_) {
      stopPosted_ = true;
      window_->Post(kStopMessage, session_.load());
    }
    return;
  }
  --queued_;
  auto leave = [this] {
    std::lock_guard<std::mutex> g(lock_);
    if (--inCallback_ == 0 && stopDeferred_ && !stopPosted_) {
      stopPosted_ = true;
      stopRequested_ = true;
      window_->Post(kStopMessage, session_.load());
    }
  };
  try {
    Push(h);
    if (!stopDeferred_ && !stopRequested_) {
      Position();  // a lost device shows here
      SetHeaderFlags(h, (HeaderFlags(h) & ~WHDR_DONE) | WHDR_PREPARED);
      ++queued_;
      const MMRESULT r = fn_.AddBuffer(handle_, h, sizeof(ChainBufferHeader));
      if (r != MMSYSERR_NOERROR) --queued_;
      Check(r, "WaveInAddBuffer:");
    }
  } catch (...) {
    leave();
    throw;
  }
  leave();
}

void TMMCustomWaveIn::Push(WAVEHDR* h) {
  bool reached = false;
  if (maxRecordTime_ > 0) {
    if (bytesRecorded_ >= limit_) return;  // beyond the limit: nothing more goes down
    bytesRecorded_ += h->dwBytesRecorded;
    if (bytesRecorded_ >= limit_) {
      h->dwBytesRecorded -= static_cast<uint32_t>(bytesRecorded_ - limit_);
      bytesRecorded_ = limit_;
      reached = true;
    }
  } else {
    bytesRecorded_ += h->dwBytesRecorded;
  }
  bufIndex_ = (bufIndex_ + 1) % numBuffers_;
  TMMDSPComponent::BufferReady(h);
  if (reached && !stopRequested_) Stop();
}

// --- helpers ---

void TMMCustomWaveIn::StartThread() {
  auto* t = new TMMWaveDeviceThread(
      this, priority_, [this](uint32_t m, WAVEHDR* h) { HandleNotice(m, h); },
      [this](std::exception_ptr e) { FailOffMainThread(e); });
  {
    std::lock_guard<std::mutex> g(threadLock_);
    thread_ = t;
  }
  if (!t->Launch()) Error(PrefixedMessage("WaveIn:", msg::CouldNotCreateThread));
}

void TMMCustomWaveIn::StopThread() {
  TMMWaveDeviceThread* t;
  {
    std::lock_guard<std::mutex> g(threadLock_);
    t = thread_;
    thread_ = nullptr;
  }
  TMMWaveDeviceThread::End(t);
}

void TMMCustomWaveIn::FreeHeaders() {
  for (ChainBufferHeader*& b : headers_) pool_.ReleaseBuffer(b);
  headers_.clear();
}

// --- operations ---

void TMMCustomWaveIn::Open() {
  if (deviceCount_ <= 0) Error(kNoDevice);
  if (deviceId_ == InvalidId) Error(msg::InvalidDeviceID);
  if (!WaveFormat()) Error(msg::InvalidDriverFormat);
  if (IsOpen()) Close();
  if (IsOpen() || closing_) return;
  try {
    stopRequested_ = stopDeferred_ = resetInProgress_ = false;
    stopPosted_ = false;
    failed_ = false;
    if (!FormatSupported()) Error(PrefixedMessage("WaveInOpen:", kCantRecord));
    handle_ = nullptr;
    closePending_ = false;
    deviceOpen_ = deviceClosed_ = false;
    if (callBackMode_ == cmThread) StartThread();
    uintptr_t cb = 0;
    uint32_t flags = 0;
    switch (callBackMode_) {
      case cmCallback:
        cb = reinterpret_cast<uintptr_t>(&TWaveNoticeRouting<TMMCustomWaveIn>::Callback);
        flags = CALLBACK_FUNCTION;
        break;
      case cmThread:
        cb = reinterpret_cast<uintptr_t>(&thread_->queue);
        flags = CALLBACK_THREAD;
        break;
      default:
        cb = reinterpret_cast<uintptr_t>(window_.get());
        flags = CALLBACK_WINDOW;
        break;
    }
    HWAVEIN h = nullptr;
    Check(fn_.Open(&h, static_cast<uint32_t>(deviceId_), WaveFormat(), cb, reinterpret_cast<uintptr_t>(this), flags),
          "WaveInOpen:");
    handle_ = h;
    TMMCustomSoundComponent::NotifyOpened();
    if (!WaitForDevice(callBackMode_, [this] { return deviceOpen_.load(); }, kWaitPolls)) Error(PrefixedMessage("WaveInOpen:", msg::UnableToOpen));
    const size_t size = static_cast<size_t>(BufferSize());
    for (int i = 0; i < numBuffers_; ++i) {
      auto* b = static_cast<ChainBufferHeader*>(pool_.AllocBuffer(kChainHeaderSize + size));
      if (!b) Error(msg::NoHeaderMemory);
      headers_.push_back(b);
      std::memset(b, 0, kChainHeaderSize);
      b->lpData = reinterpret_cast<char*>(b) + kChainHeaderSize;
      b->dwBufferLength = static_cast<uint32_t>(size);
      Check(fn_.PrepareHeader(h, b, sizeof(ChainBufferHeader)), "WaveInPrepareHeader:");
    }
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

void TMMCustomWaveIn::Start() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsStarted()) return;
  ++session_;  // a deferred stop of an earlier start must not stop this one
  try {
    bytesRecorded_ = 0;
    bufIndex_ = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      inCallback_ = 0;
      stopPosted_ = false;
    }
    stopDeferred_ = stopRequested_ = resetInProgress_ = false;
    queued_ = 0;
    const WAVEFORMATEX* f = WaveFormat();
    limit_ = INT64_MAX;
    if (maxRecordTime_ > 0 && f) {
      switch (timeFormat_) {
        case tfMillisecond: limit_ = MsToBytes(f, maxRecordTime_); break;
        case tfSample: limit_ = SamplesToBytes(f, maxRecordTime_); break;
        default: limit_ = maxRecordTime_; break;
      }
      if (f->nBlockAlign) limit_ -= limit_ % f->nBlockAlign;
    }
    for (ChainBufferHeader* b : headers_) {
      SetHeaderFlags(b, (HeaderFlags(b) & ~WHDR_DONE) | WHDR_PREPARED);
      b->dwBufferLength = static_cast<uint32_t>(BufferSize());
      Check(fn_.AddBuffer(handle_, b, sizeof(ChainBufferHeader)), "WaveInAddBuffer:");
      ++queued_;
    }
    // The chain behind starts before the first buffer can arrive, so that no push
    // reaches an element that has not started yet.
    state_ |= kStarted;
    TMMCustomSoundComponent::NotifyStarted();
    if (!IsPaused()) Check(fn_.Start(handle_), "WaveInStart:");
    if (OnStart) OnStart(this);
  } catch (...) {
    if (OnError) OnError(this);
    state_ |= kStarted;
    Close();
    state_ = 0;
    throw;
  }
}

void TMMCustomWaveIn::Pause() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    if (IsStarted()) Check(fn_.Stop(handle_), "WaveInPause:");
    state_ |= kPaused;
    TMMCustomSoundComponent::NotifyPaused();
    if (OnPause) OnPause(this);
  });
}

void TMMCustomWaveIn::Restart() {
  if (!IsStarted() || !IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    Check(fn_.Start(handle_), "WaveInRestart:");
    state_ &= ~kPaused;
    TMMCustomSoundComponent::NotifyRestarted();
    if (OnRestart) OnRestart(this);
  });
}

void TMMCustomWaveIn::Stop() {
  if (!IsStarted() && !IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopRequested_ = true;
    }
    // The control calls wait for the wave services' thread, whose callbacks take the
    // lock: they are made without it.
    Check(fn_.Stop(handle_), "WaveInStop:");
    resetInProgress_ = true;
    Check(fn_.Reset(handle_), "WaveInReset:");
    bool handling;
    {
      std::lock_guard<std::mutex> g(lock_);
      handling = inCallback_ > 0;
    }
    if (!handling) WaitForDevice(callBackMode_, [this] { return queued_ <= 0; }, kWaitPolls);
    StopNotification();
  });
}

void TMMCustomWaveIn::StopNotification() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (inCallback_ > 0) {
      stopDeferred_ = true;  // the running handling posts the stop when it ends
      return;
    }
  }
  state_ &= ~(kStarted | kPaused);
  bufIndex_ = 0;
  queued_ = 0;
  stopDeferred_ = false;
  TMMCustomSoundComponent::NotifyStopped();
  if (OnStop && !destroying_) OnStop(this);
  if (closePending_) Close();
}

void TMMCustomWaveIn::Close() {
  if (!IsOpen()) return;
  if (closing_ && !closePending_) return;
  try {
    closing_ = true;
    if (IsStarted() || IsPaused()) {
      try {
        Stop();
      } catch (...) {
        // Stop closed the device already.
        if (!IsOpen()) {
          closing_ = false;
          return;
        }
      }
    }
    if (stopDeferred_) {
      closePending_ = true;
      return;
    }
    closePending_ = false;
    bool closeNoticed = true;
    HWAVEIN h = handle_;
    if (h) {
      fn_.Stop(h);
      fn_.Reset(h);
      MMRESULT unprepare = MMSYSERR_NOERROR;
      for (ChainBufferHeader* b : headers_) {
        for (int i = 0; i < kDonePolls && (HeaderFlags(b) & WHDR_INQUEUE); ++i) std::this_thread::yield();
        const MMRESULT r = fn_.UnprepareHeader(h, b, sizeof(ChainBufferHeader));
        if (r != MMSYSERR_NOERROR && unprepare == MMSYSERR_NOERROR) unprepare = r;
      }
      const MMRESULT r = fn_.Close(h);
      if (r == MMSYSERR_NOERROR) {
        closeNoticed = WaitForDevice(callBackMode_, [this] { return deviceClosed_.load(); }, kWaitPolls);
        handle_ = nullptr;
      }
      state_ = 0;
      ++session_;  // a stop or close still on its way was for the session that ends here
      TMMCustomSoundComponent::NotifyClosed();
      StopThread();
      CloseNotification();
      Check(unprepare, "WaveInUnprepareHeader:");
      Check(r, "WaveInClose:");
    } else {
      state_ = 0;
      ++session_;
      TMMCustomSoundComponent::NotifyClosed();
      StopThread();
      CloseNotification();
    }
    if (!closeNoticed) Error(PrefixedMessage("WaveInClose:", msg::UnableToClose));
  } catch (...) {
  }
  closing_ = false;
}

void TMMCustomWaveIn::CloseNotification() {
  bufIndex_ = 0;
  FreeHeaders();
  failed_ = false;
  if (OnClose && !destroying_) OnClose(this);
}

}  // namespace kelvara
