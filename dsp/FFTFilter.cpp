#include "dsp/FFTFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

namespace kelvara {

namespace {

constexpr int32_t kMinOrder = 3;  // N = 8: the smallest length with a whole N/4 delay

// The channels a call filters: every channel, or one of them.
struct Selection {
  int32_t first = 0;
  int32_t count = 0;  // 1 = only `first`; Channels = all
};

Selection SelectChannels(const TFFTFilter* f, TMMChannel channel) {
  if (channel == chBoth || f->Channels == 1) return {0, f->Channels};
  if (channel == chRight) return {1, 1};
  return {0, 1};
}

// Trunc toward zero, then saturation to 16 bits; a value that is not a number (only
// possible from an absurd kernel) gives silence.
inline int16_t Saturate(float x, bool& saturated) {
  if (x >= 32768.0f) {
    saturated = true;
    return 32767;
  }
  if (x <= -32769.0f) {
    saturated = true;
    return -32768;
  }
  if (x != x) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(x));
}

using DesignHeld = std::lock_guard<std::mutex>;

// Kernel design by frequency sampling, with DesignLock held:
//   1. the bin gains, ends halved, each bin's phase a quarter turn further, which
//      centres the impulse response on tap N/4;
//   2. forward transform: the taps (real parts);
//   3. window over taps 0 .. Half, taps above Half cleared;
//   4. forward transform scaled by 1/N: the kernel spectrum.
// DesignTaps makes steps 1 to 3 in DesignWork (the taps in its real parts), so that a
// design can be looked at before it is used; PublishKernel makes step 4, keeps the
// taps and trades DesignWork for Kernel under Lock.
void DesignTaps(TFFTFilter* f, const DesignHeld& /*designHeld*/) {
  const int32_t n = f->N, h = f->Half;
  float* w = f->DesignWork.get();
  std::memset(w, 0, sizeof(float) * 2 * size_t(n));
  for (int32_t j = 0; j <= h; ++j) {
    const float t = (j == 0 || j == h) ? 0.5f * f->Gains[j] : f->Gains[j];
    switch (j & 3) {  // (cos j pi/2, sin j pi/2) exactly
      case 0: w[2 * j] = t; break;
      case 1: w[2 * j + 1] = t; break;
      case 2: w[2 * j] = -t; break;
      default: w[2 * j + 1] = -t; break;
    }
  }
  ComplexFFT(f->DesignPlan, w, +1);
  for (int32_t j = 0; j < n; ++j) {
    w[2 * j] = j <= h ? f->WindowWeights[j] * w[2 * j] : 0.0f;
    w[2 * j + 1] = 0.0f;
  }
}

void PublishKernel(TFFTFilter* f, const DesignHeld& /*designHeld*/) {
  float* w = f->DesignWork.get();
  for (int32_t j = 0; j <= f->Half; ++j) f->Taps[size_t(j)] = w[2 * j];
  ComplexFFT(f->DesignPlan, w, -2);
  std::lock_guard<std::mutex> audio(f->Lock);
  std::swap(f->Kernel, f->DesignWork);
}

void RebuildKernel(TFFTFilter* f, const DesignHeld& designHeld) {
  DesignTaps(f, designHeld);
  PublishKernel(f, designHeld);
}

// The linear gain a bin set to GainDB holds (+6 dB, see SetFFTFilterBand).
float BinGain(float GainDB) {
  return float(std::pow(10.0, (double(std::clamp(GainDB, -300.0f, 300.0f)) + 6.0) / 20.0));
}

// The bins from F1 to F2 Hz to GainDB, edges treated as SetFFTFilterBand describes.
void SetBins(TFFTFilter* f, float F1, float F2, float GainDB, const DesignHeld& /*designHeld*/) {
  const int32_t s2 = f->SampleRate / 2;
  if (!(float(s2) > F1)) F1 = float(s2 - 1);
  if (!(float(s2) >= F2)) F2 = float(s2);
  F1 = std::max(F1, 0.0f);
  F2 = std::max(F2, 0.0f);
  if (F1 > F2) std::swap(F1, F2);
  if (F2 == F1) F2 = F2 + 1.0f;
  const float binWidth = float(f->SampleRate) / float(f->N);
  const int32_t first = std::min(int32_t(F1 / binWidth), f->Half);
  const int32_t last = std::min(int32_t(F2 / binWidth), f->Half);
  const float gain = BinGain(GainDB);
  for (int32_t bin = first; bin <= last; ++bin) f->Gains[size_t(bin)] = gain;
}

// |sum over j of taps[j] e^(-i w j)| / N for taps at every `stride`-th float, at
// `count` frequencies: the magnitude response of a design. Goertzel's recurrence in
// double, the frequencies side by side so that the inner loop runs in vector lanes.
void TapsMagnitudes(const TFFTFilter* f, const float* taps, size_t stride, const double* hz, size_t count,
                    double* out) {
  constexpr size_t kLanes = 8;
  for (size_t at = 0; at < count; at += kLanes) {
    const size_t used = std::min(kLanes, count - at);
    double k2[kLanes] = {}, s1[kLanes] = {}, s2[kLanes] = {};
    for (size_t i = 0; i < used; ++i)
      k2[i] = 2.0 * std::cos(2.0 * std::numbers::pi * hz[at + i] / double(f->SampleRate));
    for (int32_t j = 0; j <= f->Half; ++j) {
      const double t = taps[size_t(j) * stride];
      for (size_t i = 0; i < kLanes; ++i) {
        const double s0 = t + k2[i] * s1[i] - s2[i];
        s2[i] = s1[i];
        s1[i] = s0;
      }
    }
    for (size_t i = 0; i < used; ++i) {
      const double power = s1[i] * s1[i] + s2[i] * s2[i] - k2[i] * s1[i] * s2[i];
      out[at + i] = std::sqrt(std::max(power, 0.0)) / double(f->N);
    }
  }
}

double ToDB(double magnitude) { return 20.0 * std::log10(std::max(magnitude, 1e-15)); }

// --- the smooth curve of a whole band list ---

struct CurveBand {
  double lo = 0, hi = 0;  // Hz, lo < hi, inside 0 .. SampleRate/2
  double centre = 0;      // geometric mean of the edges
  double gain = 0;        // dB asked for
  double level = 0;       // dB the curve is drawn through (gain + correction)
};

// The bands ready for the curve: edges clamped to 0 .. SampleRate/2 and ordered, an
// empty range widened by 1 Hz, sorted by centre (list order among equal centres).
std::vector<CurveBand> CurveBands(const TFFTFilter* f, const TFFTFilterBand* bands, int32_t count) {
  std::vector<CurveBand> out;
  const double top = double(f->SampleRate) / 2.0;
  for (int32_t i = 0; bands && i < count; ++i) {
    const TFFTFilterBand& b = bands[i];
    if (std::isnan(b.GainDB) || std::isnan(b.F1) || std::isnan(b.F2)) continue;
    double lo = std::clamp(double(b.F1), 0.0, top), hi = std::clamp(double(b.F2), 0.0, top);
    if (lo > hi) std::swap(lo, hi);
    if (hi == lo) {
      if (hi + 1.0 <= top) hi += 1.0;
      else lo = hi - 1.0;
    }
    CurveBand c;
    c.lo = lo;
    c.hi = hi;
    c.centre = lo > 0 ? std::sqrt(lo * hi) : hi / 2.0;
    c.gain = c.level = std::clamp(double(b.GainDB), -300.0, 300.0);
    out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const CurveBand& a, const CurveBand& b) { return a.centre < b.centre; });
  return out;
}

