#include "core/TMMRingBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/TMMDSPThread.h"
#include "platform/MessageBox.h"
#include "platform/TEvent.h"

namespace kelvara {

namespace {
void Fire(const TNotifyEvent& e, TMMDSPComponent* sender) {
  if (e) e(sender);
}
void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
constexpr uint32_t kChunkBytes = 65536;  // file sources and sinks are reached in large pieces
}  // namespace

// Shared by the ring and its queue thread, so that a thread that is still ending
// after the ring let it go touches only this block.
struct TMMRingBuffer::Events {
  platform::TEvent ready{false, false};
  platform::TEvent workRequest{true, false};
  platform::TEvent workDone{false, false};
  platform::TEvent terminate{false, false};
};

class TMMQueueThread : public TMMDSPThread {
public:
  TMMQueueThread(TMMRingBuffer* ring, std::shared_ptr<TMMRingBuffer::Events> events)
      : TMMDSPThread(ring), ring_(ring), events_(std::move(events)) {}

protected:
  void Execute() override {
    SetPriority(tpHigher);
    events_->ready.SetEvent();
    for (;;) {
      const int which = platform::TEvent::WaitForAny({&events_->terminate, &events_->workRequest}, platform::INFINITE);
      if (which != 1 || Terminated()) break;
      try {
        if (ring_->mode_ == qmRead)
          ring_->Fill();
        else
          ring_->Flush();
      } catch (...) {
        // The thread keeps serving: a failing sink must not leave the queue unserved.
        platform::HandleException(std::current_exception());
      }
      events_->workRequest.ResetEvent();
      events_->workDone.SetEvent();
    }
    events_->ready.SetEvent();  // the last touch of shared state
  }

private:
  TMMRingBuffer* ring_;
  std::shared_ptr<TMMRingBuffer::Events> events_;
};

TMMRingBuffer::TMMRingBuffer() = default;

TMMRingBuffer::~TMMRingBuffer() {
  try {
    NotifyClosed();  // writes what a recording ring still holds
  } catch (...) {
    platform::HandleException(std::current_exception());
  }
  Destroy();
  pool_.FreeAll();
}

// --- properties ----------------------------------------------------------------------

void TMMRingBuffer::SetBufferSize(int v) {
  v = std::max(v, 32);
  if (v == bufferSize_) return;
  if (Opened() || ringOpen_) throw EMMBufferError(msg::ChangeWhileOpen);
  pool_.FreeAll();
  TMMDSPComponent::SetBufferSize(v);
}

void TMMRingBuffer::SetNumBuffers(int v) {
  if (Opened() || ringOpen_) throw EMMBufferError(msg::ChangeWhileOpen);
  if (v < 2) return;
  numBuffers_ = v;
}

void TMMRingBuffer::SetQueueMode(TMMQueueMode v) {
  if (Opened() || ringOpen_) throw EMMBufferError(msg::ChangeWhileOpen);
  mode_ = v;
}

// --- queries ---------------------------------------------------------------------------

bool TMMRingBuffer::Empty() const {
  std::lock_guard<std::mutex> g(lock_);
  return filled_ == 0;
}

bool TMMRingBuffer::Full() const {
  std::lock_guard<std::mutex> g(lock_);
  return ringOpen_ && filled_ == numBuffers_;
}

int TMMRingBuffer::FilledCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return filled_;
}

int64_t TMMRingBuffer::QueuedBytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return queued_;
}

int64_t TMMRingBuffer::FreeBytes() const {
  Guard g(lock_);
  return FreeBytesLocked(g);
}

int64_t TMMRingBuffer::FreeBytesLocked(const Guard&) const {
  return static_cast<int64_t>(slotSize_) * (numBuffers_ - filled_);
}

uint8_t TMMRingBuffer::Silence() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f && f->wBitsPerSample == 8 ? 0x80 : 0;
}

bool TMMRingBuffer::IsPcm() const {
  const WAVEFORMATEX* f = WaveFormat();
  return !f || f->wFormatTag == WAVE_FORMAT_PCM;
}

// --- producer side ------------------------------------------------------------------------

void TMMRingBuffer::BufferReady(PWaveHdr h) {
  if (mode_ == qmWrite || mode_ == qmDuplex)
    Enqueue(h->lpData, h->dwBytesRecorded, h->dwUser, 0);
  else
    TMMDSPComponent::BufferReady(h);
}

void TMMRingBuffer::RequestWork(const Guard&) {
  if (!events_ || events_->workRequest.IsSet()) return;
  events_->workDone.ResetEvent();
  events_->workRequest.SetEvent();
}

void TMMRingBuffer::PutSlot(const Guard&, const char* data, uint32_t length, uintptr_t user, uint32_t flags) {
  TSlot* s = slots_[writeIndex_];
  std::memcpy(s->data, data, length);
  s->count = length;
  s->user = user;
  s->flags = flags;
  writeIndex_ = (writeIndex_ + 1) % numBuffers_;
  ++filled_;
  queued_ += length;
}

