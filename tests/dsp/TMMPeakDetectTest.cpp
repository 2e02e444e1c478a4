/*
 * Exercises TMMPeakDetect by giving it an FFT length, a rectangular window and a wave format,
 * marking it opened and started, then pushing PCM through BufferReady and reading the per-bin and
 * per-channel peaks. Prepare must run before Push so that the detector has a format and is active.
 * Push wraps a byte vector in a WAVEHDR whose recorded length is the whole vector. The cases cover
 * the length clamp, bin and frequency conversion, tone magnitudes, peaks per buffer, clearing,
 * gating by enabled and active state, pulled buffers, sample peaks, 8-bit centring and a refused
 * format.
 */
#include "dsp/TMMPeakDetect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/MMUtils.h"
#include "support/AnalysisSignals.h"
#include "support/ChainFixtures.h"

namespace kelvara {
namespace {

using test::PcmConstant;
using test::PcmSine;

// A detector on 16-bit stereo 44100 Hz, opened and started.
void Prepare(TMMPeakDetect& d, int n, int bits = 16, int channels = 2) {
  d.SetFFTLength(n);
  // A rectangular window keeps a bin-centred tone at its full amplitude, whereas the default
  // Hamming window scales it by about 0.54.
  d.SetWindow(fwRectangular);
  const WAVEFORMATEX f = MakePcmFormat(bits, channels, 44100);
  d.SetWaveFormat(&f);
  // Without NotifyOpened the detector is inactive and ignores pushed data. NotifyStarted also
  // clears the held peaks.
  d.NotifyOpened();
  d.NotifyStarted();
}

void Push(TMMPeakDetect& d, std::vector<uint8_t>& data) {
  WAVEHDR h{};
  h.lpData = reinterpret_cast<char*>(data.data());
  h.dwBufferLength = h.dwBytesRecorded = static_cast<uint32_t>(data.size());
  d.BufferReady(&h);
}

TEST(TMMPeakDetectTest, FFTLengthIsClampedAndBinsBeyondHalfReadZero) {
  // Expected lengths are powers of two from 8 to 16384: 20000 falls to 16384, 3000 to 2048, 3
  // rises to 8, and 128 is kept.
  const struct { int in, out; } cases[] = {{20000, 16384}, {128, 128}, {3, 8}, {3000, 2048}};
  for (const auto& c : cases) {
    TMMPeakDetect d;
    d.SetFFTLength(c.in);
    EXPECT_EQ(d.FFTLength(), c.out) << c.in;
  }
  TMMPeakDetect d;
  Prepare(d, 64);
  // 64 stereo frames of a constant 20000 put all the energy in bin 0.
  auto data = PcmConstant(16, 2, 64, 20000);
  Push(d, data);
  EXPECT_GT(d.GetBinPeak(0), 0);
  // With N = 64 only bins 0..31 exist, so bin 32 and a negative index read 0.
  EXPECT_EQ(d.GetBinPeak(32), 0);
  EXPECT_EQ(d.GetBinPeak(-1), 0);
}

TEST(TMMPeakDetectTest, FrequencyToBinConversion) {
  TMMPeakDetect d;
  // Before a format is set, the bin width is 0 and every frequency maps to bin 0.
  EXPECT_EQ(d.BinWidth(), 0.0f);
  EXPECT_EQ(d.FreqToBin(1000), 0);
  Prepare(d, 8192);
  EXPECT_FLOAT_EQ(d.BinWidth(), 44100.0f / 8192.0f);
  // The bin width is 44100/8192 ≈ 5.383 Hz, so 1000 Hz is about 185.8 bins, and the expected 185
  // is that value truncated.
  EXPECT_EQ(d.FreqToBin(1000), 185);
  // 30000 Hz lies above Nyquist and is clamped to N/2 = 4096.
  EXPECT_EQ(d.FreqToBin(30000), 4096);
  EXPECT_EQ(d.FreqToBin(0), 0);
}

TEST(TMMPeakDetectTest, FullScaleBinCentredSineGivesFullScaleOrAQuarterWhenZeroPadded) {
  const struct { int n; size_t frames; double expected; } cases[] = {
      {2048, 2048, 32767}, {2048, 4096, 32767}, {8192, 2048, 32767 / 4.0}};
  for (const auto& c : cases) {
    TMMPeakDetect d;
    Prepare(d, c.n);
    d.SetChannel(chLeft);
    const int bin = c.n / 32;
    // bin*frames/n cycles over the block land exactly on that bin of the N-point transform. For
    // example, N 8192 with 2048 frames gives 64 cycles, the same rate as 256 cycles per 8192. When
    // frames < N the block is zero-padded, so only a quarter of the points carry signal and the
    // bin reads 32767/4.
    auto data = PcmSine(16, 2, c.frames, double(bin) * c.frames / c.n, c.frames, {1.0, 0.0});
    Push(d, data);
    EXPECT_NEAR(d.GetBinPeak(bin), c.expected, c.expected * 0.002) << c.n << "/" << c.frames;
    // Three bins away, the rectangular window leaks less than 30% of the peak.
    EXPECT_LT(d.GetBinPeak(bin + 3), c.expected * 0.3);
  }
}

TEST(TMMPeakDetectTest, PeaksAreTheMaximaOverTheBlocksOfTheLastBuffer) {
  TMMPeakDetect d;
  // Mono with N 256, so the 512-frame buffer below makes two blocks.
  Prepare(d, 256, 16, 1);
  // Two blocks: a tone at bin 10 then a louder one at bin 40.
  auto a = PcmSine(16, 1, 256, 10, 256, {0.5});
  auto b = PcmSine(16, 1, 256, 40, 256, {1.0});
  std::vector<uint8_t> buffer(a);
  buffer.insert(buffer.end(), b.begin(), b.end());
  std::vector<int> calls(128, 0);
  // The handler gets the sender and the bin index; the third argument is not used here.
  d.OnPeakReady = [&](TMMDSPComponent* sender, int k, int) {
    EXPECT_EQ(sender, &d);
    ++calls[k];
  };
  Push(d, buffer);
  // Bin 10 holds 16384 (half scale) even though the second block has nothing there, because each
  // bin keeps its maximum over the buffer's blocks.
  EXPECT_NEAR(d.GetBinPeak(10), 16384, 40);
  EXPECT_NEAR(d.GetBinPeak(40), 32767, 40);
  // Every bin is reported once per block, so bins 0 and 127 are each reported twice.
  EXPECT_EQ(calls[0], 2);
  EXPECT_EQ(calls[127], 2);
  // The next buffer's peaks replace them.
  auto quiet = PcmSine(16, 1, 256, 20, 256, {0.1});
  d.OnPeakReady = nullptr;
  Push(d, quiet);
  // A new buffer replaces the peaks rather than adding to them: bin 40 drops from 32767 to below
  // 100.
  EXPECT_LT(d.GetBinPeak(40), 100);
  EXPECT_NEAR(d.GetBinPeak(20), 3277, 20);
}

TEST(TMMPeakDetectTest, PeaksClearOnStartAndOnReset) {
  TMMPeakDetect d;
  Prepare(d, 256, 16, 1);
  auto tone = PcmSine(16, 1, 256, 10, 256, {1.0});
  Push(d, tone);
  ASSERT_GT(d.GetBinPeak(10), 30000);
  // A stop followed by a start clears the bins. ResetPeaks clears them too, along with the
  // per-channel sample peak.
  d.NotifyStopped();
  d.NotifyStarted();
  EXPECT_EQ(d.GetBinPeak(10), 0);
  Push(d, tone);
  d.ResetPeaks();
  EXPECT_EQ(d.GetBinPeak(10), 0);
  EXPECT_EQ(d.PeakLeft(), 0);
}

TEST(TMMPeakDetectTest, MeasuresOnlyWhileEnabledAndActiveAndAlwaysPassesBuffersOn) {
  TMMPeakDetect d;
  test::CollectingSink sink;
  d.SetOutput(&sink);
  d.SetFFTLength(256);
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  d.SetWaveFormat(&f);
  auto tone = PcmSine(16, 1, 256, 10, 256, {1.0});
  Push(d, tone);  // not opened: inactive
  EXPECT_EQ(d.GetBinPeak(10), 0);
  d.NotifyOpened();
  // NotifyOpened alone makes the detector active; it measures below without NotifyStarted.
  EXPECT_TRUE(d.Active());
  d.SetEnabled(false);
  Push(d, tone);
  EXPECT_EQ(d.GetBinPeak(10), 0);
  d.SetEnabled(true);
  Push(d, tone);
  // No SetWindow is called in this test, so the Hamming window applies and gives 0.54 * 32767 ≈
  // 17694.
  EXPECT_NEAR(d.GetBinPeak(10), 0.54 * 32767, 40);  // Hamming's coherent gain
  d.NotifyClosed();
  EXPECT_FALSE(d.Active());
  const auto passed = sink.Bytes();
  // All three pushes reach the sink, including the one made while inactive and the one made while
  // disabled.
  ASSERT_EQ(passed.size(), 3 * tone.size());
  EXPECT_EQ(std::vector<uint8_t>(passed.begin(), passed.begin() + tone.size()), tone);
  d.SetOutput(nullptr);
}

TEST(TMMPeakDetectTest, PulledBuffersAreMeasuredAfterTheFetch) {
  // The source holds 512 mono frames; the 512-byte buffer takes the first 256 frames, one N-256
  // block with 8 cycles in bin 8.
  auto tone = PcmSine(16, 1, 512, 8, 256, {1.0});
  test::MemorySource source(tone);
  TMMPeakDetect d;
  d.SetInput(&source);
  Prepare(d, 256, 16, 1);
  std::vector<uint8_t> buffer(512);
  WAVEHDR h{};
  h.lpData = reinterpret_cast<char*>(buffer.data());
  h.dwBufferLength = 512;
  bool more = false;
  // BufferLoad first fills the header from the input, then measures what was filled.
  d.BufferLoad(&h, more);
  ASSERT_EQ(h.dwBytesRecorded, 512u);
  EXPECT_GT(d.GetBinPeak(8), 30000);
  d.SetInput(nullptr);
}

TEST(TMMPeakDetectTest, DetectPeaksFindsTheLargestSampleOfEachChannel) {
  TMMPeakDetect d;
  Prepare(d, 64);
  // Silent stereo frames with one sample on each channel. The peak is a magnitude, so -12000 on
  // the left reads 12000.
  auto data = PcmConstant(16, 2, 100, 0);
  test::PutSample(data, 16, 2, 3, 0, -12000);
  test::PutSample(data, 16, 2, 80, 1, 7000);
  Push(d, data);
  EXPECT_EQ(d.PeakLeft(), 12000);
  EXPECT_EQ(d.PeakRight(), 7000);
  d.SetDetectPeaks(false);
  Push(d, data);
  EXPECT_EQ(d.PeakLeft(), 0);
  EXPECT_EQ(d.PeakRight(), 0);
}

TEST(TMMPeakDetectTest, EightBitDataIsCentredAndScaled) {
  TMMPeakDetect d;
  Prepare(d, 128, 8, 1);
  auto tone = PcmSine(8, 1, 128, 4, 128, {1.0});
  Push(d, tone);
  // 8-bit data is centred on 128 and scaled to 16 bits, so a tone of amplitude 127 reads 127 *
  // 32767/128 ≈ 32511.
  EXPECT_NEAR(d.GetBinPeak(4), 127.0 * 32767 / 128, 150);
  EXPECT_LT(d.GetBinPeak(0), 200);  // no DC from the 128 offset
}

TEST(TMMPeakDetectTest, InvalidWaveFormatIsRefused) {
  TMMPeakDetect d;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  // 200000 Hz must be refused with an EMMPeakDetectError carrying exactly "Invalid WaveFormat".
  f.nSamplesPerSec = 200000;
  try {
    d.SetWaveFormat(&f);
    FAIL() << "no error";
  } catch (const EMMPeakDetectError& e) {
    EXPECT_STREQ(e.what(), "Invalid WaveFormat");
  }
}

}  // namespace
}  // namespace kelvara
