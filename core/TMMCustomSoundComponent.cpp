/*
 * Carries each state change of a driver along its segment of the chain, and runs the life that
 * every driver shares around hooks a subclass fills in. WalkStart finds where a walk begins.
 * WalkDown notifies downward for the open-like changes, and WalkStopOrClose tells the next driver
 * first for stop and close. Open, Start, Pause, Restart and Stop run their hooks inside
 * Transition, which on an exception fires OnError at most once, closes the driver and rethrows. A
 * stop that meets a running buffer handling is deferred under lock_ and finished by a posted
 * message that carries session_, so a message from a session that has ended is dropped.
 */
#include "core/TMMCustomSoundComponent.h"

#include <cstring>

#include "platform/MessageBox.h"
#include "platform/WaveAudio.h"

namespace kelvara {

TMMCustomSoundComponent::~TMMCustomSoundComponent() = default;

// Any element whose dynamic type derives from this class counts as a driver, and every walk stops
// at the first one it meets.
bool TMMCustomSoundComponent::IsDriver(const TMMDSPComponent* e) {
  return dynamic_cast<const TMMCustomSoundComponent*>(e) != nullptr;
}

// --- the walks ---

TMMDSPComponent* TMMCustomSoundComponent::WalkStart(bool& upstream) {
  upstream = false;
  TMMDSPComponent* e = this;
  while (TMMDSPComponent* in = e->Input()) {
    if (in == this) break;  // links never form a cycle; this only guards the walk
    e = in;
    if (IsDriver(e)) {
      upstream = true;
      return this;
    }
  }
  return e;
}

// Skips this driver and stops right after notifying the next driver it meets. Continuing the
// example, D1's open walk visits A, B and D2, while D2's walk visits only what follows D2.
void TMMCustomSoundComponent::WalkDown(Notification n, bool setBufferSize) {
  bool upstream = false;
  TMMDSPComponent* start = WalkStart(upstream);
  // Only the open walk records whether a driver sits upstream, so UpstreamDriver reflects the
  // chain as it was at the last open.
  if (n == &TMMDSPComponent::NotifyOpened) upstreamDriver_ = upstream;
  // Read once, so that every element in one open walk gets the same size.
  const int size = BufferSize();
  for (TMMDSPComponent* e = start; e; e = e->Output()) {
    if (e == this) continue;
    if (setBufferSize) e->SetBufferSize(size);
    (e->*n)();
    if (IsDriver(e)) break;
  }
}

// The first loop notifies only the next driver downstream, before any plain element. Plain
// elements it passes are not notified there, and it ends if the outputs lead back to this driver.
void TMMCustomSoundComponent::WalkStopOrClose(Notification n) {
  for (TMMDSPComponent* e = Output(); e; e = e->Output()) {
    if (e == this) break;
    if (IsDriver(e)) {
      (e->*n)();
      break;
    }
  }
  // The second pass covers the same range as WalkDown but stops before the next driver, because
  // that driver has already been told.
  bool upstream = false;
  TMMDSPComponent* start = WalkStart(upstream);
  for (TMMDSPComponent* e = start; e; e = e->Output()) {
    if (e == this) continue;
    if (IsDriver(e)) break;
    (e->*n)();
  }
}

// Each walk is followed by the base-class notification, called explicitly so this class's
// override, which may run Open or the walk again, is not re-entered.
void TMMCustomSoundComponent::OpenWalk() {
  WalkDown(&TMMDSPComponent::NotifyOpened, true);
  TMMDSPComponent::NotifyOpened();
}
void TMMCustomSoundComponent::StartWalk() {
  WalkDown(&TMMDSPComponent::NotifyStarted, false);
  TMMDSPComponent::NotifyStarted();
}
void TMMCustomSoundComponent::PauseWalk() {
  WalkDown(&TMMDSPComponent::NotifyPaused, false);
  TMMDSPComponent::NotifyPaused();
}
void TMMCustomSoundComponent::RestartWalk() {
  WalkDown(&TMMDSPComponent::NotifyRestarted, false);
  TMMDSPComponent::NotifyRestarted();
}
void TMMCustomSoundComponent::ResetWalk() {
  WalkDown(&TMMDSPComponent::NotifyReset, false);
  TMMDSPComponent::NotifyReset();
}
void TMMCustomSoundComponent::LoopWalk() {
  WalkDown(&TMMDSPComponent::NotifyLooped, false);
  TMMDSPComponent::NotifyLooped();
}
void TMMCustomSoundComponent::StopWalk() {
  WalkStopOrClose(&TMMDSPComponent::NotifyStopped);
  TMMDSPComponent::NotifyStopped();
}
void TMMCustomSoundComponent::CloseWalk() {
  WalkStopOrClose(&TMMDSPComponent::NotifyClosed);
  TMMDSPComponent::NotifyClosed();
}

// --- notifications: followed, or walked ---

void TMMCustomSoundComponent::NotifyOpened() { followsUpstream_ ? Open() : OpenWalk(); }
// A driver that follows upstream turns each notification from the upstream driver's walk into its
// own full operation, with hooks and events. Any other driver only relays the walk.
void TMMCustomSoundComponent::NotifyClosed() { followsUpstream_ ? Close() : CloseWalk(); }
void TMMCustomSoundComponent::NotifyStarted() { followsUpstream_ ? Start() : StartWalk(); }
void TMMCustomSoundComponent::NotifyPaused() { followsUpstream_ ? Pause() : PauseWalk(); }
void TMMCustomSoundComponent::NotifyRestarted() { followsUpstream_ ? Restart() : RestartWalk(); }
void TMMCustomSoundComponent::NotifyStopped() { followsUpstream_ ? Stop() : StopWalk(); }

// The device was opened with the old format, so a format change ends an open session, and OnClose
// fires.
void TMMCustomSoundComponent::SetWaveFormat(const WAVEFORMATEX* f) {
  Close();
  TMMDSPComponent::SetWaveFormat(f);
}

// --- the life of a driver ---

void TMMCustomSoundComponent::Open() {
  // Raises before anything changes, so a driver that cannot open stays as it was.
  CheckOpenable();
  // If that close was left Pending behind a deferred stop, the driver is still open and the next
  // line returns without opening.
  if (IsOpen()) Close();
  if (IsOpen() || closing_.load() != TClosing::None) return;
  // Made once and kept across closes. An exception from HandleMessage closes the driver and goes
  // to platform::HandleException rather than leaving the window's handler.
  if (!window_) {
    window_ = std::make_unique<platform::THiddenWindow>([this](uint32_t m, uintptr_t w, intptr_t l) {
      try {
        HandleMessage(m, w, l);
      } catch (...) {
        Close();
        platform::HandleException(std::current_exception());
      }
    });
  }
  // TFailedAs::Opened makes CloseAfterFailure treat a failed open as an opened driver, so Close
  // releases what OpenDriver got so far.
  Transition(
      [&] {
        failed_ = false;
        OpenDriver();
        paused_ = false;
        phase_ = TDriverPhase::Opened;
        if (OnOpen) OnOpen(this);
      },
      TFailedAs::Opened);
}

void TMMCustomSoundComponent::Start() {
  if (!IsOpen()) Open();
  if (!IsOpen() || IsStarted()) return;
  ++session_;  // a deferred stop of an earlier start must not stop this one
  Transition(
      [&] {
        {
          std::lock_guard<std::mutex> g(lock_);
          // Reset under lock_ before the run begins, so EnterHandling calls in the new run count
          // from zero.
          handlings_ = 0;
        }
        // StartRun calls MarkStarted itself. TFailedAs::Started makes a failure here go through
        // Stop before the close, unless StopsFailedStart says otherwise.
        StartRun();
        if (OnStart) OnStart(this);
      },
      TFailedAs::Started);
}

void TMMCustomSoundComponent::Pause() {
  if (!IsOpen()) Open();
  // On an opened but unstarted driver this only sets paused_ and runs the walk, so the next Start
  // starts paused.
  if (!IsOpen() || IsPaused()) return;
  Transition([&] {
    if (IsStarted()) PauseRun();
    paused_ = true;
    PauseWalk();
    if (OnPause) OnPause(this);
  });
}

void TMMCustomSoundComponent::Restart() {
  // Acts only on a run that is both started and paused.
  if (!IsStarted() || !IsPaused()) return;
  Transition([&] {
    RestartRun();
    paused_ = false;
    if (OnRestart) OnRestart(this);
  });
}

void TMMCustomSoundComponent::Stop() {
  if (!IsStarted() && !IsPaused()) return;
  Transition([&] {
    {
      std::lock_guard<std::mutex> g(lock_);
      // Only Started moves to Stopping. A phase already at Stopping or beyond is kept, so a second
      // Stop does not undo a deferral. From now on EnterHandling refuses.
      if (phase_.load() == TDriverPhase::Started) phase_ = TDriverPhase::Stopping;
    }
    HaltRun();
    if (!SettleStop()) return;  // the running handling posts the stop when it leaves
    paused_ = false;
    EndRun();
    if (OnStop && !destroying_) OnStop(this);
    // A Close that found this stop deferred was marked Pending, so finishing the stop finishes
    // that close.
    if (closing_.load() == TClosing::Pending) Close();
  });
}

// Decides under lock_. With a handling running it marks StopDeferred and returns false. Otherwise
// the phase goes back to Opened, unless the driver has been closed meanwhile.
bool TMMCustomSoundComponent::SettleStop() {
  std::lock_guard<std::mutex> g(lock_);
  if (handlings_ > 0) {
    phase_ = TDriverPhase::StopDeferred;
    return false;
  }
  if (phase_.load() != TDriverPhase::Closed) phase_ = TDriverPhase::Opened;
  return true;
}

// The lock_guard parameter only proves that lock_ is held. Setting StopPosted makes it true at
// most once per stop. Example: two handlings leave a deferred stop. The first leaves with
// handlings_ at 1 and gets false; the second gets 0 and StopDeferred, and gets true.
bool TMMCustomSoundComponent::StopDue(const std::lock_guard<std::mutex>&, bool runOver) {
  const TDriverPhase p = phase_.load();
  if (handlings_ != 0 || p == TDriverPhase::StopPosted) return false;
  if (p != TDriverPhase::StopDeferred && !(runOver && p >= TDriverPhase::Started)) return false;
  phase_ = TDriverPhase::StopPosted;
  return true;
}

void TMMCustomSoundComponent::Close() {
  if (!IsOpen()) return;
  // Guards against re-entry, for example Stop calling Close when closing_ is Pending, or a close
  // notification coming back through a walk.
  if (closing_.load() == TClosing::Running) return;
  try {
    closing_ = TClosing::Running;
    // The run is stopped before the device closes, so the device is halted first.
    if (IsStarted() || IsPaused()) {
      try {
        Stop();
      } catch (...) {
        // The failed stop has closed the driver already, or the close goes on.
        if (!IsOpen()) {
          closing_ = TClosing::None;
          return;
        }
      }
    }
    // Stop may have deferred itself to a running handling, and then the close has to wait for it.
    if (phase_.load() >= TDriverPhase::StopDeferred) {
      closing_ = TClosing::Pending;  // the deferred stop closes when it completes
      return;
    }
    // A failure of the device close is held until the state is reset and OnClose has fired. Raise
    // fires OnError, and the exception it throws is swallowed by the catch below, like every error
    // of Close.
    const std::optional<TDriverFailure> failure = CloseDevice();
    paused_ = false;
    phase_ = TDriverPhase::Closed;
    ++session_;  // a stop or close still on its way was for the session that ends here
    CloseWalk();
    ReleaseDriver();
    failed_ = false;
    closing_ = TClosing::None;
    if (OnClose && !destroying_) OnClose(this);
    if (failure) Raise(*failure);
  } catch (...) {
  }
  // Also reached after a swallowed exception, so closing_ never stays Running.
  closing_ = TClosing::None;
}

// Sets the phase so that Close takes the right route. Opened skips Stop, and Started makes Close
// stop a half-started run. For any markAs other than AsItIs, the phase ends Closed whatever route
// Close took.
void TMMCustomSoundComponent::CloseAfterFailure(uint32_t errorsBefore, TFailedAs as) {
  FireErrorOnce(errorsBefore);
  if (as == TFailedAs::Opened || (as == TFailedAs::Started && !StopsFailedStart())) {
    paused_ = false;
    phase_ = TDriverPhase::Opened;
  } else if (as == TFailedAs::Started) {
    phase_ = TDriverPhase::Started;
  }
  Close();
  if (as != TFailedAs::AsItIs) {
    paused_ = false;
    phase_ = TDriverPhase::Closed;
  }
}

void TMMCustomSoundComponent::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  // Only this driver's own stop message and kCloseMessage are handled here. Any other message is
  // ignored.
  if (msg != stopMessage_ && msg != kCloseMessage) return;
  // Posted for a session that has ended since (the driver was closed, or stopped and
  // started again): it must not stop or close the session that runs now.
  if (wParam != session_.load()) return;
  if (msg == stopMessage_)
    Stop();
  else
    Close();
}