void TMMRingBuffer::Enqueue(const char* data, uint32_t length, uintptr_t user, uint32_t flags) {
  if (!ringOpen_ || !enabled_ || length == 0) return;
  Guard g(lock_);
  if (!ringOpen_) return;
  // WaitIfFull only holds a producer whose queue a thread drains; a duplex capture
  // thread must never block, so there a full queue drops the buffer.
  const bool mayWait = waitIfFull_ && mode_ == qmWrite;
  if (filled_ == numBuffers_ && !mayWait) {
    g.unlock();
    Fire(OnOverlow, this);
    return;
  }
  length = std::min<uint32_t>(length, static_cast<uint32_t>(slotSize_));
  if (mode_ == qmWrite && filled_ + 1 >= numBuffers_ / 2) RequestWork(g);
  while (filled_ == numBuffers_) {
    if (stopping_ || !ringOpen_) {  // nobody will make room any more
      g.unlock();
      Fire(OnOverlow, this);
      return;
    }
    g.unlock();
    SleepOneMs();
    g.lock();
    if (filled_ == numBuffers_) RequestWork(g);  // a flush may have ended meanwhile
  }
  PutSlot(g, data, length, user, flags);
}

// --- consumer side ------------------------------------------------------------------------

void TMMRingBuffer::TakeOverLoopRequest(const ChainBufferHeader* h) {
  std::lock_guard<std::mutex> g(lock_);
  const bool want = h->loopEnabled != 0;
  if (want == loop_.enabled) return;
  loop_.enabled = want;
  if (want) {
    loop_.count = h->loopCount;
    loop_.left = h->loopsLeft;
  }
  loop_.looped = false;
}

uint32_t TMMRingBuffer::TakeFront(char* dst, uint32_t wanted, bool oneSlot, uintptr_t& user, uint32_t& flags) {
  uint32_t total = 0;
  user = 0;
  flags = 0;
  while (total < wanted) {
    Guard g(lock_);
    if (filled_ == 0) break;
    TSlot* s = slots_[readIndex_];
    const uint32_t n = std::min(s->count, wanted - total);
    g.unlock();
    // Outside the lock: the slot at the read index is touched by no one else (the
    // producer never writes a filled slot, and there is one reader).
    std::memcpy(dst + total, s->data, n);
    g.lock();
    const bool finished = n >= s->count;
    if (!finished) {
      // The rest stays queued at the front of the slot.
      std::memmove(s->data, s->data + n, s->count - n);
      s->count -= n;
    } else {
      lastConsumed_ = readIndex_;
      readIndex_ = (readIndex_ + 1) % numBuffers_;
      --filled_;
    }
    queued_ -= n;
    total += n;
    user = s->user;
    // A slot's marks (end of stream, looped) go with the piece that finishes it, so
    // that "no more data" is never reported while part of the slot is still queued.
    flags = finished ? s->flags : 0;
    if (oneSlot || (flags & kSlotLast)) break;
  }
  return total;
}

void TMMRingBuffer::BufferLoad(PWaveHdr h, bool& more) {
  const bool queueing = mode_ == qmDuplex || (mode_ == qmRead && (enabled_ || QueuedBytes() > 0));
  if (!ringOpen_ || !queueing) {
    TMMDSPComponent::BufferLoad(h, more);
    return;
  }
  Dequeue(h, more);
}

