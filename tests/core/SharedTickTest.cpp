/*
 * A fixture installs a manual tick source as the timer service, so shared-tick callbacks fire only
 * inside Advance, on the thread that calls it, and time is read from that source. Registrations
 * made with RegisterTick are checked for their effective period, for sharing one underlying timer
 * and one time period request, and for suspend and resume. Further tests cover firing order, a
 * callback that unregisters itself, unregistering from another thread while a callback runs, and
 * registering when no timer can be created. Each test unregisters what it registered, so the
 * shared timer is left stopped.
 */
#include "core/SharedTick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/PeriodicTimer.h"
#include "support/TimerFixtures.h"

namespace kelvara {
namespace {

class SharedTickTest : public ::testing::Test {
protected:
  // Declared before the scope, so the scoped service is torn down before the tick source it points
  // to.
  platform::TManualTickSource ticks;
  platform::TScopedTimerService scope{&ticks};

  // Moves time on in 25 ms steps, as the shared timer ticks.
  void Run(uint32_t ms) {
    // Rounds up to whole ticks, so Run(75) makes 3 steps and Run(300) makes 12.
    for (uint32_t t = 0; t < ms; t += kSharedTickMs) ticks.Advance(kSharedTickMs);
  }
};

// A requested interval and the period at which it is expected to fire.
struct IntervalCase {
  int interval;
  uint64_t every;
};

class SharedTickInterval : public SharedTickTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SharedTickInterval, FiresEveryMultipleOf25Ms) {
  std::vector<uint64_t> at;
  // Any address serves as the owner; the test only checks that the same pointer reaches the
  // callback.
  void* owner = &at;
  void* seenOwner = nullptr;
  TTickRegistration* reg = RegisterTick(GetParam().interval, false, [&](TTickRegistration*, void* o) {
    seenOwner = o;
    at.push_back(ticks.NowMs());
  }, owner);
  ASSERT_NE(reg, nullptr);
  Run(300);
  UnregisterTick(reg);
  std::vector<uint64_t> expected;
  // Expected fire times run from the period up to 300 ms, so an interval of 60 gives 75, 150, 225
  // and 300.
  for (uint64_t t = GetParam().every; t <= 300; t += GetParam().every) expected.push_back(t);
  EXPECT_EQ(at, expected);
  EXPECT_EQ(seenOwner, owner);
}

// Intervals are rounded up to a multiple of the 25 ms tick: 10 fires every 25 ms, 60 every 75 ms,
// while 25 and 100 stay as they are.
INSTANTIATE_TEST_SUITE_P(Cases, SharedTickInterval,
                         ::testing::Values(IntervalCase{10, 25}, IntervalCase{25, 25}, IntervalCase{60, 75},
                                           IntervalCase{100, 100}),
                         [](const auto& info) { return "Interval" + std::to_string(info.param.interval); });

TEST_F(SharedTickTest, TheFirstRegistrationStartsTheTimerAndTheLastStopsIt) {
  // Taken as a baseline because other code may already hold time period requests; the test checks
  // one more while the timer runs and the baseline again after.
  const int requests = platform::TimePeriodRequests();
  EXPECT_FALSE(SharedTickRunning());
  TTickRegistration* a = RegisterTick(25, false, [](TTickRegistration*, void*) {}, nullptr);
  TTickRegistration* b = RegisterTick(50, false, [](TTickRegistration*, void*) {}, nullptr);
  EXPECT_TRUE(SharedTickRunning());
  EXPECT_EQ(ticks.StartCount(), 1u);
  // The second registration reuses the running timer: one start and one active timer for both.
  EXPECT_EQ(ticks.ActiveTimers(), 1u);
  EXPECT_EQ(platform::TimePeriodRequests(), requests + 1);
  EXPECT_EQ(TickRegistrationCount(), 2);
  UnregisterTick(a);
  EXPECT_TRUE(SharedTickRunning());
  UnregisterTick(b);
  EXPECT_FALSE(SharedTickRunning());
  EXPECT_EQ(ticks.ActiveTimers(), 0u);
  EXPECT_EQ(platform::TimePeriodRequests(), requests);
  // Unregistering null is accepted and changes nothing.
  UnregisterTick(nullptr);
}

TEST_F(SharedTickTest, ASuspendedRegistrationDoesNotFireAndRestartsItsElapsedTimeWhenResumed) {
  std::vector<uint64_t> at;
  TTickRegistration* reg = RegisterTick(100, false, [&](TTickRegistration*, void*) { at.push_back(ticks.NowMs()); },
                                        nullptr);
  Run(75);           // elapsed 75 of 100
  // After this call, time reaches 75 + 200 = 275 ms with nothing fired; resuming at 275 ms and
  // waiting a full 100 ms gives the single fire at 375 ms.
  SuspendTick(reg);  // elapsed := 0
  Run(200);
  EXPECT_TRUE(at.empty());
  ResumeTick(reg);
  ResumeTick(reg);  // the count does not go below 0
  Run(100);          // fires 100 ms after the resume, not 25 ms
  EXPECT_EQ(at, (std::vector<uint64_t>{375}));
  UnregisterTick(reg);
}

TEST_F(SharedTickTest, AnInitiallySuspendedRegistrationWaitsForItsResume) {
  int fired = 0;
  // The true argument registers it suspended; after the resume, 100 ms at a 25 ms interval gives
  // four fires.
  TTickRegistration* reg = RegisterTick(25, true, [&](TTickRegistration*, void*) { ++fired; }, nullptr);
  Run(100);
  EXPECT_EQ(fired, 0);
  ResumeTick(reg);
  Run(100);
  EXPECT_EQ(fired, 4);
  UnregisterTick(reg);
}

TEST_F(SharedTickTest, RegistrationsFireInListOrder) {
  std::vector<int> order;
  TTickRegistration* a = RegisterTick(25, false, [&](TTickRegistration*, void*) { order.push_back(1); }, nullptr);
  TTickRegistration* b = RegisterTick(25, false, [&](TTickRegistration*, void*) { order.push_back(2); }, nullptr);
  Run(50);
  // On each tick the earlier registration fires first, then the later one.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
  UnregisterTick(a);
  UnregisterTick(b);
}

TEST_F(SharedTickTest, ACallbackMayUnregisterItselfAndTheTimerStopsWithTheLast) {
  int fired = 0;
  // The callback removes itself on its first fire, so the three later ticks find nothing, and
  // removing the last registration stops the timer.
  RegisterTick(25, false, [&](TTickRegistration* self, void*) {
    ++fired;
    UnregisterTick(self);
  }, nullptr);
  Run(100);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(TickRegistrationCount(), 0);
  EXPECT_FALSE(SharedTickRunning());
}

TEST_F(SharedTickTest, UnregisteringFromAnotherThreadWaitsForARunningCallback) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  // The callback spins until released, so it is still running when the main thread calls
  // UnregisterTick.
  TTickRegistration* reg = RegisterTick(25, false, [&](TTickRegistration*, void*) {
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  }, nullptr);
  // Advance on its own thread makes the callback run there, away from the thread that unregisters.
  std::thread timerThread([&] { ticks.Advance(25); });
  while (!inside) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release = true;
  });
  UnregisterTick(reg);
  // finished can only be true here if UnregisterTick returned after the callback ended, released 5
  // ms later by the other thread.
  EXPECT_TRUE(finished);
  releaser.join();
  timerThread.join();
}

TEST(SharedTick, RegisterReturnsNoneWhenTheTimerCannotBeCreated) {
  test::NoTimersService none;
  platform::TScopedTimerService scope(&none);
  // With no timer available, registration fails with null and leaves no registration and no
  // running timer behind.
  EXPECT_EQ(RegisterTick(25, false, [](TTickRegistration*, void*) {}, nullptr), nullptr);
  EXPECT_EQ(TickRegistrationCount(), 0);
  EXPECT_FALSE(SharedTickRunning());
}

}  // namespace
}  // namespace kelvara
