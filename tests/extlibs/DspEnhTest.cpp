// The Compressor/Limiter/Enhancer plug-in, driven through its plug-in records as a
// host drives it, with its settings in a test-local registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/DSPPlugInRecords.h"
#include "platform/DynLib.h"
#include "platform/TRegistry.h"
#include "support/ScratchFolder.h"

namespace kelvara {
namespace {

using Samples = std::vector<int16_t>;

// Every hot-input test requires the output peak to stay at or below this value.
constexpr int kCeiling = 30935;  // −0.5 dBFS
// Registry value names, in the same order as Settings::v. The spelling and case must match
// exactly, including "Drum Bass range" against "Ambience Range", or Set finds nothing.
const char* const kNames[12] = {"Ambience",  "Ambience Range",  "Boosted",     "Drum Bass",
                                "Drum Bass range", "Dry Signal", "Harm Bass", "Harm Bass range",
                                "Harm Treble", "Harm Treble Range", "Volume", "Window State"};

struct Settings {
  int v[12];
  // StartUp and Neutral differ only in Drum Bass, Harm Bass and Harm Treble, which Neutral sets to
  // 0. Both keep Dry Signal 100 and Volume 60.
  static Settings StartUp() { return {{0, 0, 0, 33, 20, 100, 33, 18, 29, 38, 60, 0}}; }
  static Settings Neutral() { return {{0, 0, 0, 0, 20, 100, 0, 18, 0, 38, 60, 0}}; }
  // An unknown name changes nothing and raises no error. It returns *this so calls can be chained.
  Settings& Set(const char* name, int value) {
    for (int i = 0; i < 12; ++i)
      if (std::string(kNames[i]) == name) v[i] = value;
    return *this;
  }
};

class DspEnh : public ::testing::Test {
protected:
  // The library is loaded once for the whole suite. Module 0 is taken as a layout B record, and
  // three extra exports are looked up: the delay query, a counter of subnormal filter state, and a
  // direct way to apply settings.
  static void SetUpTestSuite() {
    lib_ = platform::LoadLibrary("dsp_enh.dll");
    ASSERT_NE(lib_, nullptr) << platform::LastLibraryError();
    // A failed ASSERT here only returns from SetUpTestSuite. SetUp's check of the four pointers
    // then fails every test instead.
    auto get = reinterpret_cast<TDSPGetHeaderProc>(platform::GetProcAddress(lib_, "winampDSPGetHeader2"));
    ASSERT_NE(get, nullptr);
    header_ = get();
    module_ = static_cast<TDSPModuleB*>(header_->getModule(0));
    delay_ = reinterpret_cast<TDSPGetDelayFramesProc>(platform::GetProcAddress(lib_, kDSPDelayQuery));
    subnormals_ = reinterpret_cast<int32_t (*)()>(platform::GetProcAddress(lib_, "dsp_enh_subnormal_state_count"));
    apply_ = reinterpret_cast<int32_t (*)(const int32_t*)>(platform::GetProcAddress(lib_, "dsp_enh_apply_settings"));
  }
  static void TearDownTestSuite() { platform::FreeLibrary(lib_); }

  void SetUp() override { ASSERT_TRUE(module_ && delay_ && subnormals_ && apply_); }
  // Quit runs after every test, including the tests that never called Init.
  void TearDown() override { module_->Quit(module_); }

  // Stores the settings where the main window writes them and initialises the module.
  void Init(const Settings& s) {
    // This registry is kept under XDG_CONFIG_HOME, which env_ points at the per-test scratch
    // folder. Each test therefore starts with no stored settings.
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true));
    for (int i = 0; i < 12; ++i) reg.WriteInteger(kNames[i], s.v[i]);
    // Init answers 0 when it succeeds.
    ASSERT_EQ(module_->Init(module_), 0);
  }

  // Runs the samples through ModifySamples in buffers of the given size.
  Samples Run(Samples in, int channels, int rate, int bufferFrames = 2048) {
    // The frame count comes from the sample count. The last chunk may be short: 44100 frames in
    // chunks of 2048 give 21 full chunks and one chunk of 1092 frames.
    int frames = static_cast<int>(in.size()) / channels;
    for (int pos = 0; pos < frames; pos += bufferFrames) {
      int n = std::min(bufferFrames, frames - pos);
      // Samples are processed in place at sample offset pos × channels. in is a copy taken by
      // value, so the caller's input is left untouched.
      int32_t got = module_->ModifySamples(module_, in.data() + static_cast<size_t>(pos) * channels, n, 16, channels, rate);
      EXPECT_EQ(got, n);
    }
    return in;
  }

