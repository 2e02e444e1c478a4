#pragma once
// TMMRingBuffer: a queue of buffers that decouples a producer from a consumer.
//
//   qmNone    passes the stream on untouched.
//   qmDuplex  the capture thread pushes (enqueue), the playback thread pulls
//             (dequeue); silence until more than half the slots are filled, then the
//             queued data in order. No queue thread.
//   qmWrite   pushes are queued; the queue thread flushes them to the output in
//             chunks of at least 64 KiB once half the slots are filled, and a stop
//             writes whatever is left before it returns.
//   qmRead    the queue thread keeps the queue filled from the input ahead of a
//             pulling consumer.
//
// A full queue is never overwritten: a push that finds no free slot is dropped
// (OnOverlow), or in qmWrite with WaitIfFull waits for the queue thread to make room.
//
// Slots, each one pool block:
//
//   +-------------------------------+-------------------------+
//   | TSlot: data, count, user, flags | BufferSize data bytes |
//   +-------------------------------+-------------------------+
//
// Thread contract: properties and notifications on the main thread; BufferReady on
// the producer's thread, BufferLoad on the consumer's, fill and flush on the queue
// thread; the queries on any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/MMErrors.h"
#include "core/TMMAllocator.h"
#include "core/TMMDSPComponent.h"

namespace kelvara {

KELVARA_ERROR_CLASS(EMMBufferError)

enum TMMQueueMode { qmNone, qmRead, qmWrite, qmDuplex };

class TMMQueueThread;

class TMMRingBuffer : public TMMDSPComponent {
public:
  // Slot flag bits.
  static constexpr uint32_t kSlotLast = 1;    // last data of the stream
  static constexpr uint32_t kSlotLooped = 2;  // the source looped in this data
  static constexpr uint32_t kThreadWaitMs = 5000;

  TMMRingBuffer();
  ~TMMRingBuffer() override;

  // --- properties (main thread) ---
  // Bytes per slot, at least 32. "Change to property while device was open" when a
  // different size is written while opened.
  void SetBufferSize(int v) override;
  int NumBuffers() const { return numBuffers_; }
  // Values below 2 are ignored.
  void SetNumBuffers(int v);
  TMMQueueMode QueueMode() const { return mode_; }
  void SetQueueMode(TMMQueueMode v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  bool WaitIfFull() const { return waitIfFull_; }
  void SetWaitIfFull(bool v) { waitIfFull_ = v; }
  bool LoopIfEmpty() const { return loopIfEmpty_; }
  void SetLoopIfEmpty(bool v) { loopIfEmpty_ = v; }
  // ms a qmRead consumer waits for the first fill; 0 or less: no waiting.
  int TimeOut() const { return timeOut_; }
  void SetTimeOut(int v) { timeOut_ = v; }

  TNotifyEvent OnOverlow;  // a push was dropped: the queue was full (name as published)
  TNotifyEvent OnEmpty;    // a pull found nothing queued
  TNotifyEvent OnFillQueue, OnFillQueueEnd;    // queue thread, qmRead
  TNotifyEvent OnFlushQueue, OnFlushQueueEnd;  // queue thread, qmWrite

  // --- queries (any thread) ---
  bool Empty() const;
  bool Full() const;
  int FilledCount() const;
  int64_t QueuedBytes() const;
  int64_t FreeBytes() const;

  // --- buffer calls ---
  void BufferReady(PWaveHdr h) override;
  void BufferLoad(PWaveHdr h, bool& more) override;

  // --- notifications (main thread) ---
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;

private:
  friend class TMMQueueThread;

  struct TSlot {
    char* data;
    uint32_t count;
    uintptr_t user;
    uint32_t flags;
  };
  struct Events;
  struct LoopState {
    bool enabled = false;
    uint32_t count = 0;
    int32_t left = 0;
    bool looped = false;
  };
  using Guard = std::unique_lock<std::mutex>;

  void Enqueue(const char* data, uint32_t length, uintptr_t user, uint32_t flags);
  // Puts one piece into the slot at the write index. Lock held, a slot free.
  void PutSlot(const Guard& held, const char* data, uint32_t length, uintptr_t user, uint32_t flags);
  // Takes up to wanted bytes from the front of the queue into dst; reports the user
  // value and flags of the last slot it read (flags only once a slot is finished).
  uint32_t TakeFront(char* dst, uint32_t wanted, bool oneSlot, uintptr_t& user, uint32_t& flags);
  void Dequeue(PWaveHdr h, bool& more);
  void TakeOverLoopRequest(const ChainBufferHeader* h);
  uint8_t Silence() const;
  bool IsPcm() const;
  void Fill();   // queue thread
  void Flush();  // queue thread, or the stopping thread
  void RequestWork(const Guard& held);
  void WaitForQueueThread();
  void Drain();
  void EndRun();  // the common part of stop and reset
  void StartQueueThread();
  void StopQueueThread();
  void ResetQueue(const Guard& held);
  void FreeSlots();
  int64_t FreeBytesLocked(const Guard& held) const;

  int numBuffers_ = 20;
  TMMQueueMode mode_ = qmNone;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> waitIfFull_{false};
  std::atomic<bool> loopIfEmpty_{false};
  std::atomic<int> timeOut_{10000};

  // Guards everything below that the producer, the consumer and the queue thread share.
  mutable std::mutex lock_;
  std::vector<TSlot*> slots_;
  int filled_ = 0;
  int64_t queued_ = 0;
  int writeIndex_ = 0;
  int readIndex_ = 0;
  int lastConsumed_ = -1;  // none yet
  bool endOfStream_ = false;  // qmRead: the source has delivered its last byte
  LoopState loop_;
  std::atomic<bool> ringOpen_{false};  // slots allocated (the base flag is set earlier)
  std::atomic<bool> primed_{false};
  std::atomic<bool> stopping_{false};
  int slotSize_ = 2048;  // bytes per slot while opened

  // Serialises flushes, so that a stop's flush and the queue thread's never
  // interleave their pushes out of order.
  std::mutex flushLock_;
  ChainBufferHeader* work_ = nullptr;  // queue thread / stopping thread only
  uint32_t workSize_ = 0;
  uint32_t fillChunk_ = 0;
  uint32_t flushChunk_ = 0;

  TMMAllocator pool_;
  std::shared_ptr<Events> events_;
  TMMQueueThread* thread_ = nullptr;  // frees itself when it ends
};

}  // namespace kelvara
