/*
 * Copies each buffer that passes through the chain into a private store and feeds the linked
 * displays from it in refresh rounds. All connectors share one hidden window through
 * ConnectorShared. It carries a Started message that switches a connector's rounds on, timer
 * rounds handed over from the timer thread, and a self-reposting loop message that pumps the queue
 * and runs rounds for connectors in message mode. Started and timer-round messages name a
 * connector by serial, so one that arrives after its connector is destroyed finds nothing. Each
 * round moves every display kind on by at most one block, gated by Due and done under lock_.
 */
#include "core/TMMConnector.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "core/MMUtils.h"
#include "core/MicrosecondClock.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace kelvara {

// What all connectors share. Main thread only, except the window pointer, which the
// timer thread reads to post (it exists as long as any connector, and a connector's
// timer stops before the connector goes).
struct ConnectorShared {
  std::vector<TMMConnector*> list;
  std::unique_ptr<platform::THiddenWindow> window;  // "TMMConnectorWindow"
  int runningCount = 0;  // connectors whose rounds the message loop runs
  // HandleStarted adds one for each connector that enters message mode, and LoopRound takes one
  // away whenever it does not repost.
  int loops = 0;         // self-reposting loop messages alive
  bool enterIdle = false;
  int idleHandler = 0;
  // Serials are never reused, so a message queued for a destroyed connector matches nothing in
  // Find.
  uint64_t nextSerial = 1;

  static ConnectorShared& Get() {
    static ConnectorShared* s = new ConnectorShared;  // the timer thread may outlive statics
    return *s;
  }
  TMMConnector* Find(uint64_t serial) const {
    for (TMMConnector* c : list)
      if (c->serial_ == serial) return c;
    return nullptr;
  }
  void UpdateIdleHandler() {
    // While message-mode rounds run with EnterIdle, the idle loop must not wait: an
    // idle handler that queues an empty message keeps it turning.
    const bool want = enterIdle && runningCount > 0;
    if (want && idleHandler == 0) {
      // The handler only posts an empty task to the main thread, which is enough to wake the idle
      // loop again.
      idleHandler = platform::AddIdleHandler([] { platform::PostToMainThread([] {}); });
    } else if (!want && idleHandler != 0) {
      platform::RemoveIdleHandler(idleHandler);
      idleHandler = 0;
    }
  }
  void LoopRound();
  static void HandleMessage(uint32_t msg, uintptr_t wParam);
};

namespace {
ConnectorShared& S() { return ConnectorShared::Get(); }
constexpr int kLargestSpeed = 5000;
}  // namespace

void ConnectorShared::HandleMessage(uint32_t msg, uintptr_t wParam) {
  ConnectorShared& s = S();
  switch (msg) {
    case TMMConnector::kStartedMessage:
      // A Started message that arrives after the connector has stopped is ignored, because active_
      // is false by then.
      if (TMMConnector* c = s.Find(wParam); c && c->active_) c->HandleStarted();
      break;
    case TMMConnector::kTimerRoundMessage:
      if (TMMConnector* c = s.Find(wParam)) {
        // The round may destroy the connector through OnTrigger, so it is looked up again before
        // timerQueued_ is cleared. Clearing it lets TimerTick post the next round.
        if (c->enabled_ && c->running_) c->SafeRound();
        if (TMMConnector* still = s.Find(wParam)) still->timerQueued_ = 0;
      }
      break;
    case TMMConnector::kLoopMessage:
      s.LoopRound();
      break;
    default:
      break;
  }
}