  // These are shared by every test in the suite. Module state carries over from call to call
  // unless Init or Quit resets it.
  static inline platform::TLibHandle lib_ = nullptr;
  static inline TDSPHeader* header_ = nullptr;
  static inline TDSPModuleB* module_ = nullptr;
  static inline TDSPGetDelayFramesProc delay_ = nullptr;
  static inline int32_t (*subnormals_)() = nullptr;
  static inline int32_t (*apply_)(const int32_t*) = nullptr;

  test::ScratchFolder config_;
  // Members are initialised in declaration order, so config_ exists before env_ reads its path.
  test::ScopedEnv env_{"XDG_CONFIG_HOME", config_.Path()};
};

// --- signals and measurements ---

Samples Sine(double freq, double amplitude, int rate, int frames, int channels) {
  // amplitude is a fraction of full scale. Every channel gets the same value, starting at phase 0.
  Samples s(static_cast<size_t>(frames) * channels);
  for (int n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(n) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * freq * n / rate)));
  return s;
}

// This is an xorshift generator with shifts of 13, 17 and 5, so the same seed always gives the
// same noise. A seed of 0 would stay 0 and give silence, which is why every seed used here is
// nonzero.
Samples Noise(double amplitude, int frames, int channels, uint32_t seed = 7) {
  Samples s(static_cast<size_t>(frames) * channels);
  for (auto& v : s) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // u lies in [−1, 1). It is scaled by amplitude and clamped to ±1 before it is converted to
    // int16.
    double u = (seed / 4294967296.0) * 2 - 1;
    v = static_cast<int16_t>(std::lround(std::clamp(u * amplitude, -1.0, 1.0) * 32767.0));
  }
  return s;
}

// Full-scale square wave: every sample at ±32767/−32768.
Samples Square(double freq, int rate, int frames, int channels) {
  Samples s(static_cast<size_t>(frames) * channels);
  for (int n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(n) * channels + c] = std::fmod(n * freq / rate, 1.0) < 0.5 ? 32767 : -32768;
  return s;
}

Samples Channel(const Samples& s, int channels, int c, int skipFrames = 0) {
  Samples out;
  // Starts after skipFrames frames, so callers can drop the settling or delayed part of the
  // output.
  for (size_t i = static_cast<size_t>(skipFrames) * channels + c; i < s.size(); i += channels) out.push_back(s[i]);
  return out;
}

// Amplitude of one frequency (a single DFT bin over the whole signal).
double Amplitude(const Samples& s, double freq, int rate) {
  std::complex<double> acc = 0;
  for (size_t n = 0; n < s.size(); ++n) acc += double(s[n]) * std::polar(1.0, -2 * std::numbers::pi * freq * n / rate);
  // 2|Σ x·e^(−jωn)|/N, scaled so that a full-scale sine measures close to 1. Only a whole number
  // of cycles over the signal avoids leakage: 50 Hz over 44100 samples is exactly 50 cycles.
  return 2.0 * std::abs(acc) / s.size() / 32768.0;
}

double Rms(const Samples& s) {
  double e = 0;
  for (auto v : s) e += double(v) * v;
  // The max with 1 makes an empty signal measure 0 rather than divide by zero.
  return std::sqrt(e / std::max<size_t>(s.size(), 1)) / 32768.0;
}

int Peak(const Samples& s) {
  int p = 0;
  // The absolute value is taken in int, so −32768 counts as 32768.
  for (auto v : s) p = std::max(p, std::abs(int(v)));
  return p;
}

// This is an amplitude ratio: 0.5 gives about −6.02 dB.
double Db(double ratio) { return 20 * std::log10(ratio); }

// --- the tests ---

TEST_F(DspEnh, OffersOneLayoutBModuleCalledCompressorLimiterEnhancer) {
  // The header must report a version above 15, and the module list must end after module 0.
  EXPECT_GT(header_->version, 15);
  EXPECT_NE(std::string(header_->description).find("Compressor/Limiter/Enhancer"), std::string::npos);
  EXPECT_STREQ(module_->description, "Compressor/Limiter/Enhancer");
  EXPECT_EQ(header_->getModule(1), nullptr);
  EXPECT_TRUE(module_->Config && module_->Init && module_->ModifySamples && module_->Quit);
}

