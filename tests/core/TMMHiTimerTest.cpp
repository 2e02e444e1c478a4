/*
 * Tests TMMHiTimer against a hand-driven tick source, which HiTimerTest installs as the timer
 * service for each test. Ticks are advanced on other threads, as a real timer thread would do.
 * Delivery is then checked for each callback mode: window mode queues ticks for the main thread's
 * message loop, callback mode runs the handler on the ticking thread, and thread mode hands ticks
 * to a worker and can synchronize them back to the main thread. TickLog records the thread each
 * handler call ran on, so the tests can check where a tick was delivered. Other tests cover when a
 * timer starts or stops, the cap on queued ticks, teardown while a tick is running, exception
 * routing, and deferred restarts while loading.
 */
#include "core/TMMHiTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/PeriodicTimer.h"
#include "support/TimerFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// Every test drives time by hand through a manual tick source.
class HiTimerTest : public ::testing::Test {
protected:
  platform::TManualTickSource ticks;
  // The manual tick source acts as the timer service for the life of the fixture, so StartCount
  // and ActiveTimers count this timer's own starts and stops.
  platform::TScopedTimerService scope{&ticks};

  // Advances on another thread, as the timer thread would tick while the main thread
  // is busy elsewhere.
  void AdvanceElsewhere(uint32_t ms, uint32_t step) {
    // The thread is joined before this returns, so every tick has already been raised when the
    // test goes on. For example, ms=30 with step=10 makes three Advance(10) calls.
    std::thread t([&] {
      for (uint32_t done = 0; done < ms; done += step) ticks.Advance(step);
    });
    t.join();
  }
};

// Records OnTimer calls and their threads.
struct TickLog {
  std::mutex m;
  std::vector<std::thread::id> threads;
  std::atomic<int> count{0};
  // The thread id is stored under the mutex, while the count is atomic so that waiting loops can
  // read it without taking the lock.
  TMMTimerEvent Handler() {
    return [this](TMMHiTimer*) {
      {
        std::lock_guard<std::mutex> g(m);
        threads.push_back(std::this_thread::get_id());
      }
      ++count;
    };
  }
  bool AllOn(std::thread::id id) {
    std::lock_guard<std::mutex> g(m);
    for (auto t : threads)
      if (t != id) return false;
    // An empty log fails both AllOn and NoneOn, so a timer that never fired cannot pass either
    // check.
    return !threads.empty();
  }
  bool NoneOn(std::thread::id id) {
    std::lock_guard<std::mutex> g(m);
    for (auto t : threads)
      if (t == id) return false;
    return !threads.empty();
  }
};

struct NoTimerCase {
  const char* name;
  int interval;
  bool withHandler;
  bool enabled;
};

class HiTimerNoTimer : public HiTimerTest, public ::testing::WithParamInterface<NoTimerCase> {};