void ConnectorShared::LoopRound() {
  // One loop per connector in message mode is what starts; a loop beyond the number
  // now running ends here, so that start/stop cycles do not pile loops up.
  if (loops > runningCount) {
    // Example: two connectors in message mode leave runningCount and loops at 2. When one stops,
    // runningCount drops to 1, and the next loop message finds 2 > 1, lowers loops to 1 and is not
    // reposted.
    --loops;
    return;
  }
  // The number of pump passes falls as Speed rises. A largest Speed of 5000 among all listed
  // connectors gives one pass per loop, while 1 gives 5000, so a higher Speed runs rounds more
  // often.
  int fastest = 1;
  for (TMMConnector* c : list) fastest = std::max(fastest, c->speed_);
  for (int i = 0; i < kLargestSpeed + 1 - fastest; ++i) platform::ProcessMessages();
  if (runningCount > 0) {
    // The serials are copied first because a round may destroy connectors and change the list.
    std::vector<uint64_t> serials;
    for (TMMConnector* c : list) serials.push_back(c->serial_);
    for (uint64_t id : serials) {
      TMMConnector* c = Find(id);  // a round may have destroyed one
      if (c && c->enabled_ && c->running_ && c->autoTrigger_ && c->countedInMessageMode_) c->SafeRound();
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (enterIdle) platform::ProcessMessages();
  // The counts are checked again because the messages processed above may have started or stopped
  // connectors. A message that is not reposted gives up its place in loops.
  if (runningCount > 0 && loops <= runningCount && window)
    window->Post(TMMConnector::kLoopMessage);
  else
    --loops;
}

// --- life ---------------------------------------------------------------------------------

TMMConnector::TMMConnector() {
  ConnectorShared& s = S();
  // The first connector creates the shared window, and every message sent to it goes to
  // HandleMessage.
  if (!s.window) s.window = std::make_unique<platform::THiddenWindow>(
        [](uint32_t msg, uintptr_t wParam, intptr_t) { ConnectorShared::HandleMessage(msg, wParam); });
  serial_ = s.nextSerial++;
  s.list.push_back(this);
  // The timer stays off until HandleStarted enables it for tmTimer. Its ticks go to TimerTick,
  // which may run off the main thread.
  timer_.SetEnabled(false);
  timer_.SetInterval(kTimerInterval);
  timer_.SetCallBackMode(cmCallback);
  timer_.SetOnTimer([this](TMMHiTimer*) { TimerTick(); });
}

TMMConnector::~TMMConnector() {
  timer_.SetOnTimer(nullptr);  // no tick may reach a connector being taken apart
  // A destructor must not throw, so a failure while stopping goes to the exception handler and the
  // teardown goes on.
  try {
    if (active_) NotifyStopped();
  } catch (...) {
    platform::HandleException(std::current_exception());
  }
  // UnregisterTick accepts null. Once it returns, PauseTick neither runs nor will run again, which
  // must hold before the store goes.
  UnregisterTick(pauseTick_);
  pauseTick_ = nullptr;
  for (TMMDisplay* d : LinkedDisplays()) {
    auto& v = d->connectors_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  Destroy();
  ConnectorShared& s = S();
  s.list.erase(std::remove(s.list.begin(), s.list.end(), this), s.list.end());
  // The last connector takes the shared window and the message-mode counts with it, and the idle
  // handler is then removed.
  if (s.list.empty()) {
    s.window.reset();  // discards loop messages still queued
    s.loops = 0;
    s.runningCount = 0;
    s.UpdateIdleHandler();
  }
}

// --- properties -----------------------------------------------------------------------------

void TMMConnector::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  // The displays are reset under lock_, so a round in progress finishes before they are cleared.
  // Enabling again restarts rounds only for a started real-time connector.
  if (!v) {
    StopAutoRounds();
    std::lock_guard<std::mutex> g(lock_);
    for (TMMDisplay* d : LinkedDisplays()) d->ResetData();
  } else if (active_ && realTime_) {
    PostStarted();
  }
}

void TMMConnector::SetAutoTrigger(bool v) {
  if (v == autoTrigger_) return;
  autoTrigger_ = v;
  if (!v) {
    // Rounds no longer start by themselves; Refresh still runs one.
    const bool wasRunning = running_;
    StopAutoRounds();
    running_ = wasRunning;
  } else if (active_ && realTime_ && enabled_) {
    PostStarted();
  }
}

// For example, 0 becomes 1 and 9000 becomes 5000.
void TMMConnector::SetSpeed(int v) { speed_ = std::clamp(v, 1, kLargestSpeed); }

void TMMConnector::SetTriggerMethod(TMMTriggerMethod v) {
  if (v == triggerMethod_) return;
  const bool wasRunning = running_;
  // The old method's timer or message-loop count is released before the switch. Rounds restart
  // through a Started message only if they were running.
  StopAutoRounds();
  triggerMethod_ = v;
  if (wasRunning && active_ && realTime_ && enabled_) PostStarted();
}

void TMMConnector::SetRealTime(bool v) {
  if (Opened()) throw EMMConnectorError(msg::ChangeWhileOpen);
  realTime_ = v;
}

bool TMMConnector::EnterIdle() const { return S().enterIdle; }

void TMMConnector::SetEnterIdle(bool v) {
  S().enterIdle = v;
  S().UpdateIdleHandler();
}

int TMMConnector::MessageModeCount() { return S().runningCount; }

int TMMConnector::MessageLoopCount() { return S().loops; }

// --- displays ---------------------------------------------------------------------------------

TMMDisplay* TMMConnector::Display(TMMDisplayKind kind, int slot) const {
  // A slot beyond the kind's count, such as slot 2 of a meter, gives null.
  if (slot < 0 || slot >= SlotCount(kind)) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  return slots_[kind][slot];
}

// A display linked under several kinds appears once, at its first slot in kind order.
std::vector<TMMDisplay*> TMMConnector::LinkedDisplays() const {
  std::vector<TMMDisplay*> out;
  for (int k = 0; k < kDisplayKinds; ++k)
    for (int i = 0; i < SlotCount(static_cast<TMMDisplayKind>(k)); ++i) {
      TMMDisplay* d = slots_[k][i];
      if (d && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    }
  return out;
}

void TMMConnector::SetDisplay(TMMDisplayKind kind, int slot, TMMDisplay* d) {
  if (slot < 0 || slot >= SlotCount(kind)) return;
  TMMDisplay* old = slots_[kind][slot];
  if (d == old) return;
  if (d)
    for (int i = 0; i < SlotCount(kind); ++i)
      if (i != slot && slots_[kind][i] == d) return;  // one display, one slot per kind
  // The display is given the current format before it is linked, so its first block already
  // matches it.
  if (d) d->SetWaveFormat(FormatForDisplays());
  {
    std::lock_guard<std::mutex> g(lock_);
    slots_[kind][slot] = d;
    if (kind == dkSpectrogram) spectrogramPos_[slot] = 0;
  }
  const std::vector<TMMDisplay*> linked = LinkedDisplays();
  // The old display keeps its back link while it still fills another slot of this connector.
  if (old && std::find(linked.begin(), linked.end(), old) == linked.end()) {
    auto& v = old->connectors_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  if (d && std::find(d->connectors_.begin(), d->connectors_.end(), this) == d->connectors_.end())
    d->connectors_.push_back(this);
}

void TMMConnector::DisplayRemoved(TMMDisplay* d) {
  {
    std::lock_guard<std::mutex> g(lock_);  // waits for a round that may be using it
    for (auto& kind : slots_)
      for (TMMDisplay*& s : kind)
        if (s == d) s = nullptr;
  }
  auto& v = d->connectors_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

const WAVEFORMATEX* TMMConnector::DisplayFormat() const { return displayFormat_.get(); }

const WAVEFORMATEX* TMMConnector::FormatForDisplays() const {
  // While started, the copy made at start is used, which is null for streams other than PCM.
  // Otherwise the stream's current format is used, and only if it is PCM.
  if (active_) return displayFormat_.get();
  const WAVEFORMATEX* f = WaveFormat();
  return f && f->wFormatTag == WAVE_FORMAT_PCM ? f : nullptr;
}

void TMMConnector::SetWaveFormat(const WAVEFORMATEX* f) {
  TMMDSPComponent::SetWaveFormat(f);
  // While started, FormatForDisplays keeps the format the store was built for, so a later stream
  // format does not reach the displays.
  const WAVEFORMATEX* shown = FormatForDisplays();
  std::lock_guard<std::mutex> g(lock_);
  for (TMMDisplay* d : LinkedDisplays()) d->SetWaveFormat(shown);
}

// --- the store ----------------------------------------------------------------------------------

void TMMConnector::BufferReady(PWaveHdr h) {
  const char* data = h->lpData;
  uint32_t length = h->dwBytesRecorded;
  // A playback device pushes the buffer it has just played and links the one now
  // being heard: with Synchronize that is the one to show.
  const ChainBufferHeader* next = Ext(h)->nextHeader;
  // The switch needs a linked next header and recorded bytes in the pushed buffer. Otherwise the
  // pushed buffer's own data is stored.
  if (synchronize_ && next && h->dwBytesRecorded > 0) {
    data = next->lpData;
    length = next->dwBytesRecorded;
  }
  StoreBuffer(data, length);
  TMMDSPComponent::BufferReady(h);
}

void TMMConnector::BufferLoad(PWaveHdr h, bool& more) {
  // The base call fills the buffer first, so the store receives the data just loaded.
  TMMDSPComponent::BufferLoad(h, more);
  StoreBuffer(h->lpData, h->dwBytesRecorded);
}

void TMMConnector::StoreBuffer(const char* data, uint32_t length) {
  // The store is empty before start and for streams other than PCM, so nothing is kept then. While
  // paused, the silent store stays in place.
  if (!enabled_ || paused_ || !data || length == 0) return;
  {
    Guard g(lock_);
    if (store_.empty()) return;
    arrival_ = MicrosecondClock();
    // A longer buffer is cut: with a 4096-byte store, a 6000-byte buffer stores 4096 bytes.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(store_.size()));
    std::memcpy(store_.data(), data, n);
    storeLen_ = static_cast<int>(n);
    MarkPending(g);
  }
  // Without real time the round runs here, on the driver's thread, after lock_ is released,
  // because Round takes that same non-recursive mutex.
  if (!realTime_ && autoTrigger_) Round();
}

// Only kinds with a linked display become pending. They restart at position 0, and both
// spectrogram positions are reset as well.
void TMMConnector::MarkPending(const Guard&) {
  for (int k = 0; k < kDisplayKinds; ++k) {
    const auto& slots = slots_[k];
    if (std::any_of(slots.begin(), slots.end(), [](TMMDisplay* d) { return d != nullptr; })) {
      kinds_[k].pending = true;
      kinds_[k].pos = 0;
    }
  }
  spectrogramPos_ = {0, 0};
}

void TMMConnector::FillSilence(const Guard&) {
  // Silence is the unsigned midpoint 0x80 for 8-bit PCM and 0 for wider, signed samples.
  const uint8_t silence = displayFormat_ && displayFormat_->wBitsPerSample == 8 ? 0x80 : 0;
  std::fill(store_.begin(), store_.end(), silence);
}

// --- rounds -----------------------------------------------------------------------------------

void TMMConnector::Refresh() { Round(); }

void TMMConnector::SafeRound() {
  try {
    Round();
  } catch (...) {
    platform::HandleException(std::current_exception());
  }
}

void TMMConnector::Round() {
  {
    Guard g(lock_);
    // A started connector that is not real-time counts as running, so Refresh and StoreBuffer can
    // drive its rounds.
    if (!enabled_ || !(running_ || (!realTime_ && active_)) || store_.empty()) return;
    const int64_t elapsed = MicrosecondClock() - arrival_;
    for (int k = dkLevel; k <= dkSpectrum; ++k) ServeKind(static_cast<TMMDisplayKind>(k), elapsed, g);
    ServeSpectrograms(elapsed, g);
  }
  // OnTrigger runs after lock_ is released, so a handler may call back into the connector.
  if (OnTrigger) OnTrigger(this);
}

bool TMMConnector::Due(int pos, int64_t elapsedUs) const {
  // Example: 44100 Hz 16-bit stereo gives 176400 bytes per second, so position 4096 is due 4096 *
  // 10^6 / 176400 = 23219 µs after arrival. Without Synchronize or a byte rate, every block is due
  // at once.
  if (!synchronize_ || !displayFormat_ || displayFormat_->nAvgBytesPerSec == 0) return true;
  return elapsedUs >= static_cast<int64_t>(pos) * 1000000 / displayFormat_->nAvgBytesPerSec;
}

void TMMConnector::ServeKind(TMMDisplayKind kind, int64_t elapsedUs, const Guard& held) {
  KindState& k = kinds_[kind];
  if (!k.pending) return;
  std::array<TMMDisplay*, 4> shown{};
  int n = 0;
  int block = 0;
  // Every linked display of the kind reads from the same start, so the block is the largest
  // BytesPerBlock among them.
  for (int i = 0; i < SlotCount(kind); ++i)
    if (TMMDisplay* d = slots_[kind][i]) {
      shown[n++] = d;
      block = std::max(block, d->BytesPerBlock());
    }
  if (n == 0 || block <= 0) {
    k.pending = false;
    return;
  }
  int step = block;
  if (kind == dkOscope && displayFormat_) {
    // An accelerated scrolling oscilloscope moves a quarter of its FFT length on.
    const TMMDisplay* first = slots_[dkOscope][0] ? slots_[dkOscope][0] : slots_[dkOscope][1];
    if (first->Scroll() && first->Accelerate()) {
      const int s = first->FFTLength() / 4 * (displayFormat_->wBitsPerSample / 8) * displayFormat_->nChannels;
      if (s > 0) step = s;
    }
  }
  // A block that is not yet due keeps the kind pending for a later round.
  if (!Due(k.pos, elapsedUs)) return;
  if (kind == dkOscope && triggerMode_ != tmNone && !paused_) {
    // The position jumps to the next level crossing. No crossing (-1), or a crossing at the
    // position itself, leaves it unchanged.
    const int d = FindCrossing(k.pos, held);
    if (d > 0) k.pos += d;
  }
  const int start = k.pos;
  k.pos += step;
  // The position has already moved on, so the kind waits until MarkPending restarts it with new
  // data.
  if (start + block > storeLen_) {
    k.pending = false;  // this buffer is done for the kind
    return;
  }
  for (int i = 0; i < n; ++i) shown[i]->AnalyzeData(store_.data() + start);
}

void TMMConnector::ServeSpectrograms(int64_t elapsedUs, const Guard&) {
  KindState& k = kinds_[dkSpectrogram];
  if (!k.pending) return;
  bool anyFits = false;
  for (int i = 0; i < 2; ++i) {
    TMMDisplay* sg = slots_[dkSpectrogram][i];
    if (!sg) continue;
    const int block = sg->BytesPerBlock();
    if (block <= 0) continue;
    // Accelerated: successive blocks overlap by three quarters.
    const int step = sg->Accelerate() ? std::max(block / 4, 1) : block;
    int& pos = spectrogramPos_[i];
    // A slot that is still waiting keeps the kind pending as long as one of its blocks fits into
    // the stored length at all.
    if (!Due(pos, elapsedUs)) {
      if (storeLen_ >= block) anyFits = true;
      continue;
    }
    const int start = pos;
    pos += step;
    if (start + block <= storeLen_) {
      sg->AnalyzeData(store_.data() + start);
      anyFits = true;
    }
  }
  if (!anyFits) k.pending = false;
}

int TMMConnector::FindCrossing(int pos, const Guard&) const {
  const WAVEFORMATEX* f = displayFormat_.get();
  if (!f || f->nBlockAlign == 0) return -1;
  const bool eight = f->wBitsPerSample == 8;
  const int bytes = eight ? 1 : 2;
  const int align = f->nBlockAlign;
  const int channels = std::min<int>(f->nChannels, 2);
  const int level = triggerLevel_;
  // The level is scaled to the sample range: level 50 gives 50 * 127 / 100 + 128 = 191 for 8-bit
  // samples and 50 * 327 = 16350 for 16-bit ones.
  const int threshold = eight ? level * 127 / 100 + 128 : level * 327;
  const bool up = triggerMode_ == tmUpFlank;
  // Any format that is not 8-bit is read as 16-bit little-endian signed samples.
  auto sample = [&](int offset) -> int {
    const uint8_t* p = store_.data() + offset;
    if (eight) return p[0];
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  };
  // Only whole frames after pos are scanned, on at most the first two channels. The result is the
  // byte offset from pos of the frame before the crossing, or -1.
  const int frames = (storeLen_ - pos) / align;
  for (int i = 0; i + 1 < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int a = sample(pos + i * align + c * bytes);
      const int b = sample(pos + (i + 1) * align + c * bytes);
      if (up ? (a < threshold && b >= threshold) : (a > threshold && b <= threshold)) return i * align;
    }
  }
  return -1;
}

// --- how rounds start ---------------------------------------------------------------------

void TMMConnector::PostStarted() {
  ConnectorShared& s = S();
  // The Started message is handled later on the main thread. Without the shared window, nothing is
  // posted.
  if (s.window) s.window->Post(kStartedMessage, serial_);
}

void TMMConnector::HandleStarted() {
  // A fresh start clears any timer round still flagged as queued, so TimerTick can post again.
  timerQueued_ = 0;
  running_ = true;
  if (!autoTrigger_) return;
  if (triggerMethod_ == tmTimer) {
    timer_.SetEnabled(true);
  } else if (!countedInMessageMode_) {
    ConnectorShared& s = S();
    countedInMessageMode_ = true;
    ++s.runningCount;
    s.UpdateIdleHandler();
    ++s.loops;
    s.window->Post(kLoopMessage);
  }
}

void TMMConnector::StopAutoRounds() {
  // Only the count is released here. The loop message ends itself when LoopRound finds more loops
  // than running connectors.
  running_ = false;
  if (countedInMessageMode_) {
    ConnectorShared& s = S();
    countedInMessageMode_ = false;
    --s.runningCount;
    s.UpdateIdleHandler();
  }
  timer_.SetEnabled(false);
}

void TMMConnector::TimerTick() {
  if (!enabled_ || !running_) return;
  if (platform::IsMainThread()) {
    SafeRound();
    return;
  }
  // From the timer thread: hand the round to the main thread, one at a time.
  int expected = 0;
  // Only one timer round waits in the queue at a time. HandleMessage or HandleStarted clears the
  // flag.
  if (timerQueued_.compare_exchange_strong(expected, 1)) {
    ConnectorShared& s = S();
    if (s.window) s.window->Post(kTimerRoundMessage, serial_);
  }
}

void TMMConnector::PauseTick() {
  // Restamping the arrival time and marking kinds pending makes each tick replay the silent store
  // from its beginning.
  Guard g(lock_);
  arrival_ = MicrosecondClock();
  MarkPending(g);
}

// --- notifications -------------------------------------------------------------------------

void TMMConnector::NotifyStarted() {
  const WAVEFORMATEX* f = WaveFormat();
  // Only the first start builds the store. Later calls while active go straight to the base class.
  if (!active_ && f) {
    TWaveFormatPtr shown;
    size_t size = 0;
    // A stream other than PCM would need converting for display; no chain of this
    // program feeds one to a connector, so such a stream is simply not shown.
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
      shown = CopyWaveFormat(f);
      // The store is one buffer long, and a negative BufferSize counts as zero. For other formats
      // it stays empty, and StoreBuffer ignores the data.
      size = static_cast<size_t>(std::max(BufferSize(), 0));
    }
    {
      Guard g(lock_);
      displayFormat_ = std::move(shown);
      store_.assign(size, 0);
      // FillSilence reads displayFormat_, so the format has to be set first for an 8-bit stream to
      // get 0x80.
      FillSilence(g);
      storeLen_ = 0;
      kinds_ = {};
      spectrogramPos_ = {0, 0};
    }
    timerQueued_ = 0;
    active_ = true;
    {
      Guard g(lock_);
      for (TMMDisplay* d : LinkedDisplays()) d->SetWaveFormat(displayFormat_.get());
    }
    if (enabled_ && realTime_) PostStarted();
  }
  TMMDSPComponent::NotifyStarted();
}

void TMMConnector::NotifyPaused() {
  // Only a started connector fills its store with silence, at full length so that every block
  // stays within reach.
  TMMDSPComponent::NotifyPaused();
  if (!active_) return;
  {
    Guard g(lock_);
    FillSilence(g);
    storeLen_ = static_cast<int>(store_.size());
  }
  if (realTime_ && !pauseTick_) {
    const int size = BufferSize();
    int interval = kSharedTickMs;
    // A store of at most 8191 bytes ticks at the interval BytesToMs gives for its size, and larger
    // stores use 25 ms. RegisterTick raises anything shorter to 25 ms.
    if (size <= 8191 && displayFormat_) interval = static_cast<int>(BytesToMs(displayFormat_.get(), size));
    pauseTick_ = RegisterTick(
        interval, false, [](TTickRegistration*, void* owner) { static_cast<TMMConnector*>(owner)->PauseTick(); },
        this);
    if (!pauseTick_) throw EOutOfResources(msg::NotEnoughTimers);
  }
}

void TMMConnector::NotifyRestarted() {
  TMMDSPComponent::NotifyRestarted();
  // Playing again ends the silent ticks. Null is accepted when none was registered.
  UnregisterTick(pauseTick_);
  pauseTick_ = nullptr;
}

void TMMConnector::NotifyStopped() {
  if (active_) {
    // active_ is cleared first, so a Started message still in the queue is ignored.
    active_ = false;
    StopAutoRounds();
    paused_ = false;
    UnregisterTick(pauseTick_);
    pauseTick_ = nullptr;
    Guard g(lock_);
    store_.clear();
    store_.shrink_to_fit();
    storeLen_ = 0;
    kinds_ = {};
    displayFormat_.reset();
    // With RefreshOnStop the displays are reset. Otherwise they keep what they were last fed.
    if (refreshOnStop_)
      for (TMMDisplay* d : LinkedDisplays()) d->ResetData();
  }
  TMMDSPComponent::NotifyStopped();
}

void TMMConnector::NotifyReset() {
  if (active_) {
    // The store turns silent but keeps its length, so the blocks still pending read silence.
    Guard g(lock_);
    FillSilence(g);
  }
  TMMDSPComponent::NotifyReset();
}

}  // namespace kelvara