void TMMRingBuffer::Dequeue(PWaveHdr h, bool& more) {
  ChainBufferHeader* x = Ext(h);
  TakeOverLoopRequest(x);
  const uint32_t wanted = h->dwBufferLength;
  uint32_t got = 0;
  uintptr_t user = 0;
  uint32_t flags = 0;
  auto deliver = [&] {
    h->dwBytesRecorded = got;
    h->dwUser = user;
    x->loopedHere = (flags & kSlotLooped) ? -1 : 0;
    more = mode_ == qmDuplex || !(flags & kSlotLast);
  };

  if (mode_ == qmRead && enabled_) {
    bool pending = false;
    {
      Guard g(lock_);
      if (!endOfStream_ && filled_ < numBuffers_ / 2) RequestWork(g);
      pending = events_ && events_->workRequest.IsSet();
    }
    if (!primed_) {
      if (pending && timeOut_ > 0) events_->workDone.WaitFor(static_cast<uint32_t>(timeOut_.load()));
      Guard g(lock_);
      if (filled_ == 0) {
        // Nothing came in time: no bytes, and "more" while the source has not ended.
        flags = endOfStream_ ? kSlotLast : 0;
        g.unlock();
        deliver();
        return;
      }
      primed_ = true;
    } else if (pending && timeOut_ > 0) {
      // The fill is behind its consumer. Silence here would be spliced into a file
      // being converted, so give the fill up to TimeOut ms to deliver.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOut_.load());
      for (;;) {
        {
          Guard g(lock_);
          if (filled_ > 0 || endOfStream_) break;
        }
        if (events_->workDone.WaitFor(1) == platform::TWaitResult::wrSignaled) break;
        if (std::chrono::steady_clock::now() >= limit) break;
      }
    }
  }

  if (mode_ == qmDuplex && !primed_) {
    Guard g(lock_);
    if (filled_ > numBuffers_ / 2) {
      primed_ = true;
    } else {
      // The pre-roll: silence until more than half the ring is filled.
      g.unlock();
      std::memset(h->lpData, Silence(), wanted);
      got = wanted;
      deliver();
      return;
    }
  }

  Guard g(lock_);
  if (filled_ > 0) {
    g.unlock();
    got = TakeFront(h->lpData, wanted, true, user, flags);
    deliver();
    return;
  }
  if (mode_ == qmRead && endOfStream_) {
    // Everything was handed out: the end, not a shortage.
    g.unlock();
    flags = kSlotLast;
    deliver();
    return;
  }
  const bool replay = loopIfEmpty_ || !IsPcm();
  if (replay && lastConsumed_ >= 0 && slots_[lastConsumed_]->count > 0) {
    const TSlot* s = slots_[lastConsumed_];
    got = std::min(s->count, wanted);
    std::memcpy(h->lpData, s->data, got);  // under the lock: the producer may reach this slot
    user = s->user;
    flags = s->flags;
  } else if (IsPcm()) {
    std::memset(h->lpData, Silence(), wanted);
    got = wanted;
  }
  g.unlock();
  Fire(OnEmpty, this);
  deliver();
}

// --- queue thread work --------------------------------------------------------------------

void TMMRingBuffer::Fill() {
  if (!ringOpen_ || FreeBytes() <= 0) return;
  Fire(OnFillQueue, this);
  for (;;) {
    Guard g(lock_);
    const int64_t freeBytes = FreeBytesLocked(g);
    if (freeBytes < 1 || stopping_) break;
    const LoopState ls = loop_;
    g.unlock();

    const uint32_t asked = static_cast<uint32_t>(std::min<int64_t>(freeBytes, fillChunk_));
    work_->dwBufferLength = asked;
    work_->dwBytesRecorded = 0;
    work_->loopEnabled = ls.enabled ? -1 : 0;
    work_->loopCount = ls.count;
    work_->loopsLeft = ls.left;
    work_->loopedHere = 0;
    bool more = false;
    TMMDSPComponent::BufferLoad(work_, more);
    SleepOneMs();
    const uint32_t got = std::min(work_->dwBytesRecorded, asked);

    g.lock();
    if (got == 0) {
      // The source is dry. Mark the newest data as the end (or, with nothing queued,
      // the last consumed slot, so that a replay of it ends the stream).
      const int newest = (writeIndex_ + numBuffers_ - 1) % numBuffers_;
      if (filled_ > 0)
        slots_[newest]->flags |= kSlotLast;
      else if (lastConsumed_ >= 0)
        slots_[lastConsumed_]->flags |= kSlotLast;
      endOfStream_ = true;
      break;
    }
    loop_.left = work_->loopsLeft;
    loop_.looped = loop_.looped || work_->loopedHere != 0;
    for (uint32_t off = 0; off < got && filled_ < numBuffers_;) {
      const uint32_t piece = std::min<uint32_t>(got - off, static_cast<uint32_t>(slotSize_));
      uint32_t f = 0;
      if (off + piece == got) {
        if (loop_.looped) f |= kSlotLooped;
        if (!more) f |= kSlotLast;
      }
      PutSlot(g, work_->lpData + off, piece, 0, f);
      off += piece;
    }
    loop_.looped = false;
    if (!more) endOfStream_ = true;
    g.unlock();
    if (!more || stopping_) break;
    SleepOneMs();
  }
  Fire(OnFillQueueEnd, this);
}

void TMMRingBuffer::Flush() {
  std::lock_guard<std::mutex> serial(flushLock_);
  if (!ringOpen_ || QueuedBytes() <= 0) return;
  Fire(OnFlushQueue, this);
  for (;;) {
    uintptr_t user = 0;
    uint32_t flags = 0;
    const uint32_t got = TakeFront(work_->lpData, flushChunk_, false, user, flags);
    if (got == 0) break;
    work_->dwBytesRecorded = got;
    work_->dwBufferLength = flushChunk_;
    TMMDSPComponent::BufferReady(work_);
    SleepOneMs();
  }
  Fire(OnFlushQueueEnd, this);
}

