/*
 * Implements the capture driver on the wave-in services, reached through a table of function
 * pointers, together with a device thread and a notice route that carry the device's notices.
 * TWaveNoticeRoute chooses how notices arrive (a callback function, a device thread's queue or the
 * driver's hidden window) and sorts them into opened, closed and data. OpenDriver checks the
 * format, opens the device through the route and prepares numBuffers_ headers. StartRun queues
 * every header and starts the device. Each filled header comes back to HandleData, which pushes it
 * down the chain and queues it again while the run lasts. queued_ counts the headers the device
 * holds, so HaltRun can wait until all are back.
 */
#include "core/TMMCustomWaveIn.h"

#include <algorithm>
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
// Bounds the yields spent on each header while CloseDevice waits for it to leave the device's
// queue.
constexpr int kDonePolls = 65000;
}  // namespace

// --- the device thread ---

TMMWaveDeviceThread::TMMWaveDeviceThread(TMMDSPComponent* owner, TThreadPriority priority, THandler handle,
                                         TFailure fail)
    : TMMDSPThread(owner), priority_(priority), handle_(std::move(handle)), fail_(std::move(fail)) {}

// Signals ready_ once the priority is set, so Launch knows the thread runs. It drains the queue
// until terminated and hands any exception from a handler to fail_, so the thread keeps running.
// It waits up to 200 ms at a time for terminate_ or a new message, and index 0 (terminate_) ends
// the loop. ready_ is signalled again on the way out for End.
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

// Returns false when Resume throws or when the thread does not signal ready_ within 5000 ms.
bool TMMWaveDeviceThread::Launch() {
  try {
    Resume();
  } catch (...) {
    return false;
  }
  return ready_.WaitFor(5000) == TWaitResult::wrSignaled;
}

// Sets both the flag and the event, so a thread blocked in WaitForAny wakes at once. It then waits
// up to 5000 ms for the exit signal. A null thread is ignored.
void TMMWaveDeviceThread::End(TMMWaveDeviceThread* t) {
  if (!t) return;
  t->Terminate();
  t->terminate_.SetEvent();
  t->ready_.WaitFor(5000);
  delete t;  // joins
}

// --- the notice route ---

TWaveNoticeRoute::TWaveNoticeRoute(TMMDSPComponent* owner, uint32_t firstNotice, THandler handle, TFailure fail)
    : owner_(owner), first_(firstNotice), handle_(std::move(handle)), fail_(std::move(fail)) {}

TWaveNoticeRoute::~TWaveNoticeRoute() { EndThread(); }

// Stored for threads made later, and applied to a running thread under threadLock_.
void TWaveNoticeRoute::SetPriority(TThreadPriority v) {
  priority_ = v;
  std::lock_guard<std::mutex> g(threadLock_);
  if (thread_) thread_->SetPriority(v);
}

// Clears opened_ and closed_, so the waits see only this open's notices. Only cmThread makes a
// thread, and any other mode succeeds at once.
bool TWaveNoticeRoute::Prepare() {
  opened_ = closed_ = false;
  if (mode_ != cmThread) return true;
  auto* t = new TMMWaveDeviceThread(
      owner_, priority_, [this](uint32_t m, WAVEHDR* h) { Deliver(m, h); }, fail_);
  {
    std::lock_guard<std::mutex> g(threadLock_);
    thread_ = t;  // ended by EndThread, also when it did not come up
  }
  return t->Launch();
}

// instance is always this route. In thread mode the callback is the thread's queue, so Prepare
// must have made thread_ before this runs.
void TWaveNoticeRoute::Target(THiddenWindow* window, uintptr_t& callback, uintptr_t& instance, uint32_t& flags) {
  instance = reinterpret_cast<uintptr_t>(this);
  switch (mode_) {
    case cmCallback:
      callback = reinterpret_cast<uintptr_t>(&TWaveNoticeRoute::Callback);
      flags = CALLBACK_FUNCTION;
      break;
    case cmThread:
      callback = reinterpret_cast<uintptr_t>(&thread_->queue);
      flags = CALLBACK_THREAD;
      break;
    default:
      callback = reinterpret_cast<uintptr_t>(window);
      flags = CALLBACK_WINDOW;
      break;
  }
}

// Called by the services with the instance that Target set, so the route is recovered from it.
// Exceptions go to fail_ instead of leaving the callback.
void TWaveNoticeRoute::Callback(void*, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
  auto* route = reinterpret_cast<TWaveNoticeRoute*>(instance);
  try {
    route->Deliver(msg, reinterpret_cast<WAVEHDR*>(p1));
  } catch (...) {
    route->fail_(std::current_exception());
  }
}

