// Compressor/Limiter/Enhancer: the processing of the dsp_enh plug-in.
//
// Signal flow per frame (16-bit PCM in and out, computed in double, 1 or 2 channels):
//
//   x ──┬──────────────────────────── dry × "Dry Signal" ──┐
//       ├─ bass harmonics (mono) ─────── × "Harm Bass" ─────┤
//       ├─ drum bass band pass ───────── × "Drum Bass" ─────┼─ × Volume ─ compressor ─ limiter ─ y
//       ├─ treble harmonics ──────────── × "Harm Treble" ───┤
//       └─ ambience (stereo only) ────── × "Ambience" ──────┘
//
// Every effect is a wet signal added to the dry one, so with "Dry Signal" 100, every
// amount 0, "Volume" 60 and "Boosted" 0 the output is the input bit for bit, delayed
// by the limiter's look-ahead, for all input below the compressor's knee (−9 dBFS);
// only louder peaks are shaped by the dynamics stages.
//
// Bass harmonics ("Harm Bass", "Harm Bass range"): the mono sum is low-passed (4th
// order Butterworth) at fb = 40 + 2 × range Hz (40…240 Hz). A peak follower (instant
// attack, 80 ms release) normalises the band to u = band / envelope in −1…1, and the
// Chebyshev polynomials T2(u) = 2u² − 1 and T3(u) = 4u³ − 3u turn a sinusoid into its
// exact 2nd and 3rd harmonic; multiplied by the envelope again, the harmonics follow
// the level of the bass. A band pass (high pass at fb, low pass at 5 fb) removes the
// DC and intermodulation. This is the "missing fundamental" bass of small speakers:
// the ear infers the fundamental from its harmonics. Amount 100 gives harmonics at
// the level of the fundamental.
//
// Drum bass ("Drum Bass", "Drum Bass range"): a band pass (Q 1, 0 dB at its centre)
// at 30 + 1.5 × range Hz (30…180 Hz) added with gain 10^(12 dB × amount/100 / 20) − 1,
// a resonant boost of up to +12 dB at the kick-drum band.
//
// Treble harmonics ("Harm Treble", "Harm Treble Range"), per channel: an exciter. The
// channel is high-passed at ft = 8000 × (1/8)^(range/100) Hz (8 kHz down to 1 kHz),
// normalised by a fast peak follower (15 ms release), shaped by 0.5 T2 + 0.5 T3,
// re-scaled and high-passed at ft again, so that only new upper harmonics are added
// (amount 100: 0.7 × the band's level).
//
// Ambience ("Ambience", "Ambience Range"), stereo only: the mid signal is delayed by
// 8 + 0.22 × range ms (8…30 ms), darkened by a one-pole low pass at 5 kHz, and added
// to the left and subtracted from the right channel (a Lauridsen pseudo-stereo room
// that cancels in a mono sum); the existing side signal is widened by up to 1.5×.
// Mono streams pass this stage unchanged.
//
// Volume: (Volume − 60) × 0.3 dB, so 60 is unity, 100 is +12 dB, 0 is −18 dB.
//
// Compressor, feed-forward, stereo-linked on the frame peak (attack 1 ms, release
// 150 ms), soft knee 6 dB: with "Boosted" 0 threshold −6 dBFS, ratio 2:1 (a gentle
// shoulder before the limiter, idle below −9 dBFS); with "Boosted" 1 threshold −18 dBFS,
// ratio 4:1 and +8 dB make-up gain (denser and louder).
//
// Limiter, brick wall with look-ahead L = 1.5 ms (at least 4 frames, at most 256):
// for each frame the gain g = min(1, ceiling / peak) it needs is computed; the running
// gain is the minimum of g over the last L frames, with an 80 ms release, averaged
// over L frames (a box filter), and applied to the signal delayed by L − 1 frames.
// Every averaged term is at most the gain the delayed frame needs, so no output
// frame exceeds the ceiling (−0.5 dBFS, 30935 of 32767) however hot the input; a
// final clamp to the ceiling only catches rounding.
//
// Real-time rules: no allocation (all state lives in the object, sized for 100 kHz),
// no locks, and no subnormal numbers: state values below 1e−30 are set to zero after
// every buffer (the plug-in also runs with flush-to-zero), so silence after loud
// input costs what loud input costs.

#include "extlibs/dsp_enh/Enhancer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace kelvara::enh {

