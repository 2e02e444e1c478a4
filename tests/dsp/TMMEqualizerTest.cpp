#include "dsp/TMMEqualizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/MMUtils.h"
#include "support/ChainFixtures.h"

namespace kelvara {
namespace {

constexpr double kPi = 3.14159265358979323846;
const float kUnity = float(std::pow(10.0, 6.0 / 20.0));

float BinGain(float db) { return float(std::pow(10.0, (double(db) + 6.0) / 20.0)); }

// A chain buffer around a vector of samples.
struct Buffer {
  std::vector<int16_t> samples;
  WAVEHDR h{};
  explicit Buffer(std::vector<int16_t> s) : samples(std::move(s)) {
    h.lpData = reinterpret_cast<char*>(samples.data());
    h.dwBufferLength = h.dwBytesRecorded = uint32_t(samples.size() * 2);
  }
};

// An equalizer opened on a 16-bit format, as the open walk would leave it.
struct OpenEq {
  TMMEqualizer eq;
  explicit OpenEq(int channels = 2, uint32_t rate = 44100, int fftLength = 2048, TMMFFTWindow w = fwHanning) {
    const WAVEFORMATEX f = MakePcmFormat(16, channels, rate);
    eq.SetWaveFormat(&f);
    eq.SetFFTLength(fftLength);
    eq.SetWindow(w);
  }
  void Open() {
    eq.NotifyOpened();
    eq.NotifyStarted();
  }
  std::vector<int16_t> Push(std::vector<int16_t> s) {
    Buffer b(std::move(s));
    eq.BufferReady(&b.h);
    return b.samples;
  }
};

TEST(TMMEqualizer, PublishedDefaults) {
  TMMEqualizer eq;
  EXPECT_TRUE(eq.Enabled());
  EXPECT_EQ(eq.SampleRate(), 4000);
  EXPECT_EQ(eq.FFTLength(), 256);
  EXPECT_EQ(eq.Description(), "Untitled");
  EXPECT_EQ(eq.Channel(), chBoth);
  EXPECT_EQ(eq.Window(), fwHamming);
  EXPECT_EQ(eq.Filters().Count(), 0);
  EXPECT_EQ(eq.Spectrum(), nullptr);
  EXPECT_FALSE(eq.IsOpen());
}

TEST(TMMEqualizer, FFTLengthAndSampleRateAreClamped) {
  struct Case {
    int set, fft;
  } cases[] = {{5000, 4096}, {3000, 2048}, {4, 8}, {1000, 512}, {2048, 2048}};
  for (const Case& c : cases) {
    TMMEqualizer eq;
    eq.SetFFTLength(c.set);
    EXPECT_EQ(eq.FFTLength(), c.fft) << c.set;
  }
  TMMEqualizer eq;
  eq.SetSampleRate(3000);
  EXPECT_EQ(eq.SampleRate(), 4000);
  eq.SetSampleRate(200000);
  EXPECT_EQ(eq.SampleRate(), 100000);
}

TEST(TMMEqualizer, EightBitAndInvalidFormatsAreRefusedAndTheOldFormatKept) {
  TMMEqualizer eq;
  const WAVEFORMATEX good = MakePcmFormat(16, 2, 22050);
  eq.SetWaveFormat(&good);
  EXPECT_EQ(eq.SampleRate(), 22050);
  for (WAVEFORMATEX bad : {MakePcmFormat(8, 2, 44100), MakePcmFormat(16, 3, 44100), MakePcmFormat(16, 2, 3999)}) {
    try {
      eq.SetWaveFormat(&bad);
      ADD_FAILURE();
    } catch (const EMMEqualizerError& e) {
      EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    ASSERT_NE(eq.WaveFormat(), nullptr);
    EXPECT_EQ(eq.WaveFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(eq.SampleRate(), 22050);
  }
  eq.SetWaveFormat(nullptr);
  EXPECT_EQ(eq.WaveFormat(), nullptr);
}

TEST(TMMEqualizer, OpeningCreatesTheEngineWithAtLeast64KQueuesAndClosingFreesIt) {
  OpenEq o;
  o.eq.SetBufferSize(100000);
  o.eq.NotifyOpened();
  ASSERT_NE(o.eq.Engine(), nullptr);
  EXPECT_TRUE(o.eq.IsOpen());
  EXPECT_EQ(o.eq.QueueSize(), 100000);
  EXPECT_EQ(o.eq.Engine()->N, 1024);
  EXPECT_EQ(o.eq.Engine()->Window, fwHanning);
  o.eq.NotifyClosed();
  EXPECT_EQ(o.eq.Engine(), nullptr);
  EXPECT_FALSE(o.eq.IsOpen());
  o.eq.SetBufferSize(2048);
  o.eq.NotifyOpened();
  EXPECT_EQ(o.eq.QueueSize(), 65536);
}

TEST(TMMEqualizer, BandChangesWhileClosedReachTheEngineOnOpen) {
  OpenEq o;
  o.eq.Filters().Add(new TMMEQFilter(1000, 2000, 12));
  EXPECT_EQ(o.eq.Engine(), nullptr);
  o.eq.NotifyOpened();
  const TFFTFilter* e = o.eq.Engine();
  ASSERT_NE(e, nullptr);
  const float bin = 44100.0f / 1024;
  for (int b = 0; b <= 512; ++b) {
    const bool in = b >= int(1000 / bin) && b <= int(2000 / bin);
    EXPECT_FLOAT_EQ(e->Gains[b], in ? BinGain(12) : kUnity) << b;
  }
}

TEST(TMMEqualizer, DisablingAnOverlappingBandSetsItsWholeRangeToZeroDbUntilReapplied) {
  OpenEq o;
  o.Open();
  auto* a = new TMMEQFilter(1000, 3000, 6);
  auto* b = new TMMEQFilter(2000, 4000, 12);
  o.eq.Filters().Add(a);
  o.eq.Filters().Add(b);
  const TFFTFilter* e = o.eq.Engine();
  const float bin = 44100.0f / 1024;
  const int a1 = int(1000 / bin), b1 = int(2000 / bin), a2 = int(3000 / bin), b2 = int(4000 / bin);
  EXPECT_FLOAT_EQ(e->Gains[a2], BinGain(12));  // the later band wins in the overlap
  b->SetEnabled(false);
  for (int k = a1; k <= b2; ++k) EXPECT_FLOAT_EQ(e->Gains[k], k < b1 ? BinGain(6) : kUnity) << k;
  o.eq.ApplyFilters();
  for (int k = a1; k <= b2; ++k) EXPECT_FLOAT_EQ(e->Gains[k], k <= a2 ? BinGain(6) : kUnity) << k;
}

TEST(TMMEqualizer, SetParamsWithTheCurrentValuesDoesNotFireOnChange) {
  OpenEq o;
  int changes = 0;
  o.eq.OnChange = [&](TMMDSPComponent* s) {
    EXPECT_EQ(s, &o.eq);
    ++changes;
  };
  auto* b = new TMMEQFilter(100, 200, 0);
  o.eq.Filters().Add(b);
  EXPECT_EQ(changes, 1);
  b->SetParams(100, 200, 0);
  EXPECT_EQ(changes, 1);
  b->SetValue(2, -3);
  EXPECT_EQ(changes, 2);
}

TEST(TMMEqualizer, DisabledEqualizerPassesBuffersUnchanged) {
  OpenEq o;
  o.Open();
  o.eq.Filters().Add(new TMMEQFilter(0, 22050, -20));
  o.eq.SetEnabled(false);
  std::vector<int16_t> in(2 * 2048);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i * 37);
  EXPECT_EQ(o.Push(in), in);
}

TEST(TMMEqualizer, TogglingEnabledRestartsTheEngineWithItsFillLatency) {
  OpenEq o;
  o.Open();
  std::vector<int16_t> in(2 * 512, 1000);
  for (int i = 0; i < 6; ++i) o.Push(in);
  EXPECT_NE(o.Push(in), std::vector<int16_t>(in.size(), 0));
  o.eq.SetEnabled(false);
  o.eq.SetEnabled(true);
  EXPECT_EQ(o.eq.Engine()->InFill, 0);
  EXPECT_EQ(o.eq.Engine()->OutFill, 0);
  EXPECT_EQ(o.Push(in), std::vector<int16_t>(in.size(), 0));  // a half-block buffer: silent
  EXPECT_NE(o.Push(in), std::vector<int16_t>(in.size(), 0));
}

TEST(TMMEqualizer, PulledBuffersAreFilteredAfterTheFetch) {
  OpenEq o(1, 44100, 256);
  test::MemorySource src;
  std::vector<uint8_t> bytes(2 * 1024, 0);
  const int16_t impulse = 10000;
  std::memcpy(bytes.data(), &impulse, 2);
  src.SetData(bytes);
  const WAVEFORMATEX f = MakePcmFormat(16, 1, 44100);
  src.SetWaveFormat(&f);
  o.eq.SetInput(&src);
  o.Open();
  std::vector<int16_t> out(1024);
  WAVEHDR h{};
  h.lpData = reinterpret_cast<char*>(out.data());
  h.dwBufferLength = 2048;
  bool more = false;
  o.eq.BufferLoad(&h, more);
  ASSERT_EQ(h.dwBytesRecorded, 2048u);
  EXPECT_EQ(out[64], 9976);  // N = 256: the tap sits at 64
  EXPECT_EQ(out[0], 0);
  o.eq.SetInput(nullptr);
}

TEST(TMMEqualizer, SaturationFiresOnPcmOverflowAndProcessingGoesOn) {
  OpenEq o(1, 44100, 1024);
  o.Open();
  o.eq.Filters().Add(new TMMEQFilter(0, 22050, 12));
  int overflows = 0;
  o.eq.OnPcmOverflow = [&](TMMDSPComponent* s) {
    EXPECT_EQ(s, &o.eq);
    ++overflows;
  };
  std::vector<int16_t> loud(2048), quiet(2048);
  for (size_t i = 0; i < loud.size(); ++i) {
    loud[i] = int16_t(std::lround(32767 * std::sin(2 * kPi * 1000 * double(i) / 44100)));
    quiet[i] = int16_t(loud[i] / 16);
  }
  o.Push(loud);
  o.Push(loud);
  EXPECT_EQ(overflows, 2);
  o.Push(quiet);  // still carries the loud tail of the filter delay
  EXPECT_EQ(overflows, 3);
  o.Push(quiet);
  o.Push(quiet);
  EXPECT_EQ(overflows, 3);
}

TEST(TMMEqualizer, FourChannelStreamsAreFiltered) {
  OpenEq o(4, 44100, 2048);
  o.Open();
  std::vector<int16_t> in(4 * 1024, 0);
  for (int c = 0; c < 4; ++c) in[size_t(c)] = int16_t(1000 * (c + 1));
  const auto out = o.Push(in);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(out[4 * 256 + size_t(c)], 998 * (c + 1), 2) << c;
}

TEST(TMMEqualizer, LengthChangeWhileOpenReplacesTheEngineWithBandsApplied) {
  OpenEq o;
  o.Open();
  o.eq.Filters().Add(new TMMEQFilter(1000, 2000, -6));
  const TFFTFilter* before = o.eq.Engine();
  o.eq.SetFFTLength(512);
  const TFFTFilter* e = o.eq.Engine();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e, before);
  EXPECT_EQ(e->N, 512);
  EXPECT_EQ(e->Window, fwHanning);
  EXPECT_EQ(e->BufferSize, 65536);
  EXPECT_FLOAT_EQ(e->Gains[int(1500 / (44100.0f / 512))], BinGain(-6));
}

TEST(TMMEqualizer, AssignCopiesEverySetting) {
  OpenEq src(1, 32000, 1024, fwBlackman);
  src.eq.SetChannel(chRight);
  src.eq.SetEnabled(false);
  src.eq.SetDescription("Loud");
  src.eq.Filters().Add(new TMMEQFilter(10, 20, 3));
  src.eq.SetHighResolutionLength(16384);
  src.eq.SetHighResolution(true);
  TMMEqualizer eq;
  eq.Assign(&src.eq);
  EXPECT_TRUE(eq.HighResolution());
  EXPECT_EQ(eq.HighResolutionLength(), 16384);
  EXPECT_EQ(eq.Channel(), chRight);
  EXPECT_FALSE(eq.Enabled());
  EXPECT_EQ(eq.Description(), "Loud");
  EXPECT_EQ(eq.FFTLength(), 1024);
  EXPECT_EQ(eq.Window(), fwBlackman);
  ASSERT_EQ(eq.Filters().Count(), 1);
  EXPECT_EQ(eq.Filters()[0]->Gain(), 3.0f);
  EXPECT_EQ(eq.SampleRate(), 32000);
}

// 31 bands of a third of an octave over 20 Hz .. 20 kHz with known gains: a sine at the
// centre of every band wide enough to hold several bins (with the main window's
// settings: FFTLength 2048, Hanning, bins 43 Hz apart) comes out with its band's gain.
TEST(TMMEqualizer, ThirtyOneBandResponseMatchesTheBandGainsWithinHalfADecibel) {
  OpenEq o(2, 44100, 2048, fwHanning);
  o.Open();
  std::vector<double> centre(31), gain(31);
  o.eq.Filters().BeginUpdate();
  for (int i = 0; i < 31; ++i) {
    centre[size_t(i)] = 1000.0 * std::pow(2.0, (i - 17) / 3.0);
    gain[size_t(i)] = 6.0 * std::sin(0.9 * i);  // -6 .. +6 dB, neighbours a few dB apart
    o.eq.Filters().Add(new TMMEQFilter(float(centre[size_t(i)] / std::pow(2.0, 1 / 6.0)),
                                       float(centre[size_t(i)] * std::pow(2.0, 1 / 6.0)), float(gain[size_t(i)])));
  }
  o.eq.Filters().EndUpdate();
  int checked = 0;
  for (int i = 0; i < 31; ++i) {
    const double fc = centre[size_t(i)];
    const double width = fc * (std::pow(2.0, 1 / 6.0) - std::pow(2.0, -1 / 6.0));
    if (width < 8 * 44100.0 / 1024 || fc > 20000) continue;  // bands narrower than 8 bins blur into their neighbours
    o.eq.NotifyReset();
    const size_t frames = 16384;
    const double amp = 8000;
    std::vector<int16_t> in(2 * frames);
    for (size_t t = 0; t < frames; ++t)
      in[2 * t] = in[2 * t + 1] = int16_t(std::lround(amp * std::sin(2 * kPi * fc * double(t) / 44100)));
    std::vector<int16_t> out;
    for (size_t at = 0; at < in.size(); at += 2 * 2048) {
      auto part = o.Push(std::vector<int16_t>(in.begin() + long(at), in.begin() + long(at + 2 * 2048)));
      out.insert(out.end(), part.begin(), part.end());
    }
    // least-squares amplitude of the output at fc, after the start-up
    double sc = 0, cc = 0, ss = 0, sx = 0, cx = 0;
    for (size_t t = 4096; t < frames; ++t) {
      const double s = std::sin(2 * kPi * fc * double(t) / 44100), c = std::cos(2 * kPi * fc * double(t) / 44100);
      sx += s * out[2 * t];
      cx += c * out[2 * t];
      ss += s * s;
      cc += c * c;
      sc += s * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (sx * cc - cx * sc) / det, b = (cx * ss - sx * sc) / det;
    const double db = 20 * std::log10(std::hypot(a, b) / amp);
    EXPECT_NEAR(db, gain[size_t(i)], 0.5) << "band " << i << " at " << fc << " Hz";
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

// --- the response display ---

class FakeDisplay : public TMMResponseDisplay {
public:
  WAVEFORMATEX format{};
  TMMFFTWindow window = fwHamming;
  std::function<void()> needData;
  int resets = 0;
  int analyses = 0;
  std::vector<int16_t> last;
  int bytesPerBlock = 1024;

  void SetWaveFormat(const WAVEFORMATEX* f) override { format = *f; }
  int BytesPerBlock() const override { return bytesPerBlock; }
  void AnalyzeData(const void* data) override {
    ++analyses;
    last.assign(size_t(bytesPerBlock) / 2, 0);
    std::memcpy(last.data(), data, size_t(bytesPerBlock));
  }
  void ResetData() override {
    ++resets;
    if (needData) needData();
  }
  void SetWindow(TMMFFTWindow w) override { window = w; }
  void SetOnNeedData(std::function<void()> h) override { needData = std::move(h); }
};

TEST(TMMEqualizerDisplay, LinkingGivesTheDisplayAMonoFormatTheRectangularWindowAndTheImpulseResponse) {
  TMMEqualizer eq;
  eq.SetSampleRate(44100);
  eq.SetFFTLength(512);
  FakeDisplay d;
  eq.SetSpectrum(&d);
  EXPECT_EQ(eq.Spectrum(), &d);
  EXPECT_EQ(d.format.nChannels, 1);
  EXPECT_EQ(d.format.wBitsPerSample, 16);
  EXPECT_EQ(d.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(d.window, fwRectangular);
  ASSERT_TRUE(d.needData);
  ASSERT_NE(eq.DisplayEngine(), nullptr);
  EXPECT_EQ(eq.DisplayEngine()->N, 512);
  ASSERT_GT(d.analyses, 0);
  // flat: one tap of 0.99763 x 21500 at N/4
  for (size_t t = 0; t < d.last.size(); ++t) EXPECT_EQ(d.last[t], t == 128 ? 21449 : 0) << t;
}

TEST(TMMEqualizerDisplay, BandChangesRefreshTheDisplayWithTheNewResponse) {
  TMMEqualizer eq;
  eq.SetSampleRate(44100);
  eq.SetFFTLength(512);
  FakeDisplay d;
  eq.SetSpectrum(&d);
  const int before = d.analyses;
  auto* b = new TMMEQFilter(0, 22050, -6);
  eq.Filters().Add(b);
  EXPECT_GT(d.analyses, before);
  EXPECT_NEAR(d.last[128], 10750, 1);
  b->SetEnabled(false);
  EXPECT_NEAR(d.last[128], 21449, 1);
}

TEST(TMMEqualizerDisplay, UnlinkingClearsTheHandlerAndRefreshesTheOldDisplay) {
  TMMEqualizer eq;
  FakeDisplay d;
  eq.SetSpectrum(&d);
  const int resets = d.resets;
  eq.SetSpectrum(nullptr);
  EXPECT_FALSE(d.needData);
  EXPECT_EQ(d.resets, resets + 1);
  EXPECT_EQ(eq.DisplayEngine(), nullptr);
  EXPECT_EQ(eq.Spectrum(), nullptr);
}

TEST(TMMEqualizerDisplay, DestroyedDisplayIsDropped) {
  TMMEqualizer eq;
  {
    FakeDisplay d;
    eq.SetSpectrum(&d);
  }
  EXPECT_EQ(eq.Spectrum(), nullptr);
  EXPECT_EQ(eq.DisplayEngine(), nullptr);
  eq.Filters().Add(new TMMEQFilter(1, 2, 3));  // no call into the gone display
}

TEST(TMMEqualizerDisplay, ADisplayReadingMoreThanTheImpulseBufferGetsAWholeBlock) {
  TMMEqualizer eq;
  FakeDisplay d;
  d.bytesPerBlock = 32768;
  eq.SetSpectrum(&d);
  EXPECT_EQ(d.last.size(), 16384u);
}

// --- high resolution ---

TEST(TMMEqualizerHighResolution, IsOffByDefaultAndSwitchingItReplacesTheEngine) {
  OpenEq o;
  EXPECT_FALSE(o.eq.HighResolution());
  EXPECT_EQ(o.eq.HighResolutionLength(), 65536);
  o.eq.SetHighResolution(true);  // closed: nothing to replace
  EXPECT_EQ(o.eq.Engine(), nullptr);
  EXPECT_EQ(o.eq.BlockFrames(), 65536);
  o.eq.SetHighResolution(false);
  o.Open();
  EXPECT_EQ(o.eq.Engine()->N, 1024);
  EXPECT_EQ(o.eq.DelayFrames(), 256);
  o.eq.SetHighResolution(true);
  ASSERT_NE(o.eq.Engine(), nullptr);
  EXPECT_EQ(o.eq.Engine()->N, 65536);
  EXPECT_EQ(o.eq.Engine()->Window, fwHanning);
  EXPECT_EQ(o.eq.Engine()->BufferSize, 65536);
  EXPECT_EQ(o.eq.BlockFrames(), 65536);
  EXPECT_EQ(o.eq.DelayFrames(), 16384);
  EXPECT_EQ(o.eq.FFTLength(), 2048);  // the stored length stays
  struct Case {
    int set, length;
  } cases[] = {{8192, 8192}, {100000, 65536}, {1 << 20, 262144}, {3, 8}, {65536, 65536}};
  for (const Case& c : cases) {
    o.eq.SetHighResolutionLength(c.set);
    EXPECT_EQ(o.eq.HighResolutionLength(), c.length) << c.set;
    EXPECT_EQ(o.eq.Engine()->N, c.length) << c.set;
  }
  o.eq.SetEnabled(false);
  EXPECT_EQ(o.eq.DelayFrames(), 0);
  o.eq.SetEnabled(true);
  o.eq.SetHighResolution(false);
  EXPECT_EQ(o.eq.Engine()->N, 1024);
  EXPECT_EQ(o.eq.DelayFrames(), 256);
}

// The band edges of the main window's layout of 31 bands from fStart to fEnd with Q
// setting q: centres evenly spaced on a log axis (B bands per octave) and truncated to
// whole Hz (a centre a rounding error below a whole hertz counts as that hertz, as the
// layout does), edges 2^(-h) and 2^h times the centre rounded to whole Hz (ties to
// even), h = log2((1 + sqrt(1 + 4 o^2)) / (2 o)) octaves with o = B + q.
struct LayoutBand {
  int centre;
  float lo, hi;
};
std::vector<LayoutBand> Layout(int fStart, int fEnd, int q) {
  using X = long double;
  const X b = 30.0L / (std::log2(X(fEnd)) - std::log2(X(fStart)));
  X f = X(fStart) / std::pow(2.0L, 1.0L / b);
  std::vector<LayoutBand> bands;
  for (int k = 0; k < 31; ++k) {
    f *= std::pow(2.0L, 1.0L / b);
    const int centre = int(f + f * 1e-15L);
    const X o = b + X(q);
    const X h = std::log2((1.0L + std::sqrt(1.0L + 4.0L * o * o)) / (2.0L * o));
    bands.push_back({centre, float(std::nearbyint(std::pow(2.0L, -h) * centre)),
                     float(std::nearbyint(std::pow(2.0L, h) * centre))});
  }
  return bands;
}

TEST(TMMEqualizerHighResolution, TheLayoutFormulaGivesTheDocumentedBands) {
  const auto startUp = Layout(20, 20000, 6), noise = Layout(10000, 13000, 6), sub = Layout(20, 125, 6);
  EXPECT_EQ(startUp[0].centre, 20);
  EXPECT_EQ(startUp[0].lo, 19);
  EXPECT_EQ(startUp[0].hi, 21);
  EXPECT_EQ(startUp[14].hi, 531);
  EXPECT_EQ(startUp[15].centre, 632);
  EXPECT_EQ(startUp[15].lo, 598);
  EXPECT_EQ(startUp[15].hi, 668);
  EXPECT_EQ(startUp[30].centre, 20000);
  EXPECT_EQ(noise[0].lo, 9942);
  EXPECT_EQ(noise[0].hi, 10059);
  EXPECT_EQ(noise[1].lo, 10028);
  EXPECT_EQ(noise[1].hi, 10146);
  EXPECT_EQ(sub[30].centre, 125);
  EXPECT_EQ(sub[30].lo, 121);
  EXPECT_EQ(sub[30].hi, 129);
}

// The gain a mono equalizer gives a sine at hz, from its steady output: three whole
// blocks in, the amplitude fitted by least squares over the last one.
double SineGainDB(TMMEqualizer& eq, double hz) {
  const size_t n = size_t(eq.BlockFrames()), frames = 3 * n;
  const double amp = 8000, w = 2 * kPi * hz / 44100;
  std::vector<double> sn(frames), cs(frames);
  std::vector<int16_t> in(frames);
  for (size_t t = 0; t < frames; ++t) {
    sn[t] = std::sin(w * double(t));
    cs[t] = std::cos(w * double(t));
    in[t] = int16_t(std::lround(amp * sn[t]));
  }
  eq.NotifyReset();
  std::vector<int16_t> out;
  for (size_t at = 0; at < frames; at += n) {
    Buffer b(std::vector<int16_t>(in.begin() + long(at), in.begin() + long(at + n)));
    eq.BufferReady(&b.h);
    out.insert(out.end(), b.samples.begin(), b.samples.end());
  }
  double ss = 0, cc = 0, sc = 0, sx = 0, cx = 0;
  for (size_t t = 2 * n; t < frames; ++t) {
    sx += sn[t] * out[t], cx += cs[t] * out[t], ss += sn[t] * sn[t], cc += cs[t] * cs[t], sc += sn[t] * cs[t];
  }
  const double det = ss * cc - sc * sc;
  return 20 * std::log10(std::hypot((sx * cc - cx * sc) / det, (cx * ss - sx * sc) / det) / amp);
}

// 31 bands alternating +6 / -6 dB in three layouts of the main window, at 65536
// points (bins 0.67 Hz apart): a sine at every band centre comes out with its band's
// gain within 1 dB where the band is at least four bins wide. Narrower bands are
// listed in the output: the start-up layout has 2 (19-21 and 24-26 Hz, 3 bins), which
// reach their gains; "Subwoofer" has 16 (bands 1-16, 2 Hz wide, centres 1-3 Hz apart,
// so neighbours share bins), whose +6 dB bands reach +4.6 .. +6.0 dB and whose -6 dB
// bands -6.0 .. +5.5 dB (the higher ones come closest).
TEST(TMMEqualizerHighResolution, EveryBandCentreMeetsItsGainInTheMainWindowsLayouts) {
  struct Case {
    const char* name;
    int fStart, fEnd, q;
    int atLeastWide;
  } cases[] = {{"start-up", 20, 20000, 6, 29}, {"Subwoofer", 20, 125, 6, 15}, {"Noise field", 10000, 13000, 6, 31}};
  const double fourBins = 4 * 44100.0 / 65536;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenEq o(1, 44100, 2048, fwHanning);
    o.eq.SetHighResolution(true);
    const auto layout = Layout(c.fStart, c.fEnd, c.q);
    for (size_t k = 0; k < layout.size(); ++k)
      o.eq.Filters().Add(new TMMEQFilter(layout[k].lo, layout[k].hi, k % 2 ? -6.0f : 6.0f));
    o.Open();
    ASSERT_EQ(o.eq.Engine()->N, 65536);
    int wide = 0;
    for (size_t k = 0; k < layout.size(); ++k) {
      const double want = k % 2 ? -6.0 : 6.0, got = SineGainDB(o.eq, layout[k].centre);
      if (layout[k].hi - layout[k].lo >= fourBins) {
        EXPECT_NEAR(got, want, 1.0) << "band " << k + 1 << " at " << layout[k].centre << " Hz";
        ++wide;
      } else {
        std::printf("%s: band %zu (%g..%g Hz, %.1f bins) narrower than four bins: %+.2f dB for %+.0f\n", c.name,
                    k + 1, double(layout[k].lo), double(layout[k].hi), (layout[k].hi - layout[k].lo) / (fourBins / 4),
                    got, want);
      }
    }
    EXPECT_GE(wide, c.atLeastWide);
  }
}

// Third-octave bands as the command line draws them (touching, around the rounded
// centres), all at 0 dB but 1 kHz at +6: the curve runs from the neighbours' centres
// to 1 kHz, so they stay at 0 dB.
TEST(TMMEqualizerHighResolution, ASingleRaisedBandLeavesItsNeighboursCentresAtZeroDb) {
  OpenEq o(1, 44100, 2048, fwHanning);
  o.eq.SetHighResolution(true);
  const float centres[] = {630, 800, 1000, 1250, 1600};
  const float sixth = std::pow(2.0f, 1.0f / 6);
  for (float c : centres) o.eq.Filters().Add(new TMMEQFilter(c / sixth, c * sixth, c == 1000 ? 6.0f : 0.0f));
  o.Open();
  EXPECT_NEAR(SineGainDB(o.eq, 1000), 6.0, 0.2);
  EXPECT_NEAR(SineGainDB(o.eq, 800), 0.0, 0.5);
  EXPECT_NEAR(SineGainDB(o.eq, 1250), 0.0, 0.5);
}

// A slider move redraws the whole curve (it runs through the neighbours' centres); a
// list update designs once, at its end.
TEST(TMMEqualizerHighResolution, BandChangesRedrawTheCurveAndAListUpdateDesignsAtItsEnd) {
  OpenEq o(1, 44100, 2048, fwHanning);
  o.eq.SetHighResolution(true);
  o.eq.SetHighResolutionLength(16384);
  const float edges[] = {250, 500, 1000, 2000, 4000};
  for (int k = 0; k < 4; ++k) o.eq.Filters().Add(new TMMEQFilter(edges[k], edges[k + 1], 0));
  o.Open();
  auto centre = [&](int k) { return std::sqrt(double(edges[k]) * edges[k + 1]); };
  auto at = [&](int k) { return o.eq.Response({centre(k)})[0]; };
  o.eq.Filters()[1]->SetValue(2, -9);
  EXPECT_NEAR(at(1), -9.0, 0.1);
  EXPECT_NEAR(at(0), 0.0, 0.1);
  // halfway (on the log axis) between the centres of bands 1 and 2: halfway in dB
  EXPECT_NEAR(o.eq.Response({std::sqrt(centre(1) * centre(2))})[0], -4.5, 0.3);
  o.eq.Filters().BeginUpdate();
  o.eq.Filters()[2]->SetValue(2, 5);
  o.eq.Filters()[3]->SetValue(2, 3);
  EXPECT_NEAR(at(2), 0.0, 0.1);  // not yet
  o.eq.Filters().EndUpdate();
  EXPECT_NEAR(at(2), 5.0, 0.1);
  EXPECT_NEAR(at(3), 3.0, 0.1);
  o.eq.Filters()[3]->SetEnabled(false);  // a disabled band counts as 0 dB
  EXPECT_NEAR(at(3), 0.0, 0.1);
}

// The levels are matched through the window's smoothing, so a new window matches them
// again (the start-up layout's first bands, 3 to 6 bins wide).
TEST(TMMEqualizerHighResolution, AWindowChangeMatchesTheCentresAgain) {
  OpenEq o(1, 44100, 2048, fwHanning);
  o.eq.SetHighResolution(true);
  const float bands[][3] = {{19, 21, 6}, {24, 26, -6}, {29, 33, 6}, {38, 42, -6}};
  std::vector<double> centres;
  for (const auto& b : bands) {
    o.eq.Filters().Add(new TMMEQFilter(b[0], b[1], b[2]));
    centres.push_back(std::sqrt(double(b[0]) * b[1]));
  }
  o.Open();
  for (TMMFFTWindow w : {fwHanning, fwBlackman, fwRectangular}) {
    o.eq.SetWindow(w);
    const std::vector<double> db = o.eq.Response(centres);
    for (size_t i = 0; i < centres.size(); ++i)
      EXPECT_NEAR(db[i], bands[i][2], 0.1) << "window " << int(w) << ", " << centres[i] << " Hz";
  }
}

// Closed, the response is that of an engine designed for the settings; open, that of
// the engine in use; the two agree, and standard resolution shows why high exists.
TEST(TMMEqualizerHighResolution, TheResponseIsTheSameBeforeAndAfterOpening) {
  for (const bool high : {false, true}) {
    SCOPED_TRACE(high ? "high" : "standard");
    OpenEq o(2, 44100, 2048, fwHanning);
    o.eq.SetHighResolution(high);
    o.eq.Filters().Add(new TMMEQFilter(225, 280, -6));  // the third octave around 250 Hz
    o.eq.Filters().Add(new TMMEQFilter(900, 1120, 6));
    const std::vector<double> hz = {250, 1000, 5000};
    const std::vector<double> before = o.eq.Response(hz);
    o.Open();
    const std::vector<double> after = o.eq.Response(hz);
    for (size_t i = 0; i < hz.size(); ++i) EXPECT_NEAR(before[i], after[i], 1e-9) << hz[i];
    EXPECT_NEAR(after[2], 0.0, 0.05);
    if (high) {
      EXPECT_NEAR(after[0], -6.0, 0.1);
      EXPECT_NEAR(after[1], 6.0, 0.1);
    } else {
      EXPECT_GT(std::fabs(after[0] + 6.0), 1.0);  // 250 Hz shares its bins with its neighbours
    }
  }
}

// The display engine keeps the standard length (its impulse response has to fit the
// analyzer's block) and draws the same curve there.
TEST(TMMEqualizerDisplay, InHighResolutionTheDisplayKeepsTheStandardLength) {
  TMMEqualizer eq;
  eq.SetSampleRate(44100);
  eq.SetFFTLength(512);
  eq.SetHighResolution(true);
  FakeDisplay d;
  eq.SetSpectrum(&d);
  ASSERT_NE(eq.DisplayEngine(), nullptr);
  EXPECT_EQ(eq.DisplayEngine()->N, 512);
  EXPECT_EQ(d.last[128], 21449);
  const int before = d.analyses;
  eq.Filters().Add(new TMMEQFilter(0, 22050, -6));
  EXPECT_GT(d.analyses, before);
  EXPECT_NEAR(d.last[128], 10750, 1);
}

// Resets, engine replacements and the close run while another thread pushes buffers
// (run under ThreadSanitizer and AddressSanitizer).
TEST(TMMEqualizerThreads, ResetReplaceAndCloseNeverOverlapABufferCall) {
  OpenEq o(2, 44100, 2048);
  o.eq.Filters().Add(new TMMEQFilter(500, 5000, 6));
  o.eq.SetHighResolutionLength(8192);
  o.Open();
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread audio([&] {
    std::vector<int16_t> in(2 * 1500);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t((i * 97) % 20000);
    while (!stop) {
      Buffer b(in);
      o.eq.BufferReady(&b.h);
      ++pushed;
    }
  });
  for (int i = 0; i < 40; ++i) {
    // Every change meets the audio thread at work: a buffer call between each two.
    for (const int seen = pushed; pushed == seen;) std::this_thread::yield();
    o.eq.SetEnabled(i % 2 == 0);
    o.eq.SetFFTLength(i % 3 == 0 ? 512 : 2048);
    if (i % 5 == 0) o.eq.SetHighResolution(!o.eq.HighResolution());
    o.eq.Filters()[0]->SetValue(2, float(i % 12));
    o.eq.SetWindow(i % 2 ? fwHamming : fwBlackman);
    o.eq.NotifyReset();
    if (i == 30) o.eq.NotifyClosed();
    if (i == 32) o.eq.NotifyOpened();
  }
  o.eq.NotifyClosed();
  stop = true;
  audio.join();
  EXPECT_GE(pushed.load(), 40);
  EXPECT_EQ(o.eq.Engine(), nullptr);
}

}  // namespace
}  // namespace kelvara