// Notices are taken relative to first_: the open notice itself, the close at first_ + 1 and data
// at first_ + 2. A data notice without a header is ignored.
void TWaveNoticeRoute::Deliver(uint32_t msg, WAVEHDR* h) {
  if (msg == first_)
    opened_ = true;
  else if (msg == first_ + 1)
    closed_ = true;
  else if (msg == first_ + 2 && h)
    handle_(msg, h);
}

// Returns true for every notice, so the caller does not pass it on to the base. Only notices whose
// wParam matches the current device handle are delivered; those for another or a closed handle are
// swallowed.
bool TWaveNoticeRoute::FromWindow(uint32_t msg, uintptr_t wParam, intptr_t lParam, const void* handle) {
  if (!IsNotice(msg)) return false;
  if (reinterpret_cast<const void*>(wParam) == handle) Deliver(msg, reinterpret_cast<WAVEHDR*>(lParam));
  return true;
}

// In window mode on the main thread the wait runs the message loop, so the open notice can arrive
// at all.
bool TWaveNoticeRoute::WaitOpened(int polls) const {
  return WaitForDevice(mode_, [this] { return opened_.load(); }, polls);
}

bool TWaveNoticeRoute::WaitClosed(int polls) const {
  return WaitForDevice(mode_, [this] { return closed_.load(); }, polls);
}

// Takes the thread out under the lock and ends it outside, because End can block for seconds.
// Meanwhile SetPriority and DropWaiting see no thread.
void TWaveNoticeRoute::EndThread() {
  TMMWaveDeviceThread* t;
  {
    std::lock_guard<std::mutex> g(threadLock_);
    t = thread_;
    thread_ = nullptr;
  }
  TMMWaveDeviceThread::End(t);
}

// Removes data notices still waiting in the thread's queue and returns how many. In other modes it
// returns 0.
size_t TWaveNoticeRoute::DropWaiting() {
  std::lock_guard<std::mutex> g(threadLock_);
  return thread_ ? thread_->queue.Remove(first_ + 2) : 0;
}

// Passing 255 to a buffer of 256 keeps a terminating zero. A missing function, a failing call or
// empty text gives the unknown-error message.
std::string WaveErrorText(MMRESULT (*getText)(MMRESULT, char*, uint32_t), MMRESULT r) {
  char text[256] = {};
  if (!getText || getText(r, text, 255) != MMSYSERR_NOERROR || !text[0]) return msg::UnknownErrorNumber;
  return text;
}