TEST_P(HiTimerNoTimer, CreatesNoMultimediaTimer) {
  // Each case breaks one condition for starting: the interval is zero or negative, there is no
  // handler, or the timer is disabled.
  const NoTimerCase& c = GetParam();
  TMMHiTimer timer;
  timer.SetEnabled(c.enabled);
  timer.SetInterval(c.interval);
  if (c.withHandler) timer.SetOnTimer([](TMMHiTimer*) {});
  EXPECT_FALSE(timer.Running());
  EXPECT_EQ(ticks.StartCount(), 0u);
  EXPECT_EQ(ticks.ActiveTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HiTimerNoTimer,
                         ::testing::Values(NoTimerCase{"IntervalZero", 0, true, true},
                                           NoTimerCase{"NegativeInterval", -5, true, true},
                                           NoTimerCase{"NoOnTimer", 1000, false, true},
                                           NoTimerCase{"Disabled", 1000, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiTimerTest, ATimerMadeInCodeStartsAtOnceWithItsIntervalAndRaisesTheResolution) {
  // This takes a baseline of requests for a finer timer resolution. A running timer adds one
  // request, and tearing it down gives the request back.
  const int requests = platform::TimePeriodRequests();
  {
    TMMHiTimer timer;
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.CallBackMode(), cmWindow);
    EXPECT_TRUE(timer.Synchronize());
    timer.SetInterval(20);
    // The timer starts as soon as a handler is assigned, because the other defaults (enabled,
    // interval 1000) already allow it.
    timer.SetOnTimer([](TMMHiTimer*) {});
    EXPECT_TRUE(timer.Running());
    EXPECT_EQ(ticks.ActiveTimers(), 1u);
    EXPECT_EQ(platform::TimePeriodRequests(), requests + 1);
    timer.SetInterval(50);  // a restart: the old timer goes, a new one runs
    EXPECT_EQ(ticks.ActiveTimers(), 1u);
    EXPECT_EQ(ticks.StartCount(), 2u);
  }
  // Leaving the scope destroyed the timer, which stopped its system timer and released its
  // resolution request.
  EXPECT_EQ(ticks.ActiveTimers(), 0u);
  EXPECT_EQ(platform::TimePeriodRequests(), requests);
}

TEST_F(HiTimerTest, WindowModeDeliversOnTheMainThread) {
  TickLog log;
  TMMHiTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  // Three ticks arrive from another thread. In window mode these only queue messages, so none
  // reaches the handler until the main loop runs.
  AdvanceElsewhere(30, 10);
  EXPECT_EQ(log.count, 0);  // nothing runs until the main thread handles its messages
  ASSERT_TRUE(platform::RunLoopUntil([&] { return log.count == 3; }, 10s));
  EXPECT_TRUE(log.AllOn(std::this_thread::get_id()));
}

TEST_F(HiTimerTest, WindowModeWithABlockedMainThreadDeliversAtMostTenTicksWhenItResumes) {
  TickLog log;
  TMMHiTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  AdvanceElsewhere(500, 10);  // 50 ticks while the main thread does not look
  // 50 ticks arrived, but only kMaxPendingTicks are kept waiting; draining the messages then
  // delivers exactly 10.
  EXPECT_EQ(timer.PendingTicks(), TMMHiTimer::kMaxPendingTicks);
  while (platform::ProcessMessages()) {
  }
  EXPECT_EQ(log.count, 10);
  EXPECT_EQ(timer.PendingTicks(), 0);
  // Caught up: ticks flow again.
  AdvanceElsewhere(20, 10);
  // Two more ticks bring the total to 12, which shows that the cap does not leave the timer stuck.
  while (platform::ProcessMessages()) {
  }
  EXPECT_EQ(log.count, 12);
}

TEST_F(HiTimerTest, WindowModeDiscardsQueuedTicksWhenDisabled) {
  TickLog log;
  TMMHiTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  AdvanceElsewhere(40, 10);
  // Disabling the timer before the messages are handled throws away the four queued ticks.
  timer.SetEnabled(false);
  while (platform::ProcessMessages()) {
  }
  EXPECT_EQ(log.count, 0);
  EXPECT_FALSE(timer.Running());
}

TEST_F(HiTimerTest, CallbackModeIsAcceptedAndFiresOnTheTimerThread) {
  // The handler is replaced so that any message box shown during the test fails it; the previous
  // handler is put back at the end.
  platform::TMessageBoxHandler previous =
      platform::SetMessageBoxHandler([](const std::string&, const std::string&, platform::TMsgDlgType,
                                        platform::TMsgDlgButtons) -> platform::TModalResult {
        ADD_FAILURE() << "no message box expected";
        return platform::mrOk;
      });
  TickLog log;
  TMMHiTimer timer;
  timer.SetCallBackMode(cmCallback);
  EXPECT_EQ(timer.CallBackMode(), cmCallback);
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  std::thread::id tickThread;
  // In callback mode the handler runs inside Advance on the ticking thread, so all three ticks are
  // counted by join without any message loop.
  std::thread t([&] {
    tickThread = std::this_thread::get_id();
    ticks.Advance(30);
  });
  t.join();
  EXPECT_EQ(log.count, 3);
  EXPECT_TRUE(log.AllOn(tickThread));
  platform::SetMessageBoxHandler(previous);
}

struct ThreadCase {
  const char* name;
  bool synchronize;
};

class HiTimerThreadMode : public HiTimerTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(HiTimerThreadMode, FiresThroughTheWorkerOnTheExpectedThread) {
  TickLog log;
  TMMHiTimer timer;
  timer.SetCallBackMode(cmThread);
  // With synchronize on, ticks reach the handler through the main loop; with it off, they run on
  // the worker and never on the main thread.
  timer.SetSynchronize(GetParam().synchronize);
  timer.SetPriority(tpHigher);
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  for (int i = 1; i <= 3; ++i) {
    // One tick at a time, waiting each time, so every delivery finishes before the next tick is
    // raised.
    AdvanceElsewhere(10, 10);
    ASSERT_TRUE(platform::RunLoopUntil([&] { return log.count == i; }, 10s)) << "tick " << i;
  }
  if (GetParam().synchronize)
    EXPECT_TRUE(log.AllOn(std::this_thread::get_id()));
  else
    EXPECT_TRUE(log.NoneOn(std::this_thread::get_id()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HiTimerThreadMode,
                         ::testing::Values(ThreadCase{"Synchronized", true}, ThreadCase{"OnTheWorker", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiTimerTest, StoppingAThreadModeTimerWaitsForARunningTick) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  auto timer = std::make_unique<TMMHiTimer>();
  timer->SetCallBackMode(cmThread);
  timer->SetSynchronize(false);
  timer->SetInterval(10);
  timer->SetOnTimer([&](TMMHiTimer*) {
    // The handler marks that it has entered, then spins until the releaser thread lets it go.
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  AdvanceElsewhere(10, 10);
  ASSERT_TRUE(platform::RunLoopUntil([&] { return inside.load(); }, 10s));
  std::thread releaser([&] {
    std::this_thread::sleep_for(5ms);
    release = true;
  });
  // The releaser lets the handler go after about 5 ms. If finished is true right after reset, the
  // destructor waited for the running tick.
  timer.reset();  // must not return while OnTimer still runs
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST_F(HiTimerTest, OnTimerMayDisableItsOwnTimer) {
  int count = 0;
  TMMHiTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&](TMMHiTimer* t) {
    ++count;
    // Disabling from inside the handler drops the four ticks still queued, so the handler runs
    // only once.
    t->SetEnabled(false);
  });
  AdvanceElsewhere(50, 10);
  while (platform::ProcessMessages()) {
  }
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(timer.Running());
}

TEST_F(HiTimerTest, AnExceptionFromOnTimerGoesToTheExceptionHandler) {
  std::vector<std::string> caught;
  // The handler records each message it is given; the previous handler is put back before the
  // asserts.
  platform::TExceptionHandler previous = platform::SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      caught.push_back(ex.what());
    }
  });
  int count = 0;
  TMMHiTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&](TMMHiTimer*) {
    ++count;
    throw std::runtime_error("display failed");
  });
  AdvanceElsewhere(20, 10);
  while (platform::ProcessMessages()) {
  }
  platform::SetExceptionHandler(previous);
  EXPECT_EQ(count, 2);  // the timer keeps running
  EXPECT_EQ(caught, (std::vector<std::string>{"display failed", "display failed"}));
}

TEST(TMMHiTimer, ReportsNotEnoughTimersWhenNoneCanBeCreated) {
  // This service can create no timers. Starting fails with EOutOfResources, and the resolution
  // request count returns to its baseline.
  test::NoTimersService none;
  platform::TScopedTimerService scope(&none);
  const int requests = platform::TimePeriodRequests();
  TMMHiTimer timer;
  timer.SetInterval(10);
  try {
    timer.SetOnTimer([](TMMHiTimer*) {});
    FAIL() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Not enough timers available");
  }
  EXPECT_FALSE(timer.Running());
  EXPECT_EQ(platform::TimePeriodRequests(), requests);
}

TEST(TMMHiTimer, RunsOnTheBuiltInTimerService) {
  // No fixture is used here, so the real service ticks every 2 ms, and the test waits up to 10 s
  // for three ticks.
  std::atomic<int> count{0};
  TMMHiTimer timer;
  timer.SetInterval(2);
  timer.SetOnTimer([&](TMMHiTimer*) { ++count; });
  EXPECT_TRUE(platform::RunLoopUntil([&] { return count >= 3; }, 10s));
}

TEST_F(HiTimerTest, ChangesWhileLoadingRestartOnceWhenLoaded) {
  TMMHiTimer timer;
  // While loading, the interval, mode and handler changes start nothing; Loaded starts the timer
  // once.
  timer.BeginLoading();
  timer.SetInterval(20);
  timer.SetCallBackMode(cmCallback);
  timer.SetOnTimer([](TMMHiTimer*) {});
  EXPECT_EQ(ticks.StartCount(), 0u);
  timer.Loaded();
  EXPECT_EQ(ticks.StartCount(), 1u);
  EXPECT_TRUE(timer.Running());
}

}  // namespace
}  // namespace kelvara
