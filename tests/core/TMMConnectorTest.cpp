/*
 * A TMMConnector takes pushed buffers through BufferReady and, in each round, cuts blocks from
 * them for its linked displays. Rounds run on Refresh by hand, from the main-thread message loop,
 * from a timer, or on the pushing thread, and a fake microsecond clock paces synchronized
 * delivery. TestDisplay records every block with its time and thread. Test data carries the frame
 * number in the right channel, so each recorded block shows where in the buffer it began. Fixture
 * sets the format and buffer size, then opens and starts the connector in driver order before a
 * test pushes data.
 */
#include "core/TMMConnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/MMUtils.h"
#include "core/MicrosecondClock.h"
#include "core/SharedTick.h"
#include "platform/Dispatcher.h"
#include "support/OwnedChainBuffer.h"
#include "platform/PeriodicTimer.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// A display that notes what the connector asks of it. The stored test data carries
// its own frame number in the right channel, so a block tells where it came from.
class TestDisplay : public TMMDisplay {
public:
  // block is the byte count reported by BytesPerBlock, which the connector uses to size the blocks
  // it passes to AnalyzeData.
  explicit TestDisplay(int block) : block_(block) {}
  // Unlinking here clears every connector slot that still points to this display.
  ~TestDisplay() override { UnlinkFromConnectors(); }

  // Counts the calls and keeps a copy of the format, or clears it when handed null.
  void SetWaveFormat(const WAVEFORMATEX* f) override {
    std::lock_guard<std::mutex> g(m_);
    ++formats;
    format = f ? std::optional<WAVEFORMATEX>(*f) : std::nullopt;
  }
  int BytesPerBlock() const override { return block_; }
  // Copies one block and notes its time and thread under the lock, because some tests deliver
  // blocks from other threads while the main thread reads Count.
  void AnalyzeData(const void* block) override {
    std::lock_guard<std::mutex> g(m_);
    const auto* p = static_cast<const uint8_t*>(block);
    std::vector<uint8_t> b(p, p + block_);
    blocks.push_back(b);
    times.push_back(MicrosecondClock());
    threads.push_back(std::this_thread::get_id());
  }
  void ResetData() override {
    std::lock_guard<std::mutex> g(m_);
    ++resets;
  }
  bool Scroll() const override { return scroll; }
  bool Accelerate() const override { return accelerate; }
  int FFTLength() const override { return fftLength; }

  // Only Count locks; the other fields are read after the delivering threads have finished.
  size_t Count() const {
    std::lock_guard<std::mutex> g(m_);
    return blocks.size();
  }

  bool scroll = false, accelerate = false;
  int fftLength = 0;
  int formats = 0, resets = 0;
  std::optional<WAVEFORMATEX> format;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<int64_t> times;
  std::vector<std::thread::id> threads;

private:
  mutable std::mutex m_;
  int block_;
};

// The frame number a 16-bit stereo block starts at (right channel of its first frame).
int FrameOf16(const std::vector<uint8_t>& b) { return static_cast<int16_t>(b[2] | (b[3] << 8)); }

// 16-bit stereo bytes: left = leftOf(frame), right = frame.
template <class Left>
std::vector<uint8_t> Stereo16(int frames, Left leftOf) {
  // Frame i takes bytes 4i to 4i + 3, left sample first and right sample second.
  std::vector<uint8_t> v(static_cast<size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    const int16_t l = static_cast<int16_t>(leftOf(i));
    const int16_t r = static_cast<int16_t>(i);
    std::memcpy(&v[i * 4], &l, 2);
    std::memcpy(&v[i * 4 + 2], &r, 2);
  }
  return v;
}
std::vector<uint8_t> Ramp16(int frames) {
  return Stereo16(frames, [](int) { return 0; });
}

using Block = test::OwnedChainBuffer;

// The wrapper and its header exist only for the duration of the BufferReady call.
void Push(TMMConnector& c, const std::vector<uint8_t>& data) {
  Block b(data);
  c.BufferReady(b.h);
}

// A connector with a fake clock, opened and started as a driver's walk would; the
// start message is handled so that it runs.
struct Fixture {
  // The fake clock is installed before the connector is built, so every time the connector reads
  // comes from it.
  TFakeMicrosecondClock clock;
  TScopedMicrosecondClock useClock{&clock};
  TMMConnector conn;
  int triggers = 0;

