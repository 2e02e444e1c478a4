// The playback device over the virtual sound card.

#include "core/TMMWaveOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/MMUtils.h"
#include "support/ChainFixtures.h"
#include "support/VirtualCard.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using namespace platform;
using test::CollectingSink;
using test::VirtualCardScope;

// Answers pulls from a byte vector and follows the loop protocol of the chain buffer.
class LoopingSource : public TMMDSPComponent {
public:
  explicit LoopingSource(std::vector<uint8_t> d) : data_(std::move(d)) {}
  // Fills the header from data_, wrapping to the start at its end while the chain buffer's loop
  // fields allow it. A loop count of 0 wraps forever; a positive count decrements loopsLeft at
  // each wrap and stops once it goes below zero. The loop test below expects three passes from a
  // count of 2. Each wrap sets loopedHere to -1.
  void BufferLoad(PWaveHdr h, bool& more) override {
    ChainBufferHeader* b = Ext(h);
    uint32_t n = 0;
    while (n < h->dwBufferLength && !data_.empty()) {
      if (pos_ == data_.size()) {
        if (!b->loopEnabled) break;
        if (b->loopCount > 0) --b->loopsLeft;
        if (b->loopCount != 0 && b->loopsLeft < 0) break;
        pos_ = 0;
        b->loopedHere = -1;
      }
      // The smaller of the room left in the buffer and the bytes left before the end of data. With
      // 4000-byte buffers and 14000 bytes at position 12000, this takes 2000.
      const size_t take = std::min<size_t>(h->dwBufferLength - n, data_.size() - pos_);
      std::memcpy(h->lpData + n, data_.data() + pos_, take);
      n += uint32_t(take);
      pos_ += take;
    }
    h->dwBytesRecorded = n;
    // More is reported while bytes remain or another wrap is allowed. An empty source at position
    // 0 with looping off reports false on the first pull.
    more = pos_ < data_.size() || (b->loopEnabled && (b->loopCount == 0 || b->loopsLeft > 0));
  }

protected:
  bool PublishesInput() const override { return false; }

private:
  std::vector<uint8_t> data_;
  // Kept across calls, so each pull continues where the previous one ended.
  size_t pos_ = 0;
};

// source -> wave out (virtual cable out, tapped) -> sink, 16-bit stereo 44100.
struct Rig {
  // Declared first, so the virtual card exists before the device and sink are built and is
  // destroyed after them.
  VirtualCardScope scope;
  LoopingSource source;
  TMMWaveOut out;
  CollectingSink sink;
  // Atomic because the handlers can run off the test's thread, as the stop-from-handler test
  // shows.
  std::atomic<int> stops{0}, errors{0}, closes{0}, loops{0};
  std::thread::id stopThread;
  // Guards heard, which the output tap appends to and Heard() reads.
  std::mutex m;
  std::vector<uint8_t> heard;

  Rig(std::vector<uint8_t> data, bool realTime, TMMCBMode mode = cmThread, int bufferSize = 4000)
      : scope(realTime), source(std::move(data)) {
    // Each frame is 4 bytes for 16-bit stereo, so frames * 4 bytes are copied from the tap.
    scope.card.SetOutputTap([this](const void* p, size_t frames, uint64_t, int64_t) {
      std::lock_guard<std::mutex> g(m);
      heard.insert(heard.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + frames * 4);
    });
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    source.SetWaveFormat(&f);
    out.SetDeviceID(test::VirtualOutId());
    out.SetCallBackMode(mode);
    out.SetBufferSize(bufferSize);
    out.SetInput(&source);
    out.SetOutput(&sink);
    out.OnStop = [this](TMMDSPComponent*) {
      stopThread = std::this_thread::get_id();
      ++stops;
    };
    out.OnError = [this](TMMDSPComponent*) { ++errors; };
    out.OnClose = [this](TMMDSPComponent*) { ++closes; };
    out.OnLooping = [this](TMMDSPComponent*) { ++loops; };
  }
  // Returns a copy taken under the lock, so comparisons never race the tap.
  std::vector<uint8_t> Heard() {
    std::lock_guard<std::mutex> g(m);
    return heard;
  }
  // Waits through RunLoopUntil until the predicate holds or the timeout, 10 s by default, runs
  // out.
  bool Until(const std::function<bool()>& p, std::chrono::milliseconds t = 10s) { return RunLoopUntil(p, t); }
};

