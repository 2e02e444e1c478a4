// The capture device over the virtual sound card.

#include "core/TMMWaveIn.h"

#include <gtest/gtest.h>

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

// The byte at capture position i: a ramp that shows order and gaps.
uint8_t RampAt(uint64_t i) { return static_cast<uint8_t>(i % 251); }

// Fills each block the card asks for so that the byte at absolute capture position p is RampAt(p),
// where p = first * align + i; align must equal the format's block align (4 for 16-bit stereo).
// For example, first = 100 and align = 4 start the chunk at position 400, value 400 % 251 = 149,
// so chunks join into one unbroken ramp however the card splits them.
void RampGenerator(VirtualCardScope& s, uint32_t align) {
  s.card.SetInputGenerator([align](void* dst, size_t frames, uint64_t first, int64_t) {
    auto* p = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < frames * align; ++i) p[i] = RampAt(first * align + i);
  });
}

// Compares every byte with the ramp started at start, so a dropped, repeated or reordered chunk
// shows as a mismatch unless it shifts the stream by a multiple of 251 bytes; an empty vector
// passes.
bool IsRampFrom(const std::vector<uint8_t>& b, uint64_t start) {
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != RampAt(start + i)) return false;
  return true;
}

// virtual cable in -> wave in -> sink, 16-bit stereo 44100.
struct Rig {
  // Declared first so it is built before the device and destroyed after it: the virtual card stays
  // installed while the device and sink tear down.
  VirtualCardScope scope;
  TMMWaveIn in;
  CollectingSink sink;
  // Atomic because OnStop, OnError and OnClose may fire on a capture or callback thread while the
  // main thread polls them.
  std::atomic<int> stops{0}, errors{0}, closes{0};
  std::thread::id stopThread;
  std::vector<std::thread::id> pushThreads;
  // Guards pushThreads, which OnBufferReady appends to from whatever thread delivers buffers and
  // the test reads on the main thread.
  std::mutex m;

  // 16-bit stereo at 44100 Hz is 4 bytes per frame and 176400 bytes per second; four 8000-byte
  // buffers hold 2000 frames each.
  explicit Rig(bool realTime = false, TMMCBMode mode = cmThread) : scope(realTime) {
    in.SetDeviceID(test::VirtualInId());
    in.SetCallBackMode(mode);
    in.SetSampleRate(44100);
    in.SetBitLength(b16Bit);
    in.SetChannels(2);
    in.SetBufferSize(8000);
    in.SetNumBuffers(4);
    in.SetOutput(&sink);
    in.OnStop = [this](TMMDSPComponent*) {
      stopThread = std::this_thread::get_id();
      ++stops;
    };
    in.OnError = [this](TMMDSPComponent*) { ++errors; };
    in.OnClose = [this](TMMDSPComponent*) { ++closes; };
    in.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr) {
      std::lock_guard<std::mutex> g(m);
      pushThreads.push_back(std::this_thread::get_id());
    };
  }
  // Runs the platform loop so that work the device posts to the main thread (deferred stops,
  // window-mode buffers) is dispatched while waiting.
  bool Until(const std::function<bool()>& p, std::chrono::milliseconds t = 10s) { return RunLoopUntil(p, t); }
};

// Returns what() of an EMMWaveInError, copying its Detail() when asked, or a marker string if f
// returned normally; any other exception type escapes to the test runner.
std::string Raised(const std::function<void()>& f, std::string* detail = nullptr) {
  try {
    f();
  } catch (const EMMWaveInError& e) {
    if (detail) *detail = e.Detail();
    return e.what();
  }
  return "(nothing raised)";
}