  // Defaults are an 8192-byte buffer of 16-bit stereo 44100 Hz, which is 176400 bytes per second.
  explicit Fixture(int bufferSize = 8192, WAVEFORMATEX f = MakePcmFormat(16, 2, 44100)) {
    conn.SetWaveFormat(&f);
    conn.SetBufferSize(bufferSize);
    // Counts OnTrigger calls, one for each round.
    conn.OnTrigger = [this](TMMDSPComponent*) { ++triggers; };
  }
  // Rounds only when the test calls Refresh; without pacing unless asked for.
  void ByHand(bool synchronize = false) {
    conn.SetSynchronize(synchronize);
    // With auto trigger off, rounds run only when the test calls Refresh.
    conn.SetAutoTrigger(false);
  }
  void Rounds(int n) {
    for (int i = 0; i < n; ++i) conn.Refresh();
  }
  void Start() {
    conn.NotifyOpened();
    conn.NotifyStarted();
    // The start is handled through the main loop, so Running turns true only after the loop runs.
    ASSERT_TRUE(platform::RunLoopUntil([&] { return conn.Running(); }, 10s));
  }
  ~Fixture() {
    // Stops before closing, in the same order a driver would.
    conn.NotifyStopped();
    conn.NotifyClosed();
  }
};

TEST(TMMConnector, DefaultsAreThePublishedOnes) {
  TMMConnector c;
  EXPECT_TRUE(c.Enabled());
  EXPECT_TRUE(c.AutoConvert());
  EXPECT_TRUE(c.AutoTrigger());
  EXPECT_TRUE(c.Synchronize());
  EXPECT_EQ(c.Speed(), 5000);
  EXPECT_EQ(c.TriggerMethod(), tmMessage);
  EXPECT_EQ(c.TriggerMode(), tmNone);
  EXPECT_EQ(c.TriggerLevel(), 0);
  EXPECT_TRUE(c.RefreshOnStop());
  EXPECT_TRUE(c.RealTime());
  EXPECT_FALSE(c.EnterIdle());
  // Speed is clamped to the range 1 to 5000: 0 becomes 1 and 9999 becomes 5000.
  c.SetSpeed(0);
  EXPECT_EQ(c.Speed(), 1);
  c.SetSpeed(9999);
  EXPECT_EQ(c.Speed(), 5000);
}

TEST(TMMConnector, SynchronizedBlocksArriveNoEarlierThanTheirPlaceInTheBufferAndAtMostBufferDivBlock) {
  Fixture fx;
  TestDisplay level(1024);
  fx.conn.SetLevel1(&level);
  fx.ByHand(true);  // one round every 100 µs of fake time
  fx.Start();
  const int64_t arrival = fx.clock.Now();
  Push(fx.conn, Ramp16(2048));  // 8192 bytes
  int rounds = 0;
  // t runs from 0 to 60000 µs in steps of 100, so this makes 601 rounds.
  for (int64_t t = 0; t <= 60000; t += 100, ++rounds) {
    fx.conn.Refresh();
    fx.clock.Advance(100);
  }
  EXPECT_EQ(fx.triggers, rounds);  // OnTrigger once per round, due or not
  ASSERT_EQ(level.blocks.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    // 1024 bytes are 256 frames, so block k starts at frame k * 256.
    EXPECT_EQ(FrameOf16(level.blocks[k]), k * 256) << "block " << k;
    // A 1024-byte block is due after k * 1024 / 176400 s; block 1 is due at 5804 µs and block 7 at
    // 40634 µs.
    const int64_t due = int64_t{k} * 1024 * 1000000 / (4 * 44100);
    const int64_t at = level.times[k] - arrival;
    EXPECT_GE(at, due) << "block " << k;
    EXPECT_LT(at, due + 100) << "block " << k;  // and in the first round it was due
  }
}