// Neighbours (in centre order) belong to one run when their ranges touch or overlap,
// or leave a gap no wider than a quarter of the narrower band or than one bin: the
// third-octave centres in common use are rounded, so the bands drawn around them
// leave gaps of up to 1.6 % that nobody means as gaps.
bool Contiguous(const CurveBand& a, const CurveBand& b, double binWidth) {
  const double gap = b.lo - a.hi;
  return gap <= std::max(binWidth, 0.25 * std::min(a.hi - a.lo, b.hi - b.lo));
}

// Where a bin's gain on the curve comes from: the levels of bands a and b (indices
// into the sorted bands), mixed with weight t on b; a < 0: outside every run, 0 dB.
struct CurveWeight {
  int32_t a = -1, b = -1;
  double t = 0;
};

// The curve's shape at bins 0 .. Half, which depends on the bands' ranges and centres
// only: 0 dB outside the runs; a run from its lower edge to its upper edge, through
// every band's level at its centre. Where runs overlap (bands nested in a wide one),
// the later run in centre order wins.
std::vector<CurveWeight> LayCurve(const std::vector<CurveBand>& bands, double binWidth, int32_t half) {
  std::vector<CurveWeight> lay(size_t(half) + 1);
  size_t first = 0;
  while (first < bands.size()) {
    size_t last = first;
    double lo = bands[first].lo, hi = bands[first].hi;
    while (last + 1 < bands.size() && Contiguous(bands[last], bands[last + 1], binWidth)) {
      ++last;
      lo = std::min(lo, bands[last].lo);
      hi = std::max(hi, bands[last].hi);
    }
    // Bins nearest the edges, so that a band narrower than a bin still sets one.
    const int32_t k1 = std::clamp(int32_t(std::lround(lo / binWidth)), 0, half);
    const int32_t k2 = std::clamp(int32_t(std::lround(hi / binWidth)), 0, half);
    size_t seg = first;  // the centres bands[seg] .. bands[seg + 1] around the bin
    for (int32_t k = k1; k <= k2; ++k) {
      const double hz = double(k) * binWidth;
      CurveWeight& w = lay[size_t(k)];
      if (hz <= bands[first].centre) {
        w = {int32_t(first), int32_t(first), 0.0};
      } else if (hz >= bands[last].centre) {
        w = {int32_t(last), int32_t(last), 0.0};
      } else {
        while (seg + 1 < last && bands[seg + 1].centre < hz) ++seg;
        const CurveBand &a = bands[seg], &b = bands[seg + 1];
        const double span = std::log(b.centre / a.centre);
        w = {int32_t(seg), int32_t(seg + 1), span > 0 ? std::log(hz / a.centre) / span : 1.0};
      }
    }
    first = last + 1;
  }
  return lay;
}

