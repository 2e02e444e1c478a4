/*
 * Tests the FFT filter engine: how transform length and the gain table come out of creation, how
 * bands and curves set bin gains, the impulse response against an independent design, and
 * streaming through the engine's input and output queues. FilterPtr owns an engine and frees it on
 * scope exit. MakeFilter builds one for 16-bit PCM, and Stream feeds a vector through DoFFTFilter
 * in place, one buffer at a time, returning the filtered copy. Ramp gives nonzero input, so the
 * silence the queues insert can be stripped, and OneTap predicts each output sample of a flat
 * engine.
 */
#include "dsp/FFTFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/MMUtils.h"

namespace kelvara {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The table stores gains with the design's +6 dB added, so a flat bin holds 10^(6/20) rather than
// 1.
const float kUnity = float(std::pow(10.0, 6.0 / 20.0));  // a 0 dB bin: 1.99526

// Frees the engine when it goes out of scope and converts to TFFTFilter*, so it can be passed
// straight to the engine functions.
struct FilterPtr {
  TFFTFilter* f = nullptr;
  explicit FilterPtr(TFFTFilter* p) : f(p) {}
  ~FilterPtr() { FreeFFTFilter(f); }
  TFFTFilter* operator->() const { return f; }
  operator TFFTFilter*() const { return f; }
};

// Builds a 16-bit PCM format. The pointer is null when creation refuses the format.
FilterPtr MakeFilter(int channels, int fftLength = 2048, int bufferSize = 65536, uint32_t rate = 44100) {
  const WAVEFORMATEX fmt = MakePcmFormat(16, channels, rate);
  return FilterPtr(CreateFFTFilter(&fmt, fftLength, bufferSize));
}

// Runs a whole stream through the filter in buffers of `frames` frames.
std::vector<int16_t> Stream(TFFTFilter* f, TMMChannel ch, std::vector<int16_t> in, int frames,
                            bool* saturated = nullptr) {
  // A step counts interleaved samples, so 2048 stereo frames are 4096 int16 values; the byte count
  // passed is twice that.
  const size_t step = size_t(frames) * size_t(f->Channels);
  bool sat = false;
  for (size_t at = 0; at < in.size(); at += step) {
    const size_t count = std::min(step, in.size() - at);
    // Saturation is ORed over every buffer. The last buffer may be shorter than a step.
    sat |= DoFFTFilter(f, ch, in.data() + at, int32_t(count * 2));
  }
  if (saturated) *saturated = sat;
  return in;
}

// Every sample non-zero (at least 1000 in magnitude) and different from its neighbours.
std::vector<int16_t> Ramp(size_t samples, int seed = 0) {
  std::vector<int16_t> v(samples);
  // Values run from 1000 to 9999, stepping by 7 and wrapping mod 9000, with the seed shifting the
  // start by 131. None is zero.
  for (size_t i = 0; i < samples; ++i) v[i] = int16_t(1000 + int((i * 7 + size_t(seed) * 131) % 9000));
  return v;
}

// With every gain at 0 dB the filter is the single tap 0.99763 at N/4; the transforms'
// float rounding may move a result across an integer, so one unit either way counts
// (the ramps below step by 7 per sample, so a shifted sample still shows).
int16_t OneTap(int16_t x) { return int16_t(int32_t(float(x) * (kUnity / 2.0f))); }
::testing::AssertionResult IsOneTap(int16_t out, int16_t in) {
  if (std::abs(int(out) - int(OneTap(in))) <= 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out << " is not " << OneTap(in) << " (+-1)";
}

TEST(FFTFilterCreate, LengthIsThePowerOfTwoBelowTheRequestCappedAt1024) {
  struct Case {
    int request, n;
  } cases[] = {{2048, 1024}, {4096, 1024}, {1024, 1024}, {300, 256}, {256, 256}, {8, 8}, {4, 8}};
  for (const Case& c : cases) {
    FilterPtr f = MakeFilter(2, c.request);
    ASSERT_NE(f.f, nullptr);
    EXPECT_EQ(f->N, c.n) << c.request;
    EXPECT_EQ(f->Half, c.n / 2);
    EXPECT_EQ(1 << f->Order, c.n);
  }
}

TEST(FFTFilterCreate, NewEngineIsFlatWithTheHammingWindow) {
  FilterPtr f = MakeFilter(2);
  EXPECT_EQ(f->SampleRate, 44100);
  EXPECT_EQ(f->Channels, 2);
  EXPECT_EQ(f->Window, fwHamming);
  EXPECT_EQ(f->BufferSize, 65536);
  EXPECT_EQ(f->InFill, 0);
  EXPECT_EQ(f->OutFill, 0);
  // N / 2 + 1 bins for N = 1024, from DC to half the sample rate.
  ASSERT_EQ(f->Gains.size(), 513u);
  for (float g : f->Gains) EXPECT_FLOAT_EQ(g, kUnity);
}

TEST(FFTFilterCreate, UnusableFormatsGiveNoEngine) {
  WAVEFORMATEX fmt = MakePcmFormat(8, 2, 44100);
  EXPECT_EQ(CreateFFTFilter(&fmt, 1024, 65536), nullptr);
  fmt = MakePcmFormat(16, 0, 44100);
  EXPECT_EQ(CreateFFTFilter(&fmt, 1024, 65536), nullptr);
  EXPECT_EQ(CreateFFTFilter(nullptr, 1024, 65536), nullptr);
  TFFTFilter* none = nullptr;
  FreeFFTFilter(none);  // null accepted
  EXPECT_EQ(none, nullptr);
}

TEST(FFTFilterCreate, WithAnOddSampleRateTheTopBinStaysAtZero) {
  FilterPtr f = MakeFilter(1, 2048, 65536, 44101);
  EXPECT_FLOAT_EQ(f->Gains[511], kUnity);
  // With 44101 Hz the top bin 512 is left at zero gain while bin 511 is flat.
  EXPECT_EQ(f->Gains[512], 0.0f);
}

TEST(FFTFilterBand, AboveHalfTheSampleRateTheEdgesAreClamped) {
  FilterPtr f = MakeFilter(2);
  SetFFTFilterBand(f, 30000, 40000, 6.0f);  // -> 22049 .. 22050 Hz: bins 511, 512
  // The band's 6 dB adds to the table's +6 dB, giving 10^(12/20).
  const float boosted = float(std::pow(10.0, 12.0 / 20.0));
  for (int b = 0; b <= 512; ++b) EXPECT_FLOAT_EQ(f->Gains[b], b >= 511 ? boosted : kUnity) << b;
}

TEST(FFTFilterBand, EqualEdgesCoverOneHertzAndSwappedEdgesAreReordered) {
  FilterPtr f = MakeFilter(2);
  SetFFTFilterBand(f, 86.1f, 86.1f, -20.0f);  // 86.1 .. 87.1 Hz: bins 1 and 2
  SetFFTFilterBand(f, 900.0f, 500.0f, 3.0f);  // 500 .. 900 Hz: bins 11 .. 20
  // The table values are the band gain plus 6: -20 dB is stored as -14 dB, and 3 dB as 9 dB.
  const float cut = float(std::pow(10.0, -14.0 / 20.0)), lift = float(std::pow(10.0, 9.0 / 20.0));
  for (int b = 0; b <= 512; ++b) {
    const float expect = (b == 1 || b == 2) ? cut : (b >= 11 && b <= 20) ? lift : kUnity;
    EXPECT_FLOAT_EQ(f->Gains[b], expect) << b;
  }
}

TEST(FFTFilterBand, NegativeFrequenciesCountAsZeroAndANanGainChangesNothing) {
  FilterPtr f = MakeFilter(1);
  SetFFTFilterBand(f, -500.0f, 50.0f, -6.0f);  // 0 .. 50 Hz: bins 0, 1
  // -6 dB plus the design's 6 dB is 10^0 = 1.
  const float half = float(std::pow(10.0, 0.0));
  EXPECT_FLOAT_EQ(f->Gains[0], half);
  EXPECT_FLOAT_EQ(f->Gains[1], half);
  EXPECT_FLOAT_EQ(f->Gains[2], kUnity);
  // A NaN gain leaves the table as it was, including the earlier band.
  SetFFTFilterBand(f, 0.0f, 22050.0f, std::nanf(""));
  EXPECT_FLOAT_EQ(f->Gains[0], half);
  EXPECT_FLOAT_EQ(f->Gains[5], kUnity);
}

TEST(FFTFilterImpulse, FlatEngineGivesOneTapOf0_99763AtAQuarterOfTheLengthForEveryWindow) {
  for (int w = fwRectangular; w <= fwParzen; ++w) {
    FilterPtr f = MakeFilter(1);
    SetFFTFilterWindow(f, TMMFFTWindow(w));
    EXPECT_EQ(f->Window, w);
    std::vector<int16_t> in(2048, 0);
    in[0] = 10000;
    const auto out = Stream(f, chBoth, in, 2048);
    // With N = 1024, the single tap lands at sample 256 = N / 4, and 10000 * 0.99763 truncates to
    // 9976.
    for (int t = 0; t < 2048; ++t) EXPECT_EQ(out[t], t == 256 ? 9976 : 0) << "window " << w << " t " << t;
  }
}

// The impulse response against the design computed independently in double precision:
// taps h[j] = W(j, Half) * sum_k T[k] cos(2 pi k (N/4 - j) / N), output A h[t] / N.
TEST(FFTFilterImpulse, ResponseFollowsTheFrequencySamplingDesignForEveryWindow) {
  for (int w = fwRectangular; w <= fwParzen; ++w) {
    FilterPtr f = MakeFilter(1, 256);
    SetFFTFilterWindow(f, TMMFFTWindow(w));
    SetFFTFilterBand(f, 1000, 3000, 9.0f);
    SetFFTFilterBand(f, 8000, 12000, -12.0f);
    const int n = f->N, h = f->Half;
    std::vector<double> T(f->Gains.begin(), f->Gains.end());
    // Halves the DC and top bins, as they appear once in the real cosine sum.
    T[0] *= 0.5, T[h] *= 0.5;
    const double A = 20000;
    // Four blocks of input, so any energy after Half would show as a nonzero sample.
    std::vector<int16_t> in(size_t(4 * n), 0);
    in[0] = int16_t(A);
    const auto out = Stream(f, chBoth, in, n);
    for (int j = 0; j <= h; ++j) {
      double re = 0;
      for (int k = 0; k <= h; ++k) re += T[k] * std::cos(2 * kPi * k * (n / 4.0 - j) / n);
      const double expect = A * GetWindowValue(w, j, h) * re / n;
      // Allows one unit either way, for float rounding across the truncation.
      EXPECT_NEAR(out[j], std::trunc(expect), 1.01) << "window " << w << " tap " << j;
    }
    // Every sample after tap Half must be exactly zero.
    for (int t = h + 1; t < 4 * n; ++t) ASSERT_EQ(out[t], 0) << t;
  }
}

TEST(FFTFilterImpulse, BandGainScalesTheTap) {
  FilterPtr f = MakeFilter(1);
  SetFFTFilterBand(f, 0, 22050, -6.0f);  // 10^0 / 2 = 0.5
  std::vector<int16_t> in(2048, 0);
  in[0] = 10000;
  EXPECT_EQ(Stream(f, chBoth, in, 2048)[256], 5000);
}

// Output in step with the input when buffers hold whole blocks; otherwise silence is
// put in front where the queue runs short, and nothing is lost.
TEST(FFTFilterStream, BuffersOfWholeBlocksComeOutWithoutLeadingSilence) {
  FilterPtr f = MakeFilter(2);
  const auto in = Ramp(2 * 2048 * 6);
  const auto out = Stream(f, chBoth, in, 2048);
  // The delay is 256 frames, which is 512 interleaved samples in stereo.
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(out[i], 0) << i;  // the N/4 filter delay
  for (size_t i = 512; i < out.size(); ++i) ASSERT_TRUE(IsOneTap(out[i], in[i - 512])) << i;
}

TEST(FFTFilterStream, HalfBlockBuffersStartWithOneSilentBufferAndStayContinuous) {
  FilterPtr f = MakeFilter(2);
  const auto in = Ramp(2 * 512 * 20);
  const auto out = Stream(f, chBoth, in, 512);
  // One silent 512-frame buffer plus the 256-frame filter delay, times 2 channels: 1536 samples.
  const size_t lag = 2 * (512 + 256);
  for (size_t i = 0; i < lag; ++i) ASSERT_EQ(out[i], 0) << i;
  for (size_t i = lag; i < out.size(); ++i) ASSERT_TRUE(IsOneTap(out[i], in[i - lag])) << i;
}

// Frames at the start of a buffer that are silent (both channels zero).
size_t LeadingSilentFrames(const std::vector<int16_t>& out, size_t firstFrame, size_t frames) {
  // Counts frames from firstFrame while both stereo samples are zero, stopping at frames.
  size_t k = 0;
  while (k < frames && out[2 * (firstFrame + k)] == 0 && out[2 * (firstFrame + k) + 1] == 0) ++k;
  return k;
}

TEST(FFTFilterStream, OddSizedBuffersGetGapsButLoseNoSample) {
  FilterPtr f = MakeFilter(2);
  const size_t frames = 1500, buffers = 40;
  const auto in = Ramp(2 * frames * buffers);
  const auto out = Stream(f, chBoth, in, int(frames));
  // Later buffers show smaller gaps, 44 frames by buffer 14, as the queue catches up.
  EXPECT_EQ(LeadingSilentFrames(out, 0, frames), 476u + 256u);  // the gap, then the filter delay
  EXPECT_EQ(LeadingSilentFrames(out, frames, frames), 476u);
  EXPECT_EQ(LeadingSilentFrames(out, 14 * frames, frames), 44u);
  // Without the silent frames the output is the filtered input, sample for sample.
  std::vector<int16_t> kept;
  // Dropping zeros is exact here because Ramp never gives zero and a one-tap scale of at least
  // 1000 stays nonzero.
  for (int16_t v : out)
    if (v != 0) kept.push_back(v);
  ASSERT_GT(kept.size(), in.size() / 2);
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_TRUE(IsOneTap(kept[i], in[i])) << i;
}

TEST(FFTFilterStream, ResetStartsTheStreamAgain) {
  FilterPtr f = MakeFilter(2);
  const auto in = Ramp(2 * 512 * 6);
  Stream(f, chBoth, in, 512);
  // After 512-frame buffers some samples remain queued.
  EXPECT_GT(f->OutFill + f->InFill, 0);
  ResetFFTFilter(f);
  EXPECT_EQ(f->InFill, 0);
  EXPECT_EQ(f->OutFill, 0);
  FilterPtr fresh = MakeFilter(2);
  // After the reset, the engine must produce the same stream as a freshly created one.
  EXPECT_EQ(Stream(f, chBoth, in, 512), Stream(fresh, chBoth, in, 512));
}

TEST(FFTFilterChannels, OneSelectedChannelLeavesTheOtherBitExact) {
  for (TMMChannel ch : {chLeft, chRight}) {
    for (int frames : {512, 1500, 2048}) {
      FilterPtr f = MakeFilter(2);
      std::mt19937 rng(5);
      std::uniform_int_distribution<int> u(-30000, 30000);
      std::vector<int16_t> in(2 * 2048 * 8);
      for (auto& v : in) v = int16_t(u(rng));
      const auto out = Stream(f, ch, in, frames);
      // chLeft filters index 0 of each frame and keeps index 1; chRight is the reverse.
      const size_t kept = ch == chLeft ? 1 : 0, filtered = 1 - kept;
      size_t changed = 0;
      for (size_t i = 0; i < in.size(); i += 2) {
        ASSERT_EQ(out[i + kept], in[i + kept]) << "channel " << ch << " frames " << frames << " at " << i;
        changed += out[i + filtered] != in[i + filtered];
      }
      // in.size() / 4 is half of one channel's samples, so most of the selected channel must
      // differ.
      EXPECT_GT(changed, in.size() / 4) << "the selected channel is filtered";
    }
  }
}

TEST(FFTFilterChannels, FourChannelsAreFilteredEachWithItsOwnHistory) {
  FilterPtr f = MakeFilter(4);
  ASSERT_NE(f.f, nullptr);
  const size_t frames = 1024 * 6;
  std::vector<int16_t> in(4 * frames);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < 4; ++c) in[4 * i + c] = int16_t(1000 * (c + 1) + int(i % 500));
  const auto out = Stream(f, chBoth, in, 1024);
  // The 256-frame delay is 4 * 256 samples with four channels.
  for (size_t i = 4 * 256; i < out.size(); ++i) ASSERT_TRUE(IsOneTap(out[i], in[i - 4 * 256])) << i;
}

TEST(FFTFilterSaturation, FullScaleBoostedBy12DbSaturatesAndIsReported) {
  FilterPtr f = MakeFilter(1);
  SetFFTFilterBand(f, 0, 22050, 12.0f);
  std::vector<int16_t> in(2048 * 4);
  // A full-scale 1 kHz sine, boosted 12 dB, must clip at both int16 limits.
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(std::lround(32767 * std::sin(2 * kPi * 1000 * i / 44100.0)));
  bool saturated = false;
  const auto out = Stream(f, chBoth, in, 2048, &saturated);
  EXPECT_TRUE(saturated);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);

