#include "core/TMMTrigger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/MMUtils.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/TEvent.h"
#include "support/ChainFixtures.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::CollectingSink;
using test::MemorySource;

// source -> trigger -> sink, 16-bit stereo.
struct Chain {
  MemorySource source;
  TMMTrigger trigger;
  CollectingSink sink;
  std::atomic<int> stops{0};
  std::atomic<int> errors{0};
  std::vector<std::thread::id> stopThreads;

  explicit Chain(size_t bytes, int bufferSize = 32768) {
    source.SetData(test::RampBytes(bytes));
    WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    source.SetWaveFormat(&f);
    trigger.SetInput(&source);
    trigger.SetOutput(&sink);
    trigger.SetBufferSize(bufferSize);
    trigger.OnStop = [this](TMMDSPComponent*) {
      stopThreads.push_back(std::this_thread::get_id());
      ++stops;
      trigger.Close();  // as the tools do: close on stop, which closes the sink
    };
    trigger.OnError = [this](TMMDSPComponent*) { ++errors; };
  }
  bool RunToStop(std::chrono::milliseconds limit = 10s) {
    return platform::RunLoopUntil([this] { return stops > 0; }, limit);
  }
};

TEST(TMMTrigger, PushesWholeBuffersThenTheRestThenStopsOnce) {
  Chain c(100000);
  std::atomic<int> filled{0};
  c.trigger.OnBufferFilled = [&](TMMDSPComponent*, PWaveHdr) { ++filled; };
  c.trigger.Start();
  ASSERT_TRUE(c.RunToStop());
  platform::RunLoopFor(20ms);  // a second stop would show up here

  EXPECT_EQ(c.sink.Pushes(), (std::vector<uint32_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(c.sink.Bytes(), test::RampBytes(100000));
  EXPECT_EQ(c.stops, 1);
  EXPECT_EQ(filled, 4);
  EXPECT_EQ(c.stopThreads.at(0), std::this_thread::get_id());  // the stop runs on the main thread
  EXPECT_FALSE(c.trigger.IsOpen());
  EXPECT_FALSE(c.sink.Opened());  // closed by the close walk
  EXPECT_EQ(c.errors, 0);
}

TEST(TMMTrigger, StartOnAnEmptySourceRaisesAndLeavesTheTriggerClosed) {
  Chain c(0);
  try {
    c.trigger.Start();
    FAIL() << "no error";
  } catch (const EMMTriggerError& e) {
    EXPECT_STREQ(e.what(), "TriggerStart:\n\rUnable to start device");
  }
  EXPECT_FALSE(c.trigger.IsOpen());
  EXPECT_FALSE(c.sink.Opened());
  EXPECT_GE(c.errors, 1);
  EXPECT_EQ(c.stops, 0);
}

TEST(TMMTrigger, OpenWithoutFormatRaisesTheOpenError) {
  TMMTrigger t;
  std::atomic<int> errors{0};
  t.OnError = [&](TMMDSPComponent*) { ++errors; };
  try {
    t.Start();  // a closed trigger opens first
    FAIL() << "no error";
  } catch (const EMMTriggerError& e) {
    EXPECT_STREQ(e.what(), "TriggerOpen:\n\rInvalid wave format");
  }
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(t.IsOpen());
}

TEST(TMMTrigger, BufferSizeIsAtLeast32AndFixedWhileOpen) {
  Chain c(1000);
  c.trigger.SetBufferSize(10);
  EXPECT_EQ(c.trigger.BufferSize(), 32);
  c.trigger.SetBufferSize(4096);
  c.trigger.Open();
  EXPECT_EQ(c.sink.BufferSize(), 4096);  // the open walk hands the size down
  EXPECT_THROW(c.trigger.SetBufferSize(8192), EMMTriggerError);
  c.trigger.Close();
  c.trigger.SetBufferSize(8192);
  EXPECT_EQ(c.trigger.BufferSize(), 8192);
  c.trigger.SetInterval(-5);
  EXPECT_EQ(c.trigger.Interval(), 0);
}

TEST(TMMTrigger, StopInsideACycleCompletesAfterTheCycleOnTheMainThread) {
  Chain c(200000, 4096);
  std::atomic<bool> insideCycle{false};
  std::atomic<bool> stoppedDuringCycle{false};
  std::atomic<int> pushes{0};
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    insideCycle = true;
    if (++pushes == 3) {
      c.trigger.Stop();
      std::this_thread::sleep_for(5ms);
      stoppedDuringCycle = c.stops > 0;
    }
    insideCycle = false;
  };
  c.trigger.OnStop = [&](TMMDSPComponent*) {
    EXPECT_FALSE(insideCycle.load());
    c.stopThreads.push_back(std::this_thread::get_id());
    ++c.stops;
  };
  c.trigger.Start();
  ASSERT_TRUE(c.RunToStop());
  EXPECT_FALSE(stoppedDuringCycle);
  EXPECT_EQ(pushes, 3);  // nothing is pushed after the stop request
  EXPECT_EQ(c.stopThreads.at(0), std::this_thread::get_id());
  EXPECT_TRUE(c.trigger.IsOpen());
  c.trigger.Close();
  EXPECT_FALSE(c.trigger.IsOpen());
}

TEST(TMMTrigger, CloseDuringADeferredStopClosesWhenTheStopCompletes) {
  Chain c(200000, 4096);
  std::atomic<bool> release{false};
  std::atomic<bool> inPush{false};
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    inPush = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  std::atomic<int> closes{0};
  c.trigger.OnClose = [&](TMMDSPComponent*) { ++closes; };
  c.trigger.OnStop = [&](TMMDSPComponent*) { ++c.stops; };
  c.trigger.Start();
  while (!inPush) std::this_thread::sleep_for(1ms);
  c.trigger.Close();  // a cycle is in flight: the stop is deferred, and so is the close
  EXPECT_TRUE(c.trigger.IsOpen());
  EXPECT_EQ(closes, 0);
  release = true;
  ASSERT_TRUE(platform::RunLoopUntil([&] { return closes > 0; }, 10s));
  EXPECT_EQ(c.stops, 1);
  EXPECT_FALSE(c.trigger.IsOpen());
  EXPECT_FALSE(c.sink.Opened());
}

TEST(TMMTrigger, SynchronizedPushesRunOnTheMainThread) {
  Chain c(50000, 8192);
  c.trigger.SetSynchronize(true);
  std::vector<std::thread::id> threads;
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { threads.push_back(std::this_thread::get_id()); };
  c.trigger.Start();
  ASSERT_TRUE(c.RunToStop());
  ASSERT_EQ(threads.size(), 7u);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(c.sink.Bytes(), test::RampBytes(50000));
}

TEST(TMMTrigger, PauseHoldsTheRunAndRestartFinishesIt) {
  Chain c(64 * 1024, 1024);
  std::atomic<int> pushes{0};
  // The second push holds the worker until the main thread has paused, so the cycle
  // in progress at the pause is known: it is this one, and no other may follow it.
  platform::TEvent secondPush(true), pauseDone(true);
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    if (++pushes == 2) {
      secondPush.SetEvent();
      pauseDone.WaitFor(10000);
    }
  };
  c.trigger.SetInterval(2);
  c.trigger.Start();
  ASSERT_EQ(secondPush.WaitFor(10000), platform::TWaitResult::wrSignaled);
  c.trigger.Pause();
  EXPECT_TRUE(c.trigger.IsPaused());
  pauseDone.SetEvent();
  platform::RunLoopFor(50ms);  // room for pushes a broken pause would let through
  EXPECT_EQ(pushes, 2);
  c.trigger.Restart();
  ASSERT_TRUE(c.RunToStop());
  EXPECT_EQ(c.sink.Bytes(), test::RampBytes(64 * 1024));
}

