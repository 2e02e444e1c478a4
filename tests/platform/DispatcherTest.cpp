/*
 * Tests the main-thread dispatcher, TEvent and TMMThreadEx. Messages and tasks posted from worker
 * threads wait in a queue until the test thread pumps it, through RunLoopUntil, RunLoopFor,
 * ProcessMessages or a TEvent wait. Each test therefore drives the loop itself. Idle handlers and
 * the wakeup hook are global, and the tests that set them remove them again. CountingThread's
 * round counter shows when a thread runs, holds and ends.
 */
#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/TEvent.h"
#include "platform/TMMThreadEx.h"

namespace kelvara::platform {
namespace {

using namespace std::chrono_literals;

TEST(Dispatcher, MessagesPostedFromAWorkerRunOnTheMainThreadInOrder) {
  std::vector<uint32_t> got;
  std::vector<std::thread::id> threads;
  // Records each message and the thread it ran on.
  THiddenWindow w([&](uint32_t m, uintptr_t, intptr_t) {
    got.push_back(m);
    threads.push_back(std::this_thread::get_id());
  });
  std::thread t([&] {
    for (uint32_t i = 1; i <= 5; ++i) w.Post(i);
  });
  t.join();
  // After the join all five messages are queued and none has been delivered yet.
  EXPECT_EQ(w.PendingCount(), 5);
  // Pumps until the predicate holds, returning false if 5 s pass first.
  ASSERT_TRUE(RunLoopUntil([&] { return got.size() == 5; }, 5s));
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // Every delivery ran on the test thread, not on the worker that posted it.
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(w.PendingCount(), 0);
}

TEST(Dispatcher, DestroyingATargetDropsItsPendingMessages) {
  int delivered = 0;
  int other = 0;
  THiddenWindow keep([&](uint32_t, uintptr_t, intptr_t) { ++other; });
  {
    THiddenWindow w([&](uint32_t, uintptr_t, intptr_t) { ++delivered; });
    w.Post(1);
    w.Post(2);
    keep.Post(3);
  }
  // w was destroyed before the loop ran, so its two posts must be dropped while keep's one post
  // still arrives.
  RunLoopFor(10ms);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(other, 1);
}

TEST(Dispatcher, RunOnMainThreadWaitsAndCarriesExceptionsBack) {
  std::atomic<bool> done{false};
  std::thread::id ranOn;
  std::string error;
  std::thread t([&] {
    // Blocks the worker until the main thread has run the task.
    RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    try {
      // The exception thrown on the main thread is rethrown here in the worker.
      RunOnMainThread([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    done = true;
  });
  // done is atomic because the main thread polls it while the worker writes it. ranOn and error
  // are read only after the join.
  ASSERT_TRUE(RunLoopUntil([&] { return done.load(); }, 5s));
  t.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(error, "from main");
}

TEST(Dispatcher, AMainThreadWaitingOnAnEventStillServesSynchronizeCalls) {
  TEvent finished;
  std::atomic<int> ran{0};
  std::thread t([&] {
    RunOnMainThread([&] { ++ran; });
    finished.SetEvent();
  });
  // The main thread blocks in WaitFor rather than in a loop. The worker's RunOnMainThread can only
  // return if that wait serves it; otherwise neither thread would finish.
  EXPECT_EQ(finished.WaitFor(5000), TWaitResult::wrSignaled);
  t.join();
  EXPECT_EQ(ran, 1);
}

TEST(Dispatcher, IdleHandlersRunWhenNothingIsPending) {
  int idle = 0;
  int id = AddIdleHandler([&] { ++idle; });
  PostToMainThread([] {});
  // ProcessMessages returns true when it ran a queued message, and then skips the idle handlers.
  // With nothing queued it runs them and returns false.
  EXPECT_TRUE(ProcessMessages());  // ran the message, no idle round
  EXPECT_EQ(idle, 0);
  EXPECT_FALSE(ProcessMessages());
  EXPECT_EQ(idle, 1);
  // Once the handler is removed, a round with nothing queued leaves the count unchanged.
  RemoveIdleHandler(id);
  ProcessMessages();
  EXPECT_EQ(idle, 1);
}

TEST(Dispatcher, TheWakeupHookHearsOfEveryPost) {
  std::atomic<int> wakes{0};
  SetWakeupHook([&] { ++wakes; });
  std::thread([] { PostToMainThread([] {}); }).join();
  SetWakeupHook(nullptr);
  // Exactly one wake for the one post.
  EXPECT_EQ(wakes, 1);
  // Runs the queued empty task so it is not left pending for later tests.
  ProcessMessages();
}

TEST(TEvent, AutoResetClearsOnWaitManualResetStays) {
  // Both events start signalled, and the first argument selects manual reset. autoEv is cleared by
  // its first wait, while manual stays set until ResetEvent.
  TEvent autoEv(false, true), manual(true, true);
  EXPECT_EQ(autoEv.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(autoEv.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), TWaitResult::wrTimeout);
}

TEST(TEvent, WaitForAnyWakesOnTheEventSetByAnotherThread) {
  TEvent a, b;
  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    b.SetEvent();
  });
  // WaitForAny returns the index of the event that was set, here 1 for b.
  EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 5000), 1);
  t.join();
  a.SetEvent();
  b.SetEvent();
  // With both set, the lowest index is reported and that event is cleared. The next call then
  // finds only b, and the third, with nothing left, returns -1 after 1 ms.
  EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 0), 0);  // the lowest index wins
  EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 0), 1);
  EXPECT_EQ(TEvent::WaitForAny({&a, &b}, 1), -1);
}

