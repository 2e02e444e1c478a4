/*
 * Turns blocks of PCM into bar heights for a spectrum display. AnalyzeData, under the lock m_,
 * windows one block (one channel or the average of two, optionally differenced for emphasis), runs
 * the real FFT and turns each bin into a log value above a per-bin offset or a smoothed linear
 * magnitude; ComputeColumns then takes each bar's largest bin, maps it to pixels and display spots
 * and catches held peaks. Setters rebuild the plan, the bars' bin ranges (RebuildColumns) and the
 * per-bin offsets and per-bar fixed-point factors (RebuildOffsets), in that order, because the
 * factors read each bar's first bin. A timer tick lets held peaks fall, and callbacks run only
 * after the lock is released.
 */
#include "dsp/TMMSpectrumAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/MMUtils.h"

namespace kelvara {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 20 log10(32768): the level of a full-scale bin in dB above one unit.
constexpr double kFullScaleDb = 90.30899869919435;

// Largest power of two not above v: 5 gives 4, 3000 gives 2048.
int RoundDownPow2(int v) {
  int p = 1;
  while (p * 2 <= v) p *= 2;
  return p;
}

// Exponent of a power of two: 2048 gives 11; other values give the exponent of the next power up.
int Log2Of(int pow2) {
  int o = 0;
  while ((1 << o) < pow2) ++o;
  return o;
}

inline int ReadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Saturates at the 16-bit extremes and truncates toward zero in between.
inline int16_t Saturate16(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);  // truncation toward zero
}

// factor as an integer mult with factor = mult / 2^shift; mult >= 2^20 (well above
// the 4096 the height needs) keeps a full-scale value on the top pixel.
void FixedPoint(double factor, int64_t& mult, int& shift) {
  // Example: factor 0.001 leaves shift at 29 with 536871, below 2^20, so shift becomes 30 and mult
  // 1073742; a factor of 2^20 or more keeps shift 0, and shift stops at 52.
  shift = 0;
  if (!(factor > 0.0)) {
    mult = 0;
    return;
  }
  while (factor * std::ldexp(1.0, shift) < double(1 << 20) && shift < 52) ++shift;
  mult = static_cast<int64_t>(std::llround(factor * std::ldexp(1.0, shift)));
}

}  // namespace

TMMSpectrumAnalysis::TMMSpectrumAnalysis() {
  // Every per-bin array is sized for the largest transform once, so changing the
  // length never allocates them again.
  windowTable_.assign(kMaxFFTLength, 0);
  work_.assign(kMaxFFTLength, 0.0f);
  spectrum_.assign(kMaxFFTLength, 0);
  values_.assign(kMaxFFTLength / 2, 0);
  offset_.assign(kMaxFFTLength / 2, 0);
  smoother_.Allocate(kMaxFFTLength / 2);
  Guard g(m_);
  RebuildPlan(g);
  RebuildOffsets(g);
}

TMMSpectrumAnalysis::~TMMSpectrumAnalysis() {
  // No connector may call in while the rest is taken apart.
  UnlinkFromConnectors();
  StopTick();
}

// ---------------------------------------------------------------------------------
// Display interface
// ---------------------------------------------------------------------------------

