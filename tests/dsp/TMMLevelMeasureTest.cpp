/*
 * Tests drive TMMLevelMeasure through its setters and then read back the measured peak (LastPeak),
 * the bar length in spots (Length) and the held peak (PeakSpots). A wave format must be set first,
 * either directly or by linking the meter to a connector, because it fixes BytesPerBlock and how
 * samples are decoded. Levels arrive either as raw PCM through AnalyzeData or as a ready value
 * through SetLevel and SetValue. Tick then counts the held peak down. The last two tests feed
 * meters from a connector's Refresh and from a second thread while a manual tick source drives the
 * shared tick.
 */
#include "dsp/TMMLevelMeasure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/MMUtils.h"
#include "core/SharedTick.h"
#include "platform/PeriodicTimer.h"
#include "support/AnalysisSignals.h"
#include "support/ConnectorByHand.h"
#include "support/OwnedChainBuffer.h"

namespace kelvara {
namespace {

using test::PcmConstant;
using test::PcmSine;
using test::PutSample;

// A main-window style meter: stereo 16-bit, -52 dB scale, 52 spots.
void Prepare(TMMLevelMeasure& m, TMMChannel ch = chLeft, int spots = 52) {
  // 16-bit stereo makes a frame 4 bytes, so the default 50 samples give 200-byte blocks.
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  m.SetWaveFormat(&f);
  m.SetChannel(ch);
  m.SetSensitivy(-52);
  m.SetSpots(spots);
}

// Maps dB linearly onto the spots of a scale running from sensitivity to 0 dB, rounding to nearest
// and clamping below at 0. For example, -6.0206 dB on 52 spots gives (45.98 × 52 / 52), which
// rounds to 46, and -20 dB gives 32.
int ExpectedLength(double db, int spots, double sensitivity = -52) {
  return std::max(0, static_cast<int>(std::nearbyint((db - sensitivity) * spots / -sensitivity)));
}

TEST(TMMLevelMeasureTest, PublishedDefaults) {
  TMMLevelMeasure m;
  EXPECT_TRUE(m.Enabled());
  EXPECT_EQ(m.Samples(), 50);
  EXPECT_EQ(m.Sensitivy(), -35);
  EXPECT_TRUE(m.LogAmp());
  EXPECT_EQ(m.Gain(), 0);
  EXPECT_EQ(m.DecayMode(), dmNone);
  EXPECT_EQ(m.NumPeaks(), 1);
  EXPECT_EQ(m.PeakDelay(), 20);
  EXPECT_EQ(m.PeakSpeed(), 0);
  EXPECT_EQ(m.BytesPerBlock(), 50);
  // SetSensitivy clamps into -90..-9 rather than rejecting the value.
  m.SetSensitivy(-100);
  EXPECT_EQ(m.Sensitivy(), -90);
  m.SetSensitivy(0);
  EXPECT_EQ(m.Sensitivy(), -9);
}

// Block size is Samples times the frame size: 50 × 4 = 200 bytes. Samples is raised from 0 to 1,
// giving 4 bytes, and 63 one-byte 8-bit mono frames give 63 bytes.
TEST(TMMLevelMeasureTest, BytesPerBlockFollowsSamplesAndLayout) {
  TMMLevelMeasure m;
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  m.SetWaveFormat(&f);
  EXPECT_EQ(m.BytesPerBlock(), 200);
  m.SetSamples(0);
  EXPECT_EQ(m.Samples(), 1);
  EXPECT_EQ(m.BytesPerBlock(), 4);
  const WAVEFORMATEX m8 = MakePcmFormat(8, 1, 8000);
  m.SetWaveFormat(&m8);
  m.SetSamples(63);
  EXPECT_EQ(m.BytesPerBlock(), 63);
}

TEST(TMMLevelMeasureTest, InvalidWaveFormatIsRefused) {
  TMMLevelMeasure m;
  // Three channels are refused with EMMLevelError instead of being accepted.
  WAVEFORMATEX f = MakePcmFormat(16, 3, 44100);
  try {
    m.SetWaveFormat(&f);
    FAIL() << "no error";
  } catch (const EMMLevelError& e) {
    EXPECT_STREQ(e.what(), "Invalid WaveFormat");
  }
}

TEST(TMMLevelMeasureTest, SensitivityFiftyTwoLightsAllSpotsAtFullScaleAndNoneAtMinus52Db) {
  // Magnitude counts, so -32768 lights every spot like 32767. A value of 82 lies just under -52 dB
  // and lights none, and half scale (16384) lights 46. Exactly full scale does not count as a gain
  // overflow.
  const struct { int value, spots; } cases[] = {{32767, 52}, {82, 0}, {16384, ExpectedLength(-6.0206, 52)},
                                                {0, 0}, {-32768, 52}};
  for (const auto& c : cases) {
    TMMLevelMeasure m;
    Prepare(m);
    int overflows = 0;
    m.OnGainOverflow = [&] { ++overflows; };
    m.SetLevel(c.value);
    EXPECT_EQ(m.Length(), c.spots) << c.value;
    EXPECT_EQ(overflows, 0) << c.value;
  }
}

TEST(TMMLevelMeasureTest, BarBeyondItsEndFiresGainOverflowAndIsClamped) {
  TMMLevelMeasure m;
  Prepare(m);
  int overflows = 0;
  m.OnGainOverflow = [&] { ++overflows; };
  // Gain 8 doubles the level (see the gain test), pushing full scale past the bar's end.
  // OnGainOverflow fires once and Length stops at 52.
  m.SetGain(8);
  m.SetLevel(32767);
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(m.Length(), 52);
}

TEST(TMMLevelMeasureTest, SineAtMinus6DbReadsMinus6DbOnEachChannelSeparately) {
  // Left at -6.02 dBFS, right at -20 dBFS.
  const auto data = PcmSine(16, 2, 945, 13, 945, {0.5, 0.1});
  struct Case {
    TMMChannel ch;
    double db;
  } cases[] = {{chLeft, -6.0206}, {chRight, -20.0}};
  for (const auto& c : cases) {
    TMMLevelMeasure m;
    Prepare(m, c.ch);
    m.AnalyzeData(data.data(), data.size());
    // LastPeak is converted to dBFS relative to 32767 so it can be compared with the sine
    // amplitudes 0.5 and 0.1.
    EXPECT_NEAR(20 * std::log10(m.LastPeak() / 32767.0), c.db, 0.01);
    EXPECT_EQ(m.Length(), ExpectedLength(c.db, 52));
    EXPECT_NEAR(m.LengthToDb(m.Length()), c.db, 0.5);  // one spot is 1 dB
  }
}

TEST(TMMLevelMeasureTest, BothChannelsAreAveragedAndOffsetsAdded) {
  auto data = PcmConstant(16, 2, 50, 0);
  // Frame 7 holds left 1000 and right 3000, frame 9 holds right -2500, and all other frames are
  // silent.
  PutSample(data, 16, 2, 7, 0, 1000);
  PutSample(data, 16, 2, 7, 1, 3000);
  PutSample(data, 16, 2, 9, 1, -2500);
  TMMLevelMeasure m;
  Prepare(m, chBoth);
  m.AnalyzeData(data.data());
  // chBoth averages each frame's channels: (1000 + 3000) / 2 = 2000 beats |(0 - 2500) / 2| = 1250.
  EXPECT_EQ(m.LastPeak(), 2000);
  m.SetChannel(chRight);
  m.AnalyzeData(data.data());
  EXPECT_EQ(m.LastPeak(), 3000);
  // The offset is added to each sample. Frame 7 becomes 3000 - 1000 = 2000, so frame 9's 3500
  // wins.
  m.SetDCOffsetR(-1000);
  m.AnalyzeData(data.data());
  EXPECT_EQ(m.LastPeak(), 3500);  // |-2500 - 1000|
  m.SetChannel(chLeft);
  m.SetDCOffsetL(50);
  m.AnalyzeData(data.data());
  // 1000 + 50 at frame 7. Silent frames now read 50, which stays below that.
  EXPECT_EQ(m.LastPeak(), 1050);
}

TEST(TMMLevelMeasureTest, EightBitSamplesAreCentredAndScaledBy256) {
  TMMLevelMeasure m;
  const WAVEFORMATEX f = MakePcmFormat(8, 1, 8000);
  m.SetWaveFormat(&f);
  // In 8-bit data, 128 is silence. Bytes 192 and 28 become +64 and -100, and the larger magnitude,
  // 100, is scaled to 16-bit range.
  auto data = PcmConstant(8, 1, 50, 128);
  data[3] = 128 + 64;
  data[4] = 128 - 100;
  m.AnalyzeData(data.data());
  EXPECT_EQ(m.LastPeak(), 100 * 256);
}

TEST(TMMLevelMeasureTest, FullScaleBlockFiresPcmOverflow) {
  // Only the two extreme sample values fire OnPcmOverflow; one step below full scale stays quiet.
  const struct { int value; bool fires; } cases[] = {{32767, true}, {-32768, true}, {32766, false}};
  for (const auto& c : cases) {
    TMMLevelMeasure m;
    Prepare(m);
    int fired = 0;
    m.OnPcmOverflow = [&] { ++fired; };
    auto data = PcmConstant(16, 2, 50, 0);
    PutSample(data, 16, 2, 20, 0, c.value);
    m.AnalyzeData(data.data());
    EXPECT_EQ(fired, c.fires ? 1 : 0) << c.value;
  }
}

TEST(TMMLevelMeasureTest, GainEightDoublesTheMeasuredValue) {
  TMMLevelMeasure a, b;
  Prepare(a);
  Prepare(b);
  b.SetGain(8);
  a.SetLevel(2000);
  b.SetLevel(1000);
  EXPECT_EQ(a.Length(), b.Length());
  EXPECT_GT(b.Length(), 0);
  // An out-of-range gain leaves the previous gain in place.
  b.SetGain(40);  // outside the range: ignored
  EXPECT_EQ(b.Gain(), 8);
}

TEST(TMMLevelMeasureTest, LinearScaleMapsTheBottomLevelToZeroAndFullScaleToAllSpots) {
  TMMLevelMeasure m;
  Prepare(m, chLeft, 40);
  m.SetLogAmp(false);
  // The level 52 dB below full scale, about 82, is where the linear bar starts. Halfway between it
  // and full scale lights half of 40 spots.
  const double bottom = 32767.0 / std::pow(10.0, 52.0 / 20.0);
  m.SetLevel(32767);
  EXPECT_EQ(m.Length(), 40);
  m.SetLevel(static_cast<int>(bottom));
  EXPECT_EQ(m.Length(), 0);
  m.SetLevel(static_cast<int>((32767.0 + bottom) / 2));
  EXPECT_EQ(m.Length(), 20);
}

TEST(TMMLevelMeasureTest, ScanNeverReadsPastTheDeliveredBlock) {
  // 50 delivered frames of silence; a full-scale sample right behind them must not be
  // seen (the buffer is exactly one block long: reading further would also be caught by
  // the address sanitizer).
  TMMLevelMeasure m;
  Prepare(m, chLeft);
  auto store = PcmConstant(16, 2, 51, 0);
  PutSample(store, 16, 2, 50, 0, 30000);
  // The copy is exactly BytesPerBlock (200) bytes, so the full-scale sample at frame 50 lies
  // outside what is handed over.
  std::vector<uint8_t> block(store.begin(), store.begin() + m.BytesPerBlock());
  m.AnalyzeData(block.data());
  EXPECT_EQ(m.LastPeak(), 0);
  // Given a longer valid range, the scan goes on up to 945 frames for one channel of
  // stereo 16-bit data, and 63 frames otherwise.
  m.AnalyzeData(store.data(), store.size());
  EXPECT_EQ(m.LastPeak(), 30000);
  struct Case {
    TMMChannel ch;
    size_t frame;
    bool seen;
  } cases[] = {{chLeft, 944, true}, {chLeft, 945, false}, {chBoth, 62, true}, {chBoth, 63, false}};
  for (const auto& c : cases) {
    TMMLevelMeasure l;
    Prepare(l, c.ch);
    auto data = PcmConstant(16, 2, 1000, 0);
    PutSample(data, 16, 2, c.frame, 0, 30000);
    PutSample(data, 16, 2, c.frame, 1, 30000);
    l.AnalyzeData(data.data(), data.size());
    EXPECT_EQ(l.LastPeak() > 0, c.seen) << c.frame;
  }
}

TEST(TMMLevelMeasureTest, PeakHistoryKeepsTheLast58BlockValuesInARing) {
  TMMLevelMeasure m;
  Prepare(m);
  auto data = PcmConstant(16, 2, 50, 0);
  // Block i carries the peak i × 10, so each history slot shows which write reached it.
  for (int i = 1; i <= 60; ++i) {
    PutSample(data, 16, 2, 0, 0, i * 10);
    m.AnalyzeData(data.data());
  }
  // Slots are numbered 1..58, and write k lands in slot (k - 1) mod 58 + 1. Writes 59 and 60
  // overwrite slots 1 and 2, slot 3 still holds write 3 (30), and HistoryPosition points at slot
  // 3, the next one to be written.
  EXPECT_EQ(m.PeakHistory(1), 590);
  EXPECT_EQ(m.PeakHistory(2), 600);
  EXPECT_EQ(m.PeakHistory(3), 30);
  EXPECT_EQ(m.PeakHistory(58), 580);
  EXPECT_EQ(m.HistoryPosition(), 3);
  // Indices outside 1..58 read 0.
  EXPECT_EQ(m.PeakHistory(0), 0);
  EXPECT_EQ(m.PeakHistory(59), 0);
}

// With the default PeakDelay of 20, the peak survives 40 ticks and changes on the 41st. Speed 0
// drops it at once, while speed 2 lowers it one spot every second tick (51, 51, 50).
TEST(TMMLevelMeasureTest, PeakIsHeld41TicksThenVanishesOrFallsWithASpeed) {
  for (int speed : {0, 2}) {
    TMMLevelMeasure m;
    Prepare(m);
    m.SetPeakSpeed(speed);
    m.SetLevel(32767);
    m.SetLevel(0);
    ASSERT_EQ(m.Length(), 0);
    ASSERT_EQ(m.PeakSpots(), 52);
    for (int t = 0; t < 40; ++t) m.Tick();
    EXPECT_EQ(m.PeakSpots(), 52) << speed;
    m.Tick();
    if (speed == 0) {
      EXPECT_EQ(m.PeakSpots(), 0);
    } else {
      EXPECT_EQ(m.PeakSpots(), 51);
      m.Tick();
      EXPECT_EQ(m.PeakSpots(), 51);
      m.Tick();
      EXPECT_EQ(m.PeakSpots(), 50);
    }
  }
}

TEST(TMMLevelMeasureTest, StepUpDecaySmoothsTheFall) {
  TMMLevelMeasure m;
  Prepare(m);
  m.SetDecayMode(dmStepUp);
  m.SetDecay(7);
  m.SetLevel(32767);
  EXPECT_EQ(m.Length(), 52);
  m.SetLevel(0);
  const double f = DecayFactor(7);
  // With step-up decay, the drop to 0 is replaced by full scale times DecayFactor(7), truncated,
  // so the bar falls only a little on one update.
  EXPECT_EQ(m.Length(), ExpectedLength(20 * std::log10(std::trunc(32767 * f) / 32767.0), 52));
  EXPECT_GT(m.Length(), 50);
}

TEST(TMMLevelMeasureTest, ValueSetsAFractionOfFullScale) {
  TMMLevelMeasure m;
  Prepare(m);
  // SetValue takes a percentage of full scale: 50 gives 16384 and 100 gives 32767.
  m.SetValue(50);
  EXPECT_EQ(m.LastPeak(), 16384);
  m.SetValue(100);
  EXPECT_EQ(m.LastPeak(), 32767);
}

TEST(TMMLevelMeasureTest, SymmetricDirectionHalvesTheLength) {
  TMMLevelMeasure m;
  Prepare(m);
  m.SetDirection(dirSymetric);
  m.SetLevel(32767);
  // A symmetric bar grows from the middle, so full scale fills 52 / 2 spots.
  EXPECT_EQ(m.Length(), 26);
}

TEST(TMMLevelMeasureTest, DisablingResetsTheLevelAndPausesTheTick) {
  TMMLevelMeasure m;
  Prepare(m);
  m.StartTick();
  EXPECT_FALSE(m.TickSuspended());
  m.SetLevel(20000);
  ASSERT_GT(m.Length(), 0);
  // Disabling clears both bar and peak and suspends the tick. AnalyzeData is then ignored, which
  // the zero LastPeak below shows.
  m.SetEnabled(false);
  EXPECT_EQ(m.Length(), 0);
  EXPECT_EQ(m.PeakSpots(), 0);
  EXPECT_TRUE(m.TickSuspended());
  auto data = PcmConstant(16, 2, 50, 20000);
  m.AnalyzeData(data.data());
  EXPECT_EQ(m.LastPeak(), 0);
  m.SetEnabled(true);
  EXPECT_FALSE(m.TickSuspended());
  // Without peaks the tick has nothing to do and stays suspended even while enabled.
  m.SetNumPeaks(0);
  EXPECT_TRUE(m.TickSuspended());
  m.StopTick();
}

// Two meters on one connector, as the main window's output meters: stereo 16-bit, left
// at -6.02 dBFS and right at -20 dBFS, each meter on its own channel.
TEST(TMMLevelMeasureTest, MetersFedByAConnectorReadTheirOwnChannel) {
  TMMConnector conn;
  // The 8192-byte buffer size decides how many whole 200-byte blocks one buffer yields (40).
  test::PrepareByHand(conn, MakePcmFormat(16, 2, 44100), 8192);
  TMMLevelMeasure left, right;
  left.SetChannel(chLeft);
  right.SetChannel(chRight);
  for (TMMLevelMeasure* m : {&left, &right}) {
    m->SetSensitivy(-52);
    m->SetSpots(52);
  }
  // The meters get their format only through this linking; none is set on them directly.
  conn.SetLevel1(&left);
  conn.SetLevel2(&right);
  EXPECT_EQ(left.BitLength(), b16Bit);  // linking handed the format over
  EXPECT_EQ(left.Mode(), mStereo);
  ASSERT_EQ(left.BytesPerBlock(), 200);
  ASSERT_TRUE(test::StartByHand(conn));
  // 1 kHz: a cycle is 44 frames, so every 50-frame block holds a crest.
  const auto data = PcmSine(16, 2, 2048, 2048 * 1000.0 / 44100.0, 2048, {0.5, 0.1});
  test::OwnedChainBuffer buffer(data);
  conn.BufferReady(buffer.h);
  std::vector<int32_t> leftPeaks, rightPeaks;
  // Each Refresh is expected to hand one block to each meter. The 45 rounds leave room past the 40
  // blocks for a round that no longer advances the history.
  for (int round = 0; round < 45; ++round) {
    const int before = left.HistoryPosition();
    conn.Refresh();
    if (left.HistoryPosition() == before) break;  // the store is done
    leftPeaks.push_back(left.LastPeak());
    rightPeaks.push_back(right.LastPeak());
  }
  // 8192 bytes hold 40 whole blocks of 200 bytes; the rest is never handed over.
  EXPECT_EQ(leftPeaks.size(), 40u);
  for (size_t i = 0; i < leftPeaks.size(); ++i) {
    // Every block must read within 0.05 dB of its channel's sine amplitude, not just the last one.
    EXPECT_NEAR(20 * std::log10(leftPeaks[i] / 32767.0), -6.02, 0.05) << i;
    EXPECT_NEAR(20 * std::log10(rightPeaks[i] / 32767.0), -20.0, 0.05) << i;
  }
  EXPECT_EQ(left.Length(), ExpectedLength(-6.02, 52));
  EXPECT_EQ(right.Length(), ExpectedLength(-20.0, 52));
  EXPECT_NEAR(left.LengthToDb(left.Length()), -6.02, 0.5);
  EXPECT_NEAR(right.LengthToDb(right.Length()), -20.0, 0.5);
  conn.NotifyStopped();
  EXPECT_EQ(left.Length(), 0);  // RefreshOnStop clears the displays
  conn.NotifyClosed();
}

// The shared tick counts the held peak down while a driver thread delivers blocks
// (the thread sanitizer run checks the hand-over). The driver delivers whole buffers,
// 40 blocks each, as a connector does; each tick runs while a buffer is being
// analysed. A driver that never lets go of the meter between blocks would starve the
// tick, which no real driver does.
TEST(TMMLevelMeasureTest, TheSharedTickDropsThePeakWhileBlocksArriveOnAnotherThread) {
  // The scoped service routes timers to the manual source, so the shared tick runs only when
  // Advance is called.
  platform::TManualTickSource ticks;
  platform::TScopedTimerService useTicks(&ticks);
  TMMLevelMeasure m;
  Prepare(m);
  m.SetPeakDelay(0);  // held for one tick
  std::atomic<int> changes{0};
  m.OnChanged = [&] { ++changes; };
  m.StartTick();
  m.SetLevel(32767);
  ASSERT_EQ(m.PeakSpots(), 52);
  // At 100 / 32767, about -50.3 dB, the quiet bar is 2 spots long.
  const int quietLength = ExpectedLength(20 * std::log10(100 / 32767.0), 52);

  std::mutex lock;
  std::condition_variable wake;
  int buffersToGo = 0;
  bool stop = false;
  // The driver takes one buffer credit under the lock and analyses 40 blocks outside it, so a tick
  // can run between blocks.
  std::thread driver([&] {
    const auto quiet = PcmConstant(16, 2, 50, 100);
    for (;;) {
      {
        std::unique_lock<std::mutex> g(lock);
        wake.wait(g, [&] { return stop || buffersToGo > 0; });
        // The thread exits only once stop is set and no credit is left, so every granted buffer is
        // analysed.
        if (buffersToGo == 0) return;
        --buffersToGo;
      }
      for (int block = 0; block < 40; ++block) m.AnalyzeData(quiet.data());
    }
  });
  // Each round grants one buffer and advances the tick by one period while that buffer may still
  // be in progress.
  for (int round = 0; round < 20; ++round) {
    {
      std::lock_guard<std::mutex> g(lock);
      ++buffersToGo;
    }
    wake.notify_one();
    ticks.Advance(kSharedTickMs);
  }
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
  }
  wake.notify_one();
  // Joining before StopTick and the checks keeps the final reads from racing the driver.
  driver.join();
  m.StopTick();
  EXPECT_EQ(m.Length(), quietLength);
  // With PeakDelay 0 and 20 ticks, the full-scale peak must have fallen to at most the quiet bar.
  EXPECT_LE(m.PeakSpots(), quietLength);  // the full-scale peak is gone
  EXPECT_GT(changes.load(), 0);
}

}  // namespace
}  // namespace kelvara
