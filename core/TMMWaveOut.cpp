#include "core/TMMWaveOut.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/MessageBox.h"
#include "platform/TEvent.h"

namespace kelvara {

using namespace platform;

namespace {
constexpr const char* kNoDevice = "No wave audio playing device found";
constexpr const char* kCantPlay = "The actual device can''t play this format";
constexpr int kLongWait = 500;   // × 10 ms: open, close and stop waits
constexpr int kShortWait = 100;  // × 10 ms: the reset wait
constexpr int kDonePolls = 65000;
}  // namespace

TMMWaveOut::TMMWaveOut() {
  deviceCount_ = static_cast<int>(waveOutGetNumDevs());
  ring_.reserve(kMaxBuffers);
  window_ = std::make_unique<THiddenWindow>(
      [this](uint32_t m, uintptr_t w, intptr_t l) { TWaveNoticeRouting<TMMWaveOut>::Window(this, m, w, l); });
}

TMMWaveOut::~TMMWaveOut() {
  destroying_ = true;
  Close();
  if (IsOpen() && IsMainThread()) RunLoopUntil([this] { return !IsOpen(); }, std::chrono::seconds(5));
  window_.reset();
  Destroy();
  pool_.FreeAll();
}

// --- properties ---

void TMMWaveOut::SetBufferSize(int v) {
  if (v < 32) v = 32;
  if (v == bufferSize_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  ReleaseRing();
  pool_.FreeAll();
  TMMDSPComponent::SetBufferSize(v);
}

void TMMWaveOut::SetNumBuffers(int v) {
  if (v < 2) return;
  if (v > kMaxBuffers) v = kMaxBuffers;
  if (v == numBuffers_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  numBuffers_ = v;
}

void TMMWaveOut::SetDeviceID(TMMDeviceId v) {
  if (v < MapperId || v >= deviceCount_) v = InvalidId;
  if (v == deviceId_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  deviceId_ = v;
}

std::string TMMWaveOut::DeviceName(TMMDeviceId id) const {
  if (id < MapperId || id >= deviceCount_) return {};
  WAVEOUTCAPS caps{};
  if (waveOutGetDevCaps(static_cast<uintptr_t>(static_cast<uint32_t>(id)), &caps, sizeof caps) != MMSYSERR_NOERROR)
    return {};
  return caps.szPname;
}

std::string TMMWaveOut::ProductName() const {
  const std::string n = DeviceName(deviceId_);
  return n.empty() ? kNoDevice : n;
}

void TMMWaveOut::SetCallBackMode(TMMCBMode v) {
  if (v == callBackMode_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  callBackMode_ = v;
}

void TMMWaveOut::SetLooping(bool v) {
  looping_ = v;
  std::lock_guard<std::mutex> g(lock_);
  loopsLeft_ = loopCount_;
}

void TMMWaveOut::SetLoopCount(uint16_t v) {
  loopCount_ = v;
  std::lock_guard<std::mutex> g(lock_);
  loopsLeft_ = loopCount_;
}

void TMMWaveOut::SetPriority(TThreadPriority v) {
  priority_ = v;
  std::lock_guard<std::mutex> g(threadLock_);
  if (thread_) thread_->SetPriority(v);
}

void TMMWaveOut::SetWaveFormat(const WAVEFORMATEX* f) {
  Close();
  TMMDSPComponent::SetWaveFormat(f);
}

uint32_t TMMWaveOut::Underruns() const {
  HWAVEOUT h = handle_;
  return h ? waveOutGetXrunCount(h) : 0;
}

// --- position ---

int64_t TMMWaveOut::DeviceSamples() {
  HWAVEOUT h = handle_;
  if (!h) return 0;
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  Check(waveOutGetPosition(h, &t, sizeof t), "WaveOutGetPosition:");
  if (t.wType == TIME_SAMPLES) return t.u.sample;
  t.wType = TIME_BYTES;
  Check(waveOutGetPosition(h, &t, sizeof t), "WaveOutGetPosition:");
  return BytesToSamples(WaveFormat(), t.u.cb);
}

int64_t TMMWaveOut::Position() {
  const WAVEFORMATEX* f = WaveFormat();
  if (!IsOpen() || !f || closePending_ || f->nSamplesPerSec == 0) return 0;
  int64_t samples = DeviceSamples();
  {
    std::lock_guard<std::mutex> g(lock_);
    samples += pauseBase_ + wrapCount_ * wrapSize_ - loopStart_;
  }
  if (samples < 0) samples = 0;
  switch (timeFormat_) {
    case tfMillisecond: return samples * 1000 / f->nSamplesPerSec;
    case tfSample: return samples;
    default: return SamplesToBytes(f, samples);
  }
}

void TMMWaveOut::ClearPosition() {
  std::lock_guard<std::mutex> g(lock_);
  pauseBase_ = wrapCount_ = wrapSize_ = lastReading_ = loopStart_ = 0;
}

// --- errors ---

[[noreturn]] void TMMWaveOut::Error(const std::string& message) {
  if (OnError) OnError(this);
  throw EMMWaveOutError(message);
}

std::string TMMWaveOut::ErrorText(MMRESULT r) const { return WaveErrorText(waveOutGetErrorText, r); }

void TMMWaveOut::Check(MMRESULT r, const char* prefix) {
  if (r == MMSYSERR_NOERROR) return;
  if (OnError) OnError(this);
  throw EMMWaveOutError(PrefixedMessage(prefix, ErrorText(r)), std::string(prefix) + " result " + std::to_string(r));
}

// --- buffers ---

void TMMWaveOut::BufferLoad(PWaveHdr h, bool& more) {
  ChainBufferHeader* b = Ext(h);
  h->dwBufferLength = static_cast<uint32_t>(BufferSize());
  h->dwBytesRecorded = 0;
  b->loopEnabled = looping_ ? -1 : 0;
  if (looping_) {
    b->loopCount = loopCount_;
    std::lock_guard<std::mutex> g(lock_);
    b->loopsLeft = loopsLeft_;
    b->loopedHere = 0;
  }
  TMMDSPComponent::BufferLoad(h, more);
  h->dwBufferLength = h->dwBytesRecorded;
  if (looping_) {
    std::lock_guard<std::mutex> g(lock_);
    loopsLeft_ = b->loopsLeft;
  }
}

int TMMWaveOut::LoadBuffer(ChainBufferHeader* h) {
  bool more = false;
  BufferLoad(h, more);
  if (h->dwBytesRecorded == 0) {
    // A source that says it has no more has simply ended (a decoder cannot always
    // know its end a buffer ahead); one that promised more and gave nothing fails.
    more_ = false;
    return more ? -1 : 0;
  }
  more_ = more;
  return static_cast<int>(h->dwBytesRecorded);
}

void TMMWaveOut::WriteBuffer(ChainBufferHeader* h) {
  if (OnBufferFilled) OnBufferFilled(this, h);
  if (stopping_) return;
  SetHeaderFlags(h, (HeaderFlags(h) & ~WHDR_DONE) | WHDR_PREPARED);
  h->bytesWritten = h->dwBytesRecorded;
  ++queued_;
  const MMRESULT r = waveOutWrite(handle_, h, sizeof(ChainBufferHeader));
  if (r != MMSYSERR_NOERROR) --queued_;
  Check(r, "WaveOutWrite:");
  h->dwBytesRecorded = h->bytesWritten;
}

void TMMWaveOut::PushPlayed(ChainBufferHeader* h) {
  ringIndex_ = (ringIndex_ + 1) % inUse_;
  h->dwBytesRecorded = h->bytesWritten;
  ChainBufferHeader* next = ring_[size_t(ringIndex_)];
  h->nextHeader = next;
  next->dwBytesRecorded = next->bytesWritten;
  TMMDSPComponent::BufferReady(h);
}

ChainBufferHeader* TMMWaveOut::RingBuffer(int i) {
  const size_t size = static_cast<size_t>(BufferSize());
  if (size_t(i) >= ring_.size()) {
    auto* b = static_cast<ChainBufferHeader*>(pool_.AllocBuffer(kChainHeaderSize + size));
    if (!b) Error(msg::NoHeaderMemory);
    std::memset(b, 0, kChainHeaderSize);
    b->lpData = reinterpret_cast<char*>(b) + kChainHeaderSize;
    ring_.push_back(b);
    Check(waveOutPrepareHeader(handle_, b, sizeof(ChainBufferHeader)), "WaveOutPrepareHeader:");
  }
  ChainBufferHeader* b = ring_[size_t(i)];
  b->dwBufferLength = static_cast<uint32_t>(size);
  b->dwBytesRecorded = 0;
  b->dwUser = 0;
  b->dwLoops = 0;
  b->lpNext = nullptr;
  return b;
}

int TMMWaveOut::Prime() {
  more_ = true;
  int n = 0;
  for (int i = 0; i < numBuffers_ && more_; ++i) {
    ChainBufferHeader* b = RingBuffer(i);
    if (LoadBuffer(b) < 1) break;
    WriteBuffer(b);
    ++n;
  }
  return n;
}

void TMMWaveOut::ReleaseRing() {
  for (ChainBufferHeader*& b : ring_) pool_.ReleaseBuffer(b);
  ring_.clear();
  inUse_ = 0;
}

// --- notices ---

void TMMWaveOut::FailOffMainThread(std::exception_ptr e) {
  failed_ = true;
  HandleException(e);
  if (window_) window_->Post(kCloseMessage, session_.load());
}

void TMMWaveOut::HandleNotice(uint32_t msg, WAVEHDR* h) {
  if (msg == WOM_OPEN) {
    deviceOpen_ = true;
    return;
  }
  if (msg == WOM_CLOSE) {
    deviceClosed_ = true;
    return;
  }
  if (msg != WOM_DONE || !h) return;
  // A notice for a header queued again since (after a reset) is stale.
  if (!(HeaderFlags(h) & WHDR_DONE)) return;
  --queued_;
  // During a reset (which ends only once the buffers are primed again) notices are
  // counted and dropped.
  if (resetInProgress_ || stopping_ || failed_ || !IsStarted()) return;
  HandleDone();
}

void TMMWaveOut::HandleDone() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_ || resetInProgress_ || inUse_ == 0) return;
    ++inCallback_;
  }
  // The headers stay prepared and are played in ring order.
  ChainBufferHeader* h = ring_[size_t(ringIndex_)];
  auto leave = [this] {
    bool post = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (--inCallback_ == 0 && (stopRequested_ || queued_ <= 0) && !endPosted_) {
        endPosted_ = true;
        stopping_ = true;
        post = true;
      }
    }
    if (post) {
      HWAVEOUT hw = handle_;
      if (hw) waveOutPause(hw);  // what is left must not be heard twice
      window_->Post(kStopMessage, session_.load());
    }
  };
  try {
    try {
      PushPlayed(h);
      const int64_t reading = DeviceSamples();
      {
        std::lock_guard<std::mutex> g(lock_);
        if (reading < lastReading_ - 65534) {
          wrapSize_ = (lastReading_ | 0xFFFFF) + 1;
          ++wrapCount_;
        }
        lastReading_ = reading;
      }
      if (more_ && !stopRequested_ && !resetInProgress_) {
        if (looping_ && h->loopedHere) {
          {
            std::lock_guard<std::mutex> g(lock_);
            loopStart_ = reading + pauseBase_ + wrapCount_ * wrapSize_;
            h->loopedHere = 0;
          }
          TMMCustomSoundComponent::NotifyLooped();
          if (OnLooping) OnLooping(this);
        }
        WaitUntilPlayed(h);
        const int got = LoadBuffer(h);
        if (got < 0 && !stopRequested_) Error(msg::ErrorFillingBuffer);
        if (got > 0 && !stopRequested_ && !resetInProgress_) WriteBuffer(h);
      }
    } catch (...) {
      if (OnError) OnError(this);
      throw;
    }
  } catch (...) {
    leave();
    throw;
  }
  leave();
}

// --- helpers ---

// The next buffer of the ring may still be playing when an earlier one's notice comes
// in (notices can run ahead of the device). Wait for it, but not for ever: a device
// that stopped reporting must not hold the playback thread; after four buffers' time
// (at least a second) the refill goes ahead and the wait is logged.
void TMMWaveOut::WaitUntilPlayed(ChainBufferHeader* h) {
  if (HeaderFlags(h) & WHDR_DONE) return;
  const WAVEFORMATEX* f = WaveFormat();
  const int64_t bufferMs = f ? BytesToMs(f, h->dwBufferLength) : 0;
  const auto limit = std::chrono::milliseconds(std::max<int64_t>(1000, 4 * bufferMs));
  const auto start = std::chrono::steady_clock::now();
  while (!(HeaderFlags(h) & WHDR_DONE)) {
    if (std::chrono::steady_clock::now() - start > limit) {
      std::fprintf(stderr, "[waveout] a buffer was not reported played within %lld ms; refilling it anyway\n",
                   static_cast<long long>(limit.count()));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TMMWaveOut::StartThread() {
  auto* t = new TMMWaveDeviceThread(
      this, priority_, [this](uint32_t m, WAVEHDR* h) { HandleNotice(m, h); },
      [this](std::exception_ptr e) { FailOffMainThread(e); });
  {
    std::lock_guard<std::mutex> g(threadLock_);
    thread_ = t;
  }
  if (!t->Launch()) Error(PrefixedMessage("WaveOut:", msg::CouldNotCreateThread));
}

void TMMWaveOut::StopThread() {
  TMMWaveDeviceThread* t;
  {
    std::lock_guard<std::mutex> g(threadLock_);
    t = thread_;
    thread_ = nullptr;
  }
  TMMWaveDeviceThread::End(t);
}

// --- operations ---

void TMMWaveOut::Open() {
  if (deviceCount_ <= 0) Error(kNoDevice);
  if (deviceId_ == InvalidId) Error(msg::InvalidDeviceID);
  if (!WaveFormat()) Error(PrefixedMessage("WaveOutOpen:", msg::InvalidDriverFormat));
  if (IsOpen()) Close();
  if (IsOpen() || closing_) return;
  try {
    closing_ = false;
    resetInProgress_ = stopping_ = false;
    failed_ = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      endPosted_ = false;
    }
    const uint32_t id = static_cast<uint32_t>(deviceId_);
    if (waveOutOpen(nullptr, id, WaveFormat(), 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
      Error(PrefixedMessage("WaveOutOpen:", kCantPlay));
    handle_ = nullptr;
    closePending_ = false;
    deviceOpen_ = deviceClosed_ = false;
    TMMCustomSoundComponent::NotifyOpened();
    if (callBackMode_ == cmThread) StartThread();
    uintptr_t cb;
    uint32_t flags;
    switch (callBackMode_) {
      case cmCallback:
        cb = reinterpret_cast<uintptr_t>(&TWaveNoticeRouting<TMMWaveOut>::Callback);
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
    if (mapped_ && deviceId_ >= 0) flags |= WAVE_MAPPED;
    HWAVEOUT h = nullptr;
    Check(waveOutOpen(&h, id, WaveFormat(), cb, reinterpret_cast<uintptr_t>(this), flags), "WaveOutOpen:");
    handle_ = h;
    if (!WaitForDevice(callBackMode_, [this] { return deviceOpen_.load(); }, kLongWait))
      Error(PrefixedMessage("WaveOutOpen:", msg::UnableToOpen));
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

void TMMWaveOut::Start() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsStarted()) return;
  ++session_;  // a deferred stop of an earlier start must not stop this one
  try {
    ClearPosition();
    {
      std::lock_guard<std::mutex> g(lock_);
      loopsLeft_ = loopCount_;
      inCallback_ = 0;
      endPosted_ = false;
    }
    stopRequested_ = resetInProgress_ = stopping_ = false;
    primeOnRestart_ = false;
    ringIndex_ = 0;
    queued_ = 0;
    // Nothing plays while the buffers are primed.
    Check(waveOutPause(handle_), "WaveOutPause:");
    TMMCustomSoundComponent::NotifyStarted();
    inUse_ = Prime();
    state_ |= kStarted;
    if (inUse_ == 0) {
      TMMCustomSoundComponent::NotifyStopped();
      Error(PrefixedMessage("WaveOutStart:", msg::UnableToStart));
    }
    if (!IsPaused()) Check(waveOutRestart(handle_), "WaveOutRestart:");
    if (OnStart) OnStart(this);
  } catch (...) {
    if (OnError) OnError(this);
    state_ |= kStarted;
    Close();
    state_ = 0;
    throw;
  }
}

void TMMWaveOut::Pause() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    if (IsStarted()) {
      Check(waveOutPause(handle_), "WaveOutPause:");
      state_ |= kPaused;
      if (upstreamDriver_) {
        // The upstream driver stops feeding while paused: what is queued is dropped,
        // and Restart primes again from the live stream.
        const int64_t at = DeviceSamples();
        {
          std::lock_guard<std::mutex> g(lock_);
          pauseBase_ += at;
          lastReading_ = 0;
        }
        resetInProgress_ = true;  // until Restart has primed again
        Check(waveOutReset(handle_), "WaveOutReset:");
        DrainResetNotices();
        ringIndex_ = 0;
        queued_ = 0;
        primeOnRestart_ = true;
      }
    }
    state_ |= kPaused;
    TMMCustomSoundComponent::NotifyPaused();
    if (OnPause) OnPause(this);
  });
}

void TMMWaveOut::Restart() {
  if (!IsStarted() || !IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    TMMCustomSoundComponent::NotifyRestarted();
    if (primeOnRestart_) {
      primeOnRestart_ = false;
      ringIndex_ = 0;
      const int n = Prime();
      if (n > 0) inUse_ = n;
      queued_ = n;  // late notices of the dropped buffers were counted meanwhile
    }
    resetInProgress_ = false;
    Check(waveOutRestart(handle_), "WaveOutRestart:");
    state_ &= ~kPaused;
    if (OnRestart) OnRestart(this);
  });
}

void TMMWaveOut::Reset() {
  if ((!IsStarted() && !IsPaused()) || resetInProgress_) return;
  ClosingOnFailure(*this, [&] {
    resetInProgress_ = true;
    Check(waveOutPause(handle_), "WaveOutPause:");
    // A handling that already runs finishes first; later notices are dropped.
    WaitForDevice(
        callBackMode_,
        [this] {
          std::lock_guard<std::mutex> g(lock_);
          return inCallback_ == 0;
        },
        kShortWait);
    Check(waveOutReset(handle_), "WaveOutReset:");
    DrainResetNotices();
    Check(waveOutRestart(handle_), "WaveOutRestart:");
    Check(waveOutPause(handle_), "WaveOutPause:");
    ringIndex_ = 0;
    queued_ = 0;
    ClearPosition();
    TMMCustomSoundComponent::NotifyReset();
    // Primed while the reset is still on, so that no late notice of the dropped
    // buffers is taken for a played one.
    const int n = Prime();
    if (n > 0) inUse_ = n;
    queued_ = n;
    resetInProgress_ = false;
    if (!IsPaused()) Check(waveOutRestart(handle_), "WaveOutRestart:");
    if (n == 0) Stop();
  });
}

void TMMWaveOut::DrainResetNotices() {
  // The reset has posted its notices before it returned: in cmThread they are taken
  // off the thread's queue, in cmWindow the wait dispatches them (and they are
  // dropped), in cmCallback they have been handled already.
  {
    std::lock_guard<std::mutex> g(threadLock_);
    if (thread_) queued_ -= static_cast<int>(thread_->queue.Remove(WOM_DONE));
  }
  WaitForDevice(callBackMode_, [this] { return queued_ <= 0; }, kShortWait);
}

void TMMWaveOut::Stop() {
  if (!IsStarted() && !IsPaused()) return;
  ClosingOnFailure(*this, [&] {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
      resetInProgress_ = true;
      wrapCount_ = wrapSize_ = lastReading_ = 0;
    }
    Check(waveOutReset(handle_), "WaveOutReset:");
    {
      std::lock_guard<std::mutex> g(lock_);
      if (inCallback_ > 0) {
        stopRequested_ = true;  // the running handling posts the stop when it ends
        return;
      }
    }
    state_ &= ~(kStarted | kPaused);
    WaitForDevice(callBackMode_, [this] { return queued_ <= 0; }, kLongWait);
    TMMCustomSoundComponent::NotifyStopped();
    HWAVEOUT h = handle_;
    for (ChainBufferHeader* b : ring_) {
      for (int i = 0; i < kDonePolls && (HeaderFlags(b) & WHDR_INQUEUE); ++i) std::this_thread::yield();
      if (h) waveOutUnprepareHeader(h, b, sizeof(ChainBufferHeader));
    }
    ReleaseRing();
    queued_ = 0;
    ringIndex_ = 0;
    resetInProgress_ = false;
    stopRequested_ = false;
    if (OnStop && !destroying_) OnStop(this);
    if (closePending_) Close();
  });
}

void TMMWaveOut::Close() {
  if (!IsOpen()) return;
  if (closing_ && !closePending_) return;
  try {
    closing_ = true;
    if (IsStarted() || IsPaused()) {
      try {
        Stop();
      } catch (...) {
        if (!IsOpen()) {
          closing_ = false;
          return;
        }
      }
    }
    if (stopRequested_) {
      closePending_ = true;
      return;
    }
    closePending_ = false;
    HWAVEOUT h = handle_;
    MMRESULT r = MMSYSERR_NOERROR;
    bool noticed = true;
    if (h) {
      r = waveOutClose(h);
      if (r == MMSYSERR_NOERROR) noticed = WaitForDevice(callBackMode_, [this] { return deviceClosed_.load(); }, kLongWait);
    }
    ClearPosition();
    state_ = 0;
    ++session_;  // a stop or close still on its way was for the session that ends here
    TMMCustomSoundComponent::NotifyClosed();
    StopThread();
    handle_ = nullptr;
    ReleaseRing();
    closing_ = false;
    failed_ = false;
    if (OnClose && !destroying_) OnClose(this);
    Check(r, "WaveOutClose:");
    if (!noticed) Error(PrefixedMessage("WaveOutClose:", msg::UnableToClose));
  } catch (...) {
  }
  closing_ = false;
}

}  // namespace kelvara