  FilterPtr flat = MakeFilter(1);
  // The flat engine scales by about 0.99763, so the same sine stays in range and no saturation is
  // reported.
  Stream(flat, chBoth, in, 2048, &saturated);
  EXPECT_FALSE(saturated);
}

// The queues hold twice the buffer size; a longer buffer (or a buffer size below one
// block) is taken in pieces, so nothing is written past them and the stream is the
// same as with short buffers.
TEST(FFTFilterQueues, BuffersLongerThanTheQueuesAreFilteredInPieces) {
  for (int bufferSize : {100, 4096, 16384}) {
    FilterPtr f = MakeFilter(2, 2048, bufferSize);
    ASSERT_NE(f.f, nullptr);
    // Whatever the requested buffer size, the queues hold at least two 4096-sample blocks.
    EXPECT_GE(f->QueueCapacity, 2 * 4096);
    const auto in = Ramp(2 * 50000);
    // One 50000-frame buffer, far longer than the queues, is handled in pieces.
    const auto out = Stream(f, chBoth, in, 50000);
    std::vector<int16_t> kept;
    for (int16_t v : out)
      if (v != 0) kept.push_back(v);
    ASSERT_GT(kept.size(), in.size() / 2) << bufferSize;
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_TRUE(IsOneTap(kept[i], in[i])) << bufferSize << " at " << i;
  }
}