namespace {

constexpr double kPi = std::numbers::pi;

void LowPass(TBiquad& f, double freq, double q, double rate) {
  double w = 2 * kPi * freq / rate, c = std::cos(w), a = std::sin(w) / (2 * q), a0 = 1 + a;
  f.b0 = (1 - c) / 2 / a0;
  f.b1 = (1 - c) / a0;
  f.b2 = (1 - c) / 2 / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - a) / a0;
}

void HighPass(TBiquad& f, double freq, double q, double rate) {
  double w = 2 * kPi * freq / rate, c = std::cos(w), a = std::sin(w) / (2 * q), a0 = 1 + a;
  f.b0 = (1 + c) / 2 / a0;
  f.b1 = -(1 + c) / a0;
  f.b2 = (1 + c) / 2 / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - a) / a0;
}

void BandPass(TBiquad& f, double freq, double q, double rate) {
  double w = 2 * kPi * freq / rate, c = std::cos(w), a = std::sin(w) / (2 * q), a0 = 1 + a;
  f.b0 = a / a0;
  f.b1 = 0;
  f.b2 = -a / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - a) / a0;
}

double Coef(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// Harmonics of a normalised band: a·T2(u) + b·T3(u).
inline double Shape(double u, double a2, double a3) {
  double u2 = u * u;
  return a2 * (2 * u2 - 1) + a3 * (4 * u2 - 3) * u;
}

inline void Flush(double& v) {
  if (std::fabs(v) < 1e-30) v = 0;
}

inline bool IsSubnormal(double v) { return std::fpclassify(v) == FP_SUBNORMAL; }

}  // namespace

int32_t* SettingField(TEnhancerSettings& s, int index) {
  int32_t* fields[12] = {&s.ambience,    &s.ambienceRange,  &s.boosted,  &s.drumBass,
                         &s.drumBassRange, &s.drySignal,    &s.harmBass, &s.harmBassRange,
                         &s.harmTreble,  &s.harmTrebleRange, &s.volume,  &s.windowState};
  return index >= 0 && index < 12 ? fields[index] : nullptr;
}

TEnhancerSettings Clamped(TEnhancerSettings s) {
  for (int i = 0; i < 12; ++i) *SettingField(s, i) = std::clamp(*SettingField(s, i), 0, 100);
  s.boosted = s.boosted ? 1 : 0;
  s.windowState = s.windowState ? 1 : 0;
  return s;
}

int TEnhancer::LatencyFramesAt(int sampleRate) {
  // The rate as Configure takes it: above kMaxRate the stream is processed as at kMaxRate.
  sampleRate = std::clamp(sampleRate, 1000, kMaxRate);
  return std::clamp(static_cast<int>(std::lround(0.0015 * sampleRate)), 4, kMaxLookAhead) - 1;
}

void TEnhancer::Configure(const TEnhancerSettings& settings, int sampleRate, int channels) {
  sampleRate = std::clamp(sampleRate, 1000, kMaxRate);
  channels = std::clamp(channels, 1, 2);
  bool formatChanged = sampleRate != rate_ || channels != channels_;
  settings_ = Clamped(settings);
  rate_ = sampleRate;
  channels_ = channels;
  Design();
  if (formatChanged) Reset();
}

