/*
 * Exercises TMMRingBuffer in its none, duplex, write (recording) and read (read-ahead) queue
 * modes. Push and Pull wrap one-off OwnedChainBuffer headers so that a test can hand the ring a
 * tagged block or take one from it. The Ring fixture sets up the ring's properties before opening
 * it and then opens and starts it by hand, as a driver walk would. Duplex tests check priming with
 * silence, overflow, partial pulls and replays when empty. The recording tests run a TMMTrigger
 * producer into RecordingSink, and the read tests feed the ring from MemorySource or LoopingSource
 * through its fill thread.
 */
#include "core/TMMRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "platform/Dispatcher.h"
#include "support/OwnedChainBuffer.h"
#include "support/ChainFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

using Block = test::OwnedChainBuffer;

// Pushes size bytes of value v (user value v).
void Push(TMMRingBuffer& ring, uint32_t size, uint8_t v) {
  // The block is filled with v and dwUser is set to v, so a later pull can check that both the
  // bytes and the user value travelled with the slot.
  Block b(size);
  std::memset(b.h->lpData, v, size);
  b.h->dwBytesRecorded = size;
  b.h->dwUser = v;
  ring.BufferReady(b.h);
}

struct Pulled {
  std::vector<uint8_t> bytes;
  uintptr_t user;
  bool more;
  bool looped;
};

Pulled Pull(TMMRingBuffer& ring, uint32_t size) {
  Block b(size);
  bool more = false;
  ring.BufferLoad(b.h, more);
  // This reports the bytes delivered, the slot's user value, the more flag and whether this pull
  // contained a loop wrap.
  return Pulled{b.Bytes(), b.h->dwUser, more, b.h->loopedHere != 0};
}

std::vector<uint8_t> Filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// The sink of a recording: collects what reaches it, notes the threads it ran on and
// anything that arrives after it was closed.
class RecordingSink : public TMMDSPComponent {
public:
  void BufferReady(PWaveHdr h) override {
    // The queue thread calls this, so every member is guarded by the mutex. Any bytes that arrive
    // while the sink is not open are counted as late.
    std::lock_guard<std::mutex> g(m_);
    if (!Opened()) lateBytes_ += h->dwBytesRecorded;
    bytes_.insert(bytes_.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    threads_.insert(std::this_thread::get_id());
  }
  void NotifyClosed() override {
    std::lock_guard<std::mutex> g(m_);
    // The size at close is kept so that a test can show that nothing was added afterwards.
    bytesAtClose_ = bytes_.size();
    TMMDSPComponent::NotifyClosed();
  }
  std::vector<uint8_t> Bytes() const {
    std::lock_guard<std::mutex> g(m_);
    return bytes_;
  }
  size_t Size() const {
    std::lock_guard<std::mutex> g(m_);
    return bytes_.size();
  }
  size_t BytesAtClose() const {
    std::lock_guard<std::mutex> g(m_);
    return bytesAtClose_;
  }
  size_t LateBytes() const {
    std::lock_guard<std::mutex> g(m_);
    return lateBytes_;
  }
  std::set<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> g(m_);
    return threads_;
  }

protected:
  // Because it publishes no Output, the sink cannot be linked as another element's input, so it
  // always ends a chain.
  bool PublishesOutput() const override { return false; }

private:
  mutable std::mutex m_;
  std::vector<uint8_t> bytes_;
  std::set<std::thread::id> threads_;
  size_t bytesAtClose_ = 0;
  size_t lateBytes_ = 0;
};

// A ring on its own, opened and started by hand as a driver's walk would.
struct Ring {
  TMMRingBuffer ring;
  std::atomic<int> overflows{0}, empties{0};
  // Every property is set before the open because the ring refuses size, count and mode changes
  // while it is open. The counters record overflow and empty events from any thread.
  Ring(TMMQueueMode mode, int slots, int size, int bits = 16) {
    WAVEFORMATEX f = MakePcmFormat(bits, 2, 44100);
    ring.SetWaveFormat(&f);
    ring.SetQueueMode(mode);
    ring.SetNumBuffers(slots);
    ring.SetBufferSize(size);
    ring.OnOverlow = [this](TMMDSPComponent*) { ++overflows; };
    ring.OnEmpty = [this](TMMDSPComponent*) { ++empties; };
  }
  void Run() {
    ring.NotifyOpened();
    ring.NotifyStarted();
  }
  ~Ring() { ring.NotifyClosed(); }
};