TEST(FFTFilterQueues, TrailingPartOfAFrameIsLeftAlone) {
  FilterPtr f = MakeFilter(2);
  // 2 * 2048 + 1 samples end with half a stereo frame, which must come out untouched.
  std::vector<int16_t> in(2 * 2048 + 1, 1234);
  DoFFTFilter(f, chBoth, in.data(), int32_t(in.size() * 2));
  EXPECT_EQ(in.back(), 1234);
  // A null engine, null data or zero length each return false without filtering.
  EXPECT_FALSE(DoFFTFilter(nullptr, chBoth, in.data(), 8));
  EXPECT_FALSE(DoFFTFilter(f, chBoth, nullptr, 8));
  EXPECT_FALSE(DoFFTFilter(f, chBoth, in.data(), 0));
}

// --- long transforms, whole band lists and the smooth curve ---

TEST(FFTFilterLong, TransformsBeyond1024PointsOnlyWhenTheCreatorAsks) {
  struct Case {
    int request, max, n;
  } cases[] = {{65536, kFFTFilterStandardLength, 1024}, {65536, 65536, 65536}, {65536, 8192, 8192},
               {1 << 20, 1 << 22, 262144},                {5000, 65536, 4096},   {4, 65536, 8}};
  const WAVEFORMATEX fmt = MakePcmFormat(16, 2, 44100);
  for (const Case& c : cases) {
    FilterPtr f(CreateFFTFilter(&fmt, c.request, 65536, c.max));
    ASSERT_NE(f.f, nullptr) << c.request << " / " << c.max;
    EXPECT_EQ(f->N, c.n) << c.request << " / " << c.max;
    EXPECT_EQ(FFTFilterLength(c.request, c.max), c.n);
    EXPECT_EQ(f->Gains.size(), size_t(c.n / 2 + 1));
  }
  // Without a cap, the standard length of 1024 applies.
  EXPECT_EQ(FFTFilterLength(65536), 1024);
}