void TEnhancer::Design() {
  const double rate = rate_;
  const double top = 0.2 * rate;  // keep every corner well below Nyquist
  auto hz = [&](double f) { return std::min(f, top); };
  const auto& s = settings_;

  dry_ = s.drySignal / 100.0;
  volume_ = std::pow(10.0, (s.volume - 60) * 0.3 / 20.0);

  bassAmount_ = s.harmBass / 100.0;
  double fb = 40.0 + 2.0 * s.harmBassRange;
  LowPass(bassLow_[0], hz(fb), 0.54119610, rate);  // 4th-order Butterworth pair
  LowPass(bassLow_[1], hz(fb), 1.30656296, rate);
  HighPass(bassHigh_, hz(fb), 0.70710678, rate);
  LowPass(bassTop_, hz(5 * fb), 0.70710678, rate);
  bassEnvRelease_ = std::exp(-1.0 / (0.080 * rate));

  drumGain_ = std::pow(10.0, 12.0 * s.drumBass / 100.0 / 20.0) - 1.0;
  for (auto& f : drum_) BandPass(f, hz(30.0 + 1.5 * s.drumBassRange), 1.0, rate);

  trebleAmount_ = 0.7 * s.harmTreble / 100.0;
  double ft = hz(8000.0 * std::pow(0.125, s.harmTrebleRange / 100.0));
  for (auto& f : trebleIn_) HighPass(f, ft, 0.70710678, rate);
  for (auto& f : trebleOut_) HighPass(f, ft, 0.70710678, rate);
  trebleEnvRelease_ = std::exp(-1.0 / (0.015 * rate));

  ambienceGain_ = 0.6 * s.ambience / 100.0;
  width_ = 1.0 + 0.5 * s.ambience / 100.0;
  ambDelay_ = std::clamp(static_cast<int>(std::lround((0.008 + 0.00022 * s.ambienceRange) * rate)), 1,
                         kAmbienceRing - 1);
  ambLowCoef_ = 1.0 - std::exp(-2 * kPi * hz(5000.0) / rate);

  if (s.boosted) {
    compThresholdDb_ = -18.0;
    compSlope_ = 1.0 / 4.0 - 1.0;
    compMakeup_ = std::pow(10.0, 8.0 / 20.0);
  } else {
    compThresholdDb_ = -6.0;
    compSlope_ = 1.0 / 2.0 - 1.0;
    compMakeup_ = 1.0;
  }
  compKneeDb_ = 6.0;
  compKneeLow_ = std::pow(10.0, (compThresholdDb_ - compKneeDb_ / 2) / 20.0);
  compAttack_ = Coef(0.001, rate);
  compRelease_ = Coef(0.150, rate);

  ceiling_ = std::pow(10.0, -0.5 / 20.0);
  limRelease_ = Coef(0.080, rate);
  int look = LatencyFramesAt(rate_) + 1;
  if (look != lookAhead_) {
    lookAhead_ = look;
    Reset();
  }
}

void TEnhancer::Reset() {
  auto clear = [](TBiquad& f) { f.z1 = f.z2 = 0; };
  for (auto& f : bassLow_) clear(f);
  clear(bassHigh_);
  clear(bassTop_);
  for (auto& f : drum_) clear(f);
  for (auto& f : trebleIn_) clear(f);
  for (auto& f : trebleOut_) clear(f);
  bassEnv_ = 0;
  trebleEnv_[0] = trebleEnv_[1] = 0;
  ambRing_.fill(0);
  ambPos_ = 0;
  ambLow_ = 0;
  compEnv_ = 0;
  limDelay_.fill(0);
  limAvg_.fill(1.0);
  limSum_ = lookAhead_;
  limLast_ = 1.0;
  minHead_ = minCount_ = 0;
  frameIndex_ = 0;
  limPos_ = 0;
}