// A window-mode wait on the main thread must pump messages; polls × 10 ms, so kWaitPolls gives 1
// s. Otherwise it sleeps in 10 ms steps, and the final check catches a change made during the last
// sleep.
bool WaitForDevice(TMMCBMode mode, const std::function<bool()>& pred, int polls) {
  if (mode == cmWindow && IsMainThread()) return RunLoopUntil(pred, std::chrono::milliseconds(polls * 10));
  for (int i = 0; i < polls && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

// --- the capture device ---

TMMCustomWaveIn::TMMCustomWaveIn(const TWaveInFunctions& functions)
    : TMMCustomSoundComponent(kStopMessage),
      fn_(functions),
      route_(
          this, WIM_OPEN, [this](uint32_t, WAVEHDR* h) { HandleData(h); },
          [this](std::exception_ptr e) { FailOffMainThread(e); }) {
  // Read once. Without the function the count is 0, and CheckOpenable then refuses to open.
  deviceCount_ = fn_.GetNumDevs ? static_cast<int>(fn_.GetNumDevs()) : 0;
  BuildFormat();
}

// Waits up to 5 s for a close pending behind a deferred stop.
TMMCustomWaveIn::~TMMCustomWaveIn() { CloseForDestruction(std::chrono::seconds(5)); }

// --- properties ---

void TMMCustomWaveIn::SetNumBuffers(int v) {
  // Values below 2 are ignored, and larger ones are capped, so 10000 becomes 4096.
  if (v >= 2) SetWhileClosed(numBuffers_, std::min(v, 4096));
}

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId v) {
  // Out-of-range ids become InvalidId, which CheckOpenable refuses at open.
  if (v < MapperId || v >= deviceCount_) v = InvalidId;
  SetWhileClosed(deviceId_, v);
}

void TMMCustomWaveIn::SetCallBackMode(TMMCBMode v) {
  // SetWhileClosed works on a local copy because the route owns the mode, and the route is updated
  // only on a change.
  TMMCBMode mode = route_.Mode();
  if (SetWhileClosed(mode, v)) route_.SetMode(mode);
}

std::string TMMCustomWaveIn::ProductName() const {
  const std::string n = DeviceName(deviceId_);
  return n.empty() ? kNoDevice : n;
}

// Empty for an id out of range, a missing function or a failing query. ProductName turns empty
// into kNoDevice.
std::string TMMCustomWaveIn::DeviceName(TMMDeviceId id) const {
  if (id < MapperId || id >= deviceCount_ || !fn_.GetDevCaps) return {};
  WAVEINCAPS caps{};
  if (fn_.GetDevCaps(static_cast<uintptr_t>(static_cast<uint32_t>(id)), &caps, sizeof caps) != MMSYSERR_NOERROR)
    return {};
  return caps.szPname;
}

void TMMCustomWaveIn::SetSampleRate(int v) {
  // Clamped, so 200000 becomes 100000 and 4000 becomes 8000, and only a real change rebuilds the
  // format.
  if (SetWhileClosed(sampleRate_, std::clamp(v, 8000, 100000))) BuildFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits v) {
  if (SetWhileClosed(bitLength_, v)) BuildFormat();
}

void TMMCustomWaveIn::SetChannels(int v) {
  if (SetWhileClosed(channels_, std::clamp(v, 1, 8))) BuildFormat();
}

// Any other mode changes nothing.
void TMMCustomWaveIn::SetMode(TMMMode v) {
  if (v == mMono) SetChannels(1);
  if (v == mStereo) SetChannels(2);
}

void TMMCustomWaveIn::BuildFormat() {
  WAVEFORMATEX f = MakePcmFormat(bitLength_ == b16Bit ? 16 : 8, channels_, static_cast<uint32_t>(sampleRate_));
  SetWaveFormat(&f);
}

// Closes before touching the fields. A null or invalid format keeps the old fields but is still
// passed to the base.
void TMMCustomWaveIn::SetWaveFormat(const WAVEFORMATEX* f) {
  Close();
  if (f && IsValidPcmFormat(f)) {
    sampleRate_ = static_cast<int>(f->nSamplesPerSec);
    bitLength_ = BitsOf(f->wBitsPerSample);
    channels_ = f->nChannels;
  }
  TMMCustomSoundComponent::SetWaveFormat(f);
}

uint32_t TMMCustomWaveIn::Overruns() const {
  HWAVEIN h = handle_;
  return h ? waveInGetXrunCount(h) : 0;
}

int64_t TMMCustomWaveIn::Position() {
  HWAVEIN h = handle_;
  // Returns 0 while closed or closing, or without a format or handle. A failing position query
  // raises through Check, which HandleData relies on to notice a lost device.
  if (!IsOpen() || !WaveFormat() || closing_.load() != TClosing::None || !h) return 0;
  return DeviceSamples(fn_.GetPosition, h, WaveFormat(), [this](MMRESULT r) { Check(r, "WaveInGetPosition:"); });
}

// --- errors ---

std::exception_ptr TMMCustomWaveIn::ErrorOf(const TDriverFailure& f) const {
  return std::make_exception_ptr(EMMWaveInError(f.message, f.detail));
}

std::string TMMCustomWaveIn::ErrorText(MMRESULT r) const { return WaveErrorText(fn_.GetErrorText, r); }

// The query must accept the format, and for PCM in the three classic rate bands the
// device's standard-format bits must list it too.
bool TMMCustomWaveIn::FormatSupported(std::string& why) {
  const WAVEFORMATEX* f = WaveFormat();
  const uint32_t id = static_cast<uint32_t>(deviceId_);
  // The query open only asks whether the format is accepted, and the services' detail explains a
  // refusal.
  if (const MMRESULT q = fn_.Open(nullptr, id, f, 0, 0, WAVE_FORMAT_QUERY); q != MMSYSERR_NOERROR) {
    why = platform::WaveLastErrorDetail(q);
    return false;
  }
  if (f->wFormatTag != WAVE_FORMAT_PCM) return true;
  // Example: 44100 Hz stereo 16-bit falls in band 2. The shift is 2×4 + 1 + 2 = 11, so the bit
  // tested is WAVE_FORMAT_1M08 << 11. Rates outside 8000–48000, and channel or bit counts other
  // than 1/2 and 8/16, skip the capability test.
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
  if (fn_.GetDevCaps(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
    why = "the device's capabilities could not be read";
    return false;
  }
  const uint32_t bit = WAVE_FORMAT_1M08 << (band * 4 + (f->nChannels == 2 ? 1 : 0) + (f->wBitsPerSample == 16 ? 2 : 0));
  if (caps.dwFormats & bit) return true;
  why = "the device does not list this standard format";
  return false;
}

// --- notices ---

void TMMCustomWaveIn::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Device notices go to the route first, and everything else goes to the base's stop and close
  // handling.
  if (route_.FromWindow(msg, wParam, lParam, handle_.load())) return;
  TMMCustomSoundComponent::HandleMessage(msg, wParam, lParam);
}

void TMMCustomWaveIn::HandleData(WAVEHDR* h) {
  if (!IsStarted()) return;
  if (failed_) {
    --queued_;  // the close on the main thread is on its way
    return;
  }
  // A notice for a header that has been queued again since is stale.
  if (!(HeaderFlags(h) & WHDR_DONE)) return;
  // Refused while a reset runs or once the phase has left Started. Such a header is only counted
  // back here.
  if (!EnterHandling([this] { return resetInProgress_.load(); })) {
    // Stopping. The device hands back what it held: data returned by the stop still
    // counts, buffers returned by the reset do not.
    if (!resetInProgress_ && h->dwBytesRecorded > 0) Push(h);
    {
      std::lock_guard<std::mutex> g(lock_);
      // When the last held header returns, the reset is over. The flag is cleared under lock_
      // together with the count.
      if (--queued_ <= 0) resetInProgress_ = false;
    }
    // If a stop was deferred to a handling that has since left, this returned header makes it due,
    // and it is posted.
    if (TakeDeferredStop()) PostStop();
    return;
  }
  // Taken off the count before the step. The step counts it again after requeueing and takes it
  // back off if AddBuffer fails.
  --queued_;
  RunHandling(
      [&] {
        Push(h);
        // Once a stop has begun the header is not requeued, and the reset hands back the rest.
        if (StopBegun()) return;
        Position();  // a lost device shows here
        // Clearing WHDR_DONE makes a later stale notice for this header fail the check in
        // HandleData.
        SetHeaderFlags(h, (HeaderFlags(h) & ~WHDR_DONE) | WHDR_PREPARED);
        ++queued_;
        const MMRESULT r = fn_.AddBuffer(handle_, h, sizeof(ChainBufferHeader));
        if (r != MMSYSERR_NOERROR) --queued_;
        Check(r, "WaveInAddBuffer:");
      },
      [] { return false; }, [] {});
}

// With a record limit, the header that crosses limit_ is trimmed. Example: limit_ 1000,
// bytesRecorded_ 900 and a header of 256 gives 1156; the header is cut by 156 to 100 and the total
// is 1000. Any later header is dropped before it reaches the chain.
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
  // Called from inside a handling, this Stop finds handlings_ above zero and defers itself. The
  // stop is posted when the handling leaves.
  if (reached && !StopBegun()) Stop();
}

