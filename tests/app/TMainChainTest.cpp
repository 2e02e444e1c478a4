// The main window's chain on the virtual sound card, without the window: the modes,
// the fall-back to input only, and what the equalizer and the plug-in do to a signal
// on its way from the virtual input to the virtual output.

#include "app/TMainChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/TBandLayout.h"
#include "platform/Dispatcher.h"
#include "support/ScratchFolder.h"
#include "support/VirtualCard.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 44100;
constexpr double kAmplitude = 4000;  // -18 dBFS: room for +12 dB

// Collects what the virtual output plays. The level is the sine's peak over the
// newest frames, so a buffer of silence the loaded machine lets through (a dropout)
// does not change it.
struct Heard {
  std::mutex m;
  std::vector<int16_t> left;
  size_t Frames() {
    std::lock_guard<std::mutex> g(m);
    return left.size();
  }
  double PeakDb(size_t lastFrames) {
    std::lock_guard<std::mutex> g(m);
    const size_t n = std::min(lastFrames, left.size());
    int peak = 1;
    for (size_t i = left.size() - n; i < left.size(); ++i) peak = std::max(peak, std::abs(int(left[i])));
    return 20 * std::log10(peak / 32768.0);
  }
  // How far the level at f1 lies below the level at f0 (dB), over the newest frames:
  // the median of eight Hann-windowed pieces, so that a dropout's click on a loaded
  // machine, which lifts every frequency in its piece, does not decide it.
  double RelativeDb(double f0, double f1) {
    std::lock_guard<std::mutex> g(m);
    constexpr size_t kPiece = 4096;
    std::vector<double> rel;
    for (size_t end = left.size(); rel.size() < 8 && end >= kPiece; end -= kPiece) {
      // The pre-roll silence of the duplex queue is no measurement.
      if (std::all_of(left.begin() + long(end - kPiece), left.begin() + long(end), [](int16_t v) { return std::abs(v) < 64; }))
        continue;
      auto level = [&](double f) {
        const double c = 2 * std::cos(2 * M_PI * f / kRate);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < kPiece; ++i) {
          const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / kPiece);
          const double s0 = w * left[end - kPiece + i] / 32768.0 + c * s1 - s2;
          s2 = s1;
          s1 = s0;
        }
        return 10 * std::log10(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 1e-20));
      };
      rel.push_back(level(f1) - level(f0));
    }
    std::sort(rel.begin(), rel.end());
    return rel.empty() ? 0.0 : rel[rel.size() / 2];
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m);
    left.clear();
  }
};

class TMainChainTest : public ::testing::Test {
protected:
  // The registry values the start writes go to a scratch settings folder.
  static void SetUpTestSuite() {
    static test::ScratchFolder config;
    static test::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
  }

  TMainChainTest() : scope(true) {
    scope.card.SetPeriod(0, 8);  // 80 ms device buffers: no dropouts on a loaded machine
    WriteOutsideComponentSettings();
    scope.card.SetInputGenerator([this](void* dst, size_t frames, uint64_t first, int64_t) {
      auto* s = static_cast<int16_t*>(dst);
      const double hz = toneHz;
      for (size_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] =
            int16_t(std::lround(kAmplitude * std::sin(2 * M_PI * hz * double(first + i) / kRate)));
    });
    scope.card.SetOutputTap([this](const void* src, size_t frames, uint64_t, int64_t) {
      std::lock_guard<std::mutex> g(heard.m);
      auto* s = static_cast<const int16_t*>(src);
      for (size_t i = 0; i < frames; ++i) heard.left.push_back(s[2 * i]);
    });
    chain.MMWaveIn1.SetDeviceID(test::VirtualInId());
    chain.MMWaveOut1.SetDeviceID(test::VirtualOutId());
    CreateEqualizerBands(chain.EQStereo);
    layout.OnSetBand = EqualizerBandSink(chain.EQStereo);
    layout.CalcLogFreq(20, 20000, 6);
  }

  // The level of the output after it has settled: plays on, then measures the newest
  // quarter second.
  double SettledOutputDb() {
    heard.Clear();
    EXPECT_TRUE(platform::RunLoopUntil([&] { return heard.Frames() >= size_t(kRate * 0.9); }, 20s));
    return heard.PeakDb(size_t(kRate / 4));
  }

  std::atomic<double> toneHz{1000.0};
  test::VirtualCardScope scope;
  Heard heard;
  TMainChain chain;
  TBandLayout layout;
};

TEST_F(TMainChainTest, InputOnlyRunsTheInputAndPlaysNothing) {
  chain.StartInputOnly();
  EXPECT_EQ(chain.State(), csInputOnly);
  EXPECT_TRUE(chain.MMWaveIn1.IsStarted());
  EXPECT_FALSE(chain.MMWaveOut1.IsOpen());
  // The input is analysed on both sides of the plug-in: the output peak detector
  // sees the sine.
  StartPeakDetector(chain.PeakDetect);
  ASSERT_TRUE(platform::RunLoopUntil(
      [&] { return chain.PeakDetect.GetBinPeak(chain.PeakDetect.FreqToBin(1000)) > 100; }, 10s));
  EXPECT_EQ(heard.Frames(), 0u);
  chain.CloseDevices();
  EXPECT_EQ(chain.State(), csStopped);
}