// Gives what() of an EMMWaveOutError, and optionally its Detail(). Other exceptions pass through.
// The sentinel makes a missing throw show up as a readable string mismatch.
std::string Raised(const std::function<void()>& f, std::string* detail = nullptr) {
  try {
    f();
  } catch (const EMMWaveOutError& e) {
    if (detail) *detail = e.Detail();
    return e.what();
  }
  return "(nothing raised)";
}

TEST(TMMWaveOut, PublishedDefaultsAndClamps) {
  TMMWaveOut out;
  EXPECT_EQ(out.BufferSize(), 2048);
  EXPECT_EQ(out.NumBuffers(), 10);
  EXPECT_EQ(out.DeviceID(), 0);
  EXPECT_EQ(out.CallBackMode(), cmWindow);
  EXPECT_EQ(out.TimeFormat(), tfByte);
  EXPECT_FALSE(out.Looping());
  EXPECT_EQ(out.LoopCount(), 0);
  EXPECT_TRUE(out.ShowHourGlass());
  EXPECT_FALSE(out.Mapped());
  EXPECT_EQ(out.Priority(), tpHigher);
  // Too many buffers clamp to 500. A request of 1 then leaves the count at 500.
  out.SetNumBuffers(600);
  EXPECT_EQ(out.NumBuffers(), 500);
  out.SetNumBuffers(1);
  EXPECT_EQ(out.NumBuffers(), 500);
  // A buffer size below the floor becomes 32.
  out.SetBufferSize(10);
  EXPECT_EQ(out.BufferSize(), 32);
  // DeviceCount() is one past the last id, so it maps to InvalidId and opening fails.
  out.SetDeviceID(out.DeviceCount());
  EXPECT_EQ(out.DeviceID(), InvalidId);
  EXPECT_EQ(out.ProductName(), "No wave audio playing device found");
  EXPECT_EQ(Raised([&] { out.Open(); }), "Invalid DeviceID");
  out.SetDeviceID(test::VirtualOutId());
  EXPECT_EQ(out.ProductName(), "Virtual Cable Out");
  // The device id is valid, but no format was given to this bare instance, so the open is refused.
  EXPECT_EQ(Raised([&] { out.Open(); }), "WaveOutOpen:\n\rInvalid wave format");
}

class TMMWaveOutModes : public ::testing::TestWithParam<TMMCBMode> {};

TEST_P(TMMWaveOutModes, ASourceShorterThanTheQueuePlaysCompletelyAndStopsByItself) {
  // Pulls come out as 4000, 4000, 4000 and 2000 bytes: four fills, with the last one short.
  const auto data = test::RampBytes(14000);  // 3.5 buffers of 4000
  Rig r(data, false, GetParam());
  std::atomic<int> filled{0};
  r.out.OnBufferFilled = [&](TMMDSPComponent*, PWaveHdr) { ++filled; };
  r.out.Start();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  // OnStop is delivered on the test's thread, whatever the callback mode.
  EXPECT_EQ(r.stopThread, std::this_thread::get_id());
  EXPECT_EQ(r.Heard(), data);
  EXPECT_EQ(r.sink.Bytes(), data);  // each played buffer pushed down once, in order
  EXPECT_EQ(r.sink.Pushes(), (std::vector<uint32_t>{4000, 4000, 4000, 2000}));
  EXPECT_EQ(filled, 4);
  // After the natural end the device stays open but stopped. Close() closes the sink and fires
  // OnClose once.
  EXPECT_TRUE(r.out.IsOpen());
  EXPECT_FALSE(r.out.IsStarted());
  r.out.Close();
  EXPECT_FALSE(r.sink.Opened());
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(AllModes, TMMWaveOutModes, ::testing::Values(cmWindow, cmCallback, cmThread));

TEST(TMMWaveOut, AnEmptySourceCannotStartAndLeavesTheDeviceClosed) {
  Rig r({}, false);
  // The empty source's first pull returns 0 bytes with more false, so the start fails and the
  // device is closed again.
  EXPECT_EQ(Raised([&] { r.out.Start(); }), "WaveOutStart:\n\rUnable to start device");
  EXPECT_FALSE(r.out.IsOpen());
  EXPECT_GE(r.errors, 1);
}

TEST(TMMWaveOut, LoopCountTwoPlaysTheSourceThreeTimesAndPositionRestartsAtEachLoop) {
  // 17640 bytes at 4 bytes per frame is 4410 samples per pass, which is where the 4410 bound below
  // comes from.
  const auto data = test::RampBytes(17640);  // 100 ms
  Rig r(data, true, cmThread, 4408);
  r.out.SetNumBuffers(4);
  r.out.SetLooping(true);
  r.out.SetLoopCount(2);
  r.out.SetTimeFormat(tfSample);
  std::vector<int64_t> positions;
  // Position is read in samples (tfSample) at every buffer handed back.
  r.out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { positions.push_back(r.out.Position()); };
  r.out.Start();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  EXPECT_EQ(r.loops, 2);
  std::vector<uint8_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), data.begin(), data.end());
  EXPECT_EQ(r.Heard(), three);
  // The position counts from the start of the pass being heard: it drops at each loop.
  int drops = 0;
  for (size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] >= positions[i - 1]) continue;
    ++drops;
    EXPECT_LT(positions[i], 4410);  // back within the new pass
  }
  EXPECT_EQ(drops, 2);
}