TEST(TMMWaveIn, PublishedDefaults) {
  TMMWaveIn in;
  EXPECT_EQ(in.BufferSize(), 2048);
  EXPECT_EQ(in.NumBuffers(), 10);
  EXPECT_EQ(in.DeviceID(), 0);
  EXPECT_EQ(in.CallBackMode(), cmWindow);
  EXPECT_EQ(in.SampleRate(), 11025);
  EXPECT_EQ(in.BitLength(), b8Bit);
  EXPECT_EQ(in.Channels(), 1);
  EXPECT_EQ(in.Mode(), mMono);
  EXPECT_EQ(in.TimeFormat(), tfByte);
  EXPECT_EQ(in.MaxRecordTime(), -1);
  EXPECT_EQ(in.Priority(), tpHigher);
  ASSERT_NE(in.WaveFormat(), nullptr);
  EXPECT_EQ(in.WaveFormat()->nSamplesPerSec, 11025u);
  EXPECT_EQ(in.WaveFormat()->wBitsPerSample, 8);
  // The device count must agree with the platform's own count of capture devices.
  EXPECT_EQ(in.DeviceCount(), int(waveInGetNumDevs()));
}

// Each case runs on a fresh device so one clamp cannot hide behind another. For example, 5000
// buffers clamp to 4096 while 1 buffer falls back to 10, and 16-bit mono gives nBlockAlign = 16 /
// 8 * 1 = 2.
TEST(TMMWaveIn, PropertiesAreClampedAndTheFormatFollowsThem) {
  struct Case {
    const char* what;
    std::function<void(TMMWaveIn&)> set;
    std::function<int(TMMWaveIn&)> get;
    int expected;
  };
  const std::vector<Case> cases = {
      {"rate 4000", [](TMMWaveIn& w) { w.SetSampleRate(4000); }, [](TMMWaveIn& w) { return w.SampleRate(); }, 8000},
      {"rate 200000", [](TMMWaveIn& w) { w.SetSampleRate(200000); }, [](TMMWaveIn& w) { return w.SampleRate(); },
       100000},
      {"channels 0", [](TMMWaveIn& w) { w.SetChannels(0); }, [](TMMWaveIn& w) { return w.Channels(); }, 1},
      {"channels 9", [](TMMWaveIn& w) { w.SetChannels(9); }, [](TMMWaveIn& w) { return w.Channels(); }, 8},
      {"buffers 5000", [](TMMWaveIn& w) { w.SetNumBuffers(5000); }, [](TMMWaveIn& w) { return w.NumBuffers(); },
       4096},
      {"buffers 1", [](TMMWaveIn& w) { w.SetNumBuffers(1); }, [](TMMWaveIn& w) { return w.NumBuffers(); }, 10},
      {"buffer size 10", [](TMMWaveIn& w) { w.SetBufferSize(10); }, [](TMMWaveIn& w) { return w.BufferSize(); }, 32},
      {"stereo", [](TMMWaveIn& w) { w.SetMode(mStereo); }, [](TMMWaveIn& w) { return w.Channels(); }, 2},
      {"multichannel does nothing", [](TMMWaveIn& w) { w.SetMode(mMultiChannel); },
       [](TMMWaveIn& w) { return w.Channels(); }, 1},
      {"16 bits in the format", [](TMMWaveIn& w) { w.SetBitLength(b16Bit); },
       [](TMMWaveIn& w) { return int(w.WaveFormat()->nBlockAlign); }, 2},
  };
  for (const Case& c : cases) {
    TMMWaveIn w;
    c.set(w);
    EXPECT_EQ(c.get(w), c.expected) << c.what;
  }
  // A format passed in is read back through the properties: 2 channels also selects stereo mode.
  TMMWaveIn w;
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 22050);
  w.SetWaveFormat(&f);  // adopted
  EXPECT_EQ(w.SampleRate(), 22050);
  EXPECT_EQ(w.Channels(), 2);
  EXPECT_EQ(w.Mode(), mStereo);
  EXPECT_EQ(w.BitLength(), b16Bit);
}

// An id past the device list reads back as InvalidId, and Open refuses it before touching the
// card; DeviceName of an id past the list is empty.
TEST(TMMWaveIn, ADeviceOutsideTheListReadsInvalidAndCannotOpen) {
  TMMWaveIn in;
  in.SetDeviceID(in.DeviceCount() + 5);
  EXPECT_EQ(in.DeviceID(), InvalidId);
  EXPECT_EQ(in.ProductName(), "No wave audio recording device found");
  EXPECT_EQ(Raised([&] { in.Open(); }), "Invalid DeviceID");
  in.SetDeviceID(MapperId);
  EXPECT_EQ(in.DeviceID(), MapperId);
  in.SetDeviceID(test::VirtualInId());
  EXPECT_EQ(in.ProductName(), "Virtual Cable In");
  EXPECT_EQ(in.DeviceName(test::VirtualInId()), "Virtual Cable In");
  EXPECT_EQ(in.DeviceName(in.DeviceCount()), "");
}