TEST(TMMConnector, WithoutSynchronizeEveryRoundTakesTheNextBlock) {
  Fixture fx;
  TestDisplay level(1024), meter(512);
  fx.ByHand();
  fx.conn.SetLevel1(&level);
  fx.conn.SetMeter2(&meter);
  fx.Start();
  Push(fx.conn, Ramp16(2048));
  fx.Rounds(20);
  EXPECT_EQ(level.blocks.size(), 8u);
  // Each round takes the next block, so the 8192 bytes give 8 blocks of 1024 and 16 blocks of 512;
  // the last 512-byte block starts at frame 15 * 128.
  EXPECT_EQ(meter.blocks.size(), 16u);
  EXPECT_EQ(FrameOf16(meter.blocks[15]), 15 * 128);
}

TEST(TMMConnector, TheLargestBlockOfAKindSetsItsStep) {
  Fixture fx;
  TestDisplay small(512), large(2048);
  fx.ByHand();
  fx.conn.SetLevel1(&small);
  fx.conn.SetLevel2(&large);
  fx.Start();
  Push(fx.conn, Ramp16(2048));
  fx.Rounds(10);
  // Both displays are of the Level kind, so the 2048-byte display sets the step: 8192 / 2048 = 4
  // rounds deliver, and the 512-byte display gets the start of each step, byte 6144, frame 1536,
  // in round 3.
  ASSERT_EQ(small.blocks.size(), 4u);
  EXPECT_EQ(large.blocks.size(), 4u);
  EXPECT_EQ(FrameOf16(small.blocks[3]), 3 * 512);
}

TEST(TMMConnector, ADisplayLinkedInOneSlotOfAKindIsRefusedForTheOther) {
  TMMConnector c;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  c.SetWaveFormat(&f);
  TestDisplay d(1024);
  c.SetLevel1(&d);
  EXPECT_EQ(d.formats, 1);  // linking hands the display the format
  ASSERT_TRUE(d.format.has_value());
  EXPECT_EQ(d.format->nAvgBytesPerSec, 4u * 44100);
  // The same display cannot take a second Level slot; the refusal leaves the slot empty and sends
  // no second format.
  c.SetLevel2(&d);
  EXPECT_EQ(c.Level2(), nullptr);
  EXPECT_EQ(c.Level1(), &d);
  EXPECT_EQ(d.formats, 1);
  c.SetSpectrum1(&d);  // another kind is fine
  c.SetSpectrum4(&d);  // but not a second spectrum slot
  EXPECT_EQ(c.Spectrum1(), &d);
  EXPECT_EQ(c.Spectrum4(), nullptr);
}

TEST(TMMConnector, ADestroyedDisplayIsUnlinked) {
  TMMConnector c;
  auto d = std::make_unique<TestDisplay>(1024);
  // One display in slots of two kinds; its destructor must clear both.
  c.SetOscope1(d.get());
  c.SetLight2(d.get());
  d.reset();
  EXPECT_EQ(c.Oscope1(), nullptr);
  EXPECT_EQ(c.Light2(), nullptr);
}

TEST(TMMConnector, AFormatChangeReachesTheLinkedDisplays) {
  TMMConnector c;
  TestDisplay d(1024);
  c.SetMeter1(&d);
  WAVEFORMATEX f = MakePcmFormat(8, 1, 11025);
  // A format set after linking is passed on to the displays already linked.
  c.SetWaveFormat(&f);
  ASSERT_TRUE(d.format.has_value());
  EXPECT_EQ(d.format->nSamplesPerSec, 11025u);
}

TEST(TMMConnector, WithSynchronizeAPushedBufferShowsTheBufferNowBeingHeard) {
  Fixture fx;
  TestDisplay level(1024);
  fx.ByHand(true);
  fx.conn.SetLevel1(&level);
  fx.Start();
  Block played(Ramp16(256));
  Block heard(Stereo16(256, [](int) { return 0; }));
  // Byte i * 4 + 2 is the low byte of the right sample; the high byte stays 0, so every right
  // sample reads 7.
  for (int i = 0; i < 256; ++i) heard.h->lpData[i * 4 + 2] = 7;  // right channel 7
  // The pushed header chains to a second buffer, and with synchronize the round shows the chained
  // buffer, the one marked 7.
  played.h->nextHeader = heard.h;
  fx.conn.BufferReady(played.h);
  fx.conn.Refresh();
  ASSERT_EQ(level.blocks.size(), 1u);
  EXPECT_EQ(FrameOf16(level.blocks[0]), 7);
}

struct CrossingCase {
  const char* name;
  TMMTriggerMode mode;
  int bits;
  // For 8-bit data, the right channel holds the frame number modulo 128.
  int expectedFrame;  // frame number the first block starts at
};

class TriggerCrossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(TriggerCrossing, OscilloscopeBlocksStartAtTheCrossing) {
  const CrossingCase& c = GetParam();
  Fixture fx(4096, MakePcmFormat(c.bits, 2, 44100));
  TestDisplay scope(256);
  fx.ByHand();
  fx.conn.SetTriggerMode(c.mode);
  // Level 50 is half of full scale; the comment on the 8-bit branch derives its threshold of 191.
  fx.conn.SetTriggerLevel(50);
  fx.conn.SetOscope1(&scope);
  fx.Start();
  std::vector<uint8_t> data;
  if (c.bits == 16) {
    const bool up = c.mode != tmDownFlank;
    // The left channel switches between -20000 and 20000 after frame 99, so the crossing lies
    // between frames 99 and 100 in either direction, and the block starts at 99.
    data = Stereo16(1024, [&](int i) { return (i < 100) == up ? -20000 : 20000; });
  } else {
    // 8-bit: threshold trunc(50 * 127 / 100) + 128 = 191; right channel = frame mod 128.
    data.resize(2048);
    const bool up = c.mode != tmDownFlank;
    for (int i = 0; i < 1024; ++i) {
      // 100 and 250 lie on either side of the threshold of 191, and the switch comes at the same
      // frame as in the 16-bit case.
      data[i * 2] = ((i < 100) == up) ? 100 : 250;
      data[i * 2 + 1] = static_cast<uint8_t>(i % 128);
    }
  }
  Push(fx.conn, data);
  fx.conn.Refresh();
  ASSERT_EQ(scope.blocks.size(), 1u);
  const auto& b = scope.blocks[0];
  // In 8-bit stereo, byte 1 is the right sample of the first frame, which is the frame number mod
  // 128, and 99 fits.
  const int frame = c.bits == 16 ? FrameOf16(b) : b[1];
  EXPECT_EQ(frame, c.expectedFrame);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriggerCrossing,
                         ::testing::Values(CrossingCase{"UpFlank16", tmUpFlank, 16, 99},
                                           CrossingCase{"DownFlank16", tmDownFlank, 16, 99},
                                           CrossingCase{"UpFlank8", tmUpFlank, 8, 99},
                                           CrossingCase{"DownFlank8", tmDownFlank, 8, 99},
                                           CrossingCase{"NoTrigger", tmNone, 16, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StepCase {
  const char* name;
  TMMDisplayKind kind;
  bool accelerate;
  int fftLength;
  size_t expectedBlocks;  // of 1024 bytes in a 4096-byte store
};

class ScrollSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(ScrollSteps, AcceleratedDisplaysOverlapTheirBlocks) {
  const StepCase& c = GetParam();
  // 4096 bytes are 1024 frames; without acceleration a 1024-byte display steps a whole block,
  // giving 4 blocks.
  Fixture fx(4096);
  TestDisplay d(1024);
  d.scroll = true;
  d.accelerate = c.accelerate;
  d.fftLength = c.fftLength;
  fx.ByHand();
  fx.conn.SetDisplay(c.kind, 0, &d);
  fx.Start();
  Push(fx.conn, Ramp16(1024));
  fx.Rounds(40);
  // The accelerated spectrogram steps 256 bytes, giving (4096 - 1024) / 256 + 1 = 13 blocks; the
  // oscilloscope with FFT length 128 steps 128 bytes, giving 25. Forty rounds cover both.
  EXPECT_EQ(d.blocks.size(), c.expectedBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollSteps,
    ::testing::Values(StepCase{"Spectrogram", dkSpectrogram, false, 0, 4},
                      StepCase{"AcceleratedSpectrogram", dkSpectrogram, true, 0, 13},  // step 256
                      StepCase{"Oscilloscope", dkOscope, false, 128, 4},
                      StepCase{"AcceleratedOscilloscope", dkOscope, true, 128, 25}),  // 128/4*2*2 = 128
    [](const auto& info) { return std::string(info.param.name); });

TEST(TMMConnector, MessageMethodRefreshesFromTheMainThreadLoopUntilStopped) {
  TMMConnector conn;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  conn.SetWaveFormat(&f);
  conn.SetBufferSize(8192);
  conn.SetSynchronize(false);
  TestDisplay level(1024);
  conn.SetLevel1(&level);
  conn.NotifyOpened();
  conn.NotifyStarted();
  // The data is stored on another thread, yet every block below is delivered on the main thread
  // while the run loop runs.
  std::thread driver([&] { Push(conn, Ramp16(2048)); });  // stored on a driver thread
  driver.join();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return level.Count() == 8; }, 10s));
  // A started connector in message mode counts once and keeps one loop alive; after the stop the
  // mode count drops at once, while the loop ends later through the run loop.
  EXPECT_EQ(TMMConnector::MessageModeCount(), 1);
  EXPECT_EQ(TMMConnector::MessageLoopCount(), 1);
  for (auto t : level.threads) EXPECT_EQ(t, std::this_thread::get_id());
  conn.NotifyStopped();
  EXPECT_EQ(TMMConnector::MessageModeCount(), 0);
  // RefreshOnStop is on by default, so the stop resets the display once.
  EXPECT_EQ(level.resets, 1);  // RefreshOnStop
  EXPECT_TRUE(platform::RunLoopUntil([] { return TMMConnector::MessageLoopCount() == 0; }, 10s));
  conn.NotifyClosed();
}

TEST(TMMConnector, RestartingOneConnectorWhileAnotherRunsDoesNotPileUpLoops) {
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  TMMConnector a, b;
  for (TMMConnector* c : {&a, &b}) {
    c->SetWaveFormat(&f);
    c->NotifyOpened();
  }
  a.NotifyStarted();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return a.Running(); }, 10s));
  // Starting and stopping b five times while a runs must leave no more than one loop, and only a
  // counted in message mode.
  for (int i = 0; i < 5; ++i) {
    b.NotifyStarted();
    ASSERT_TRUE(platform::RunLoopUntil([&] { return b.Running(); }, 10s));
    b.NotifyStopped();
    platform::RunLoopFor(5ms);
  }
  EXPECT_TRUE(platform::RunLoopUntil([] { return TMMConnector::MessageLoopCount() <= 1; }, 10s));
  EXPECT_EQ(TMMConnector::MessageModeCount(), 1);
  a.NotifyStopped();
  EXPECT_TRUE(platform::RunLoopUntil([] { return TMMConnector::MessageLoopCount() == 0; }, 10s));
}