void TMMSpectrumAnalysis::SetWaveFormat(const WAVEFORMATEX* f) {
  // A null format is ignored; the rate is clamped to 8000..100000 and the mode follows the channel
  // count.
  if (!f) return;
  if (!IsValidPcmFormat(f)) throw EMMSpectrumError(msg::InvalidWaveFormat);
  {
    Guard g(m_);
    sampleRate_ = std::clamp<int>(static_cast<int>(f->nSamplesPerSec), 8000, 100000);
    bits_ = f->wBitsPerSample == 16 ? b16Bit : b8Bit;
    channels_ = f->nChannels;
    mode_ = ModeOf(f->nChannels);
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  // Changed is called after the lock is released, so its handler can call back into the analysis.
  Changed();
}

int TMMSpectrumAnalysis::Channels() const { return channels_; }

int TMMSpectrumAnalysis::BytesPerBlock() const {
  Guard g(m_);
  return (bits_ == b16Bit ? 2 : 1) * channels_ * fftLength_;
}

void TMMSpectrumAnalysis::AnalyzeData(const void* data) {
  // The early return leaves the last picture standing while the analysis is disabled or frozen.
  if (!data) return;
  bool pcmOverflow = false, gainOverflow = false;
  {
    Guard g(m_);
    if (!enabled_ || frozen_) return;
    const int n = fftLength_;
    const int half = n / 2;
    const bool wide = bits_ == b16Bit;
    const int sampleBytes = wide ? 2 : 1;
    const int frameBytes = sampleBytes * channels_;
    const bool averaged = channels_ >= 2 && channel_ == chBoth;
    const int rightOffset = channels_ >= 2 ? sampleBytes : 0;
    const int pick = channels_ >= 2 && channel_ == chRight ? sampleBytes : 0;
    // Only the positive extreme counts as an overload.
    const int limit = !wide ? 254 : (averaged && gain_ != sg12db ? 32765 : 32766);
    const auto* p = static_cast<const uint8_t*>(data);
    auto raw = [&](int i) -> int {
      const uint8_t* f = p + static_cast<size_t>(i) * frameBytes;
      if (averaged) {
        const int l = wide ? ReadS16(f) : f[0];
        const int r = wide ? ReadS16(f + rightOffset) : f[rightOffset];
        return (l + r) / 2;
      }
      return wide ? ReadS16(f + pick) : f[pick];
    };
    // Emphasis 1 is the first difference s - prev1; emphasis 2 is the second difference s -
    // 2·prev1 + prev2. Both previous samples start at the first sample, so the block's start adds
    // no step.
    const int emphasis = (gain_ == sg6db || gain_ == sg9db) ? 1 : (gain_ == sg12db ? 2 : 0);
    const int zero = wide ? 0 : 128;
    int prev1 = raw(0) - zero, prev2 = prev1;
    const int32_t* w = windowTable_.data();
    float* x = work_.data();
    for (int i = 0; i < n; ++i) {
      const int r = raw(i);
      if (r > limit) pcmOverflow = true;
      const int s = r - zero;
      int64_t d = s;
      if (emphasis == 1) d = s - prev1;
      else if (emphasis == 2) d = int64_t(s) + prev2 - 2 * int64_t(prev1);
      prev2 = prev1;
      prev1 = s;
      // Q15 window; 8-bit data is scaled to the 16-bit range by the smaller divisor.
      const int64_t v = wide ? d * w[i] / 32768 : d * w[i] / 128;
      x[i] = static_cast<float>(v);
    }
    RealFFT(plan_.get(), x, 1);
    // Scaled so a full-scale bin-centred sinusoid (rectangular window) gives 32767.
    const double scale = 1.0 / half;
    for (int k = 0; k < half; ++k) {
      spectrum_[2 * k] = Saturate16(x[2 * k] * scale);
      spectrum_[2 * k + 1] = Saturate16(x[2 * k + 1] * scale);
    }
    // Without smoothing, log values are taken straight from the power; otherwise linear magnitudes
    // (16 × amplitude) go through the smoother, and ValueHeight turns them to log later.
    const bool logDirect = logAmp_ && smoother_.Mode() == dmNone;
    smoother_.BeginBlock();
    for (int k = 0; k < half; ++k) {
      const double re = spectrum_[2 * k], im = spectrum_[2 * k + 1];
      const double power = re * re + im * im;
      if (logDirect) {
        // 8192·log2(power) grows by a fixed amount per dB; subtracting the bin's offset makes the
        // emphasis floor read 0, and anything below it is clipped to 0.
        const double v = power > 0.0 ? 8192.0 * std::log2(power) - offset_[k] : 0.0;
        values_[k] = v > 0.0 ? static_cast<int32_t>(v) : 0;
      } else {
        const auto m = static_cast<int32_t>(16.0 * std::sqrt(power));
        values_[k] = smoother_.Apply(k, m);
      }
    }
    gainOverflow = ComputeColumns(g);
    // The frame counter is bumped under the lock, after the columns are complete.
    frames_.fetch_add(1, std::memory_order_release);
  }
  if (pcmOverflow && OnPcmOverflow) OnPcmOverflow();
  if (gainOverflow && OnGainOverflow) OnGainOverflow();
  Changed();
}

void TMMSpectrumAnalysis::ResetData() {
  bool needData;
  {
    Guard g(m_);
    ClearData(g);
    needData = enabled_;
  }
  // enabled_ is read under the lock, but OnNeedData is called outside it, so its AnalyzeData call
  // takes m_ afresh.
  if (needData && OnNeedData) OnNeedData();
  Changed();
}

void TMMSpectrumAnalysis::ClearData(const Guard&) {
  std::fill(values_.begin(), values_.end(), 0);
  std::fill(spectrum_.begin(), spectrum_.end(), 0);
  smoother_.Clear();
  for (Column& c : columns_) {
    c.peak.Clear();
    c.bar.Height = c.bar.Units = c.bar.Peak = 0;
  }
  // -1 means no bar is highest.
  highest_ = -1;
}

// ---------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------

void TMMSpectrumAnalysis::SetEnabled(bool v) {
  bool gainOverflow = false;
  {
    Guard g(m_);
    if (v == enabled_) return;
    enabled_ = v;
    if (v) gainOverflow = ComputeColumns(g);
  }
  if (gainOverflow && OnGainOverflow) OnGainOverflow();
  Changed();
}

void TMMSpectrumAnalysis::SetMode(TMMMode v) {
  {
    Guard g(m_);
    mode_ = v;
    // The channel count follows the mode (1, 2 or 4); no table is rebuilt here.
    channels_ = v == mMono ? 1 : (v == mStereo ? 2 : 4);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetBitLength(TMMBits v) {
  {
    Guard g(m_);
    bits_ = v;
  }
  Changed();
}

void TMMSpectrumAnalysis::SetChannel(TMMChannel v) {
  {
    Guard g(m_);
    channel_ = v;
  }
  Changed();
}

void TMMSpectrumAnalysis::SetSampleRate(int v) {
  v = std::clamp(v, 8000, 100000);
  {
    Guard g(m_);
    if (v == sampleRate_) return;
    sampleRate_ = v;
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetFFTLength(int v) {
  v = RoundDownPow2(std::clamp(v, 8, kMaxFFTLength));
  {
    Guard g(m_);
    if (v == fftLength_) return;
    fftLength_ = v;
    order_ = Log2Of(v);
    RebuildPlan(g);
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetWindow(TMMFFTWindow v) {
  {
    Guard g(m_);
    if (v == window_) return;
    window_ = v;
    FillWindowTable(windowTable_.data(), window_, order_);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetLogFreq(bool v) {
  {
    Guard g(m_);
    if (v == logFreq_) return;
    logFreq_ = v;
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetLogAmp(bool v) {
  {
    Guard g(m_);
    if (v == logAmp_) return;
    logAmp_ = v;
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetGain(TMMSpectrumGain v) {
  {
    Guard g(m_);
    if (v == gain_) return;
    gain_ = v;
    RebuildOffsets(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetRefFreq(int v) {
  {
    Guard g(m_);
    refFreq_ = std::clamp(v, 1, 44100);
    RebuildOffsets(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetDecayMode(TMMDecayMode v) {
  {
    Guard g(m_);
    smoother_.SetMode(v);
    RebuildOffsets(g);
  }
  Changed();
}

// Changes only the smoother's decay; nothing is repainted.
void TMMSpectrumAnalysis::SetDecay(int v) {
  Guard g(m_);
  smoother_.SetDecay(v);
}

void TMMSpectrumAnalysis::SetVerticalScale(int v) {
  {
    Guard g(m_);
    verticalScale_ = std::clamp(v, 1, 500);
    RebuildOffsets(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetFrequencyScale(int v) {
  // Example: 5 is clamped into 1..16 and rounded down to 4.
  v = RoundDownPow2(std::clamp(v, 1, 16));
  {
    Guard g(m_);
    if (v == frequencyScale_) return;
    frequencyScale_ = v;
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetStartFrequency(double hz) {
  {
    Guard g(m_);
    startFreq_ = hz;
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetNumPeaks(int v) {
  v = std::clamp(v, 0, 5);
  {
    Guard g(m_);
    if (v == numPeaks_) return;
    numPeaks_ = v;
    // With no peaks, held peaks are cleared, and the tick is suspended below.
    if (v == 0)
      for (Column& c : columns_) {
        c.peak.Clear();
        c.bar.Peak = 0;
      }
  }
  tick_.SetSuspended(numPeaks_ == 0);
  Changed();
}

void TMMSpectrumAnalysis::SetPeakDelay(int v) {
  Guard g(m_);
  peakDelay_ = std::clamp(v, 0, 50);
}

void TMMSpectrumAnalysis::SetPeakSpeed(int v) {
  Guard g(m_);
  peakSpeed_ = std::clamp(v, 0, 50);
}

void TMMSpectrumAnalysis::SetPlotSize(int width, int height) {
  {
    Guard g(m_);
    plotW_ = std::max(width, 0);
    plotH_ = std::max(height, 0);
    RebuildColumns(g);
    RebuildOffsets(g);
    ClearData(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetDisplaySpots(int spots) {
  {
    Guard g(m_);
    spots = std::max(spots, 0);
    if (spots == spots_) return;
    spots_ = spots;
    // Held peaks change their unit: start afresh.
    for (Column& c : columns_) {
      c.peak.Clear();
      c.bar.Peak = 0;
    }
    // Units are rederived from the existing heights in the new spot count; the overflow result is
    // not used here.
    ComputeColumns(g);
  }
  Changed();
}

void TMMSpectrumAnalysis::SetFrozen(bool v) {
  Guard g(m_);
  frozen_ = v;
}

// ---------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------

void TMMSpectrumAnalysis::RebuildPlan(const Guard&) {
  plan_.reset(CreateRealFFT(order_));
  FillWindowTable(windowTable_.data(), window_, order_);
}

// Log mode: the start lies between bin 1's frequency fs/N and the value whose plot span of
// (N/2)^(1/z) ends at fs/2. At 44100 Hz and N 1024, z 1 forces 43.07 Hz and z 2 allows up to about
// 974.5 Hz. Linear mode: at z 1 the start is fixed at 0, and at z 4 it may reach 16537.5 Hz.
double TMMSpectrumAnalysis::ClampStartFrequency(double hz) const {
  const double fs = sampleRate_;
  const double z = frequencyScale_;
  if (logFreq_) {
    const double lo = fs / fftLength_;
    const double hi = fs / 2.0 / std::pow(fftLength_ / 2.0, 1.0 / z);
    return std::clamp(hz, lo, std::max(lo, hi));
  }
  const double hi = fs / 2.0 - fs / (2.0 * z);
  return std::clamp(hz, 0.0, std::max(0.0, hi));
}

void TMMSpectrumAnalysis::RebuildColumns(const Guard&) {
  const int w = plotW_;
  const int n = fftLength_;
  const int half = n / 2;
  pX1_.assign(w, 0);
  pX2_.assign(w, 0);
  // Columns are rebuilt from nothing, so held peaks and heights start afresh.
  columns_.clear();
  highest_ = -1;
  if (w <= 0) return;
  const double fs = sampleRate_;
  const double z = frequencyScale_;
  const double f0 = ClampStartFrequency(startFreq_);
  // First bin of pixel column i. Linear: i/w × (N/2)/z plus the start's bin, so with w 512, N 1024
  // and z 1 pixel i gets bin i. Log: the start's bin times ((N+1)/2)^((i-0.45)/(w·z)).
  auto firstBin = [&](int i) -> int64_t {
    double b;
    if (logFreq_)
      b = std::floor(std::pow((n + 1) / 2.0, (i - 0.45) / (w * z)) * n * f0 / fs + 0.51) - 1.0;
    else
      b = std::floor(double(i) / w * half / z + f0 / fs * n + 0.01);
    return static_cast<int64_t>(b);
  };
  if (OnGetXScale) {
    // Bins from the handler are clamped so that every first bin is a real bin and every end lies
    // at or below N/2.
    OnGetXScale(pX1_.data(), pX2_.data(), w);
    for (int i = 0; i < w; ++i) {
      pX1_[i] = std::clamp(pX1_[i], 0, half - 1);
      pX2_[i] = std::clamp(pX2_[i], 0, half);
    }
  } else {
    for (int i = 0; i < w; ++i) pX1_[i] = static_cast<int32_t>(std::clamp<int64_t>(firstBin(i), 0, half - 1));
    for (int i = 0; i < w; ++i) {
      // The right edge of the plot is half the sample rate.
      const int64_t next = i + 1 < w ? pX1_[i + 1] : half;
      pX2_[i] = static_cast<int32_t>(next);
    }
  }
  // Runs of pixel columns with the same first bin form one bar; a bar shows its bins
  // up to the first bin of the next bar, so no bin between two bars is lost.
  for (int i = 0; i < w; ++i) {
    // Merging needs a previous column, so i is at least 1 here; EndBin is at least FirstBin + 1,
    // so each bar shows at least one bin. Example: w 1024 with 512 bins pairs pixels 2i and 2i+1
    // into one bar.
    if (!columns_.empty() && pX1_[i] == pX1_[i - 1]) {
      columns_.back().bar.X2 = i + 1;
      columns_.back().bar.EndBin = std::max(pX1_[i] + 1, pX2_[i]);
      continue;
    }
    Column c;
    c.bar.X1 = i;
    c.bar.X2 = i + 1;
    c.bar.FirstBin = pX1_[i];
    c.bar.EndBin = std::max(pX1_[i] + 1, pX2_[i]);
    columns_.push_back(c);
  }
}

void TMMSpectrumAnalysis::RebuildOffsets(const Guard&) {
  const int n = fftLength_;
  const int half = n / 2;
  const double fs = sampleRate_;
  const double a = kUnitsPerDb;
  // The differencing filter's level at RefFreq, so that the emphasis is 0 dB there.
  const double h = std::log10(fs / (2.0 * kPi * refFreq_));
  const double m = (gain_ == sg6db || gain_ == sg9db) ? 20.0 : (gain_ == sg12db ? 40.0 : 0.0);
  const bool tilt = gain_ == sg3db || gain_ == sg9db;
  for (int k = 0; k < half; ++k) {
    // The floor sits 60 dB below full scale; tilt lowers it by a further 3 dB per octave of the
    // bin's frequency above RefFreq.
    double db = kFullScaleDb - h * m - 60.0;
    if (tilt) db -= 10.0 * std::log10((k + 1) * fs / n / refFreq_);
    offset_[k] = static_cast<int32_t>(std::floor(a * db + 0.5));
  }
  // Column factors: log mode maps 60 dB onto the plot height; linear mode maps
  // VerticalScale % of full scale (16 * 32768 in Values units) onto it, with the
  // emphasis factors the log mode applies through the offsets.
  const double height = plotH_;
  for (Column& c : columns_) {
    double factor;
    if (logAmp_) {
      // In log mode 60 dB of units fill the plot height.
      factor = height / (60.0 * a);
    } else {
      factor = height / (16.0 * 32768.0 * verticalScale_ / 100.0);
      factor *= std::pow(10.0, h * m / 20.0);
      // The linear factor applies the same emphasis correction and tilt as the log offsets, taking
      // the tilt at the bar's first bin.
      if (tilt) factor *= std::sqrt((c.bar.FirstBin + 1) * fs / n / refFreq_);
    }
    FixedPoint(factor, c.mult, c.shift);
  }
}

int32_t TMMSpectrumAnalysis::ValueHeight(const Guard&, int32_t value, int bin, const Column& c) const {
  if (logAmp_ && smoother_.Mode() != dmNone) {
    // Smoothed linear values on the log plot; 2.5 makes up for the analysis window's
    // loss on a sinusoid.
    const double b = std::trunc(2.5 * value);
    if (b < 1.0) return 0;
    const double units = 2.0 * std::log(b / 16.0) * 8192.0 / std::log(2.0) - offset_[bin];
    const double hgt = std::trunc(units * plotH_ / (60.0 * kUnitsPerDb));
    return hgt > 0.0 ? static_cast<int32_t>(std::min<double>(hgt, std::numeric_limits<int32_t>::max())) : 0;
  }
  if (value <= 0) return 0;
  // Fixed-point scaling: value × mult shifted right by shift equals value × factor, truncated.
  const int64_t hgt = (int64_t(value) * c.mult) >> c.shift;
  return static_cast<int32_t>(std::min<int64_t>(hgt, std::numeric_limits<int32_t>::max()));
}

int32_t TMMSpectrumAnalysis::HeightOf(int32_t value, int bin, int barIndex) const {
  Guard g(m_);
  if (barIndex < 0 || barIndex >= static_cast<int>(columns_.size())) return 0;
  // Out-of-range bars give 0, and heights never exceed the plot.
  return std::min(ValueHeight(g, value, bin, columns_[barIndex]), plotH_);
}

bool TMMSpectrumAnalysis::ComputeColumns(const Guard& g) {
  bool overflow = false;
  int32_t best = 0;
  highest_ = -1;
  const int h = plotH_;
  for (size_t i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    // The bar's tallest bin across [FirstBin, EndBin) sets its height; on a tie the lowest bin
    // wins, and that bin's offset is used.
    int32_t top = values_[c.bar.FirstBin];
    int bin = c.bar.FirstBin;
    for (int k = c.bar.FirstBin + 1; k < c.bar.EndBin; ++k)
      if (values_[k] > top) {
        top = values_[k];
        bin = k;
      }
    int32_t hgt = ValueHeight(g, top, bin, c);
    // Reaching the plot's top counts as a gain overflow and is capped there.
    if (h > 0 && hgt >= h) {
      overflow = true;
      hgt = h;
    }
    c.bar.Height = hgt;
    if (hgt > best) {
      best = hgt;
      highest_ = static_cast<int>(i);
    }
    // A spot is lit as soon as the height reaches into it.
    c.bar.Units = spots_ > 0 && h > 0
                      ? std::clamp(static_cast<int32_t>(std::ceil(double(hgt) * spots_ / h)), 0, spots_)
                      : hgt;
    // Peaks are caught in display units, so they fall one spot or one pixel per step.
    if (numPeaks_ > 0) c.peak.Catch(c.bar.Units, peakDelay_);
    c.bar.Peak = c.peak.Held;
  }
  return overflow;
}

// ---------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------

void TMMSpectrumAnalysis::Snapshot(std::vector<TSpectrumBar>& bars, int& highest) const {
  Guard g(m_);
  // Copied under the lock, so a snapshot never mixes two analyses.
  bars.resize(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) bars[i] = columns_[i].bar;
  highest = highest_;
}

int TMMSpectrumAnalysis::BarCount() const {
  Guard g(m_);
  return static_cast<int>(columns_.size());
}

double TMMSpectrumAnalysis::BinFrequency(int k) const {
  const double width = double(sampleRate_) / fftLength_;
  // Linear mode gives the bin's centre; log mode gives its lower edge, with bins 0 and 1 moved up
  // a quarter bin.
  if (!logFreq_) return (k + 0.5) * width;
  return k * width + (k <= 1 ? width / 4.0 : 0.0);
}

double TMMSpectrumAnalysis::ColumnFrequency(int x) const {
  Guard g(m_);
  const int w = std::max(plotW_, 1);
  const double fs = sampleRate_;
  const double z = frequencyScale_;
  const double f0 = ClampStartFrequency(startFreq_);
  // Inverse of RebuildColumns' first-bin mapping, giving the frequency at pixel x.
  if (logFreq_) return f0 * std::pow((fftLength_ + 1) / 2.0, (x - 0.45) / (w * z));
  return f0 + double(x) / w * (fs / 2.0) / z;
}

// ---------------------------------------------------------------------------------
// Tick
// ---------------------------------------------------------------------------------

void TMMSpectrumAnalysis::StartTick() {
  // The tick starts suspended when no peaks are shown.
  if (!tick_.Start([this] { Tick(); }, numPeaks_ == 0)) throw EMMSpectrumError("Not enough timers available");
}

void TMMSpectrumAnalysis::StopTick() { tick_.Stop(); }

void TMMSpectrumAnalysis::Tick() {
  bool changed = false;
  {
    Guard g(m_);
    // While frozen, held peaks do not fall.
    if (frozen_) return;
    for (Column& c : columns_)
      if (c.peak.Tick(peakSpeed_)) {
        c.bar.Peak = c.peak.Held;
        changed = true;
      }
  }
  if (changed) Changed();
}

void TMMSpectrumAnalysis::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace kelvara