// The bin gains of the curve through the bands' current levels.
void DrawCurve(TFFTFilter* f, const std::vector<CurveBand>& bands, const std::vector<CurveWeight>& lay) {
  constexpr double kNepersPerDB = 2.302585092994045684 / 20.0;
  for (size_t k = 0; k < lay.size(); ++k) {
    const CurveWeight& w = lay[k];
    double db = 0.0;
    if (w.a >= 0) {
      const double la = bands[size_t(w.a)].level, lb = bands[size_t(w.b)].level;
      db = std::clamp(la + (lb - la) * w.t, -300.0, 300.0);
    }
    f->Gains[k] = float(std::exp((db + 6.0) * kNepersPerDB));
  }
}

constexpr int kCurvePasses = 5;          // designs at most per setting
constexpr double kCurveTolerance = 0.02;  // dB: a centre this close needs no further pass
constexpr double kMaxCorrection = 12.0;   // dB

void FillWindowWeights(TFFTFilter* f) {
  for (int32_t j = 0; j <= f->Half; ++j) f->WindowWeights[j] = GetWindowValue(f->Window, j, f->Half);
}

// One block of N frames of channel c, with Lock held: the first half-block rides in
// the real parts, the second in the imaginary parts (the kernel is real, so one
// transform filters both); the linear convolution of Half samples with Half + 1 taps
// is N long, so nothing wraps around.
void FilterBlock(TFFTFilter* f, const std::lock_guard<std::mutex>& /*held*/, const int16_t* in, int16_t* out,
                 int32_t stride, std::vector<float>& overlap, bool& saturated) {
  const int32_t n = f->N, h = f->Half;
  float* w = f->Work.get();
  for (int32_t j = 0; j < h; ++j) {
    w[2 * j] = float(in[j * stride]);
    w[2 * j + 1] = float(in[(h + j) * stride]);
  }
  std::memset(w + 2 * h, 0, sizeof(float) * 2 * size_t(h));
  ComplexFFT(f->Plan, w, +1);
  ComplexMultiply(n, w, f->Kernel.get());
  ComplexFFT(f->Plan, w, -1);
  float* ov = overlap.data();
  for (int32_t j = 0; j < h; ++j) {
    out[j * stride] = Saturate(w[2 * j] + ov[j], saturated);
    out[(h + j) * stride] = Saturate(w[2 * (h + j)] + w[2 * j + 1], saturated);
    ov[j] = w[2 * (h + j) + 1];
  }
}