TEST(TMMConnector, TimerMethodRunsRoundsOnTheMainThreadOneQueuedTickAtATime) {
  platform::TManualTickSource ticks;
  platform::TScopedTimerService useTicks(&ticks);
  Fixture fx;
  TestDisplay level(1024);
  fx.conn.SetSynchronize(false);
  fx.conn.SetTriggerMethod(tmTimer);
  fx.conn.SetLevel1(&level);
  fx.Start();
  ASSERT_EQ(ticks.ActiveTimers(), 1u);
  Push(fx.conn, Ramp16(2048));
  // Five ticks from the timer thread while the main thread is busy: one round queued.
  std::thread timerThread([&] { ticks.Advance(5 * TMMConnector::kTimerInterval); });
  timerThread.join();
  EXPECT_EQ(fx.triggers, 0);
  while (platform::ProcessMessages()) {
  }
  // Draining the queue runs that one round: one trigger and one block.
  EXPECT_EQ(fx.triggers, 1);
  EXPECT_EQ(level.blocks.size(), 1u);
  // A tick on the main thread runs its round at once.
  ticks.Advance(TMMConnector::kTimerInterval);
  // On the main thread the tick runs its round inside Advance, with no message in between.
  EXPECT_EQ(fx.triggers, 2);
  for (auto t : level.threads) EXPECT_EQ(t, std::this_thread::get_id());
  fx.conn.NotifyStopped();
  // Stopping removes the connector's timer.
  EXPECT_EQ(ticks.ActiveTimers(), 0u);
}