TEST(FFTFilterLong, AFlatLongEngineGivesOneTapAtAQuarterOfItsLength) {
  const WAVEFORMATEX fmt = MakePcmFormat(16, 1, 44100);
  FilterPtr f(CreateFFTFilter(&fmt, 65536, 65536, 65536));
  ASSERT_NE(f.f, nullptr);
  SetFFTFilterWindow(f, fwHanning);
  std::vector<int16_t> in(2 * 65536, 0);
  in[0] = 10000;
  const auto out = Stream(f, chBoth, in, 65536);
  // 65536 points put the tap at 16384 = N / 4, with the same 9976.
  for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], t == 16384 ? 9976 : 0) << t;
}

TEST(FFTFilterBands, OneDesignGivesWhatTheBandsSetOneByOneGive) {
  const TFFTFilterBand bands[] = {{1000, 3000, 6},    {2000, 4000, 12},          {30000, 40000, -3},
                                  {86.1f, 86.1f, -20}, {500, 900, std::nanf("")}, {900, 500, 3}};
  FilterPtr once = MakeFilter(1, 512), oneByOne = MakeFilter(1, 512);
  SetFFTFilterWindow(once, fwHanning);
  SetFFTFilterWindow(oneByOne, fwHanning);
  // This band is overwritten by SetFFTFilterBands, while oneByOne starts from a flat 0 dB table.
  SetFFTFilterBand(once, 0, 22050, 9);  // whatever was set before goes
  SetFFTFilterBands(once, bands, int32_t(std::size(bands)));
  SetFFTFilterBand(oneByOne, 0, 22050, 0);
  for (const TFFTFilterBand& b : bands) SetFFTFilterBand(oneByOne, b.F1, b.F2, b.GainDB);
  EXPECT_EQ(once->Gains, oneByOne->Gains);
  EXPECT_EQ(once->Taps, oneByOne->Taps);
  // The kernel is compared byte for byte over 2 * 512 floats.
  EXPECT_EQ(std::memcmp(once->Kernel.get(), oneByOne->Kernel.get(), sizeof(float) * 2 * 512), 0);
  // An empty list leaves every bin flat.
  SetFFTFilterBands(once, nullptr, 0);
  for (float g : once->Gains) EXPECT_FLOAT_EQ(g, kUnity);
}