// Tags the message with the current session_. Before the first Open there is no window, and
// nothing is posted.
void TMMCustomSoundComponent::Post(uint32_t msg) {
  if (window_) window_->Post(msg, session_.load());
}

// failed_ is set first, so handlers still running on that thread stop working on buffers. The
// close itself runs later on the main thread.
void TMMCustomSoundComponent::FailOffMainThread(std::exception_ptr e) {
  failed_ = true;
  platform::HandleException(e);
  Post(kCloseMessage);
}

void TMMCustomSoundComponent::CloseForDestruction(std::chrono::seconds wait) {
  destroying_ = true;
  Close();
  // A close during a deferred stop completes with that stop; let it.
  if (IsOpen() && platform::IsMainThread()) platform::RunLoopUntil([this] { return !IsOpen(); }, wait);
  // Dropped only after the wait, because the pending close needs the posted stop delivered through
  // this window.
  window_.reset();
  Destroy();
}

// --- errors ---

void TMMCustomSoundComponent::FireError() {
  // Counts every OnError. FireErrorOnce compares this count with one read before a step to tell
  // whether the step has already fired it.
  ++errorsFired_;
  if (OnError) OnError(this);
}

[[noreturn]] void TMMCustomSoundComponent::Raise(const TDriverFailure& f) {
  FireError();
  std::rethrow_exception(ErrorOf(f));
}