// --- the steps of the life ---

void TMMCustomWaveIn::CheckOpenable() {
  if (deviceCount_ <= 0) Error(kNoDevice);
  if (deviceId_ == InvalidId) Error(msg::InvalidDeviceID);
  if (!WaveFormat()) Error(msg::InvalidDriverFormat);
}

// Order matters. The route is prepared before Target, because thread mode targets the thread's
// queue. handle_ is set before waiting, so FromWindow matches the open notice's handle. A failure
// at any step raises, and Transition's close releases whatever is in headers_.
void TMMCustomWaveIn::OpenDriver() {
  resetInProgress_ = false;
  if (std::string why; !FormatSupported(why)) Raise({PrefixedMessage("WaveInOpen:", kCantRecord), why});
  handle_ = nullptr;
  if (!route_.Prepare()) Error(PrefixedMessage("WaveIn:", msg::CouldNotCreateThread));
  uintptr_t callback = 0, instance = 0;
  uint32_t flags = 0;
  route_.Target(MessageWindow(), callback, instance, flags);
  HWAVEIN h = nullptr;
  Check(fn_.Open(&h, static_cast<uint32_t>(deviceId_), WaveFormat(), callback, instance, flags), "WaveInOpen:");
  handle_ = h;
  OpenWalk();
  // kWaitPolls × 10 ms, so the open notice must arrive within 1 s.
  if (!route_.WaitOpened(kWaitPolls)) Error(PrefixedMessage("WaveInOpen:", msg::UnableToOpen));
  const size_t size = static_cast<size_t>(BufferSize());
  for (int i = 0; i < numBuffers_; ++i) {
    ChainBufferHeader* b = NewChainBuffer(size);
    headers_.push_back(b);
    Check(fn_.PrepareHeader(h, b, sizeof(ChainBufferHeader)), "WaveInPrepareHeader:");
  }
}

