#pragma once
// The signal processing of the Compressor/Limiter/Enhancer plug-in; see Enhancer.cpp
// for what each stage does. Not thread-safe: one thread configures and processes.
// Configure and Process allocate nothing; all state is sized for the largest rate
// (100000 Hz) inside the object.

#include <array>
#include <cstdint>

namespace kelvara::enh {

// The twelve settings as the program stores them, each 0..100 ("Boosted" and
// "Window State" are switches, 0 or 1). The defaults are the start-up values.
struct TEnhancerSettings {
  int32_t ambience = 0;
  int32_t ambienceRange = 0;
  int32_t boosted = 0;
  int32_t drumBass = 33;
  int32_t drumBassRange = 20;
  int32_t drySignal = 100;
  int32_t harmBass = 33;
  int32_t harmBassRange = 18;
  int32_t harmTreble = 29;
  int32_t harmTrebleRange = 38;
  int32_t volume = 60;
  int32_t windowState = 0;
};

// The registry value names, in the order of the fields above.
inline constexpr const char* kSettingNames[12] = {
    "Ambience",  "Ambience Range", "Boosted",   "Drum Bass",         "Drum Bass range", "Dry Signal",
    "Harm Bass", "Harm Bass range", "Harm Treble", "Harm Treble Range", "Volume",          "Window State"};
int32_t* SettingField(TEnhancerSettings& s, int index);
// Limits every field to its range.
TEnhancerSettings Clamped(TEnhancerSettings s);

// Transposed direct form II biquad, coefficients normalised by a0.
struct TBiquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
  double Run(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

class TEnhancer {
public:
  static constexpr int kMaxRate = 100000;
  static constexpr int kMaxLookAhead = 256;   // limiter window, frames
  static constexpr int kAmbienceRing = 4096;  // > 30 ms at kMaxRate

  TEnhancer() { Configure(TEnhancerSettings{}, 44100, 2); }

  // Takes new settings or a new stream format; keeps the signal state when only the
  // settings change, clears it when the format changes.
  void Configure(const TEnhancerSettings& settings, int sampleRate, int channels);
  // Clears all signal state (filters, envelopes, delay lines): silence in, silence out.
  void Reset();
  // Processes interleaved 16-bit frames in place (1 or 2 channels as configured).
  void Process(int16_t* samples, int frames);

  int SampleRate() const { return rate_; }
  int Channels() const { return channels_; }
  // The limiter's look-ahead: output frame n carries input frame n − latency.
  int LatencyFrames() const { return lookAhead_ - 1; }
  // LatencyFrames once configured for a stream of this rate (clamped as Configure does).
  static int LatencyFramesAt(int sampleRate);
  // Subnormal numbers held in the signal state (0 is the promise).
  int SubnormalStateCount() const;

private:
  void Design();
  void FlushTinyState();
  template <class Self, class F>
  static void VisitState(Self& self, F&& f);

  TEnhancerSettings settings_;
  int rate_ = 0;
  int channels_ = 0;

  // Mix gains derived from the settings.
  double dry_ = 1, bassAmount_ = 0, drumGain_ = 0, trebleAmount_ = 0, ambienceGain_ = 0, width_ = 1, volume_ = 1;
  // Compressor.
  double compKneeLow_ = 1, compThresholdDb_ = 0, compSlope_ = 0, compKneeDb_ = 6, compMakeup_ = 1;
  double compAttack_ = 0, compRelease_ = 0, compEnv_ = 0;
  // Limiter.
  double ceiling_ = 1, limRelease_ = 0, limLast_ = 1, limSum_ = 0;
  int lookAhead_ = 1;

  // Bass harmonics (mono): band split, envelope, clean-up band pass.
  TBiquad bassLow_[2], bassHigh_, bassTop_;
  double bassEnv_ = 0, bassEnvRelease_ = 0;
  // Drum bass (per channel band pass).
  TBiquad drum_[2];
  // Treble harmonics (per channel).
  TBiquad trebleIn_[2], trebleOut_[2];
  double trebleEnv_[2] = {0, 0}, trebleEnvRelease_ = 0;
  // Ambience: delayed, darkened mid signal.
  std::array<double, kAmbienceRing> ambRing_{};
  int ambPos_ = 0, ambDelay_ = 1;
  double ambLow_ = 0, ambLowCoef_ = 0;

  // Limiter rings: delayed samples, per-frame gain wanted, sliding minimum queue,
  // and the gains being averaged.
  std::array<double, kMaxLookAhead * 2> limDelay_{};
  std::array<double, kMaxLookAhead> limAvg_{};
  std::array<double, kMaxLookAhead> minVal_{};
  std::array<int64_t, kMaxLookAhead> minIdx_{};
  int minHead_ = 0, minCount_ = 0;
  int64_t frameIndex_ = 0;
  int limPos_ = 0;
};

}  // namespace kelvara::enh
