// Full duplex in real time on the virtual sound card: capture -> duplex ring buffer ->
// flat equalizer -> playback, as the main window wires it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/MMUtils.h"
#include "core/TMMRingBuffer.h"
#include "core/TMMWaveIn.h"
#include "core/TMMWaveOut.h"
#include "dsp/TMMEqualizer.h"
#include "support/VirtualCard.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using test::VirtualCardScope;

constexpr uint32_t kRate = 44100;
constexpr uint64_t kClickAt = 4410;  // 100 ms into the capture
constexpr int16_t kClick = 30000;

// The known signal: silence, a click on the left (inverted on the right), then a
// sine sweep 200 Hz … 4 kHz every two seconds.
int16_t Signal(uint64_t k, int channel) {
  int16_t v = 0;
  if (k == kClickAt) {
    v = kClick;
  } else if (k > kClickAt + 64) {
    const double t = double((k - kClickAt - 64) % (2 * kRate)) / kRate;
    v = int16_t(std::lround(12000.0 * std::sin(2 * M_PI * (200.0 * t + 950.0 * t * t))));
  }
  return channel == 0 ? v : int16_t(-v / 2);
}

struct Heard {
  std::mutex m;
  std::vector<int16_t> samples;  // interleaved, as heard
  struct Mark {
    uint64_t first;
    int64_t timeNs;
  };
  std::vector<Mark> marks;
  std::atomic<int64_t> clickCapturedNs{0};
};

struct DuplexRun {
  double latencyMs = 0;
  double latencyBuffers = 0;
  size_t compared = 0;
  int maxError = 0;
  bool clickFound = false;
  uint32_t xruns = 0;
  int errors = 0;
};

// capture -> duplex ring buffer -> (flat equalizer ->) playback, 44.1 kHz 16-bit
// stereo, both devices in the same callback mode.
struct DuplexRig {
  TMMWaveIn in;
  TMMRingBuffer ring;
  TMMEqualizer eq;  // no bands: flat
  TMMWaveOut out;
  std::atomic<int> inErrors{0}, outErrors{0};

  DuplexRig(TMMCBMode mode, int bufferSize, int ringSlots, bool withEqualizer) {
    in.SetDeviceID(test::VirtualInId());
    out.SetDeviceID(test::VirtualOutId());
    in.SetCallBackMode(mode);
    out.SetCallBackMode(mode);
    in.SetSampleRate(int(kRate));
    in.SetBitLength(b16Bit);
    in.SetChannels(2);
    in.SetBufferSize(bufferSize);
    ring.SetQueueMode(qmDuplex);
    ring.SetNumBuffers(ringSlots);
    in.SetOutput(&ring);
    if (withEqualizer) {
      ring.SetOutput(&eq);
      eq.SetOutput(&out);
    } else {
      ring.SetOutput(&out);
    }
    in.OnError = [this](TMMDSPComponent*) { ++inErrors; };
    out.OnError = [this](TMMDSPComponent*) { ++outErrors; };
  }
};

DuplexRun RunDuplex(TMMCBMode mode, int bufferSize, int ringSlots, std::chrono::milliseconds audio) {
  VirtualCardScope scope(true);
  // 80 ms device buffers: a loaded test machine must not turn into dropouts here
  // (the bench measures those).
  scope.card.SetPeriod(0, 8);
  Heard heard;
  heard.samples.reserve(size_t(kRate) * 2 * 12);
  heard.marks.reserve(20000);
  scope.card.SetInputGenerator([&heard](void* dst, size_t frames, uint64_t first, int64_t timeNs) {
    auto* s = static_cast<int16_t*>(dst);
    for (size_t i = 0; i < frames; ++i) {
      s[2 * i] = Signal(first + i, 0);
      s[2 * i + 1] = Signal(first + i, 1);
    }
    if (first <= kClickAt && kClickAt < first + frames)
      heard.clickCapturedNs = timeNs + int64_t((kClickAt - first) * 1000000000ull / kRate);
  });
  scope.card.SetOutputTap([&heard](const void* src, size_t frames, uint64_t first, int64_t timeNs) {
    std::lock_guard<std::mutex> g(heard.m);
    auto* s = static_cast<const int16_t*>(src);
    if (heard.samples.size() + frames * 2 <= heard.samples.capacity()) {
      heard.marks.push_back({first, timeNs});
      heard.samples.insert(heard.samples.end(), s, s + frames * 2);
    }
  });

  DuplexRun run;
  {
    DuplexRig rig(mode, bufferSize, ringSlots, true);
    TMMWaveIn& in = rig.in;
    TMMWaveOut& out = rig.out;

    in.Start();
    EXPECT_TRUE(out.IsStarted());
    const size_t wanted = size_t(double(audio.count()) / 1000.0 * kRate) * 2;
    platform::RunLoopUntil(
        [&] {
          std::lock_guard<std::mutex> g(heard.m);
          return heard.samples.size() >= wanted;
        },
        audio * 3 + 5s);
    run.xruns = in.Overruns() + out.Underruns();  // underruns leave the content whole
    in.Stop();
    EXPECT_FALSE(out.IsStarted());  // the playback device stops with the capture
    in.Close();
    EXPECT_FALSE(out.IsOpen());
    run.errors = rig.inErrors + rig.outErrors;
  }

  std::lock_guard<std::mutex> g(heard.m);
  const auto& s = heard.samples;
  size_t j = 0;
  while (j < s.size() / 2 && s[2 * j] < kClick * 2 / 3) ++j;
  if (j >= s.size() / 2) return run;
  // The click's peak (the filter spreads it a little).
  for (size_t k = j; k < std::min(s.size() / 2, j + 8); ++k)
    if (s[2 * k] > s[2 * j]) j = k;
  run.clickFound = true;
  int64_t heardNs = 0;
  for (const auto& m : heard.marks)
    if (m.first <= j) heardNs = m.timeNs + int64_t((j - m.first) * 1000000000ull / kRate);
  run.latencyMs = double(heardNs - heard.clickCapturedNs) / 1e6;
  run.latencyBuffers = run.latencyMs / 1000.0 * kRate * 4 / bufferSize;
  for (size_t i = 0; j + i < s.size() / 2; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int e = std::abs(int(s[2 * (j + i) + size_t(c)]) - int(Signal(kClickAt + i, c)));
      if (i > 64) run.maxError = std::max(run.maxError, e);  // past the click's own spread
    }
    ++run.compared;
  }
  return run;
}