void TMMCustomWaveIn::StartRun() {
  bytesRecorded_ = 0;
  bufIndex_ = 0;
  resetInProgress_ = false;
  queued_ = 0;
  const WAVEFORMATEX* f = WaveFormat();
  // Without a limit nothing is trimmed. Other time formats take maxRecordTime_ as bytes, and the
  // limit is rounded down to whole blocks, so 1003 bytes with nBlockAlign 4 become 1000.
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
    // Each header goes back to the device with the full buffer length.
    b->dwBufferLength = static_cast<uint32_t>(BufferSize());
    Check(fn_.AddBuffer(handle_, b, sizeof(ChainBufferHeader)), "WaveInAddBuffer:");
    ++queued_;
  }
  // The chain behind starts before the first buffer can arrive, so that no push
  // reaches an element that has not started yet.
  MarkStarted();
  StartWalk();
  // A driver that was paused before Start queues its headers but leaves the device stopped until
  // Restart.
  if (!IsPaused()) Check(fn_.Start(handle_), "WaveInStart:");
}

void TMMCustomWaveIn::PauseRun() { Check(fn_.Stop(handle_), "WaveInPause:"); }

void TMMCustomWaveIn::RestartRun() {
  Check(fn_.Start(handle_), "WaveInRestart:");
  RestartWalk();
}

void TMMCustomWaveIn::HaltRun() {
  // The control calls wait for the wave services' thread, whose callbacks take the
  // lock: they are made without it.
  Check(fn_.Stop(handle_), "WaveInStop:");
  // Set before Reset, so the headers the reset hands back are not pushed down the chain.
  resetInProgress_ = true;
  Check(fn_.Reset(handle_), "WaveInReset:");
  // Waits only when no handling runs, for up to kWaitPolls × 10 ms, until the device has returned
  // every header. With a handling running, the stop is deferred instead.
  if (HandlingsRunning() == 0) WaitForDevice(route_.Mode(), [this] { return queued_ <= 0; }, kWaitPolls);
}

void TMMCustomWaveIn::EndRun() {
  bufIndex_ = 0;
  queued_ = 0;
  StopWalk();
}

std::optional<TDriverFailure> TMMCustomWaveIn::CloseDevice() {
  HWAVEIN h = handle_;
  if (!h) return std::nullopt;
  // The results of Stop and Reset are ignored here. Only unprepare and close failures are
  // reported.
  fn_.Stop(h);
  fn_.Reset(h);
  MMRESULT unprepare = MMSYSERR_NOERROR;
  for (ChainBufferHeader* b : headers_) {
    // A header still in the device's queue is waited for by yielding up to kDonePolls times before
    // it is unprepared.
    for (int i = 0; i < kDonePolls && (HeaderFlags(b) & WHDR_INQUEUE); ++i) std::this_thread::yield();
    const MMRESULT r = fn_.UnprepareHeader(h, b, sizeof(ChainBufferHeader));
    if (r != MMSYSERR_NOERROR && unprepare == MMSYSERR_NOERROR) unprepare = r;
  }
  const MMRESULT r = fn_.Close(h);
  bool noticed = true;
  // handle_ is cleared only after a successful close, and only then is the close notice awaited.
  if (r == MMSYSERR_NOERROR) {
    noticed = route_.WaitClosed(kWaitPolls);
    handle_ = nullptr;
  }
  // Failures are reported in order: the first unprepare error, then the close result, then a
  // missing close notice.
  if (auto f = Failure(unprepare, "WaveInUnprepareHeader:")) return f;
  if (auto f = Failure(r, "WaveInClose:")) return f;
  if (!noticed) return TDriverFailure{PrefixedMessage("WaveInClose:", msg::UnableToClose), {}};
  return std::nullopt;
}

void TMMCustomWaveIn::ReleaseDriver() {
  // The device thread ends before the headers go back to the pool.
  route_.EndThread();
  bufIndex_ = 0;
  for (ChainBufferHeader*& b : headers_) pool_.ReleaseBuffer(b);
  headers_.clear();
}

}  // namespace kelvara