class CountingThread : public TMMThreadEx {
public:
  std::atomic<int> rounds{0};
  TEvent* done = nullptr;

protected:
  void Execute() override {
    // CheckSuspended holds the loop while the thread is suspended. Each round that passes it
    // counts once and sleeps 1 ms.
    while (!Terminated()) {
      CheckSuspended();
      ++rounds;
      std::this_thread::sleep_for(1ms);
    }
    // Signalled as the last step of Execute, so a test can learn that the thread ended without
    // touching a self-deleting object.
    if (done) done->SetEvent();
  }
};

TEST(TMMThreadEx, StartsSuspendedAndHoldsWhileSuspended) {
  CountingThread t;
  std::this_thread::sleep_for(10ms);
  // A new thread runs no round until Resume.
  EXPECT_EQ(t.rounds, 0);
  t.Resume();
  while (t.rounds < 3) std::this_thread::sleep_for(1ms);
  t.Suspend();
  std::this_thread::sleep_for(10ms);
  const int held = t.rounds;
  std::this_thread::sleep_for(20ms);
  // One round that was already past CheckSuspended when Suspend came may still count.
  EXPECT_LE(t.rounds - held, 1);
  t.Resume();
  while (t.rounds < held + 3) std::this_thread::sleep_for(1ms);
  t.Terminate();
  // WaitFor returns once Execute has ended, after which Finished holds.
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST(TMMThreadEx, AFreeOnTerminateThreadDeletesItself) {
  TEvent done;
  auto* t = new CountingThread;
  t->done = &done;
  t->SetFreeOnTerminate(true);
  t->SetPriority(tpLower);  // best effort, never fails
  t->Resume();
  t->Terminate();
  // The test never deletes t; with FreeOnTerminate the thread frees itself after Execute.
  EXPECT_EQ(done.WaitFor(5000), TWaitResult::wrSignaled);  // no leak under the sanitizer either
}

// A thread that ends the moment it is told to must not free itself while the caller is
// still inside Terminate or Resume.
TEST(TMMThreadEx, FreeOnTerminateThreadsEndingAtOnceLeaveTheCallerUnharmed) {
  for (int round = 0; round < 200; ++round) {
    TEvent done;
    auto* t = new CountingThread;
    t->done = &done;
    t->SetFreeOnTerminate(true);
    // Odd rounds terminate before the first Resume, so Execute sees Terminated at once and ends.
    // Even rounds terminate a thread that is already running.
    if (round % 2) t->Terminate();  // ends before its first round
    t->Resume();
    if (round % 2 == 0) t->Terminate();
    ASSERT_EQ(done.WaitFor(5000), TWaitResult::wrSignaled) << "round " << round;
  }
}

TEST(TMMThreadEx, PriorityTableMatchesWindowsValues) {
  // One value per priority from tpIdle to tpTimeCritical, indexed by the enum value, so tpIdle
  // must be 0.
  const int expected[] = {-15, -2, -1, 0, 1, 2, 15};
  for (int p = tpIdle; p <= tpTimeCritical; ++p)
    EXPECT_EQ(WindowsPriorityOf(static_cast<TThreadPriority>(p)), expected[p]);
}

}  // namespace
}  // namespace kelvara::platform