class Duplex : public ::testing::TestWithParam<TMMCBMode> {};

TEST_P(Duplex, TheSignalComesOutCompleteInOrderAndSampleExactAfterTheMeasuredLatency) {
  const int bufferSize = 8192, ringSlots = 10, outQueue = 10;  // the main window's settings
  const DuplexRun r = RunDuplex(GetParam(), bufferSize, ringSlots, 2200ms);
  ASSERT_TRUE(r.clickFound);
  std::printf("duplex (mode %d): capture-to-playback latency %.1f ms = %.2f buffers of %d bytes, largest error %d\n",
              int(GetParam()), r.latencyMs, r.latencyBuffers, bufferSize, r.maxError);
  // About half the ring plus the output's queue; a buffer's capture time and the
  // devices' own periods come on top.
  const double expected = ringSlots / 2 + outQueue;
  EXPECT_GE(r.latencyBuffers, expected - 1);
  EXPECT_LE(r.latencyBuffers, expected + 2.5);
  // A second of sweep after the click, every sample where it belongs: a sample out of
  // place in a 4 kHz sweep of 12000 would be off by thousands. The flat filter's
  // gain is within a fraction of a dB.
  EXPECT_GT(r.compared, size_t(kRate));
  EXPECT_LE(r.maxError, 120);
  if (r.xruns) std::printf("duplex (mode %d): %u xruns recovered (a loaded machine)\n", int(GetParam()), r.xruns);
  EXPECT_EQ(r.errors, 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, Duplex, ::testing::Values(cmWindow, cmCallback, cmThread));

TEST(DuplexPause, PausingTheCaptureHoldsBothDevicesAndRestartPlaysOnFromTheLiveStream) {
  VirtualCardScope scope(true);
  std::atomic<size_t> heardFrames{0};  // outlives the devices that feed it
  DuplexRig d(cmThread, 2048, 6, false);
  scope.card.SetOutputTap([&](const void*, size_t frames, uint64_t, int64_t) { heardFrames += frames; });
  TMMWaveIn& in = d.in;
  TMMWaveOut& out = d.out;
  in.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return heardFrames > kRate / 10; }, 5s));
  in.Pause();
  EXPECT_TRUE(out.IsPaused());
  platform::RunLoopFor(30ms);
  const size_t held = heardFrames;
  platform::RunLoopFor(60ms);
  EXPECT_EQ(heardFrames, held);  // the output's queue was dropped: nothing plays on
  in.Restart();
  EXPECT_FALSE(out.IsPaused());
  EXPECT_TRUE(out.IsStarted());
  ASSERT_TRUE(platform::RunLoopUntil([&] { return heardFrames > held + kRate / 10; }, 5s));
  in.Close();
  EXPECT_FALSE(out.IsOpen());
  EXPECT_EQ(d.inErrors + d.outErrors, 0);
}

// The output is unplugged while the duplex chain plays (the soak's last fault): that
// one loss is one OnError of the output, one report to the application and a closed
// output, while the capture goes on until it is stopped.
class DuplexLostOutput : public ::testing::TestWithParam<TMMCBMode> {};

TEST_P(DuplexLostOutput, FiresOnErrorOnceAndClosesTheOutput) {
  test::ExceptionCapture reported;
  VirtualCardScope scope(true);
  std::atomic<int> played{0}, outCloses{0};  // outlive the devices that count them
  DuplexRig d(GetParam(), 2048, 6, false);
  d.out.OnClose = [&](TMMDSPComponent*) { ++outCloses; };
  d.out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    if (++played == 3) scope.card.LoseDevice(true);
  };
  d.in.Start();
  ASSERT_TRUE(platform::RunLoopUntil([&] { return !d.out.IsOpen(); }, 10s));
  EXPECT_EQ(d.outErrors, 1);
  EXPECT_EQ(outCloses, 1);
  EXPECT_EQ(reported.Count(), 1u);
  EXPECT_TRUE(d.in.IsStarted());
  d.in.Close();
  EXPECT_FALSE(d.in.IsOpen());
  EXPECT_EQ(d.inErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, DuplexLostOutput, ::testing::Values(cmWindow, cmCallback, cmThread));

}  // namespace
}  // namespace kelvara
