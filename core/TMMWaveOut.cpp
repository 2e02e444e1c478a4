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

TMMWaveOut::TMMWaveOut()
    : TMMCustomSoundComponent(kStopMessage, true),
      route_(
          this, WOM_OPEN, [this](uint32_t, WAVEHDR* h) { HandleDone(h); },
          [this](std::exception_ptr e) { FailOffMainThread(e); }) {
  deviceCount_ = static_cast<int>(waveOutGetNumDevs());
  ring_.reserve(kMaxBuffers);
}

TMMWaveOut::~TMMWaveOut() { CloseForDestruction(std::chrono::seconds(5)); }

// --- properties ---

void TMMWaveOut::SetNumBuffers(int v) {
  if (v >= 2) SetWhileClosed(numBuffers_, std::min(v, kMaxBuffers));
}

void TMMWaveOut::SetDeviceID(TMMDeviceId v) {
  if (v < MapperId || v >= deviceCount_) v = InvalidId;
  SetWhileClosed(deviceId_, v);
}

void TMMWaveOut::SetCallBackMode(TMMCBMode v) {
  TMMCBMode mode = route_.Mode();
  if (SetWhileClosed(mode, v)) route_.SetMode(mode);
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

uint32_t TMMWaveOut::Underruns() const {
  HWAVEOUT h = handle_;
  return h ? waveOutGetXrunCount(h) : 0;
}

// --- position ---

int64_t TMMWaveOut::DeviceSamples() {
  HWAVEOUT h = handle_;
  if (!h) return 0;
  return ::kelvara::DeviceSamples(waveOutGetPosition, h, WaveFormat(),
                                  [this](MMRESULT r) { Check(r, "WaveOutGetPosition:"); });
}

int64_t TMMWaveOut::Position() {
  const WAVEFORMATEX* f = WaveFormat();
  if (!IsOpen() || !f || closing_.load() == TClosing::Pending || f->nSamplesPerSec == 0) return 0;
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

std::exception_ptr TMMWaveOut::ErrorOf(const TDriverFailure& f) const {
  return std::make_exception_ptr(EMMWaveOutError(f.message, f.detail));
}

std::string TMMWaveOut::ErrorText(MMRESULT r) const { return WaveErrorText(waveOutGetErrorText, r); }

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

void TMMWaveOut::WriteBuffer(ChainBufferHeader* h) {
  if (OnBufferFilled) OnBufferFilled(this, h);
  if (StopBegun()) return;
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
    ring_.push_back(NewChainBuffer(size));
    Check(waveOutPrepareHeader(handle_, ring_.back(), sizeof(ChainBufferHeader)), "WaveOutPrepareHeader:");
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
    if (PullBuffer(b) < 1) break;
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

void TMMWaveOut::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (route_.FromWindow(msg, wParam, lParam, handle_.load())) return;
  TMMCustomSoundComponent::HandleMessage(msg, wParam, lParam);
}

void TMMWaveOut::HandleDone(WAVEHDR* played) {
  // A notice for a header queued again since (after a reset) is stale.
  if (!(HeaderFlags(played) & WHDR_DONE)) return;
  --queued_;
  // During a reset (which ends only once the buffers are primed again) notices are
  // counted and dropped.
  if (resetInProgress_ || failed_ || !EnterHandling([this] { return resetInProgress_.load() || inUse_ == 0; })) return;
  // The headers stay prepared and are played in ring order.
  ChainBufferHeader* h = ring_[size_t(ringIndex_)];
  RunHandling(
      [&] {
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
        if (!more_ || StopBegun() || resetInProgress_) return;
        if (looping_ && h->loopedHere) {
          {
            std::lock_guard<std::mutex> g(lock_);
            loopStart_ = reading + pauseBase_ + wrapCount_ * wrapSize_;
            h->loopedHere = 0;
          }
          LoopWalk();
          if (OnLooping) OnLooping(this);
        }
        WaitUntilPlayed(h);
        const int got = PullBuffer(h);
        if (got < 0 && !StopBegun()) Error(msg::ErrorFillingBuffer);
        if (got > 0 && !StopBegun() && !resetInProgress_) WriteBuffer(h);
      },
      // Played to the end: every queued buffer has come back.
      [this] { return queued_ <= 0; },
      [this] {
        HWAVEOUT hw = handle_;
        if (hw) waveOutPause(hw);  // what is left must not be heard twice
      });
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

void TMMWaveOut::DrainResetNotices() {
  // The reset has posted its notices before it returned: in cmThread they are taken
  // off the thread's queue, in cmWindow the wait dispatches them (and they are
  // dropped), in cmCallback they have been handled already.
  queued_ -= static_cast<int>(route_.DropWaiting());
  WaitForDevice(route_.Mode(), [this] { return queued_ <= 0; }, kShortWait);
}

// --- the steps of the life ---

void TMMWaveOut::CheckOpenable() {
  if (deviceCount_ <= 0) Error(kNoDevice);
  if (deviceId_ == InvalidId) Error(msg::InvalidDeviceID);
  if (!WaveFormat()) Error(PrefixedMessage("WaveOutOpen:", msg::InvalidDriverFormat));
}

void TMMWaveOut::OpenDriver() {
  resetInProgress_ = false;
  const uint32_t id = static_cast<uint32_t>(deviceId_);
  if (const MMRESULT q = waveOutOpen(nullptr, id, WaveFormat(), 0, 0, WAVE_FORMAT_QUERY); q != MMSYSERR_NOERROR)
    Raise({PrefixedMessage("WaveOutOpen:", kCantPlay), WaveLastErrorDetail(q)});
  handle_ = nullptr;
  OpenWalk();
  if (!route_.Prepare()) Error(PrefixedMessage("WaveOut:", msg::CouldNotCreateThread));
  uintptr_t callback = 0, instance = 0;
  uint32_t flags = 0;
  route_.Target(MessageWindow(), callback, instance, flags);
  if (mapped_ && deviceId_ >= 0) flags |= WAVE_MAPPED;
  HWAVEOUT h = nullptr;
  Check(waveOutOpen(&h, id, WaveFormat(), callback, instance, flags), "WaveOutOpen:");
  handle_ = h;
  if (!route_.WaitOpened(kLongWait)) Error(PrefixedMessage("WaveOutOpen:", msg::UnableToOpen));
}

void TMMWaveOut::StartRun() {
  ClearPosition();
  {
    std::lock_guard<std::mutex> g(lock_);
    loopsLeft_ = loopCount_;
  }
  resetInProgress_ = false;
  primeOnRestart_ = false;
  ringIndex_ = 0;
  queued_ = 0;
  // Nothing plays while the buffers are primed.
  Check(waveOutPause(handle_), "WaveOutPause:");
  StartWalk();
  inUse_ = Prime();
  MarkStarted();
  if (inUse_ == 0) {
    StopWalk();
    Error(PrefixedMessage("WaveOutStart:", msg::UnableToStart));
  }
  if (!IsPaused()) Check(waveOutRestart(handle_), "WaveOutRestart:");
}

void TMMWaveOut::PauseRun() {
  Check(waveOutPause(handle_), "WaveOutPause:");
  paused_ = true;
  if (!upstreamDriver_) return;
  // The upstream driver stops feeding while paused: what is queued is dropped, and
  // Restart primes again from the live stream.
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

void TMMWaveOut::RestartRun() {
  RestartWalk();
  if (primeOnRestart_) {
    primeOnRestart_ = false;
    ringIndex_ = 0;
    const int n = Prime();
    if (n > 0) inUse_ = n;
    queued_ = n;  // late notices of the dropped buffers were counted meanwhile
  }
  resetInProgress_ = false;
  Check(waveOutRestart(handle_), "WaveOutRestart:");
}

void TMMWaveOut::Reset() {
  if ((!IsStarted() && !IsPaused()) || resetInProgress_) return;
  Transition([&] {
    resetInProgress_ = true;
    Check(waveOutPause(handle_), "WaveOutPause:");
    // A handling that already runs finishes first; later notices are dropped.
    WaitForDevice(route_.Mode(), [this] { return HandlingsRunning() == 0; }, kShortWait);
    Check(waveOutReset(handle_), "WaveOutReset:");
    DrainResetNotices();
    Check(waveOutRestart(handle_), "WaveOutRestart:");
    Check(waveOutPause(handle_), "WaveOutPause:");
    ringIndex_ = 0;
    queued_ = 0;
    ClearPosition();
    ResetWalk();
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

void TMMWaveOut::HaltRun() {
  resetInProgress_ = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    wrapCount_ = wrapSize_ = lastReading_ = 0;
  }
  Check(waveOutReset(handle_), "WaveOutReset:");
}

void TMMWaveOut::EndRun() {
  WaitForDevice(route_.Mode(), [this] { return queued_ <= 0; }, kLongWait);
  StopWalk();
  HWAVEOUT h = handle_;
  for (ChainBufferHeader* b : ring_) {
    for (int i = 0; i < kDonePolls && (HeaderFlags(b) & WHDR_INQUEUE); ++i) std::this_thread::yield();
    if (h) waveOutUnprepareHeader(h, b, sizeof(ChainBufferHeader));
  }
  ReleaseRing();
  queued_ = 0;
  ringIndex_ = 0;
  resetInProgress_ = false;
}

std::optional<TDriverFailure> TMMWaveOut::CloseDevice() {
  HWAVEOUT h = handle_;
  MMRESULT r = MMSYSERR_NOERROR;
  bool noticed = true;
  if (h) {
    r = waveOutClose(h);
    if (r == MMSYSERR_NOERROR) noticed = route_.WaitClosed(kLongWait);
  }
  ClearPosition();
  if (auto f = Failure(r, "WaveOutClose:")) return f;
  if (!noticed) return TDriverFailure{PrefixedMessage("WaveOutClose:", msg::UnableToClose), {}};
  return std::nullopt;
}

void TMMWaveOut::ReleaseDriver() {
  route_.EndThread();
  handle_ = nullptr;
  ReleaseRing();
}

}  // namespace kelvara