struct Format {
  int channels;
  int rate;
};

class DspEnhFormats : public DspEnh, public ::testing::WithParamInterface<Format> {};

TEST_P(DspEnhFormats, NeutralSettingsAreBitTransparentApartFromTheLookAheadDelay) {
  const auto [channels, rate] = GetParam();
  Init(Settings::Neutral());
  int frames = rate;  // one second
  // Music-like level: noise with peaks at −10 dBFS plus a low tone, below the knee.
  Samples in = Noise(0.2, frames, channels);
  Samples tone = Sine(55, 0.1, rate, frames, channels);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(in[i] + tone[i]);
  // Buffers of 1000 frames make the delay cross buffer boundaries.
  Samples out = Run(in, channels, rate, 1000);
  const int d = delay_(module_, 16, channels, rate);
  ASSERT_GT(d, 0);
  // The first d frames come out as zeros. Every later sample must equal the input exactly, d
  // frames earlier.
  for (int n = 0; n < d * channels; ++n) ASSERT_EQ(out[n], 0) << n;
  for (size_t i = static_cast<size_t>(d) * channels; i < out.size(); ++i)
    ASSERT_EQ(out[i], in[i - static_cast<size_t>(d) * channels]) << "sample " << i;
}

TEST_P(DspEnhFormats, StereoOrMonoComesOutWithTheFrameCountItWentInWith) {
  const auto [channels, rate] = GetParam();
  Init(Settings::StartUp());
  // Sizes of 1 and 7 frames, and 8192 frames, which is larger than the usual 2048, all go through
  // in a single call.
  for (int frames : {1, 7, 441, 2048, 8192}) {
    Samples buf = Noise(0.5, frames, channels, static_cast<uint32_t>(frames));
    EXPECT_EQ(module_->ModifySamples(module_, buf.data(), frames, 16, channels, rate), frames);
  }
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, DspEnhFormats,
                         ::testing::Values(Format{1, 8000}, Format{2, 22050}, Format{1, 44100}, Format{2, 44100},
                                           Format{2, 96000}, Format{2, 100000}, Format{2, 192000}),
                         [](const auto& info) {
                           // For example, "Stereo44100". Each (channels, rate) pair is listed
                           // once, so the names are unique.
                           return std::string(info.param.channels == 1 ? "Mono" : "Stereo") +
                                  std::to_string(info.param.rate);
                         });

// Streams the module passes unchanged (more than two channels, not 16 bits) are not
// delayed, and the query knows no module but its own.
TEST_F(DspEnh, TheDelayQueryAnswersNoneForWhatPassesUndelayed) {
  Init(Settings::StartUp());
  const Samples in = Noise(0.5, 1000, 4);
  // A four-channel stream comes back unchanged. The delay query answers 0 for it, for 8-bit
  // samples, and for a zeroed record that is not the plug-in's own module.
  EXPECT_EQ(Run(in, 4, 44100, 1000), in);
  EXPECT_EQ(delay_(module_, 16, 4, 44100), 0);
  EXPECT_EQ(delay_(module_, 8, 2, 44100), 0);
  TDSPModuleB other{};
  EXPECT_EQ(delay_(&other, 16, 2, 44100), 0);
  EXPECT_GT(delay_(module_, 16, 2, 44100), 0);
}

TEST_F(DspEnh, NeutralSettingsKeepTheChannelsApart) {
  Init(Settings::Neutral());
  Samples in = Sine(440, 0.3, 44100, 44100, 2);
  // Odd indices are the right channel.
  for (size_t i = 1; i < in.size(); i += 2) in[i] = 0;  // left only
  Samples out = Run(in, 2, 44100);
  EXPECT_EQ(Peak(Channel(out, 2, 1)), 0);
  // Volume 60 is unity gain. The tolerance of 2 covers rounding.
  EXPECT_NEAR(Peak(Channel(out, 2, 0)), 0.3 * 32767, 2);
}

struct HotCase {
  const char* name;
  Settings settings;
  int channels;
  int rate;
  int signal;  // 0 noise, 1 square, 2 sine, 3 bass-heavy music-like mix
};