inline int16_t LoadSample(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StoreSample(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }

// One call's worth of frames (at most QueueCapacity - one block bytes), so that the
// queues can never be overrun: after every call InFill + OutFill stays below one
// block, since a call only leaves filtered bytes behind when it delivered no silence.
bool FilterChunk(TFFTFilter* f, Selection sel, uint8_t* buf, int32_t bytes) {
  const int32_t ch = f->Channels, frameBytes = 2 * ch, n = f->N;
  bool saturated = false;

  // 1. append
  std::memcpy(reinterpret_cast<uint8_t*>(f->InQueue.get()) + f->InFill, buf, size_t(bytes));
  f->InFill += bytes;

  // 2.-4. filter the complete blocks of the selected channels
  const int32_t blocks = f->InFill / frameBytes / n;
  int16_t* outBase = f->OutQueue.get() + f->OutFill / 2;
  for (int32_t c = sel.first; c < sel.first + sel.count; ++c) {
    for (int32_t b = 0; b < blocks; ++b) {
      const size_t at = size_t(b) * size_t(n) * size_t(ch) + size_t(c);
      std::lock_guard<std::mutex> held(f->Lock);
      FilterBlock(f, held, f->InQueue.get() + at, outBase + at, ch, f->ChannelState[c].Overlap, saturated);
    }
  }

  // 5. consume
  const int32_t consumed = blocks * n * frameBytes;
  f->OutFill += consumed;
  f->InFill -= consumed;
  uint8_t* inq = reinterpret_cast<uint8_t*>(f->InQueue.get());
  std::memmove(inq, inq + consumed, size_t(f->InFill));

  // 6. deliver: silence in front, the oldest filtered bytes behind it
  const int32_t avail = std::min(bytes, f->OutFill);
  const int32_t lead = bytes - avail;
  const uint8_t* outq = reinterpret_cast<const uint8_t*>(f->OutQueue.get());
  if (sel.count == ch) {
    std::memset(buf, 0, size_t(lead));
    std::memcpy(buf + lead, outq, size_t(avail));
  } else {
    // Only the selected channel is touched, silence included: the other channel of
    // the caller's buffer passes exactly as it came.
    const int32_t off = 2 * sel.first;
    for (int32_t i = off; i < lead; i += frameBytes) StoreSample(buf + i, 0);
    for (int32_t i = off; i < avail; i += frameBytes) StoreSample(buf + lead + i, LoadSample(outq + i));
  }

  // 7. drop what was delivered
  f->OutFill -= avail;
  uint8_t* outqw = reinterpret_cast<uint8_t*>(f->OutQueue.get());
  std::memmove(outqw, outqw + avail, size_t(f->OutFill));
  return saturated;
}

}  // namespace

TFFTFilter::~TFFTFilter() {
  FreeComplexFFT(Plan);
  FreeComplexFFT(DesignPlan);
}