TEST(TMMConnector, WithoutRealTimeEachStoredBufferRunsARoundOnTheDriverThread) {
  Fixture fx;
  TestDisplay level(1024);
  fx.conn.SetRealTime(false);
  fx.conn.SetLevel1(&level);
  fx.conn.NotifyOpened();
  fx.conn.NotifyStarted();
  std::thread::id driverId;
  std::thread driver([&] {
    driverId = std::this_thread::get_id();
    Push(fx.conn, Ramp16(2048));
    Push(fx.conn, Ramp16(2048));
  });
  driver.join();
  // With RealTime off, each BufferReady runs one round on the pushing thread, so two pushes give
  // two triggers.
  EXPECT_EQ(fx.triggers, 2);
  ASSERT_EQ(level.blocks.size(), 2u);  // block 0 of each buffer: the rest is never due in time
  EXPECT_EQ(level.threads[0], driverId);
  // Once the connector is started, turning RealTime back on throws EMMConnectorError.
  EXPECT_THROW(fx.conn.SetRealTime(true), EMMConnectorError);
}

TEST(TMMConnector, PausedConnectorFeedsTheSilentStoreOnTheSharedTick) {
  platform::TManualTickSource ticks;
  platform::TScopedTimerService useTicks(&ticks);
  // 8-bit mono at 11025 Hz, 2048 bytes: a buffer lasts 186 ms, so the pause tick
  // comes every 200 ms (the next multiple of 25).
  Fixture fx(2048, MakePcmFormat(8, 1, 11025));
  TestDisplay level(1024);
  fx.ByHand();
  fx.conn.SetLevel1(&level);
  fx.Start();
  std::vector<uint8_t> loud(2048, 250);
  Push(fx.conn, loud);
  const int registrations = TickRegistrationCount();
  fx.conn.NotifyPaused();
  // Pausing adds one registration to the shared tick, and restarting removes it again.
  EXPECT_EQ(TickRegistrationCount(), registrations + 1);
  Push(fx.conn, loud);  // nothing is stored while paused
  fx.Rounds(5);
  const size_t first = level.blocks.size();
  ticks.Advance(175);
  fx.Rounds(5);
  // After 175 ms the pause tick has not fired, so the rounds find nothing new.
  EXPECT_EQ(level.blocks.size(), first);
  ticks.Advance(25);
  fx.Rounds(5);
  // At 200 ms the tick feeds one silent buffer of 2048 bytes, which the rounds deliver as two
  // 1024-byte blocks of 0x80.
  ASSERT_EQ(level.blocks.size(), first + 2);
  EXPECT_EQ(level.blocks.back(), std::vector<uint8_t>(1024, 0x80));  // 8-bit silence
  fx.conn.NotifyRestarted();
  EXPECT_EQ(TickRegistrationCount(), registrations);
}

TEST(TMMConnector, DisablingClearsTheDisplaysAndStopsTheRounds) {
  Fixture fx;
  TestDisplay level(1024);
  fx.conn.SetSynchronize(false);
  fx.conn.SetLevel1(&level);
  fx.Start();
  // Disabling resets the displays once and stops Running; buffers pushed and rounds run while
  // disabled deliver nothing.
  fx.conn.SetEnabled(false);
  EXPECT_EQ(level.resets, 1);
  EXPECT_FALSE(fx.conn.Running());
  Push(fx.conn, Ramp16(2048));
  fx.conn.Refresh();
  EXPECT_TRUE(level.blocks.empty());
  fx.conn.SetEnabled(true);
  // Enabling again starts the rounds, through the main loop as at start.
  EXPECT_TRUE(platform::RunLoopUntil([&] { return fx.conn.Running(); }, 10s));
}

TEST(TMMConnector, StopWithoutRefreshOnStopLeavesTheDisplaysAlone) {
  Fixture fx;
  TestDisplay level(1024);
  fx.conn.SetRefreshOnStop(false);
  fx.conn.SetLevel1(&level);
  fx.Start();
  fx.conn.NotifyStopped();
  EXPECT_EQ(level.resets, 0);
  // With RefreshOnStop off the displays get no reset, and the connector no longer reports a
  // display format after the stop.
  EXPECT_EQ(fx.conn.DisplayFormat(), nullptr);
}

TEST(TMMConnector, EnterIdleIsOneValueForAllConnectors) {
  TMMConnector a, b;
  // The value set through a reaches b and the other way round, so it is shared by every connector.
  a.SetEnterIdle(true);
  EXPECT_TRUE(b.EnterIdle());
  b.SetEnterIdle(false);
  EXPECT_FALSE(a.EnterIdle());
}

}  // namespace
}  // namespace kelvara