// The dB a bin holds (the table keeps the +6 dB of the design).
double BinDB(const TFFTFilter* f, double hz) {
  // The bin index is round(hz * N / rate). Subtracting 6 dB removes the design offset.
  const size_t k = size_t(std::lround(hz * f->N / f->SampleRate));
  return 20 * std::log10(double(f->Gains[k])) - 6.0;
}

FilterPtr LongFilter(int n = 65536) {
  const WAVEFORMATEX fmt = MakePcmFormat(16, 1, 44100);
  FilterPtr f(CreateFFTFilter(&fmt, n, 65536, n));
  SetFFTFilterWindow(f, fwHanning);
  return f;
}

TEST(FFTFilterCurve, ContiguousBandsRunInAStraightLineOnALogAxisBetweenCentres) {
  FilterPtr f = LongFilter();
  // The centres are the geometric means of the band edges. Gain is flat from an outer edge to its
  // band's centre, interpolates in log frequency between adjacent centres, and is 0 dB outside.
  const TFFTFilterBand bands[] = {{200, 400, -6}, {100, 200, 6}, {400, 800, 3}};  // any order
  SetFFTFilterCurve(f, bands, 3, false);
  const double c1 = std::sqrt(100.0 * 200), c2 = std::sqrt(200.0 * 400), c3 = std::sqrt(400.0 * 800);
  const double bin = 44100.0 / 65536;
  for (double hz = 30; hz < 1200; hz += 7.3) {
    // Evaluates at the bin's own frequency, so the expected line matches the sampled table.
    const double at = std::round(hz / bin) * bin;  // the bin's own frequency
    double expect = 0;
    if (at >= 100 && at <= c1) expect = 6;
    else if (at > c1 && at <= c2) expect = 6 - 12 * std::log(at / c1) / std::log(c2 / c1);
    else if (at > c2 && at < c3) expect = -6 + 9 * std::log(at / c2) / std::log(c3 / c2);
    else if (at >= c3 && at <= 800) expect = 3;
    EXPECT_NEAR(BinDB(f, at), expect, 1e-3) << at << " Hz";
  }
}