TEST(TMMWaveIn, WithoutCaptureDevicesOpenRaisesNoDeviceFound) {
  // Starts from the real function table and replaces only the device count, so every other call
  // still reaches the platform.
  TWaveInFunctions none = PlatformWaveInFunctions();
  none.GetNumDevs = [] { return 0u; };
  TMMCustomWaveIn in(none);
  EXPECT_EQ(in.ProductName(), "No wave audio recording device found");
  EXPECT_EQ(Raised([&] { in.Open(); }), "No wave audio recording device found");
}

// Every change below must raise the same message and leave the device open; the one Close
// afterwards is the only close counted.
TEST(TMMWaveIn, SettingsThatFixTheDeviceCannotChangeWhileOpen) {
  Rig r;
  r.in.Open();
  ASSERT_TRUE(r.in.IsOpen());
  const std::vector<std::function<void()>> changes = {
      [&] { r.in.SetDeviceID(MapperId); },      [&] { r.in.SetCallBackMode(cmWindow); },
      [&] { r.in.SetNumBuffers(7); },           [&] { r.in.SetBufferSize(4000); },
      [&] { r.in.SetSampleRate(22050); },       [&] { r.in.SetBitLength(b8Bit); },
      [&] { r.in.SetChannels(1); },
  };
  for (size_t i = 0; i < changes.size(); ++i)
    EXPECT_EQ(Raised(changes[i]), "Change to property while device was open") << i;
  EXPECT_TRUE(r.in.IsOpen());
  r.in.Close();
  EXPECT_FALSE(r.in.IsOpen());
  EXPECT_EQ(r.closes, 1);
}

// Every callback mode delivers the buffers in capture order, cuts the one that crosses
// MaxRecordTime and stops by itself, with the stop on the main thread.
class TMMWaveInModes : public ::testing::TestWithParam<TMMCBMode> {};

// 1000 ms at 176400 bytes per second is 176400 bytes: 22 whole buffers of 8000 plus a final buffer
// cut to 400, which gives 23 pushes.
TEST_P(TMMWaveInModes, RecordsInCaptureOrderUpToMaxRecordTimeThenStops) {
  Rig r(false, GetParam());
  RampGenerator(r.scope, 4);
  r.in.SetTimeFormat(tfMillisecond);
  r.in.SetMaxRecordTime(1000);  // one second: 176400 bytes
  r.in.Start();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  EXPECT_EQ(r.stopThread, std::this_thread::get_id());
  EXPECT_FALSE(r.in.IsStarted());
  const auto pushes = r.sink.Pushes();
  ASSERT_EQ(pushes.size(), 23u);  // 22 × 8000 + 400
  EXPECT_EQ(pushes.back(), 400u);
  EXPECT_EQ(r.sink.Bytes().size(), 176400u);
  EXPECT_TRUE(IsRampFrom(r.sink.Bytes(), 0));
  {
    std::lock_guard<std::mutex> g(r.m);
    // Only window mode hands buffers to the main thread; callback and thread modes must push from
    // another thread.
    for (auto id : r.pushThreads) EXPECT_EQ(id == std::this_thread::get_id(), GetParam() == cmWindow);
  }
  r.in.Close();
  EXPECT_FALSE(r.sink.Opened());
  EXPECT_EQ(r.errors, 0);
}

// Runs the same recording check once in each of the three callback modes.
INSTANTIATE_TEST_SUITE_P(AllModes, TMMWaveInModes, ::testing::Values(cmWindow, cmCallback, cmThread));