void TEnhancer::Process(int16_t* samples, int frames) {
  const int nch = channels_;
  const int look = lookAhead_;
  constexpr double kIn = 1.0 / 32768.0;
  const bool bass = bassAmount_ > 0, drum = drumGain_ > 0, treble = trebleAmount_ > 0;
  const bool ambience = nch == 2 && ambienceGain_ > 0;

  // The box sum is recomputed per buffer, so rounding cannot drift.
  limSum_ = 0;
  for (int i = 0; i < look; ++i) limSum_ += limAvg_[i];

  for (int n = 0; n < frames; ++n) {
    int16_t* frame = samples + static_cast<std::ptrdiff_t>(n) * nch;
    double x[2] = {frame[0] * kIn, nch == 2 ? frame[1] * kIn : 0.0};
    double y[2] = {x[0], x[1]};

    if (ambience) {
      double mid = 0.5 * (x[0] + x[1]), side = 0.5 * (x[0] - x[1]);
      y[0] = mid + width_ * side;
      y[1] = mid - width_ * side;
    }
    for (int c = 0; c < nch; ++c) y[c] *= dry_;

    if (bass) {
      double m = nch == 2 ? 0.5 * (x[0] + x[1]) : x[0];
      double band = bassLow_[1].Run(bassLow_[0].Run(m));
      double mag = std::fabs(band);
      bassEnv_ = mag > bassEnv_ ? mag : bassEnv_ * bassEnvRelease_;
      double u = bassEnv_ > 1e-9 ? std::clamp(band / bassEnv_, -1.0, 1.0) : 0.0;
      double h = bassTop_.Run(bassHigh_.Run(bassEnv_ * Shape(u, 0.6, 0.4)));
      for (int c = 0; c < nch; ++c) y[c] += bassAmount_ * h;
    }
    if (drum) {
      for (int c = 0; c < nch; ++c) y[c] += drumGain_ * drum_[c].Run(x[c]);
    }
    if (treble) {
      for (int c = 0; c < nch; ++c) {
        double band = trebleIn_[c].Run(x[c]);
        double mag = std::fabs(band);
        double& env = trebleEnv_[c];
        env = mag > env ? mag : env * trebleEnvRelease_;
        double u = env > 1e-9 ? std::clamp(band / env, -1.0, 1.0) : 0.0;
        y[c] += trebleAmount_ * trebleOut_[c].Run(env * Shape(u, 0.5, 0.5));
      }
    }
    if (ambience) {
      ambRing_[ambPos_] = 0.5 * (x[0] + x[1]);
      int rd = ambPos_ - ambDelay_;
      if (rd < 0) rd += kAmbienceRing;
      ambLow_ += (ambRing_[rd] - ambLow_) * ambLowCoef_;
      if (++ambPos_ == kAmbienceRing) ambPos_ = 0;
      y[0] += ambienceGain_ * ambLow_;
      y[1] -= ambienceGain_ * ambLow_;
    }

    // Volume and compressor.
    double peak = 0;
    for (int c = 0; c < nch; ++c) {
      y[c] *= volume_;
      peak = std::max(peak, std::fabs(y[c]));
    }
    compEnv_ += (peak - compEnv_) * (peak > compEnv_ ? compAttack_ : compRelease_);
    double gain = compMakeup_;
    if (compEnv_ > compKneeLow_) {
      double over = 20.0 * std::log10(compEnv_) - compThresholdDb_;
      double half = compKneeDb_ / 2;
      double reduction = over < half ? compSlope_ * (over + half) * (over + half) / (2 * compKneeDb_) : compSlope_ * over;
      gain *= std::pow(10.0, reduction / 20.0);
    }
    peak = 0;
    for (int c = 0; c < nch; ++c) {
      y[c] *= gain;
      peak = std::max(peak, std::fabs(y[c]));
    }

    // Limiter: the gain this frame needs enters the sliding minimum.
    double need = peak > ceiling_ ? ceiling_ / peak : 1.0;
    // A monotonic queue: frames that left the window go first, then every held
    // value not below the new one, so at most `look` entries are ever held.
    const int64_t t = frameIndex_++;
    while (minCount_ > 0 && minIdx_[minHead_] <= t - look) {
      minHead_ = (minHead_ + 1) % kMaxLookAhead;
      --minCount_;
    }
    while (minCount_ > 0) {
      int back = (minHead_ + minCount_ - 1) % kMaxLookAhead;
      if (minVal_[back] < need) break;
      --minCount_;
    }
    int slot = (minHead_ + minCount_) % kMaxLookAhead;
    minVal_[slot] = need;
    minIdx_[slot] = t;
    ++minCount_;
    double held = minVal_[minHead_];
    double released = limLast_ + (1.0 - limLast_) * limRelease_;
    if (1.0 - released < 1e-9) released = 1.0;
    double r = std::min(held, released);
    limLast_ = r;
    limSum_ += r - limAvg_[limPos_];
    limAvg_[limPos_] = r;
    const double g = limSum_ / look;

    int readPos = limPos_ + 1 == look ? 0 : limPos_ + 1;
    for (int c = 0; c < nch; ++c) {
      double* ring = limDelay_.data() + c * kMaxLookAhead;
      ring[limPos_] = y[c];
      double out = std::clamp(ring[readPos] * g, -ceiling_, ceiling_);
      frame[c] = static_cast<int16_t>(std::lrint(out * 32768.0));
    }
    limPos_ = readPos;
  }
  FlushTinyState();
}

// Every value of the signal state, for the denormal guard and its check.
template <class Self, class F>
void TEnhancer::VisitState(Self& self, F&& f) {
  for (auto* fl : {&self.bassLow_[0], &self.bassLow_[1], &self.bassHigh_, &self.bassTop_, &self.drum_[0],
                   &self.drum_[1], &self.trebleIn_[0], &self.trebleIn_[1], &self.trebleOut_[0], &self.trebleOut_[1]}) {
    f(fl->z1);
    f(fl->z2);
  }
  for (auto* v : {&self.bassEnv_, &self.trebleEnv_[0], &self.trebleEnv_[1], &self.ambLow_, &self.compEnv_,
                  &self.limLast_})
    f(*v);
  for (auto& v : self.limDelay_) f(v);
  for (auto& v : self.ambRing_) f(v);
  for (auto& v : self.limAvg_) f(v);
}

void TEnhancer::FlushTinyState() {
  VisitState(*this, [](double& v) { Flush(v); });
}

int TEnhancer::SubnormalStateCount() const {
  int count = 0;
  VisitState(*this, [&](double v) { count += IsSubnormal(v) ? 1 : 0; });
  return count;
}

}  // namespace kelvara::enh