class DspEnhHot : public DspEnh, public ::testing::WithParamInterface<HotCase> {};

TEST_P(DspEnhHot, TheLimiterHoldsItsCeilingOnInputTwelveDecibelsHot) {
  const auto& c = GetParam();
  Init(c.settings);
  // The input lasts two seconds. The final check reads only the second half of channel 0, once the
  // limiter has settled.
  int frames = c.rate * 2;
  Samples in;
  switch (c.signal) {
    case 0: in = Noise(1.0, frames, c.channels); break;
    case 1: in = Square(100, c.rate, frames, c.channels); break;
    case 2: in = Sine(1000, 1.0, c.rate, frames, c.channels); break;
    default: {
      in = Noise(0.5, frames, c.channels);
      Samples bass = Sine(50, 0.5, c.rate, frames, c.channels);
      // 0.5 noise plus 0.5 bass can pass full scale, so the int sum is clamped to the int16 range.
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(std::clamp(in[i] + bass[i], -32768, 32767));
    }
  }
  Samples out = Run(in, c.channels, c.rate, 1024);
  EXPECT_LE(Peak(out), kCeiling);
  // Strictly below 32767, so no sample is left sitting at the clipping level.
  EXPECT_LT(Peak(out), 32767);
  // Limited, not muted: the loud part still comes out near the ceiling.
  EXPECT_GT(Peak(Channel(out, c.channels, 0, frames / 2)), kCeiling * 0.8);
}