// A real-time card, so buffers arrive on the capture thread while the main loop runs; Stop called
// there returns with the device still started and finishes later on the main thread.
TEST(TMMWaveIn, AStopFromOnBufferReadyOnTheCaptureThreadCompletesOnTheMainThread) {
  Rig r(true, cmThread);
  RampGenerator(r.scope, 4);
  std::atomic<int> seen{0};
  std::atomic<bool> stopReturned{false};
  r.in.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    if (++seen == 3) {
      r.in.Stop();
      stopReturned = r.in.IsStarted();  // deferred: still started here
    }
  };
  r.in.Start();
  ASSERT_TRUE(r.Until([&] { return r.stops > 0; }));
  EXPECT_TRUE(stopReturned);
  EXPECT_EQ(r.stopThread, std::this_thread::get_id());
  EXPECT_FALSE(r.in.IsStarted());
  EXPECT_TRUE(r.in.IsOpen());
  EXPECT_GE(r.sink.Pushes().size(), 3u);
  EXPECT_TRUE(IsRampFrom(r.sink.Bytes(), 0));
  r.in.Close();
}

TEST(TMMWaveIn, FormatsTheDeviceRefusesGiveTheCantRecordMessage) {
  struct Case {
    const char* what;
    int bits, channels;
    uint32_t rate, standardBits;
    bool queryAccepts;
    const char* why;  // in the error's detail, for the log
  };
  // WAVE_FORMAT_4S16 is a single flag, so subtracting 1 leaves that flag clear and every lower
  // flag set. In the last two cases the query accepts the format but the standard-format list
  // refuses it, and the detail text tells the two refusals apart.
  const std::vector<Case> cases = {
      {"query refuses", 16, 2, 44100, WAVE_FORMAT_ALL_STANDARD, false,
       "did not open the device (44100 Hz, 2 channels, 16 bits)"},
      {"standard bits lack 11.025 kHz mono 8-bit", 8, 1, 11025, WAVE_FORMAT_ALL_STANDARD & ~WAVE_FORMAT_1M08, true,
       "does not list this standard format"},
      {"standard bits lack 44.1 kHz stereo 16-bit", 16, 2, 44100, WAVE_FORMAT_4S16 - 1, true,
       "does not list this standard format"},
  };
  for (const Case& c : cases) {
    VirtualCardScope s;
    // Standard formats and the format query are both set for capture (false), matching the device
    // under test.
    s.card.SetStandardFormats(false, c.standardBits);
    const bool q = c.queryAccepts;
    s.card.SetAcceptedFormats(false, [q](const WAVEFORMATEX&) { return q; });
    TMMWaveIn in;
    in.SetDeviceID(test::VirtualInId());
    in.SetSampleRate(int(c.rate));
    in.SetBitLength(c.bits == 16 ? b16Bit : b8Bit);
    in.SetChannels(c.channels);
    int errors = 0;
    in.OnError = [&](TMMDSPComponent*) { ++errors; };
    std::string detail;
    EXPECT_EQ(Raised([&] { in.Open(); }, &detail), "WaveInOpen:\n\rThe actual device can''t record this format")
        << c.what;
    EXPECT_NE(detail.find(c.why), std::string::npos) << c.what << ": " << detail;
    EXPECT_FALSE(in.IsOpen());
    EXPECT_GE(errors, 1);
  }
  // Outside the three bands the query alone counts.
  VirtualCardScope s;
  // With no standard formats listed, 50000 Hz falls outside every standard band, so only the
  // card's query decides, and the open succeeds.
  s.card.SetStandardFormats(false, 0);
  TMMWaveIn in;
  in.SetDeviceID(test::VirtualInId());
  in.SetSampleRate(50000);  // 96000 would count as 30464 (the rate is taken modulo 65536)
  in.Open();
  EXPECT_TRUE(in.IsOpen());
}