int32_t FFTFilterLength(int32_t FFTLength, int32_t MaxLength) {
  MaxLength = std::clamp(MaxLength, int32_t(1) << kMinOrder, kFFTFilterLongestLength);
  int32_t len = std::min(FFTLength, MaxLength), order = 0;
  while (len > 1) len /= 2, ++order;
  return int32_t(1) << std::max(order, kMinOrder);
}

TFFTFilter* CreateFFTFilter(const WAVEFORMATEX* format, int32_t FFTLength, int32_t BufferSize, int32_t MaxLength) {
  if (!format || format->nChannels < 1 || format->wBitsPerSample != 16 || format->nSamplesPerSec < 1 ||
      format->nSamplesPerSec > 0x7fffffffu)
    return nullptr;
  try {
    auto f = std::make_unique<TFFTFilter>();
    f->SampleRate = int32_t(format->nSamplesPerSec);
    f->Channels = format->nChannels;
    f->N = FFTFilterLength(FFTLength, MaxLength);
    f->Order = 0;
    while ((int32_t(1) << f->Order) < f->N) ++f->Order;
    f->Half = f->N / 2;
    f->Window = fwHamming;
    f->Plan = CreateComplexFFT(f->Order);
    f->DesignPlan = CreateComplexFFT(f->Order);

    const int32_t frameBytes = 2 * f->Channels, blockBytes = f->N * frameBytes;
    f->BufferSize = BufferSize;
    const int64_t roundedUp = (int64_t(std::max(BufferSize, 0)) + frameBytes - 1) / frameBytes * frameBytes;
    const int64_t capacity = 2 * std::max<int64_t>(roundedUp, blockBytes);
    if (capacity > 0x40000000) return nullptr;
    f->QueueCapacity = int32_t(capacity);
    f->InQueue.reset(new int16_t[size_t(capacity) / 2]());
    f->OutQueue.reset(new int16_t[size_t(capacity) / 2]());

    f->ChannelState.resize(size_t(f->Channels));
    for (auto& cs : f->ChannelState) cs.Overlap.assign(size_t(f->Half), 0.0f);
    f->Gains.assign(size_t(f->Half) + 1, 0.0f);
    f->WindowWeights.assign(size_t(f->Half) + 1, 0.0f);
    f->Taps.assign(size_t(f->Half) + 1, 0.0f);
    FillWindowWeights(f.get());
    f->DesignWork = fft_detail::NewFloats(2 * size_t(f->N));
    f->Kernel = fft_detail::NewFloats(2 * size_t(f->N));
    f->Work = fft_detail::NewFloats(2 * size_t(f->N));

    ResetFFTFilter(f.get());
    SetFFTFilterBand(f.get(), 0.0f, float(f->SampleRate) / 2.0f, 0.0f);
    return f.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FreeFFTFilter(TFFTFilter*& filter) {
  delete filter;
  filter = nullptr;
}

// The +6 dB offset compensates the factor 1/2 that the design leaves in the response:
// a bin set to 0 dB passes with 10^(6/20) / 2 = 0.99763 (-0.02 dB).
void SetFFTFilterBand(TFFTFilter* filter, float F1, float F2, float GainDB) {
  if (!filter || std::isnan(GainDB)) return;
  std::lock_guard<std::mutex> design(filter->DesignLock);
  SetBins(filter, F1, F2, GainDB, design);
  RebuildKernel(filter, design);
}

void SetFFTFilterBands(TFFTFilter* filter, const TFFTFilterBand* bands, int32_t count) {
  if (!filter) return;
  std::lock_guard<std::mutex> design(filter->DesignLock);
  SetBins(filter, 0.0f, float(filter->SampleRate) / 2.0f, 0.0f, design);
  for (int32_t i = 0; bands && i < count; ++i)
    if (!std::isnan(bands[i].GainDB)) SetBins(filter, bands[i].F1, bands[i].F2, bands[i].GainDB, design);
  RebuildKernel(filter, design);
}

// Each pass draws the curve through the bands' levels, designs the taps and measures
// the response at the centres; a band whose centre misses its gain has its level moved
// by the miss. Narrow peaks and dips lose height to the window's smoothing, and this
// gives it back.
void SetFFTFilterCurve(TFFTFilter* filter, const TFFTFilterBand* bands, int32_t count, bool matchCentres) {
  if (!filter) return;
  std::vector<CurveBand> curve = CurveBands(filter, bands, count);
  const double binWidth = double(filter->SampleRate) / double(filter->N);
  const std::vector<CurveWeight> lay = LayCurve(curve, binWidth, filter->Half);
  // The bands whose centres are matched: those at least two bins wide.
  std::vector<size_t> matched;
  std::vector<double> centres;
  for (size_t i = 0; matchCentres && i < curve.size(); ++i)
    if (curve[i].hi - curve[i].lo >= 2 * binWidth) {
      matched.push_back(i);
      centres.push_back(curve[i].centre);
    }
  std::vector<double> magnitude(matched.size()), response(matched.size()), step(matched.size(), 0.0);
  std::lock_guard<std::mutex> design(filter->DesignLock);
  for (int pass = 0; pass < kCurvePasses; ++pass) {
    DrawCurve(filter, curve, lay);
    DesignTaps(filter, design);
    if (matched.empty() || pass + 1 == kCurvePasses) break;
    TapsMagnitudes(filter, filter->DesignWork.get(), 2, centres.data(), centres.size(), magnitude.data());
    double worst = 0;
    for (size_t m = 0; m < matched.size(); ++m)
      worst = std::max(worst, std::fabs(curve[matched[m]].gain - ToDB(magnitude[m])));
    if (worst < kCurveTolerance) break;
    for (size_t m = 0; m < matched.size(); ++m) {
      CurveBand& c = curve[matched[m]];
      const double now = ToDB(magnitude[m]);
      // A band whose centre moved by less than its level did last time (the window
      // smooths it away) is moved by the miss divided by that share, up to 4 times.
      double gainOfStep = 1.0;
      if (step[m] != 0.0) gainOfStep = 1.0 / std::clamp((now - response[m]) / step[m], 0.25, 1.0);
      const double level = std::clamp(c.level + (c.gain - now) * gainOfStep, c.gain - kMaxCorrection,
                                       c.gain + kMaxCorrection);
      step[m] = level - c.level;
      response[m] = now;
      c.level = level;
    }
  }
  PublishKernel(filter, design);
}

double FFTFilterResponse(TFFTFilter* filter, double hz) {
  if (!filter) return 0.0;
  double magnitude = 0;
  std::lock_guard<std::mutex> design(filter->DesignLock);
  TapsMagnitudes(filter, filter->Taps.data(), 1, &hz, 1, &magnitude);
  return ToDB(magnitude);
}

void SetFFTFilterWindow(TFFTFilter* filter, TMMFFTWindow kind) {
  if (!filter) return;
  std::lock_guard<std::mutex> design(filter->DesignLock);
  filter->Window = kind;
  FillWindowWeights(filter);
  RebuildKernel(filter, design);
}

void ResetFFTFilter(TFFTFilter* filter) {
  if (!filter) return;
  filter->InFill = 0;
  filter->OutFill = 0;
  for (auto& cs : filter->ChannelState) std::fill(cs.Overlap.begin(), cs.Overlap.end(), 0.0f);
}

bool DoFFTFilter(TFFTFilter* filter, TMMChannel channel, void* buffer, int32_t Bytes) {
  if (!filter || !buffer || Bytes <= 0) return false;
  const int32_t frameBytes = 2 * filter->Channels;
  const int32_t whole = Bytes - Bytes % frameBytes;
  const int32_t piece = filter->QueueCapacity - filter->N * frameBytes;
  const Selection sel = SelectChannels(filter, channel);
  uint8_t* buf = static_cast<uint8_t*>(buffer);
  bool saturated = false;
  for (int32_t at = 0; at < whole; at += piece)
    saturated |= FilterChunk(filter, sel, buf + at, std::min(piece, whole - at));
  return saturated;
}

}  // namespace kelvara