// Volume 100 is 40 steps above unity at 0.3 dB each, which is +12 dB. That is what makes every
// input here twelve decibels hot.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DspEnhHot,
    ::testing::Values(HotCase{"NoiseStereo", Settings::Neutral().Set("Volume", 100), 2, 44100, 0},
                      HotCase{"SquareMono", Settings::Neutral().Set("Volume", 100), 1, 44100, 1},
                      HotCase{"SineStereo48k", Settings::Neutral().Set("Volume", 100), 2, 48000, 2},
                      HotCase{"StartUpMusicStereo", Settings::StartUp().Set("Volume", 100), 2, 44100, 3},
                      HotCase{"EverythingFullMusic", Settings{{100, 100, 1, 100, 100, 100, 100, 100, 100, 100, 100, 1}}, 2,
                              44100, 3},
                      HotCase{"BoostedSquare8k", Settings::StartUp().Set("Volume", 100).Set("Boosted", 1), 1, 8000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DspEnh, HarmBassAddsTheSecondAndThirdHarmonicOfALowTone) {
  const int rate = 44100;
  // The tone is 50 Hz for two seconds. Only the second second is measured. 50, 100 and 150 Hz all
  // fit whole cycles into those 44100 samples.
  Samples in = Sine(50, 0.1, rate, rate * 2, 1);
  Init(Settings::Neutral());
  Samples plain = Channel(Run(in, 1, rate), 1, 0, rate);
  Init(Settings::Neutral().Set("Harm Bass", 100).Set("Harm Bass range", 30));  // fb = 100 Hz
  Samples rich = Channel(Run(in, 1, rate), 1, 0, rate);
  double fundamental = Amplitude(rich, 50, rate);
  // Without the effect, the second harmonic must be more than 80 dB down, so any harmonic in rich
  // comes from Harm Bass.
  EXPECT_LT(Db(Amplitude(plain, 100, rate) / Amplitude(plain, 50, rate)), -80);
  EXPECT_GT(Db(Amplitude(rich, 100, rate) / fundamental), -20);
  EXPECT_GT(Db(Amplitude(rich, 150, rate) / fundamental), -25);
}

TEST_F(DspEnh, HarmTrebleAddsUpperHarmonicsAboveItsCorner) {
  const int rate = 44100;
  // Channel 0 is measured over the second half-second: 22050 samples hold exactly 750 cycles of
  // 1500 Hz.
  Samples in = Sine(1500, 0.1, rate, rate, 2);
  Init(Settings::Neutral());
  Samples plain = Channel(Run(in, 2, rate), 2, 0, rate / 2);
  Init(Settings::Neutral().Set("Harm Treble", 100).Set("Harm Treble Range", 100));  // ft = 1 kHz
  Samples rich = Channel(Run(in, 2, rate), 2, 0, rate / 2);
  EXPECT_LT(Db(Amplitude(plain, 3000, rate) / Amplitude(plain, 1500, rate)), -80);
  EXPECT_GT(Db(Amplitude(rich, 3000, rate) / Amplitude(rich, 1500, rate)), -30);
  EXPECT_GT(Db(Amplitude(rich, 4500, rate) / Amplitude(rich, 1500, rate)), -30);
}

TEST_F(DspEnh, DrumBassBoostsItsBandByUpToTwelveDecibels) {
  const int rate = 44100;
  Init(Settings::Neutral().Set("Drum Bass", 100).Set("Drum Bass range", 20));  // 60 Hz
  // An amplitude of 0.03 is about −30 dBFS, so even after +12 dB the 60 Hz tone is only about 0.12
  // of full scale.
  Samples low = Channel(Run(Sine(60, 0.03, rate, rate, 1), 1, rate), 1, 0, rate / 2);
  Samples high = Channel(Run(Sine(5000, 0.03, rate, rate, 1), 1, rate), 1, 0, rate / 2);
  EXPECT_NEAR(Db(Amplitude(low, 60, rate) / 0.03), 12.0, 1.0);
  // A 5 kHz tone lies outside the band and must pass at unity.
  EXPECT_NEAR(Db(Amplitude(high, 5000, rate) / 0.03), 0.0, 1.0);
}

TEST_F(DspEnh, AmbienceWidensAMonoMixWithoutChangingItsMonoSum) {
  const int rate = 44100;
  Samples in = Noise(0.2, rate, 1);
  Samples stereo;
  // Each mono sample is written to both channels, so the input has no side signal at all.
  for (auto v : in) stereo.insert(stereo.end(), {v, v});
  Init(Settings::Neutral().Set("Ambience", 100).Set("Ambience Range", 50));
  Samples out = Run(stereo, 2, rate);
  const int d = delay_(module_, 16, 2, rate);
  Samples side, midError;
  // The first quarter-second is skipped to pass the look-ahead delay and let the effect settle.
  // The mid is compared with the input d frames earlier.
  for (int n = rate / 4; n < rate; ++n) {
    int l = out[2 * n], r = out[2 * n + 1];
    side.push_back(static_cast<int16_t>((l - r) / 2));
    midError.push_back(static_cast<int16_t>((l + r) / 2 - in[n - d]));
  }
  EXPECT_GT(Db(Rms(side) / Rms(in)), -15);
  // The integer halving in (l + r) / 2 can be off by one, hence the tolerance of 1.
  EXPECT_LE(Peak(midError), 1);
}

// Volume 40 is 20 steps below 60, and 20 × 0.3 dB = 6 dB.
TEST_F(DspEnh, VolumeSixtyIsUnityAndEachStepIsAThirdOfADecibel) {
  const int rate = 44100;
  Samples in = Sine(1000, 0.2, rate, rate, 1);
  Init(Settings::Neutral().Set("Volume", 40));  // −6 dB
  Samples out = Channel(Run(in, 1, rate), 1, 0, rate / 2);
  EXPECT_NEAR(Db(Amplitude(out, 1000, rate) / 0.2), -6.0, 0.1);
}

TEST_F(DspEnh, DrySignalZeroWithNoEffectsIsSilence) {
  Init(Settings::Neutral().Set("Dry Signal", 0));
  // With Dry Signal 0 and every effect at 0, every output sample must be 0, including those past
  // the delay.
  EXPECT_EQ(Peak(Run(Noise(0.9, 44100, 2), 2, 44100)), 0);
}

TEST_F(DspEnh, BoostedAddsMakeUpGainAndCompressesFourToOneAboveItsThreshold) {
  const int rate = 44100;
  Init(Settings::Neutral().Set("Boosted", 1));
  // Each call runs one second of sine and measures the second half. No Init runs between the three
  // calls.
  auto level = [&](double amplitude) {
    return Amplitude(Channel(Run(Sine(1000, amplitude, rate, rate, 1), 1, rate), 1, 0, rate / 2), 1000, rate);
  };
  double quiet = level(0.0316);  // −30 dBFS, below the knee
  double mid = level(0.25);      // −12 dBFS
  double loud = level(1.0);      // 0 dBFS
  EXPECT_NEAR(Db(quiet / 0.0316), 8.0, 0.5);
  // A 12 dB rise in input that comes out as 3 dB is 12 / 3 = 4:1.
  EXPECT_NEAR(Db(loud / mid), 3.0, 1.0);  // 12 dB more in, a quarter of it out
}

TEST_F(DspEnh, SilenceAfterLoudInputLeavesNoSubnormalStateAndComesOutAsZeros) {
  const int rate = 44100;
  // Every effect at full, with Volume 100, to leave as much filter state as possible.
  Init(Settings{{100, 50, 1, 100, 20, 100, 100, 18, 100, 38, 100, 0}});
  Run(Noise(1.0, rate, 2), 2, rate);
  Samples silence(2048 * 2, 0);
  int nonZeroLate = 0;
  // 10 × 44100 / 2048 is 215 buffers, about ten seconds. From i = 44 on (44 × 2048 = 90112 >
  // 88200), every buffer must be all zeros.
  for (int i = 0; i < 10 * rate / 2048; ++i) {
    Samples buf = silence;
    module_->ModifySamples(module_, buf.data(), 2048, 16, 2, rate);
    ASSERT_EQ(subnormals_(), 0) << "after silent buffer " << i;
    if (i * 2048 > 2 * rate) nonZeroLate += Peak(buf) != 0;
  }
  EXPECT_EQ(nonZeroLate, 0);
}

TEST_F(DspEnh, InitReadsTheSettingsFromTheRegistryAndMissingValuesTakeTheStartUpValues) {
  const int rate = 44100;
  Samples in = Noise(0.3, rate, 2);
  Init(Settings::StartUp());
  Samples startUp = Run(in, 2, rate);
  // Only "Volume" stored: the eleven others come from the start-up values.
  platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
  // The key is deleted so that only Volume is stored. 60 equals the start-up Volume.
  ASSERT_TRUE(reg.DeleteKey("Software\\Ioscasoft\\Enhancer\\Version 017"));
  ASSERT_TRUE(reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true));
  reg.WriteInteger("Volume", 60);
  ASSERT_EQ(module_->Init(module_), 0);
  // The output must be identical to the first run. Init therefore has to clear the state left by
  // that run as well as read the settings.
  EXPECT_EQ(Run(in, 2, rate), startUp);
  EXPECT_NE(startUp, in);  // the start-up settings do change the sound
}

