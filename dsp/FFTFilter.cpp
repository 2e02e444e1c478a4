#include "dsp/FFTFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kelvara {

namespace {

constexpr int32_t kMaxLength = 1024;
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

// Kernel design by frequency sampling, with DesignLock held:
//   1. the bin gains, ends halved, each bin's phase a quarter turn further, which
//      centres the impulse response on tap N/4;
//   2. forward transform: the taps (real parts);
//   3. window over taps 0 .. Half, taps above Half cleared;
//   4. forward transform scaled by 1/N: the kernel spectrum.
// The result trades places with Kernel under Lock.
void RebuildKernel(TFFTFilter* f, const std::lock_guard<std::mutex>& /*designHeld*/) {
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
  ComplexFFT(f->DesignPlan, w, -2);
  std::lock_guard<std::mutex> audio(f->Lock);
  std::swap(f->Kernel, f->DesignWork);
}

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

int32_t FFTFilterLength(int32_t FFTLength) {
  int32_t len = std::min(FFTLength, kMaxLength), order = 0;
  while (len > 1) len /= 2, ++order;
  return int32_t(1) << std::max(order, kMinOrder);
}

TFFTFilter* CreateFFTFilter(const WAVEFORMATEX* format, int32_t FFTLength, int32_t BufferSize) {
  if (!format || format->nChannels < 1 || format->wBitsPerSample != 16 || format->nSamplesPerSec < 1 ||
      format->nSamplesPerSec > 0x7fffffffu)
    return nullptr;
  try {
    auto f = std::make_unique<TFFTFilter>();
    f->SampleRate = int32_t(format->nSamplesPerSec);
    f->Channels = format->nChannels;
    f->N = FFTFilterLength(FFTLength);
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
  const int32_t s2 = filter->SampleRate / 2;
  if (!(float(s2) > F1)) F1 = float(s2 - 1);
  if (!(float(s2) >= F2)) F2 = float(s2);
  F1 = std::max(F1, 0.0f);
  F2 = std::max(F2, 0.0f);
  if (F1 > F2) std::swap(F1, F2);
  if (F2 == F1) F2 = F2 + 1.0f;
  const float binWidth = float(filter->SampleRate) / float(filter->N);
  const int32_t first = std::min(int32_t(F1 / binWidth), filter->Half);
  const int32_t last = std::min(int32_t(F2 / binWidth), filter->Half);
  GainDB = std::clamp(GainDB, -300.0f, 300.0f);
  const float gain = float(std::pow(10.0, (double(GainDB) + 6.0) / 20.0));
  std::lock_guard<std::mutex> design(filter->DesignLock);
  for (int32_t bin = first; bin <= last; ++bin) filter->Gains[bin] = gain;
  RebuildKernel(filter, design);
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