TEST(TMMTrigger, AHandledErrorLetsTheRunGoOn) {
  Chain c(40000, 4096);
  int pushes = 0;
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    if (++pushes == 2) throw EMMError("sink trouble");
  };
  std::atomic<int> handled{0};
  c.trigger.OnErrorEx = [&](TMMDSPComponent*, bool& h) {
    h = true;
    ++handled;
  };
  c.trigger.Start();
  ASSERT_TRUE(c.RunToStop());
  EXPECT_EQ(handled, 1);
  // Ten buffers of data; the one whose push failed is offered again by the next cycle.
  EXPECT_EQ(pushes, 11);
}

TEST(TMMTrigger, AnUnhandledErrorReachesTheApplicationAndClosesTheTrigger) {
  Chain c(40000, 4096);
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { throw EMMError("sink broke"); };
  std::vector<std::string> reported;
  auto old = platform::SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported.push_back(ex.what());
    }
  });
  c.trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !c.trigger.IsOpen(); }, 10s));
  platform::SetExceptionHandler(old);
  EXPECT_EQ(reported, std::vector<std::string>{"sink broke"});
  EXPECT_FALSE(c.sink.Opened());
  EXPECT_GE(c.errors, 1);
}

// The sink fails on the run's only buffer, the one after which the trigger would stop:
// the error reaches the application before the trigger stops, so whoever waits for the
// stop (the command line does) has the error by then. The handler holds the report
// for a while; a stop that overtook it would set the event during that wait.
TEST(TMMTrigger, AFailureOnTheLastBufferIsReportedBeforeTheTriggerStops) {
  Chain c(4096, 32768);
  c.sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { throw EMMError("disk full"); };
  platform::TEvent stopped;
  auto onStop = c.trigger.OnStop;
  c.trigger.OnStop = [&](TMMDSPComponent* d) {
    stopped.SetEvent();
    onStop(d);
  };
  std::atomic<int> reports{0};
  std::atomic<bool> stopCameFirst{false};
  platform::TEvent reported;
  auto old = platform::SetExceptionHandler([&](std::exception_ptr) {
    ++reports;
    if (stopped.WaitFor(500) == platform::TWaitResult::wrSignaled) stopCameFirst = true;
    reported.SetEvent();
  });
  c.trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !c.trigger.IsOpen(); }, 10s));
  ASSERT_EQ(reported.WaitFor(10000), platform::TWaitResult::wrSignaled);
  platform::SetExceptionHandler(old);
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(stopCameFirst);
  EXPECT_FALSE(c.sink.Opened());
}