TEST_F(TMainChainTest, DuplexPlaysTheInputEqualizedByTheBandUnderTheSine) {
  // The sine lies in band 18 of the start-up layout.
  ASSERT_LE(layout.Lower()[17], 1000);
  ASSERT_GE(layout.Upper()[17], 1000);
  chain.StartDuplex();
  ASSERT_EQ(chain.State(), csDuplex);
  ASSERT_TRUE(chain.MMWaveOut1.IsStarted());
  const double flat = SettledOutputDb();
  EXPECT_NEAR(flat, 20 * std::log10(kAmplitude / 32768.0), 0.5);  // the sine, as captured

  ApplySliderPosition(chain.EQStereo, 17, 12);
  const double lifted = SettledOutputDb();
  EXPECT_GT(lifted - flat, 9.0) << "flat " << flat << " dB, lifted " << lifted << " dB";

  // A neighbouring band does not touch the sine.
  ApplySliderPosition(chain.EQStereo, 17, 0);
  ApplySliderPosition(chain.EQStereo, 12, 12);
  EXPECT_NEAR(SettledOutputDb(), flat, 1.0);

  // "EQ OFF": the equalizer passes the sine unchanged whatever its bands say.
  ApplySliderPosition(chain.EQStereo, 17, -12);
  chain.EQStereo.SetEnabled(false);
  EXPECT_NEAR(SettledOutputDb(), flat, 0.5);
  chain.StopDuplex();
  EXPECT_EQ(chain.State(), csStopped);
  EXPECT_FALSE(chain.MMWaveIn1.IsStarted());
  EXPECT_FALSE(chain.MMWaveOut1.IsOpen());
}

TEST_F(TMainChainTest, ThePlugInChangesTheSoundOnlyWhileEnabled) {
  ASSERT_TRUE(chain.DSPPlugin.LoadPlugIn("dsp_enh.dll"));
  chain.DSPPlugin.OpenPlugIn();
  chain.DSPPlugin.SelectModule(0);
  chain.DSPPlugin.InitPlugIn();
  // A low tone: the enhancer's bass harmonics show at twice its frequency.
  toneHz = 100.0;
  chain.StartDuplex();
  auto harmonic = [&] {
    SettledOutputDb();
    return heard.RelativeDb(100.0, 200.0);
  };
  const double off = harmonic();
  chain.DSPPlugin.SetEnabled(true);
  const double on = harmonic();
  // Off, what is left at 200 Hz is the flat equalizer's own error (about -38 dB).
  EXPECT_LT(off, -32.0);
  EXPECT_GT(on, off + 6.0) << "second harmonic off " << off << " dB, on " << on << " dB";
  chain.DSPPlugin.SetEnabled(false);
  EXPECT_LT(harmonic(), -32.0);
  chain.CloseDevices();
  chain.DSPPlugin.QuitPlugIn();
}

TEST_F(TMainChainTest, AnOutputThatCannotOpenFallsBackToInputOnlyWithTheInputRunning) {
  scope.card.FailCall("waveOutOpen", platform::MMSYSERR_ERROR);
  EXPECT_FALSE(chain.RunDuplexOrFallBack());
  EXPECT_EQ(chain.State(), csInputOnly);
  EXPECT_TRUE(chain.MMWaveIn1.IsStarted());
  EXPECT_FALSE(chain.MMWaveOut1.IsOpen());
}

TEST_F(TMainChainTest, EveryWiringClosesInputAndOutputFirst) {
  chain.StartDuplex();
  ASSERT_TRUE(chain.MMWaveOut1.IsStarted());
  chain.WireInputOnlyChain();
  EXPECT_FALSE(chain.MMWaveIn1.IsOpen());
  EXPECT_FALSE(chain.MMWaveOut1.IsOpen());
  // Input only: the equalizer and the output are out of the chain, the output side
  // behind the plug-in stays.
  EXPECT_EQ(chain.MMConnector2.Output(), &chain.DSPPlugin);
  EXPECT_EQ(chain.DSPPlugin.Output(), &chain.MMConnector1);
  EXPECT_EQ(chain.MMConnector1.Output(), &chain.PeakDetect);
  EXPECT_EQ(chain.PeakDetect.Output(), &chain.MMConnector3);
  chain.WireDuplexChain();
  EXPECT_EQ(chain.MMConnector2.Output(), &chain.EQStereo);
  EXPECT_EQ(chain.DSPPlugin.Output(), &chain.MMWaveOut1);
  EXPECT_EQ(chain.MMConnector3.Output(), &chain.MMRingBuffer2);
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

TEST_F(TMainChainTest, ClosingARunningDuplexChainReportsNothing) {
  test::ExceptionCapture errors;
  for (int run = 0; run < 10; ++run) {
    chain.StartDuplex();
    ASSERT_TRUE(platform::RunLoopUntil([&] { return heard.Frames() > 4096; }, 10s));
    chain.CloseDevices();
    platform::RunLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(errors.Count(), 0u) << "run " << run << ": " << (errors.Count() ? errors.Texts()[0] : "");
    EXPECT_FALSE(chain.MMWaveOut1.IsOpen());
    heard.Clear();
  }
}

}  // namespace
}  // namespace kelvara