[[noreturn]] void TMMCustomSoundComponent::Error(const std::string& message) { Raise({message, {}}); }

// Raise throws whatever this returns, so a driver that overrides it raises its own exception
// class.
std::exception_ptr TMMCustomSoundComponent::ErrorOf(const TDriverFailure& f) const {
  return std::make_exception_ptr(EMMError(f.message, f.detail));
}

std::string TMMCustomSoundComponent::ErrorText(platform::MMRESULT) const { return msg::UnknownErrorNumber; }

// Returns nullopt on success. Example: a failing result 5 with prefix "WaveInClose:" and no detail
// from the services gives the detail "WaveInClose: result 5".
std::optional<TDriverFailure> TMMCustomSoundComponent::Failure(platform::MMRESULT r, const char* prefix) const {
  if (r == platform::MMSYSERR_NOERROR) return std::nullopt;
  // Read before anything else asks the services: the reason belongs to the last call.
  std::string detail = platform::WaveLastErrorDetail(r);
  if (detail.empty()) detail = std::string(prefix) + " result " + std::to_string(r);
  return TDriverFailure{PrefixedMessage(prefix, ErrorText(r)), detail};
}

void TMMCustomSoundComponent::Check(platform::MMRESULT r, const char* prefix) {
  if (std::optional<TDriverFailure> f = Failure(r, prefix)) Raise(*f);
}