// The application deletes the trigger while its failed worker is still reporting: the
// close the worker then asks of the main thread must not reach the deleted trigger.
TEST(TMMTrigger, DeletingTheTriggerWhileItsFailedWorkerReportsIsSafe) {
  MemorySource source(test::RampBytes(40000));
  CollectingSink sink;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  sink.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { throw EMMError("sink broke"); };
  auto trigger = std::make_unique<TMMTrigger>();
  trigger->SetInput(&source);
  trigger->SetOutput(&sink);
  trigger->SetBufferSize(4096);
  platform::TEvent reporting, deleted;
  auto old = platform::SetExceptionHandler([&](std::exception_ptr) {
    reporting.SetEvent();
    deleted.WaitFor(10000);
  });
  trigger->Start();
  ASSERT_EQ(reporting.WaitFor(10000), platform::TWaitResult::wrSignaled);
  trigger.reset();
  deleted.SetEvent();
  platform::RunLoopFor(200ms);  // the worker's close request arrives here (ASan sees a stale one)
  platform::SetExceptionHandler(old);
  EXPECT_FALSE(sink.Opened());  // the deleted trigger closed its chain
}

// Like the sound card drivers, a trigger deleted while running closes its chain without
// calling its owner back: the owner is on its way out too.
TEST(TMMTrigger, ARunningTriggerDeletedClosesItsChainWithoutStopOrCloseEvents) {
  MemorySource source(test::RampBytes(1 << 22));
  CollectingSink sink;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  int events = 0;
  {
    TMMTrigger trigger;
    trigger.SetInput(&source);
    trigger.SetOutput(&sink);
    trigger.SetBufferSize(4096);
    trigger.SetInterval(5);
    trigger.OnStop = [&](TMMDSPComponent*) { ++events; };
    trigger.OnClose = [&](TMMDSPComponent*) { ++events; };
    trigger.Start();
    ASSERT_TRUE(platform::RunLoopUntil([&] { return !sink.Pushes().empty(); }, 10s));
  }
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(sink.Opened());
}

TEST(TMMTrigger, ASourceThatPromisesMoreButGivesNothingIsAFillError) {
  // Says "more" forever and runs dry after one buffer.
  class Liar : public MemorySource {
  public:
    using MemorySource::MemorySource;
    void BufferLoad(PWaveHdr h, bool& more) override {
      MemorySource::BufferLoad(h, more);
      more = true;
    }
  };
  Liar source(test::RampBytes(1024));
  TMMTrigger trigger;
  CollectingSink sink;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  trigger.SetInput(&source);
  trigger.SetOutput(&sink);
  std::atomic<int> errors{0}, errorsEx{0};
  trigger.OnError = [&](TMMDSPComponent*) { ++errors; };
  trigger.OnErrorEx = [&](TMMDSPComponent*, bool&) { ++errorsEx; };
  std::vector<std::string> reported;
  auto old = platform::SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported.push_back(ex.what());
    }
  });
  trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !trigger.IsOpen(); }, 10s));
  platform::SetExceptionHandler(old);
  EXPECT_EQ(reported, std::vector<std::string>{"Error filling wave buffer"});
  // The trigger's own error fires OnError as it is raised; the cycle only offers it
  // to OnErrorEx.
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(errorsEx, 1);
}

TEST(TMMTrigger, ASourceEndingExactlyOnABufferBoundaryEndsCleanly) {
  // more stays true until a pull finds nothing: the run ends without an error.
  class LateEnd : public MemorySource {
  public:
    using MemorySource::MemorySource;
    void BufferLoad(PWaveHdr h, bool& more) override {
      MemorySource::BufferLoad(h, more);
      more = h->dwBytesRecorded > 0;
    }
  };
  LateEnd source(test::RampBytes(8192));
  TMMTrigger trigger;
  CollectingSink sink;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  source.SetWaveFormat(&f);
  trigger.SetInput(&source);
  trigger.SetOutput(&sink);
  trigger.SetBufferSize(4096);
  int stops = 0, errors = 0;
  trigger.OnStop = [&](TMMDSPComponent*) { ++stops; };
  trigger.OnError = [&](TMMDSPComponent*) { ++errors; };
  trigger.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return stops > 0; }, 10s));
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(sink.Pushes(), (std::vector<uint32_t>{4096, 4096}));
  trigger.Close();
}

}  // namespace
}  // namespace kelvara