TEST(TMMWaveOut, AStopFromOnBufferReadyCompletesAfterTheHandlingOnTheMainThread) {
  Rig r(test::RampBytes(400000), true, cmThread);
  std::atomic<int> seen{0};
  std::atomic<bool> stillStarted{false};
  std::thread::id handler;
  r.out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    // On the second buffer, Stop() is called from the handler's thread. IsStarted() still reads
    // true there, because the stop completes later on the main thread.
    if (++seen == 2) {
      handler = std::this_thread::get_id();
      r.out.Stop();
      stillStarted = r.out.IsStarted();
    }
  };
  r.out.Start();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  EXPECT_TRUE(stillStarted);
  EXPECT_NE(handler, std::this_thread::get_id());
  EXPECT_EQ(r.stopThread, std::this_thread::get_id());
  EXPECT_FALSE(r.out.IsStarted());
  r.out.Close();
  EXPECT_EQ(r.errors, 0);
}

TEST(TMMWaveOut, AFormatTheDeviceRefusesGivesTheCantPlayMessage) {
  Rig r(test::RampBytes(100), false);
  // Every format is refused, so the open fails with the can't-play message rather than the generic
  // invalid-format one.
  r.scope.card.SetAcceptedFormats(true, [](const WAVEFORMATEX&) { return false; });
  std::string detail;
  EXPECT_EQ(Raised([&] { r.out.Start(); }, &detail), "WaveOutOpen:\n\rThe actual device can''t play this format");
  // The log learns why: the services' reason with the format asked for.
  EXPECT_NE(detail.find("did not open the device (44100 Hz, 2 channels, 16 bits)"), std::string::npos) << detail;
  EXPECT_FALSE(r.out.IsOpen());
  EXPECT_GE(r.errors, 1);
}

TEST(TMMWaveOut, FailingDeviceCallsCloseTheDeviceAndRaiseWithTheCallsName) {
  char text[256];
  waveOutGetErrorText(MMSYSERR_ERROR, text, sizeof text);
  // Each device call is failed once in a fresh rig. Each must close the device, fire OnError and
  // raise with the call's name.
  for (const char* call : {"waveOutRestart", "waveOutWrite", "waveOutPause", "waveOutOpen"}) {
    Rig r(test::RampBytes(40000), false);
    r.scope.card.FailCall(call, MMSYSERR_ERROR, 1);
    // Turns, for example, waveOutRestart into WaveOutRestart, the prefix the exception text uses.
    std::string prefix = std::string("W") + (call + 1);
    std::string detail;
    EXPECT_EQ(Raised([&] { r.out.Start(); }, &detail), prefix + ":\n\r" + text) << call;
    // rfind at position 0 checks that the detail starts with the call's name.
    EXPECT_EQ(detail.rfind(std::string(call) + ": fault injected", 0), 0u) << detail;
    EXPECT_FALSE(r.out.IsOpen()) << call;
    EXPECT_GE(r.errors, 1) << call;
  }
}