// --- buffers ---

void TMMCustomSoundComponent::ChangeBufferSize(int v) {
  // Clamped first, so a request of 0 or 10 becomes 32, and the equality test uses the clamped
  // value.
  if (v < 32) v = 32;
  if (v == bufferSize_) return;
  if (IsOpen()) Error(msg::ChangeWhileOpen);
  ReleaseDriver();  // a closed driver holds nothing; this only makes sure
  // Pool blocks sized for the old buffer size are freed.
  pool_.FreeAll();
  TMMDSPComponent::SetBufferSize(v);
}

// One pool block holds the header and then the data, sized kChainHeaderSize + size. Only the
// header bytes are cleared here, and a failed allocation raises.
ChainBufferHeader* TMMCustomSoundComponent::NewChainBuffer(size_t size) {
  auto* b = static_cast<ChainBufferHeader*>(pool_.AllocBuffer(kChainHeaderSize + size));
  if (!b) Error(msg::NoHeaderMemory);
  std::memset(b, 0, kChainHeaderSize);
  b->lpData = reinterpret_cast<char*>(b) + kChainHeaderSize;
  b->dwBufferLength = static_cast<uint32_t>(size);
  return b;
}

// A loaded buffer returns its byte count and stores the source's more flag in more_. An empty
// buffer clears more_.
int TMMCustomSoundComponent::PullBuffer(ChainBufferHeader* h) {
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

// --- the sound card properties ---

namespace {
[[noreturn]] void Abstract(const char* what) { throw EMMError(std::string("Abstract error: ") + what); }
}  // namespace

// The base versions of these properties throw EMMError naming the property. Only drivers that
// override them support them.
int TMMCustomSoundComponent::NumBuffers() const { Abstract("NumBuffers"); }
void TMMCustomSoundComponent::SetNumBuffers(int) { Abstract("NumBuffers"); }
TMMDeviceId TMMCustomSoundComponent::DeviceID() const { Abstract("DeviceID"); }
void TMMCustomSoundComponent::SetDeviceID(TMMDeviceId) { Abstract("DeviceID"); }
std::string TMMCustomSoundComponent::ProductName() const { Abstract("ProductName"); }
TMMCBMode TMMCustomSoundComponent::CallBackMode() const { Abstract("CallBackMode"); }
void TMMCustomSoundComponent::SetCallBackMode(TMMCBMode) { Abstract("CallBackMode"); }

}  // namespace kelvara
