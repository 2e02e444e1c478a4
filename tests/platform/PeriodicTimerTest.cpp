/*
 * Tests two periodic timer services and the timer resolution counters. The threaded service runs
 * each callback on its own thread. The manual tick source fires only when Advance moves its clock,
 * and it runs due callbacks on the advancing thread in deadline order. For both, KillTimer waits
 * for a callback in progress, and nothing fires after it returns. Timing is never asserted:
 * Eventually only polls for a state to arrive, so a slow machine cannot fail the tests.
 */
#include "platform/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara::platform {
namespace {

using namespace std::chrono_literals;

// Waits (without asserting anything about time) until pred holds or 10 s passed.
template <class Pred>
bool Eventually(Pred pred) {
  // Ten seconds is only an upper bound; the loop returns as soon as pred holds.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TThreadTimerService, FiresRepeatedlyOnItsOwnThreadWithItsIdentifier) {
  TThreadTimerService svc;
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> seenId{0};
  std::thread::id tickThread;
  std::mutex m;
  // The thread id is written under the mutex because std::thread::id is not atomic.
  uint32_t id = svc.StartTimer(2, [&](uint32_t tid) {
    {
      std::lock_guard<std::mutex> g(m);
      tickThread = std::this_thread::get_id();
    }
    seenId = tid;
    ++ticks;
  });
  ASSERT_NE(id, 0u);
  EXPECT_EQ(svc.ActiveTimers(), 1u);
  ASSERT_TRUE(Eventually([&] { return ticks >= 3; }));
  svc.KillTimer(id);
  // Checked after the kill, so no callback can change seenId any more.
  EXPECT_EQ(seenId, id);
  std::lock_guard<std::mutex> g(m);
  EXPECT_NE(tickThread, std::this_thread::get_id());
  EXPECT_EQ(svc.ActiveTimers(), 0u);
}

TEST(TThreadTimerService, KillWaitsForTheRunningCallbackAndNothingFiresAfterIt) {
  TThreadTimerService svc;
  std::atomic<bool> inside{false};
  std::atomic<int> ticks{0};
  uint32_t id = svc.StartTimer(1, [&](uint32_t) {
    inside = true;
    std::this_thread::sleep_for(5ms);
    ++ticks;
    inside = false;
  });
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  // The callback is asleep inside when the kill comes; inside being false afterwards shows
  // KillTimer waited for it to leave.
  svc.KillTimer(id);
  EXPECT_FALSE(inside);
  const int after = ticks;
  std::this_thread::sleep_for(10ms);  // a tick after the kill would show up here
  EXPECT_EQ(ticks, after);
}

TEST(TThreadTimerService, ATimerMayKillItselfFromItsCallback) {
  TThreadTimerService svc;
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> id{0};
  std::atomic<bool> killed{false};
  id = svc.StartTimer(1, [&](uint32_t tid) {
    ++ticks;
    while (id == 0) std::this_thread::yield();
    svc.KillTimer(tid);
    killed = true;
  });
  ASSERT_TRUE(Eventually([&] { return killed.load(); }));
  EXPECT_EQ(svc.ActiveTimers(), 0u);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ticks, 1);
}

TEST(TThreadTimerService, RefusesAZeroPeriodOrAMissingCallback) {
  TThreadTimerService svc;
  EXPECT_EQ(svc.StartTimer(0, [](uint32_t) {}), 0u);
  EXPECT_EQ(svc.StartTimer(10, nullptr), 0u);
  EXPECT_EQ(svc.ActiveTimers(), 0u);
  svc.KillTimer(12345);  // unknown identifiers are ignored
}

TEST(TManualTickSource, FiresDueTicksInDeadlineOrderOnTheAdvancingThread) {
  TManualTickSource src;
  std::vector<std::pair<uint32_t, uint64_t>> fired;  // (timer, time)
  std::vector<std::thread::id> threads;
  auto rec = [&](uint32_t id) {
    fired.emplace_back(id, src.NowMs());
    threads.push_back(std::this_thread::get_id());
  };
  // Trace: a is due at 25, 50, 75 and b at 40, 80. Advance(60) fires a@25, b@40, a@50; Advance(20)
  // fires a@75, b@80. NowMs inside a callback gives its deadline, not the end of the advance.
  uint32_t a = src.StartTimer(25, rec);
  uint32_t b = src.StartTimer(40, rec);
  src.Advance(60);
  src.Advance(20);  // 80: a at 75, b at 80
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {{a, 25}, {b, 40}, {a, 50}, {a, 75}, {b, 80}};
  EXPECT_EQ(fired, expected);
  for (auto t : threads) EXPECT_EQ(t, std::this_thread::get_id());
  EXPECT_EQ(src.NowMs(), 80u);
  EXPECT_EQ(src.PeriodOf(a), 25u);
  src.KillTimer(a);
  EXPECT_EQ(src.PeriodOf(a), 0u);
  // From 80 to 120 only b is left, firing at 120.
  src.Advance(40);
  EXPECT_EQ(fired.back(), (std::pair<uint32_t, uint64_t>{b, 120}));
  // StartCount counts every start; a kill does not lower it.
  EXPECT_EQ(src.StartCount(), 2u);
}

TEST(TManualTickSource, KillFromAnotherThreadWaitsForTheCallbackInProgress) {
  TManualTickSource src;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  uint32_t id = src.StartTimer(10, [&](uint32_t) {
    inside = true;
    while (!release) std::this_thread::yield();
    inside = false;
  });
  // The ticker stays blocked inside the callback until release, so the killer must block as well.
  std::thread ticker([&] { src.Advance(10); });
  while (!inside) std::this_thread::yield();
  std::atomic<bool> killReturned{false};
  std::thread killer([&] {
    src.KillTimer(id);
    killReturned = true;
  });
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(killReturned);  // still inside the callback
  release = true;
  killer.join();
  ticker.join();
  EXPECT_TRUE(killReturned);
  EXPECT_FALSE(inside);
}

TEST(TimerResolution, BeginAndEndRequestsAreCountedInPairs) {
  const int before = TimePeriodRequests();
  TimeBeginPeriod(1);
  TimeBeginPeriod(25);
  // Requests are counted one by one, even with different periods.
  EXPECT_EQ(TimePeriodRequests(), before + 2);
  TimeEndPeriod(25);
  TimeEndPeriod(1);
  EXPECT_EQ(TimePeriodRequests(), before);
  EXPECT_LE(TimeGetDevCaps().wPeriodMin, TimeGetDevCaps().wPeriodMax);
}

TEST(TimerServiceSelection, AnInstalledServiceIsUsedUntilItIsRemoved) {
  TManualTickSource src;
  TPeriodicTimerService* builtIn = &TimerService();
  {
    // The scope installs src for its lifetime and restores the built-in service when it ends.
    TScopedTimerService scope(&src);
    EXPECT_EQ(&TimerService(), &src);
  }
  EXPECT_EQ(&TimerService(), builtIn);
}

}  // namespace
}  // namespace kelvara::platform