void TMMRingBuffer::WaitForQueueThread() {
  if (!events_) return;
  if (events_->workRequest.IsSet()) events_->workDone.WaitFor(platform::INFINITE);
  events_->workDone.ResetEvent();
}

void TMMRingBuffer::Drain() {
  if (!ringOpen_) return;
  if (mode_ == qmRead || mode_ == qmWrite) WaitForQueueThread();
  if (mode_ == qmWrite) {
    Flush();  // on this thread: every byte reaches the output before the stop returns
    WaitForQueueThread();
  }
  Guard g(lock_);
  ResetQueue(g);
}

void TMMRingBuffer::ResetQueue(const Guard&) {
  for (TSlot* s : slots_) {
    s->count = 0;
    s->user = 0;
    s->flags = 0;
  }
  filled_ = 0;
  queued_ = 0;
  writeIndex_ = 0;
  readIndex_ = 0;
  lastConsumed_ = -1;
  endOfStream_ = false;
  loop_ = LoopState{};
}

// --- queue thread life ------------------------------------------------------------------------

void TMMRingBuffer::StartQueueThread() {
  auto events = std::make_shared<Events>();
  auto* t = new TMMQueueThread(this, events);
  t->SetFreeOnTerminate(true);
  try {
    t->Resume();
  } catch (...) {
    delete t;
    throw EMMBufferError(PrefixedMessage("RingBuffer:", msg::CouldNotCreateThread));
  }
  if (events->ready.WaitFor(kThreadWaitMs) != platform::TWaitResult::wrSignaled) {
    events->terminate.SetEvent();
    throw EMMBufferError(PrefixedMessage("RingBuffer:", msg::CouldNotCreateThread));
  }
  events_ = std::move(events);
  thread_ = t;
}

void TMMRingBuffer::StopQueueThread() {
  if (!thread_) return;
  WaitForQueueThread();
  events_->terminate.SetEvent();
  events_->ready.WaitFor(kThreadWaitMs);
  thread_ = nullptr;  // it frees itself
  events_.reset();
}

void TMMRingBuffer::FreeSlots() {
  Guard g(lock_);
  for (TSlot*& s : slots_) pool_.ReleaseBuffer(s);
  slots_.clear();
  pool_.ReleaseBuffer(work_);
  filled_ = 0;
  queued_ = 0;
}

// --- notifications --------------------------------------------------------------------------

void TMMRingBuffer::NotifyOpened() {
  TMMDSPComponent::NotifyOpened();  // the actual slot size
  if (ringOpen_) return;
  slotSize_ = std::max(BufferSize(), 1);
  const uint32_t size = static_cast<uint32_t>(slotSize_);
  fillChunk_ = flushChunk_ = std::max(kChunkBytes / size * size, size);
  try {
    if (mode_ == qmRead || mode_ == qmWrite) StartQueueThread();
    Guard g(lock_);
    slots_.reserve(static_cast<size_t>(numBuffers_));
    for (int i = 0; i < numBuffers_; ++i) {
      void* block = pool_.AllocBuffer(sizeof(TSlot) + size);
      if (!block) throw EMMBufferError(msg::NoHeaderMemory);
      auto* s = static_cast<TSlot*>(block);
      s->data = static_cast<char*>(block) + sizeof(TSlot);
      slots_.push_back(s);
    }
    if (mode_ == qmRead || mode_ == qmWrite) {
      workSize_ = std::max(kChunkBytes, size);
      void* block = pool_.AllocBuffer(kChainHeaderSize + workSize_);
      if (!block) throw EMMBufferError(msg::NoHeaderMemory);
      std::memset(block, 0, kChainHeaderSize);
      work_ = static_cast<ChainBufferHeader*>(block);
      work_->lpData = static_cast<char*>(block) + kChainHeaderSize;
      work_->dwBufferLength = workSize_;
    }
    ResetQueue(g);
  } catch (...) {
    StopQueueThread();
    FreeSlots();
    throw;
  }
  primed_ = false;
  stopping_ = false;
  ringOpen_ = true;
}

void TMMRingBuffer::EndRun() {
  primed_ = false;
  stopping_ = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    loop_ = LoopState{};
  }
  Drain();
}

void TMMRingBuffer::NotifyStarted() {
  stopping_ = false;
  TMMDSPComponent::NotifyStarted();
}

void TMMRingBuffer::NotifyStopped() {
  EndRun();
  TMMDSPComponent::NotifyStopped();
}

void TMMRingBuffer::NotifyReset() {
  EndRun();
  stopping_ = false;
  TMMDSPComponent::NotifyReset();
}

void TMMRingBuffer::NotifyClosed() {
  if (ringOpen_) {
    stopping_ = true;
    Drain();
    ringOpen_ = false;
    StopQueueThread();
    FreeSlots();
  }
  TMMDSPComponent::NotifyClosed();
}

}  // namespace kelvara