TEST_F(DspEnh, AppliedSettingsTakeEffectAtOnceAndAreStoredUnderTheEnhancerKey) {
  Init(Settings::StartUp());
  Settings s = Settings::Neutral().Set("Dry Signal", 0).Set("Window State", 1);
  // apply_ answers 1, and the new settings act on the next buffer without another Init.
  ASSERT_EQ(apply_(s.v), 1);
  EXPECT_EQ(Peak(Run(Noise(0.9, 4096, 2), 2, 44100)), 0);
  platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Ioscasoft\\Enhancer\\Version 017"));
  EXPECT_EQ(reg.ReadInteger("Dry Signal"), 0);
  EXPECT_EQ(reg.ReadInteger("Harm Bass"), 0);
  EXPECT_EQ(reg.ReadInteger("Window State"), 1);
}

TEST_F(DspEnh, ConfigWithoutAQtApplicationDoesNothing) {
  Init(Settings::StartUp());
  // The registry file is compared byte for byte before and after Config.
  std::string before = config_.ReadBytes("kelvara/HKEY_LOCAL_MACHINE.reg");
  module_->Config(module_);
  EXPECT_EQ(config_.ReadBytes("kelvara/HKEY_LOCAL_MACHINE.reg"), before);
}

TEST_F(DspEnh, BuffersItCannotProcessPassUnchanged) {
  Init(Settings::StartUp());
  Samples quad = Noise(0.5, 1024, 4);
  Samples copy = quad;
  EXPECT_EQ(module_->ModifySamples(module_, quad.data(), 1024, 16, 4, 44100), 1024);
  EXPECT_EQ(quad, copy);
  // An 8-bit stereo call reads 1024 × 2 bytes, well inside the buffer, and must leave it
  // unchanged.
  EXPECT_EQ(module_->ModifySamples(module_, quad.data(), 1024, 8, 2, 44100), 1024);
  EXPECT_EQ(quad, copy);
  // A null buffer with 0 frames answers 0.
  EXPECT_EQ(module_->ModifySamples(module_, nullptr, 0, 16, 2, 44100), 0);
}

}  // namespace
}  // namespace kelvara