// A gap meant as one keeps 0 dB; the gaps that rounded third-octave centres leave
// between the bands drawn around them (1.6 % from 125 to 160 Hz) do not count.
TEST(FFTFilterCurve, BandsWithAGapKeepZeroDbInItButRoundedThirdOctavesDoNot) {
  FilterPtr f = LongFilter();
  // 2^(1/6) puts the edges half a third-octave either side of a centre.
  const float sixth = std::pow(2.0f, 1.0f / 6);
  const TFFTFilterBand bands[] = {
      {19, 21, 6}, {24, 26, -6}, {125 / sixth, 125 * sixth, 6}, {160 / sixth, 160 * sixth, -6}};
  SetFFTFilterCurve(f, bands, 4, false);
  // The 21 to 24 Hz gap between the first two bands keeps 0 dB.
  EXPECT_NEAR(BinDB(f, 22.5), 0.0, 1e-3);
  EXPECT_NEAR(BinDB(f, 20), 6.0, 1e-3);
  EXPECT_NEAR(BinDB(f, 25), -6.0, 1e-3);
  // This point falls between 125 * 2^(1/6) and 160 / 2^(1/6), yet it is interpolated between the
  // 125 and 160 Hz centres.
  const double gap = 0.5 * (125 * sixth + 160 / sixth);  // inside the 1.6 % gap
  const double bin = 44100.0 / 65536, at = std::round(gap / bin) * bin;
  EXPECT_NEAR(BinDB(f, at), 6 - 12 * std::log(at / 125) / std::log(160.0 / 125), 1e-3);
}