TEST(TMMWaveOut, AnInjectedUnderrunIsRecoveredAndCountedAndPlaybackEnds) {
  // 88200 bytes is 22050 frames, half a second at 44100 Hz. Buffers of 4408 bytes hold 1102
  // frames.
  Rig r(test::RampBytes(88200), true, cmCallback, 4408);  // half a second
  r.out.SetNumBuffers(4);
  std::atomic<int> seen{0};
  r.out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    // The underrun is injected on the second returned buffer, mid-stream.
    if (++seen == 2) r.scope.card.InjectXrun(true);
  };
  r.out.Start();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  EXPECT_GE(r.out.Underruns(), 1u);  // the injected one; a loaded machine may add its own
  EXPECT_EQ(r.errors, 0);
  EXPECT_GT(r.Heard().size(), 80000u);  // an xrun loses what the device held, no more
}

class TMMWaveOutLost : public ::testing::TestWithParam<TMMCBMode> {};

// One loss, one OnError: the failing position read fires it, and the handling it fails
// passes the error on without firing it again.
TEST_P(TMMWaveOutLost, ADeviceLostMidStreamEndsWithOneOnErrorAndAClosedDevice) {
  // Counts exceptions reported while the rig runs; exactly one must arrive.
  test::ExceptionCapture reported;
  // 1764-byte buffers hold 441 frames, 10 ms each, so the loss comes early in a long source.
  Rig r(test::RampBytes(1000000), true, GetParam(), 1764);
  std::atomic<int> seen{0};
  r.out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    if (++seen == 2) r.scope.card.LoseDevice(true);
  };
  r.out.Start();
  // Waits for the device to close itself rather than for OnStop.
  ASSERT_TRUE(r.Until([&] { return !r.out.IsOpen(); }));
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.closes, 1);
  EXPECT_EQ(reported.Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AllModes, TMMWaveOutLost, ::testing::Values(cmWindow, cmCallback, cmThread));

TEST(TMMWaveOut, PushesFromUpstreamAreIgnored) {
  Rig r(test::RampBytes(100), false);
  std::vector<char> bytes(64, 1);
  WAVEHDR h{};
  h.lpData = bytes.data();
  h.dwBufferLength = h.dwBytesRecorded = 64;
  // A header pushed into the playback device from upstream must not reach the sink.
  r.out.BufferReady(&h);
  EXPECT_TRUE(r.sink.Pushes().empty());
}

TEST(TMMWaveOut, PauseHoldsThePositionAndRestartPlaysOn) {
  // 44100 bytes at 176400 bytes per second is 250 ms.
  const auto data = test::RampBytes(44100);  // 250 ms
  Rig r(data, true, cmWindow, 4408);
  r.out.SetTimeFormat(tfByte);
  r.out.Start();
  ASSERT_TRUE(r.Until([&] { return r.sink.Pushes().size() >= 2; }));
  r.out.Pause();
  EXPECT_TRUE(r.out.IsPaused());
  const int64_t held = r.out.Position();
  // Runs the loop for 60 ms while paused; the position must not move.
  RunLoopFor(60ms);
  EXPECT_EQ(r.out.Position(), held);
  r.out.Restart();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  const auto heard = r.Heard();
  ASSERT_EQ(heard.size(), data.size());
  size_t first = 0;
  while (first < heard.size() && heard[first] == data[first]) ++first;
  EXPECT_EQ(first, data.size()) << "first difference";
  EXPECT_EQ(r.sink.Bytes(), data);
}

TEST(TMMWaveOut, ResetDropsWhatIsQueuedAndPrimesAgainFromTheSourcesPosition) {
  // 176400 bytes is one second of 16-bit stereo at 44100 Hz.
  const auto data = test::RampBytes(176400);  // one second
  Rig r(data, true, cmThread, 4408);
  std::atomic<int> resets{0};
  std::atomic<int> seen{0};
  r.out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) { ++seen; };
  r.out.Start();
  ASSERT_TRUE(r.Until([&] { return seen >= 2; }));
  // The reset drops the queued buffers but leaves playback started, then primes again from where
  // the source has got to.
  r.out.Reset();
  ++resets;
  EXPECT_TRUE(r.out.IsStarted());
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  EXPECT_EQ(r.errors, 0);
  const auto heard = r.Heard();
  // What was queued at the reset is never heard; the rest of the source is, to its end.
  EXPECT_LT(heard.size(), data.size());
  ASSERT_GT(heard.size(), 40000u);
  // The final 40000 bytes must match the end of the source exactly, so playback ran on to the
  // source's end after the reset.
  EXPECT_TRUE(std::equal(heard.end() - 40000, heard.end(), data.end() - 40000));
  EXPECT_EQ(r.stops, 1);
}

}  // namespace
}  // namespace kelvara