struct SilenceCase {
  const char* name;
  int bits;
  uint8_t silence;
};

class DuplexSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(DuplexSilence, RingPrimesWithSilenceUntilMoreThanHalfFullThenDeliversInOrder) {
  // For 16-bit data silence is 0, and for 8-bit data it is 0x80.
  const SilenceCase& c = GetParam();
  Ring r(qmDuplex, 10, 64, c.bits);
  r.Run();
  // With 10 slots, five pushes fill only half, which is not more than half, so each pull returns
  // silence while the queue keeps all five blocks.
  for (uint8_t v = 1; v <= 5; ++v) {
    Push(r.ring, 64, v);
    Pulled p = Pull(r.ring, 64);
    EXPECT_EQ(p.bytes, Filled(64, c.silence)) << "pull " << int(v);
    EXPECT_TRUE(p.more);
  }
  EXPECT_EQ(r.ring.FilledCount(), 5);  // the pre-roll takes nothing from the queue
  EXPECT_EQ(r.empties, 0);
  // After this push the ring is primed, and the six pulls return the blocks in order with their
  // user values.
  Push(r.ring, 64, 6);  // six of ten: more than half
  for (uint8_t v = 1; v <= 6; ++v) {
    Pulled p = Pull(r.ring, 64);
    EXPECT_EQ(p.bytes, Filled(64, v));
    EXPECT_EQ(p.user, v);
    EXPECT_TRUE(p.more);
  }
  // The capture side fell behind: silence and OnEmpty, and the stream goes on.
  Pulled p = Pull(r.ring, 64);
  // The seventh pull finds the queue empty: it returns silence, keeps more true and fires OnEmpty
  // once.
  EXPECT_EQ(p.bytes, Filled(64, c.silence));
  EXPECT_TRUE(p.more);
  EXPECT_EQ(r.empties, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DuplexSilence,
                         ::testing::Values(SilenceCase{"SixteenBit", 16, 0}, SilenceCase{"EightBit", 8, 0x80}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FullCase {
  const char* name;
  bool waitIfFull;
};

class DuplexFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(DuplexFull, AFullQueueDropsTheNextPushAndFiresOnOverlowWithoutOverwriting) {
  Ring r(qmDuplex, 4, 32);
  r.ring.SetWaitIfFull(GetParam().waitIfFull);  // a capture thread never waits
  r.Run();
  // The fifth push finds all 4 slots full. It is dropped with one overflow event, and the first
  // four blocks come out unchanged.
  for (uint8_t v = 1; v <= 5; ++v) Push(r.ring, 32, v);
  EXPECT_EQ(r.overflows, 1);
  EXPECT_TRUE(r.ring.Full());
  EXPECT_EQ(r.ring.FreeBytes(), 0);
  for (uint8_t v = 1; v <= 4; ++v) EXPECT_EQ(Pull(r.ring, 32).bytes, Filled(32, v));
  EXPECT_TRUE(r.ring.Empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DuplexFull,
                         ::testing::Values(FullCase{"Dropping", false}, FullCase{"WaitIfFullSet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TMMRingBuffer, APartialPullKeepsTheRestOfTheSlotQueuedAtTheFront) {
  Ring r(qmDuplex, 2, 64);
  r.Run();
  Block b(64);
  for (int i = 0; i < 64; ++i) b.h->lpData[i] = static_cast<char>(i);
  b.h->dwBytesRecorded = 64;
  r.ring.BufferReady(b.h);
  Push(r.ring, 64, 0xAA);  // two of two: primed
  EXPECT_EQ(r.ring.QueuedBytes(), 128);

  std::vector<uint8_t> first(64);
  for (int i = 0; i < 64; ++i) first[i] = static_cast<uint8_t>(i);
  // A 16-byte pull takes bytes 0 to 15. The rest of that slot stays at the front, so FilledCount
  // is still 2 and the queue holds 128 - 16 = 112 bytes.
  EXPECT_EQ(Pull(r.ring, 16).bytes, std::vector<uint8_t>(first.begin(), first.begin() + 16));
  EXPECT_EQ(r.ring.FilledCount(), 2);
  EXPECT_EQ(r.ring.QueuedBytes(), 112);
  // One slot per pull: the rest of the first slot, then the second.
  EXPECT_EQ(Pull(r.ring, 64).bytes, std::vector<uint8_t>(first.begin() + 16, first.end()));
  // The earlier 64-byte pull received only the 48 bytes left in the first slot; this one returns
  // the whole second slot.
  EXPECT_EQ(Pull(r.ring, 64).bytes, Filled(64, 0xAA));
  EXPECT_EQ(r.ring.QueuedBytes(), 0);
}

TEST(TMMRingBuffer, AnEmptyPullWithLoopIfEmptyReplaysTheLastSlot) {
  Ring r(qmDuplex, 2, 32);
  // Once both slots are drained, the third pull replays the last slot (bytes and user value 9) and
  // still fires OnEmpty.
  r.ring.SetLoopIfEmpty(true);
  r.Run();
  Push(r.ring, 32, 7);
  Push(r.ring, 32, 9);
  EXPECT_EQ(Pull(r.ring, 32).bytes, Filled(32, 7));
  EXPECT_EQ(Pull(r.ring, 32).bytes, Filled(32, 9));
  Pulled again = Pull(r.ring, 32);
  EXPECT_EQ(again.bytes, Filled(32, 9));
  EXPECT_EQ(again.user, 9u);
  EXPECT_EQ(r.empties, 1);
}

TEST(TMMRingBuffer, PushesLongerThanASlotAreCutToTheSlotAndEmptyPushesAreIgnored) {
  Ring r(qmDuplex, 2, 32);
  r.Run();
  // The 100-byte push is cut to the 32-byte slot size, and the 0-byte push is ignored, which
  // leaves one slot holding 32 bytes.
  Push(r.ring, 100, 3);
  Push(r.ring, 0, 4);
  EXPECT_EQ(r.ring.FilledCount(), 1);
  EXPECT_EQ(r.ring.QueuedBytes(), 32);
}

TEST(TMMRingBuffer, ADisabledRingQueuesNothing) {
  Ring r(qmDuplex, 4, 32);
  r.ring.SetEnabled(false);
  r.Run();
  Push(r.ring, 32, 1);
  EXPECT_TRUE(r.ring.Empty());
}

TEST(TMMRingBuffer, StoppingEmptiesTheQueueAndTheNextStartPrimesAgain) {
  Ring r(qmDuplex, 2, 32);
  r.Run();
  Push(r.ring, 32, 1);
  Push(r.ring, 32, 2);
  EXPECT_EQ(Pull(r.ring, 32).bytes, Filled(32, 1));
  r.ring.NotifyStopped();
  // Stopping discards the slots that were still queued. After a restart the ring primes again, so
  // one queued slot out of two still yields silence.
  EXPECT_TRUE(r.ring.Empty());
  EXPECT_EQ(r.ring.QueuedBytes(), 0);
  r.ring.NotifyStarted();
  Push(r.ring, 32, 5);
  EXPECT_EQ(Pull(r.ring, 32).bytes, Filled(32, 0));  // one of two is not more than half
}

TEST(TMMRingBuffer, PassesTheStreamOnInNoneMode) {
  // In none mode a pull reads straight through from the source, and a push goes straight to the
  // sink.
  test::MemorySource source(test::RampBytes(100));
  TMMRingBuffer ring;
  RecordingSink sink;
  ring.SetInput(&source);
  ring.SetOutput(&sink);
  ring.NotifyOpened();
  ring.NotifyStarted();
  Block b(64);
  bool more = false;
  ring.BufferLoad(b.h, more);
  EXPECT_EQ(b.Bytes(), std::vector<uint8_t>(test::RampBytes(64)));
  EXPECT_TRUE(more);
  ring.BufferReady(b.h);
  EXPECT_EQ(sink.Bytes(), test::RampBytes(64));
  ring.NotifyClosed();
}

TEST(TMMRingBuffer, PropertyRules) {
  TMMRingBuffer ring;
  EXPECT_EQ(ring.BufferSize(), 2048);
  EXPECT_EQ(ring.NumBuffers(), 20);
  EXPECT_EQ(ring.QueueMode(), qmNone);
  EXPECT_EQ(ring.TimeOut(), 10000);
  EXPECT_TRUE(ring.Enabled());
  EXPECT_FALSE(ring.WaitIfFull());
  EXPECT_FALSE(ring.LoopIfEmpty());
  ring.SetNumBuffers(1);
  // A count of 1 is ignored and 20 is kept; a size of 10 is raised to the minimum of 32.
  EXPECT_EQ(ring.NumBuffers(), 20);
  ring.SetBufferSize(10);
  EXPECT_EQ(ring.BufferSize(), 32);

  ring.SetQueueMode(qmDuplex);
  // While the ring is open in duplex mode, changing the size, count or mode throws EMMBufferError;
  // setting the size already in force does not throw.
  ring.NotifyOpened();
  auto expectRefused = [](const std::function<void()>& change) {
    try {
      change();
      ADD_FAILURE() << "no error";
    } catch (const EMMBufferError& e) {
      EXPECT_STREQ(e.what(), "Change to property while device was open");
    }
  };
  expectRefused([&] { ring.SetBufferSize(4096); });
  expectRefused([&] { ring.SetNumBuffers(8); });
  expectRefused([&] { ring.SetQueueMode(qmWrite); });
  ring.SetBufferSize(32);  // the size in force is no change
  ring.NotifyClosed();
  ring.SetNumBuffers(8);
  EXPECT_EQ(ring.NumBuffers(), 8);
}

// --- recording ---------------------------------------------------------------------------

TEST(TMMRingBuffer, RecordingQueueThreadFlushesWhenHalfTheSlotsAreFilled) {
  // With 30 slots the flush threshold is 15 filled slots. The sink is opened by hand because no
  // walk reaches it.
  Ring r(qmWrite, 30, 256);
  RecordingSink sink;
  r.ring.SetOutput(&sink);
  std::atomic<int> flushes{0}, flushEnds{0};
  r.ring.OnFlushQueue = [&](TMMDSPComponent*) { ++flushes; };
  r.ring.OnFlushQueueEnd = [&](TMMDSPComponent*) { ++flushEnds; };
  r.Run();
  sink.NotifyOpened();
  for (uint8_t v = 1; v <= 14; ++v) Push(r.ring, 256, v);
  EXPECT_EQ(sink.Size(), 0u);  // fourteen of thirty: no flush asked for yet
  EXPECT_EQ(flushes, 0);
  Push(r.ring, 256, 15);  // brings the queue to fifteen: wakes the queue thread
  // This waits until all 15 × 256 bytes have arrived and a flush-end event has fired.
  ASSERT_TRUE(platform::RunLoopUntil([&] { return sink.Size() == 15u * 256 && flushEnds > 0; }, 10s));
  std::vector<uint8_t> expected;
  for (uint8_t v = 1; v <= 15; ++v) expected.insert(expected.end(), 256, v);
  EXPECT_EQ(sink.Bytes(), expected);
  EXPECT_EQ(sink.Threads().count(std::this_thread::get_id()), 0u);  // written by the queue thread
  EXPECT_GE(flushes, 1);
  r.ring.NotifyStopped();
}

struct RecordingCase {
  const char* name;
  bool waitIfFull;
};

class Recording : public ::testing::TestWithParam<RecordingCase> {};

// trigger (producer thread) -> ring (qmWrite, 30 slots) -> sink
TEST_P(Recording, EveryPushedByteReachesTheSinkBeforeItIsClosed) {
  // The trigger pulls from the source and pushes into the ring from its own thread. Since 400 ×
  // 1024 = 409600 is exactly 200 buffers of 2048 bytes, the stream ends with one short buffer of
  // 123 bytes.
  constexpr int kSize = 2048;
  const std::vector<uint8_t> data = test::RampBytes(400 * 1024 + 123);
  test::MemorySource source(data);
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  TMMTrigger trigger;
  TMMRingBuffer ring;
  RecordingSink sink;
  trigger.SetInput(&source);
  trigger.SetOutput(&ring);
  ring.SetOutput(&sink);
  ring.SetQueueMode(qmWrite);
  ring.SetNumBuffers(30);
  ring.SetWaitIfFull(GetParam().waitIfFull);
  trigger.SetBufferSize(kSize);
  std::atomic<int64_t> pushed{0};
  std::atomic<int64_t> dropped{0};
  // Bytes are counted as the trigger pushes them, before the ring can drop any.
  trigger.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) { pushed += h->dwBytesRecorded; };
  ring.OnOverlow = [&](TMMDSPComponent*) { dropped += 1; };
  std::atomic<int> stops{0};
  trigger.OnStop = [&](TMMDSPComponent*) {
    ++stops;
    // Closing from OnStop closes the chain, and the test waits up to 60 s for this event.
    trigger.Close();
  };
  trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stops > 0; }, 60s));

  EXPECT_EQ(pushed, static_cast<int64_t>(data.size()));
  // After the close the sink is closed, nothing arrived late, and its size has not grown since the
  // close.
  EXPECT_FALSE(sink.Opened());
  EXPECT_EQ(sink.LateBytes(), 0u);
  EXPECT_EQ(sink.BytesAtClose(), sink.Size());
  if (GetParam().waitIfFull) {
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(sink.Bytes(), data);
  } else {
    // Whole trigger buffers are lost on overflow; what arrived is the rest, in order.
    const std::vector<uint8_t> written = sink.Bytes();
    const size_t lost = data.size() - written.size();
    // Each overflow drops one whole trigger buffer, so the lost bytes are at most dropped × 2048.
    // They are at least that total minus 2048, because the 123-byte last buffer may be one of the
    // drops.
    EXPECT_LE(lost, static_cast<size_t>(dropped) * kSize);
    EXPECT_GE(lost + kSize, static_cast<size_t>(dropped) * kSize);
    size_t from = 0;
    for (size_t at = 0; at < written.size(); at += kSize) {
      // Each written chunk must equal a 2048-aligned piece of the data. The search point only
      // moves forward past each match, which checks the order.
      const size_t n = std::min<size_t>(kSize, written.size() - at);
      bool found = false;
      for (; from + n <= data.size() && !found; from += kSize)
        found = std::equal(written.begin() + at, written.begin() + at + n, data.begin() + from);
      ASSERT_TRUE(found) << "chunk at " << at << " is not a later piece of the stream";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Recording,
                         ::testing::Values(RecordingCase{"WaitingForRoom", true},
                                           RecordingCase{"DroppingWhenFull", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- read-ahead ---------------------------------------------------------------------------

TEST(TMMRingBuffer, ReadRingDeliversTheWholeStreamInOrderAndReportsTheEnd) {
  // 300077 bytes pass through 8 slots of 4096 bytes. The consumer pulls 3000 bytes at a time on
  // another thread, for at most 100000 pulls, until more is false.
  const std::vector<uint8_t> data = test::RampBytes(300 * 1000 + 77);
  test::MemorySource source(data);
  Ring r(qmRead, 8, 4096);
  r.ring.SetInput(&source);
  std::atomic<int> fills{0};
  r.ring.OnFillQueue = [&](TMMDSPComponent*) { ++fills; };
  r.Run();

  std::vector<uint8_t> got;
  bool ended = false;
  std::thread consumer([&] {
    for (int i = 0; i < 100000 && !ended; ++i) {
      Block b(3000);  // deliberately not a slot size
      bool more = false;
      r.ring.BufferLoad(b.h, more);
      got.insert(got.end(), b.h->lpData, b.h->lpData + b.h->dwBytesRecorded);
      if (!more) ended = true;
    }
  });
  consumer.join();
  ASSERT_TRUE(ended);
  EXPECT_GE(fills, 1);
  EXPECT_EQ(r.empties, 0);  // a consumer that outruns the fill waits for it
  EXPECT_EQ(got, data);
  // After the end every pull says so, with no bytes.
  Pulled after = Pull(r.ring, 3000);
  // Once the end has been reached, any further pull returns no bytes and reports no more data.
  EXPECT_TRUE(after.bytes.empty());
  EXPECT_FALSE(after.more);
}

TEST(TMMRingBuffer, ReadRingWithAnEmptySourceDeliversNothingAndEnds) {
  test::MemorySource source;
  // A source with no data ends the stream on the first pull.
  Ring r(qmRead, 4, 1024);
  r.ring.SetInput(&source);
  r.Run();
  Pulled p = Pull(r.ring, 1024);
  EXPECT_TRUE(p.bytes.empty());
  EXPECT_FALSE(p.more);
}

// A source that follows the loop protocol of the chain headers.
class LoopingSource : public TMMDSPComponent {
public:
  explicit LoopingSource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  void BufferLoad(PWaveHdr h, bool& more) override {
    ChainBufferHeader* x = Ext(h);
    // This copies as much as fits. Only when the data runs out does it read the header's loop
    // fields to decide whether to end or to rewind.
    const size_t n = std::min<size_t>(h->dwBufferLength, data_.size() - pos_);
    std::memcpy(h->lpData, data_.data() + pos_, n);
    pos_ += n;
    h->dwBytesRecorded = static_cast<uint32_t>(n);
    more = true;
    if (pos_ < data_.size()) return;
    if (!x->loopEnabled) {
      more = false;
      return;
    }
    // With loopCount 1 and loopsLeft 1, the first run-out drops loopsLeft to 0 and rewinds; the
    // next drops it to -1 and ends the stream.
    if (x->loopCount > 0) --x->loopsLeft;
    if (x->loopCount != 0 && x->loopsLeft < 0) {
      more = false;
      return;
    }
    pos_ = 0;
    // loopedHere marks the header that carried the wrap, so the consumer can see where the data
    // started again.
    x->loopedHere = -1;
  }

protected:
  // Because it publishes no Input, this source can only be the head of a chain.
  bool PublishesInput() const override { return false; }

private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

TEST(TMMRingBuffer, ReadRingHandsTheConsumersLoopRequestToTheSourceAndReportsTheWrap) {
  const std::vector<uint8_t> data = test::RampBytes(10000);
  LoopingSource source(data);
  Ring r(qmRead, 8, 4096);
  r.ring.SetInput(&source);
  r.Run();
  std::vector<uint8_t> got;
  int wraps = 0;
  bool more = true;
  for (int i = 0; i < 1000 && more; ++i) {
    Block b(4096);
    // Every pull carries the same one-loop request, and the ring must pass it on to the source
    // that sits behind its fill.
    b.h->loopEnabled = -1;  // one loop wanted: the source plays twice
    b.h->loopCount = 1;
    b.h->loopsLeft = 1;
    r.ring.BufferLoad(b.h, more);
    got.insert(got.end(), b.h->lpData, b.h->lpData + b.h->dwBytesRecorded);
    if (b.h->loopedHere) ++wraps;
  }
  EXPECT_FALSE(more);
  std::vector<uint8_t> twice = data;
  twice.insert(twice.end(), data.begin(), data.end());
  EXPECT_EQ(got, twice);
  // The data arrives twice over, and exactly one pull reports the wrap.
  EXPECT_EQ(wraps, 1);
}

// --- threads --------------------------------------------------------------------------------

TEST(TMMRingBuffer, DuplexProducerAndConsumerThreadsKeepEveryBufferWholeAndInOrder) {
  Ring r(qmDuplex, 10, 512);
  r.Run();
  constexpr int kPushes = 3000;
  // Every byte pair of push i holds i (little-endian), so a delivery tells which push
  // it came from however many pushes the ring dropped before it. Silence reads as 0.
  auto push = [&](int i) {
    // Each push writes its index i into every byte pair of a 512-byte block.
    Block b(512);
    for (int k = 0; k < 512; k += 2) {
      b.h->lpData[k] = char(i & 0xFF);
      b.h->lpData[k + 1] = char(i >> 8);
    }
    b.h->dwBytesRecorded = 512;
    r.ring.BufferReady(b.h);
  };
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 1; i <= kPushes; ++i) {
      push(i);
      // Yielding every 8 pushes lets the consumer run between bursts.
      if (i % 8 == 0) std::this_thread::yield();
    }
    producing = false;
  });
  std::vector<int> seen;
  bool whole = true;
  std::thread consumer([&] {
    // The consumer keeps pulling until the producer has finished and the queue is drained.
    while (producing || !r.ring.Empty()) {
      Pulled p = Pull(r.ring, 512);
      if (p.bytes.size() != 512) whole = false;
      // The value comes from the first byte pair; silence reads as 0 and is not recorded.
      const int v = p.bytes.size() >= 2 ? p.bytes[0] | (p.bytes[1] << 8) : 0;
      for (size_t k = 0; k + 1 < p.bytes.size(); k += 2)
        if ((p.bytes[k] | (p.bytes[k + 1] << 8)) != v) whole = false;  // a slot torn by a concurrent write
      if (v != 0) seen.push_back(v);
    }
  });
  producer.join();
  consumer.join();
  EXPECT_TRUE(whole);
  ASSERT_FALSE(seen.empty());
  // Consecutive deliveries move forward; drops only skip ahead.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "at " << i;
  // Each push must either be delivered once or be counted as an overflow, so the two totals add up
  // to 3000.
  EXPECT_EQ(static_cast<int>(seen.size()) + r.overflows, kPushes);
}

}  // namespace
}  // namespace kelvara