// The window's smoothing takes height off narrow peaks; matching the centres gives it
// back. The first bands of the start-up layout are 2 Hz wide, 3 bins at 65536 points.
TEST(FFTFilterCurve, MatchingTheCentresGivesNarrowBandsTheirGains) {
  const TFFTFilterBand bands[] = {{19, 21, 6}, {24, 26, -6}, {29, 33, 6}, {38, 42, -6}};
  const double centres[] = {std::sqrt(19.0 * 21), std::sqrt(24.0 * 26), std::sqrt(29.0 * 33), std::sqrt(38.0 * 42)};
  double worstPlain = 0, worstMatched = 0;
  for (const bool match : {false, true}) {
    FilterPtr f = LongFilter();
    SetFFTFilterCurve(f, bands, 4, match);
    for (int i = 0; i < 4; ++i) {
      // The miss is measured at each band's centre through FFTFilterResponse, separately for plain
      // and matched curves.
      const double miss = std::fabs(FFTFilterResponse(f, centres[i]) - bands[i].GainDB);
      (match ? worstMatched : worstPlain) = std::max(match ? worstMatched : worstPlain, miss);
    }
  }
  EXPECT_GT(worstPlain, 0.5);
  EXPECT_LT(worstMatched, 0.1);
}

// What the response reports is what a sine comes out with, between bins and centres too.
TEST(FFTFilterCurve, TheReportedResponseIsWhatASineComesOutWith) {
  FilterPtr f = LongFilter(8192);
  const TFFTFilterBand bands[] = {{300, 600, 9}, {600, 1200, -4}, {1200, 2400, 2}, {5000, 7000, -12}};
  SetFFTFilterCurve(f, bands, 4, true);
  for (double hz : {200.0, 424.3, 517.0, 848.5, 1001.7, 2000.0, 5916.1, 9000.0}) {
    // Eight 8192-point blocks; the first two are skipped below as start-up.
    const size_t frames = 8 * 8192;
    const double amp = 6000;
    std::vector<int16_t> in(frames);
    for (size_t t = 0; t < frames; ++t) in[t] = int16_t(std::lround(amp * std::sin(2 * kPi * hz * double(t) / 44100)));
    ResetFFTFilter(f);
    const auto out = Stream(f, chBoth, in, 8192);
    double ss = 0, cc = 0, sc = 0, sx = 0, cx = 0;
    for (size_t t = 2 * 8192; t < frames; ++t) {  // past the start-up
      const double s = std::sin(2 * kPi * hz * double(t) / 44100), c = std::cos(2 * kPi * hz * double(t) / 44100);
      // These sums are the normal equations for a least-squares fit of out ≈ a sin + b cos.
      sx += s * out[t], cx += c * out[t], ss += s * s, cc += c * c, sc += s * c;
    }
    const double det = ss * cc - sc * sc;
    // Cramer's rule for the 2x2 system. hypot(a, b) is the output sine's amplitude.
    const double a = (sx * cc - cx * sc) / det, b = (cx * ss - sx * sc) / det;
    // The measured gain in dB must match the reported response within 0.02 dB.
    EXPECT_NEAR(20 * std::log10(std::hypot(a, b) / amp), FFTFilterResponse(f, hz), 0.02) << hz << " Hz";
  }
  // A null engine reports 0 dB.
  EXPECT_EQ(FFTFilterResponse(nullptr, 1000), 0.0);
}

}  // namespace
}  // namespace kelvara
