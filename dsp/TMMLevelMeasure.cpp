/*
 * Turns blocks of PCM bytes, or values set directly, into a bar length in spots, a held peak and
 * overload events. AnalyzeData finds the largest absolute sample of the chosen channel, with DC
 * offsets added, over at most ScanFrames frames. It stores that value in a 58-entry ring and
 * passes it to LevelLocked, which smooths it, scales it by gain and sensitivity into spots, clamps
 * it and updates the peak hold. Every setting and result goes through the mutex m_; events are
 * gathered as flags and fired only after the lock is released.
 */
#include "dsp/TMMLevelMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/MMUtils.h"

namespace kelvara {

namespace {

// memcpy instead of a cast, so an odd address inside a byte buffer is read without an unaligned
// access; the byte order is the host's.
inline int ReadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

// The smoother gets one slot; LevelLocked only ever uses slot 0.
TMMLevelMeasure::TMMLevelMeasure() { smoother_.Allocate(1); }

TMMLevelMeasure::~TMMLevelMeasure() {
  UnlinkFromConnectors();
  StopTick();
}

// ---------------------------------------------------------------------------------
// Display interface
// ---------------------------------------------------------------------------------

void TMMLevelMeasure::SetWaveFormat(const WAVEFORMATEX* f) {
  if (!f) return;
  if (!IsValidPcmFormat(f)) throw EMMLevelError(msg::InvalidWaveFormat);
  Guard g(m_);
  // Any width other than 16 bits is measured as 8-bit.
  bits_ = f->wBitsPerSample == 16 ? b16Bit : b8Bit;
  channels_ = f->nChannels;
  mode_ = ModeOf(f->nChannels);
}

int TMMLevelMeasure::BytesPerBlock() const {
  Guard g(m_);
  // Example: 16-bit stereo with the default 50 samples gives 2 x 2 x 50 = 200 bytes.
  return (bits_ == b16Bit ? 2 : 1) * channels_ * samples_;
}

int TMMLevelMeasure::ScanFrames() const {
  // Called with m_ held. Only 16-bit data read from one channel of a multi-channel stream gets the
  // longer 945-frame scan; every other case gets 63 frames.
  return bits_ == b16Bit && channels_ >= 2 && channel_ != chBoth ? kScanFramesOneChannel16 : kScanFrames;
}

void TMMLevelMeasure::AnalyzeData(const void* data) {
  size_t bytes;
  {
    Guard g(m_);
    // Worked out under a short lock that is released before the two-argument overload locks m_
    // again; std::mutex is not recursive.
    bytes = static_cast<size_t>((bits_ == b16Bit ? 2 : 1) * channels_) * samples_;
  }
  AnalyzeData(data, bytes);
}

void TMMLevelMeasure::AnalyzeData(const void* data, size_t bytes) {
  if (!data) return;
  bool pcmOverflow = false, redraw = false, gainOverflow = false;
  {
    Guard g(m_);
    if (!enabled_) return;
    const bool wide = bits_ == b16Bit;
    const int sampleBytes = wide ? 2 : 1;
    const size_t frameBytes = static_cast<size_t>(sampleBytes) * channels_;
    // The scan stops at the delivered bytes: 100 bytes of 16-bit mono give 50 frames, fewer than
    // 63.
    const size_t frames = std::min<size_t>(ScanFrames(), bytes / frameBytes);
    const auto* p = static_cast<const uint8_t*>(data);
    // 8-bit PCM is unsigned with 128 as silence, so it is centred and scaled to the 16-bit range;
    // byte 255 becomes 32512.
    auto sample = [&](const uint8_t* at) -> int { return wide ? ReadS16(at) : (int(at[0]) - 128) * 256; };
    const bool stereo = channels_ >= 2;
    int32_t a = 0;
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* f = p + i * frameBytes;
      int v;
      if (!stereo) {
        v = std::abs(sample(f) + dcLeft_);
      } else if (channel_ == chLeft) {
        v = std::abs(sample(f) + dcLeft_);
      } else if (channel_ == chRight) {
        v = std::abs(sample(f + sampleBytes) + dcRight_);
      } else {
        // Both channels are averaged before the absolute value, so opposite-phase signals cancel
        // out.
        v = std::abs((sample(f) + dcLeft_ + sample(f + sampleBytes) + dcRight_) / 2);
      }
      a = std::max(a, v);
    }
    // An empty block writes no history and leaves the bar as it was.
    if (frames == 0) return;
    // The 16-bit minimum -32768 has an absolute value of 32768, so >= catches full scale at both
    // ends.
    if (a >= 32767) pcmOverflow = true;
    history_[historyPos_] = a;
    historyPos_ = (historyPos_ + 1) % kHistory;
    LevelLocked(g, a, redraw, gainOverflow);
  }
  if (pcmOverflow && OnPcmOverflow) OnPcmOverflow();
  if (gainOverflow && OnGainOverflow) OnGainOverflow();
  if (redraw && OnChanged) OnChanged();
}

void TMMLevelMeasure::SetLevel(int32_t a) {
  bool redraw = false, gainOverflow = false;
  {
    Guard g(m_);
    LevelLocked(g, a, redraw, gainOverflow);
  }
  if (gainOverflow && OnGainOverflow) OnGainOverflow();
  if (redraw && OnChanged) OnChanged();
}

void TMMLevelMeasure::LevelLocked(const Guard&, int32_t a, bool& redraw, bool& overflow) {
  int32_t b = a < 0 ? -a : a;
  lastPeak_ = b;
  // Silence on an empty bar with nothing pending returns before the smoother is advanced;
  // lastPeak_ is still updated.
  if (b == 0 && length_ == 0 && !redraw_) return;
  smoother_.BeginBlock();
  b = smoother_.Apply(0, b);
  // gainStored_ is Gain + 8, so Gain 0 gives a factor of 1.0, Gain 32 gives 5.0 and Gain -8 gives
  // 0.
  const double gain = gainStored_ / 8.0;
  const double s = sensitivity_;
  double len;
  if (logAmp_) {
    const double db = 20.0 * std::log10(std::max(1e-6, b * gain / 32767.0));
    // Maps the sensitivity in dB to 0 and 0 dB to spots_. With -35 and 100 spots, full scale gives
    // 100 and -17.5 dB gives 50. The 1e-6 floor keeps log10 finite on silence; the negative result
    // is then clamped to 0.
    len = std::nearbyint((db - s) * spots_ / -s);
  } else {
    // f is the amplitude at the sensitivity level: at -35 dB it is about 583. Amplitudes from f up
    // to full scale map linearly onto 0 .. spots_.
    const double f = 32767.0 / std::pow(10.0, -s / 20.0);
    len = std::nearbyint((b * gain - f) * spots_ / (32767.0 - f));
  }
  // Clamped as a double before the cast, so a huge or negative value cannot overflow int32_t.
  auto l = static_cast<int32_t>(std::clamp(len, 0.0, 1e9));
  int32_t room = spots_;
  if (direction_ == dirSymetric) {
    // Grows from the middle: each half has half the spots.
    l /= 2;
    room = std::max(spots_ / 2, 1);
  }
  // A gain above 1 can push the bar past its end; it stops there and the overflow is reported.
  if (l > room) {
    overflow = true;
    l = room;
  }
  if (numPeaks_ > 0 && peak_.Catch(l, peakDelay_)) redraw_ = true;
  // redraw_ forces a redraw after a setting or peak change even when the length stays the same.
  if (l != length_ || redraw_) {
    redraw_ = false;
    length_ = l;
    redraw = true;
  }
}

void TMMLevelMeasure::ResetLevel() {
  {
    Guard g(m_);
    lastPeak_ = 0;
    length_ = 0;
    peak_.Clear();
    smoother_.Clear();
    redraw_ = false;
  }
  if (OnChanged) OnChanged();
}

void TMMLevelMeasure::SetValue(int percent) {
  percent = std::clamp(percent, 0, 100);
  // 50 % gives 16383.5, which nearbyint rounds to even, 16384.
  SetLevel(static_cast<int32_t>(std::nearbyint(percent * 32767.0 / 100.0)));
}

// ---------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------

void TMMLevelMeasure::SetEnabled(bool v) {
  {
    Guard g(m_);
    if (v == enabled_) return;
    enabled_ = v;
  }
  if (!v) ResetLevel();
  // The tick only counts the held peak down, so it is paused while the meter is disabled or shows
  // no peaks.
  tick_.SetSuspended(!enabled_ || numPeaks_ == 0);
  if (v && OnChanged) OnChanged();
}

void TMMLevelMeasure::SetDirection(TMMLevelDirection v) {
  {
    Guard g(m_);
    direction_ = v;
    redraw_ = true;
  }
  if (OnChanged) OnChanged();
}

void TMMLevelMeasure::SetBitLength(TMMBits v) {
  Guard g(m_);
  bits_ = v;
}

void TMMLevelMeasure::SetMode(TMMMode v) {
  Guard g(m_);
  mode_ = v;
  // Any mode other than mono or stereo counts as four channels.
  channels_ = v == mMono ? 1 : (v == mStereo ? 2 : 4);
}

void TMMLevelMeasure::SetChannel(TMMChannel v) {
  Guard g(m_);
  channel_ = v;
}

void TMMLevelMeasure::SetSamples(int v) {
  Guard g(m_);
  samples_ = std::max(v, 1);
}

void TMMLevelMeasure::SetSensitivy(int v) {
  {
    Guard g(m_);
    sensitivity_ = std::clamp(v, -90, -9);
    redraw_ = true;
  }
  if (OnChanged) OnChanged();
}

void TMMLevelMeasure::SetLogAmp(bool v) {
  Guard g(m_);
  logAmp_ = v;
  redraw_ = true;
}

void TMMLevelMeasure::SetGain(int v) {
  // Out-of-range gains are ignored, not clamped.
  if (v < -8 || v > 32) return;
  Guard g(m_);
  gainStored_ = v + 8;
}

void TMMLevelMeasure::SetDecayMode(TMMDecayMode v) {
  Guard g(m_);
  smoother_.SetMode(v);
}

void TMMLevelMeasure::SetDecay(int v) {
  Guard g(m_);
  smoother_.SetDecay(v);
}

void TMMLevelMeasure::SetNumPeaks(int v) {
  {
    Guard g(m_);
    numPeaks_ = std::clamp(v, 0, 5);
    if (numPeaks_ == 0) peak_.Clear();
    redraw_ = true;
  }
  tick_.SetSuspended(!enabled_ || numPeaks_ == 0);
}

void TMMLevelMeasure::SetPeakDelay(int v) {
  Guard g(m_);
  peakDelay_ = std::clamp(v, 0, 50);
}

void TMMLevelMeasure::SetPeakSpeed(int v) {
  Guard g(m_);
  peakSpeed_ = std::clamp(v, 0, 50);
}

void TMMLevelMeasure::SetDCOffsetL(int v) {
  Guard g(m_);
  dcLeft_ = v;
}

void TMMLevelMeasure::SetDCOffsetR(int v) {
  Guard g(m_);
  dcRight_ = v;
}

void TMMLevelMeasure::SetSpots(int v) {
  Guard g(m_);
  v = std::max(v, 1);
  if (v == spots_) return;
  spots_ = v;
  // The bar is shortened to fit the new scale, and the held peak is dropped because its position
  // belongs to the old one.
  length_ = std::min(length_, v);
  peak_.Clear();
  redraw_ = true;
}

// ---------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------

int32_t TMMLevelMeasure::LastPeak() const {
  Guard g(m_);
  return lastPeak_;
}

int32_t TMMLevelMeasure::PeakHistory(int position) const {
  // Positions are 1-based; a position out of range gives 0.
  if (position < 1 || position > kHistory) return 0;
  Guard g(m_);
  return history_[position - 1];
}

std::array<int32_t, TMMLevelMeasure::kHistory> TMMLevelMeasure::PeakHistories() const {
  Guard g(m_);
  return history_;
}

int TMMLevelMeasure::HistoryPosition() const {
  Guard g(m_);
  return historyPos_ + 1;
}

int32_t TMMLevelMeasure::Length() const {
  Guard g(m_);
  return length_;
}

int32_t TMMLevelMeasure::PeakSpots() const {
  Guard g(m_);
  return peak_.Held;
}

double TMMLevelMeasure::LengthToDb(int32_t length) const {
  Guard g(m_);
  const double s = sensitivity_;
  // The inverse of the log mapping: with -35 and 100 spots, a length of 50 gives -17.5 dB.
  return s + double(length) * -s / spots_;
}

// ---------------------------------------------------------------------------------
// Tick
// ---------------------------------------------------------------------------------

void TMMLevelMeasure::StartTick() {
  // The timer starts suspended under the same condition SetEnabled and SetNumPeaks use.
  if (!tick_.Start([this] { Tick(); }, !enabled_ || numPeaks_ == 0)) throw EMMLevelError("Not enough timers available");
}

void TMMLevelMeasure::StopTick() { tick_.Stop(); }

void TMMLevelMeasure::Tick() {
  bool changed;
  {
    Guard g(m_);
    changed = peak_.Tick(peakSpeed_);
    // Marks a redraw as pending, so the next level update redraws even if the length is unchanged.
    if (changed) redraw_ = true;
  }
  if (changed && OnChanged) OnChanged();
}

}  // namespace kelvara