TEST(TMMWaveIn, FailingDeviceCallsCloseTheDeviceAndRaiseWithTheCallsName) {
  char text[256];
  // The expected text comes from the platform's message for the code, so the test does not depend
  // on its wording.
  waveInGetErrorText(MMSYSERR_NOTSUPPORTED, text, sizeof text);
  struct Case {
    const char* call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"waveInStart", std::string("WaveInStart:\n\r") + text},
      {"waveInAddBuffer", std::string("WaveInAddBuffer:\n\r") + text},
      {"waveInOpen", std::string("WaveInOpen:\n\r") + text},
      {"waveInPrepareHeader", std::string("WaveInPrepareHeader:\n\r") + text},
  };
  for (const Case& c : cases) {
    Rig r;
    // Fails the named card call once; because Start opens a closed device first, failures in open,
    // prepare, add-buffer and start all surface through Start.
    r.scope.card.FailCall(c.call, MMSYSERR_NOTSUPPORTED, 1);
    EXPECT_EQ(Raised([&] { r.in.Start(); }), c.message) << c.call;
    EXPECT_FALSE(r.in.IsOpen()) << c.call;
    EXPECT_FALSE(r.sink.Opened()) << c.call;
    EXPECT_GE(r.errors, 1) << c.call;
  }
}

TEST(TMMWaveIn, AMissingOpenNoticeGivesUnableToOpenDevice) {
  Rig r;
  // Without the open notice the open never completes, and the device reports that it could not
  // open rather than hanging.
  r.scope.card.DropNotice(WIM_OPEN);
  EXPECT_EQ(Raised([&] { r.in.Open(); }), "WaveInOpen:\n\rUnable to open device");
  EXPECT_FALSE(r.in.IsOpen());
}

// Waits for two pushes so capture is under way before the overrun, then for three more after it is
// counted, proving recording continues with exactly one overrun.
TEST(TMMWaveIn, AnInjectedOverrunIsRecoveredAndCountedWhileRecordingGoesOn) {
  Rig r(true, cmCallback);
  RampGenerator(r.scope, 4);
  r.in.Start();
  ASSERT_TRUE(r.Until([&] { return r.sink.Pushes().size() >= 2; }));
  r.scope.card.InjectXrun(false);
  ASSERT_TRUE(r.Until([&] { return r.in.Overruns() >= 1; }));
  const size_t before = r.sink.Pushes().size();
  ASSERT_TRUE(r.Until([&] { return r.sink.Pushes().size() >= before + 3; }));
  EXPECT_EQ(r.in.Overruns(), 1u);
  EXPECT_GT(r.in.Position(), 0);
  // Called from the main thread, the stop completes at once, so the stop count is already 1 on the
  // next line.
  r.in.Stop();
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.errors, 0);
}

class TMMWaveInLost : public ::testing::TestWithParam<TMMCBMode> {};

TEST_P(TMMWaveInLost, ADeviceLostMidStreamEndsWithOneOnErrorAndAClosedDevice) {
  test::ExceptionCapture reported;
  std::atomic<int> seen{0};  // outlives the device that counts it
  Rig r(true, GetParam());
  RampGenerator(r.scope, 4);
  // 1764 bytes are 441 frames, 10 ms at 44100 Hz, so the loss is noticed within a few short
  // transfers.
  r.in.SetBufferSize(1764);
  // Unplugged from inside a buffer handling. The device's I/O thread notices the loss
  // on its next transfer, so the handling's position read or its requeue of the
  // buffer, whichever comes after that, is the call that reports it.
  r.in.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
    // Loses the capture side (false) during the second buffer handling.
    if (++seen == 2) r.scope.card.LoseDevice(false);
  };
  r.in.Start();
  ASSERT_TRUE(r.Until([&] { return !r.in.IsOpen(); }));
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.closes, 1);
  EXPECT_FALSE(r.sink.Opened());
  ASSERT_EQ(reported.Count(), 1u);
  const std::string text = reported.Texts()[0];
  // The report must carry one of the two call labels followed by the platform's text for a
  // vanished device.
  EXPECT_TRUE(text.starts_with("WaveInGetPosition:\n\r") || text.starts_with("WaveInAddBuffer:\n\r")) << text;
  EXPECT_NE(text.find("The sound device is no longer available."), std::string::npos) << text;
}

// Runs the lost-device check once in each callback mode.
INSTANTIATE_TEST_SUITE_P(AllModes, TMMWaveInLost, ::testing::Values(cmWindow, cmCallback, cmThread));

}  // namespace
}  // namespace kelvara
