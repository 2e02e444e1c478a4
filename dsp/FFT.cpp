/*
 * Computes complex and real FFTs of power-of-two length on interleaved (re, im) float arrays, and
 * fills window and bit-reverse tables. A plan from CreateComplexFFT or CreateRealFFT holds its
 * tables and a KernelPlan: a chain of radix-4 Stockham passes, plus a final radix-2 pass when the
 * order is odd, ping-ponging between the caller's array and the plan's work buffer. The bins end
 * in natural order, so no bit-reverse step is run on the data. A routine table chooses AVX2+FMA or
 * portable routines once at static initialization, and every public transform and vector helper
 * calls through it. Every call writes the plan's work buffer.
 */
#include "dsp/FFT.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only x86 builds compile the AVX2+FMA routines; they carry per-function target attributes and are
// selected only after a runtime processor check.
#define KELVARA_FFT_X86 1
#endif

namespace kelvara {

// ---------------------------------------------------------------------------------
// Windows and tables
// ---------------------------------------------------------------------------------

float GetWindowValue(int kind, int32_t i, int32_t n) {
  using LD = long double;
  const LD pi = 3.141592653589793238462643383279502884L;
  // Dividing by n rather than n - 1 gives the periodic window: i = 0 gives x = 0, and the loop in
  // FillWindowTable stops before i = n.
  const LD x = 2.0L * pi * LD(i) / LD(n);
  // c runs from -n at i = 0 to almost n, so at i = 0 Gaussian gives exp(-5), and at i = n/2 both
  // Welch and Parzen give 1.
  const LD c = 2.0L * LD(i) - LD(n);
  const LD d = c / (LD(n) + 1.0L);
  LD w = 1.0L;
  switch (kind) {
    case fwHamming: w = 0.54L - 0.46L * std::cos(x); break;
    case fwHanning: w = 0.5L - 0.5L * std::cos(x); break;
    case fwBlackman: w = 0.42L - 0.5L * std::cos(x) + 0.08L * std::cos(2.0L * x); break;
    case fwGaussian: w = std::exp(-5.0L * c * c / (LD(n) * LD(n))); break;
    case fwWelch: w = 1.0L - d * d; break;
    case fwParzen: w = 1.0L - std::fabs(d); break;
    // Unknown kinds give the rectangular window, 1 everywhere.
    default: w = 1.0L; break;
  }
  return static_cast<float>(w);
}

// Stores the window in Q15: a value of 1.0 becomes 32767, and floor(x + 0.5) rounds to nearest. A
// null table or an order outside 0..30 returns without writing, which keeps 1 << order within
// int32.
void FillWindowTable(int32_t* table, int kind, int order) {
  if (!table || order < 0 || order > 30) return;
  const int32_t n = int32_t(1) << order;
  for (int32_t i = 0; i < n; ++i)
    table[i] = static_cast<int32_t>(std::floor(double(GetWindowValue(kind, i, n)) * 32767.0 + 0.5));
}

// Reverses the low `order` bits of each index. With order 3, 1 (001) maps to 4 (100) and 6 (110)
// maps to 3 (011). Order 0 writes the single entry 0.
void FillBitReverseTable(int32_t* table, int order) {
  if (!table || order < 0 || order > 30) return;
  const int32_t n = int32_t(1) << order;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < order; ++b) r |= ((uint32_t(i) >> b) & 1u) << (order - 1 - b);
    table[i] = int32_t(r);
  }
}

namespace fft_detail {

// Must pass the same 64-byte alignment that NewFloats allocated with; aligned new and delete have
// to match.
void AlignedFree::operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }

FloatBlock NewFloats(size_t count) {
  // A request for zero floats still allocates one, so the block is never empty. The memory is
  // zeroed and 64-byte aligned.
  if (count == 0) count = 1;
  float* p = static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t(64)));
  std::memset(p, 0, count * sizeof(float));
  return FloatBlock(p);
}

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The kernel's passes (Stockham, decimation in frequency). Pass t splits sub-transforms
// of ns points whose elements lie `stride` apart:
//
//   x[q + s(p + l m)], l = 0..3, m = ns/4  --radix-4, twiddle w^(lp)-->  y[q + s(4p + l)]
//
// so after the last pass the bins sit in natural order. The last pass has m = 1 (no
// twiddles, in-place safe), which lets every order finish in the caller's array.
void BuildKernelPlan(KernelPlan& k, int order) {
  // Worked plan for order 5 (32 points): pass 0 has ns 32, stride 1, m 8, tw at 0 (48 floats) and
  // twVec at 48 (96 floats). Pass 1 has ns 8, stride 4, m 2, tw at 144 (12 floats). A radix-2 pass
  // with stride 16 ends the chain, 156 twiddle floats in all. An even order ends on a radix-4 pass
  // with m = 1.
  k.order = order;
  k.length = int32_t(1) << order;
  k.passes = 0;
  int32_t ns = k.length;
  int32_t stride = 1;
  size_t floats = 0;
  while (ns >= 4) {
    KernelPass& p = k.pass[k.passes++];
    p.ns = ns;
    p.stride = stride;
    p.radix = 4;
    const int32_t m = ns / 4;
    if (m > 1) {
      p.tw = floats;
      floats += size_t(6) * size_t(m);
      // Only the first pass, where stride is 1, gets the duplicated vector layout, since
      // AvxFirstPass steps over four p at once. twVec begins at 6m with m a multiple of 4, which
      // keeps it 32-byte aligned for _mm256_load_ps.
      if (stride == 1 && m >= 4) {
        p.twVec = floats;
        floats += size_t(12) * size_t(m);
      }
    }
    ns /= 4;
    stride *= 4;
  }
  if (ns == 2) {
    KernelPass& p = k.pass[k.passes++];
    p.ns = 2;
    p.stride = stride;
    p.radix = 2;
  }
  k.stageTwiddles = NewFloats(floats);
  // Holds one full array of complex values, the other side of the ping-pong between passes.
  k.work = NewFloats(size_t(2) * size_t(k.length));
  float* tw = k.stageTwiddles.get();
  for (int t = 0; t < k.passes; ++t) {
    const KernelPass& p = k.pass[t];
    const int32_t m = p.ns / 4;
    if (p.radix != 4 || m <= 1) continue;
    for (int32_t q = 0; q < m; ++q) {
      for (int j = 1; j <= 3; ++j) {
        // w^(jq) with w = e^(-2 pi i / ns). For example, ns 16, q 1 and j 2 give the angle -pi/4.
        // Each q stores j = 1..3 as six floats.
        const long double a = -2.0L * kPi * (long double)(j) * (long double)(q) / (long double)(p.ns);
        const float re = static_cast<float>(std::cos(a));
        const float im = static_cast<float>(std::sin(a));
        tw[p.tw + 6 * size_t(q) + 2 * (j - 1)] = re;
        tw[p.tw + 6 * size_t(q) + 2 * (j - 1) + 1] = im;
        if (p.twVec) {
          // group of four p: for each j, 8 floats of re (two per lane pair) then 8 of im
          const size_t g = size_t(q) / 4, lane = size_t(q) % 4;
          // Each group of four q takes 48 floats, 16 per j. Every real and imaginary part appears
          // twice, so CMul can multiply interleaved lanes directly; this matches tw += 48 and the
          // loads at tw, tw + 8, … in AvxFirstPass.
          float* base = tw + p.twVec + 48 * g + 16 * size_t(j - 1);
          base[2 * lane] = base[2 * lane + 1] = re;
          base[8 + 2 * lane] = base[8 + 2 * lane + 1] = im;
        }
      }
    }
  }
}

// --- portable kernel --------------------------------------------------------------

template <bool Inv>
void ScalarPass4(const KernelPass& ps, const float* tw, const float* src, float* dst, float scale) {
  // For each p and q, the four inputs lie m·s complex values apart. After the butterfly, outputs
  // 1..3 are multiplied by their twiddles, and output l is stored at 4p + l.
  const int32_t m = ps.ns / 4, s = ps.stride;
  for (int32_t p = 0; p < m; ++p) {
    float w[6] = {1, 0, 1, 0, 1, 0};
    // With m = 1 (the last radix-4 pass) no twiddles were built, so the identity 1 + 0i is used.
    if (m > 1) {
      for (int i = 0; i < 6; ++i) w[i] = tw[6 * size_t(p) + i];
      // The inverse uses conjugated twiddles and, below, swaps the signs of the ±i(b - d) terms.
      if (Inv) w[1] = -w[1], w[3] = -w[3], w[5] = -w[5];
    }
    for (int32_t q = 0; q < s; ++q) {
      const float* a = src + 2 * (size_t(q) + size_t(s) * size_t(p));
      const float* b = src + 2 * (size_t(q) + size_t(s) * size_t(p + m));
      const float* c = src + 2 * (size_t(q) + size_t(s) * size_t(p + 2 * m));
      const float* d = src + 2 * (size_t(q) + size_t(s) * size_t(p + 3 * m));
      const float apcr = a[0] + c[0], apci = a[1] + c[1];
      const float amcr = a[0] - c[0], amci = a[1] - c[1];
      const float bpdr = b[0] + d[0], bpdi = b[1] + d[1];
      // i (b - d)
      const float jr = -(b[1] - d[1]), ji = b[0] - d[0];
      float y[8];
      y[0] = apcr + bpdr, y[1] = apci + bpdi;
      y[4] = apcr - bpdr, y[5] = apci - bpdi;
      if (!Inv) {
        // Forward: y1 = (a - c) - i(b - d) and y3 = (a - c) + i(b - d), the radix-4 DFT with
        // e^(-i).
        y[2] = amcr - jr, y[3] = amci - ji;
        y[6] = amcr + jr, y[7] = amci + ji;
      } else {
        y[2] = amcr + jr, y[3] = amci + ji;
        y[6] = amcr - jr, y[7] = amci - ji;
      }
      for (int l = 1; l <= 3; ++l) {
        const float r = y[2 * l], i = y[2 * l + 1];
        const float wr = w[2 * (l - 1)], wi = w[2 * (l - 1) + 1];
        y[2 * l] = r * wr - i * wi;
        y[2 * l + 1] = r * wi + i * wr;
      }
      // scale is 1 on every pass except the last, so the inverse's 1/n is applied exactly once.
      for (int l = 0; l < 4; ++l) {
        float* o = dst + 2 * (size_t(q) + size_t(s) * size_t(4 * p + l));
        o[0] = y[2 * l] * scale;
        o[1] = y[2 * l + 1] * scale;
      }
    }
  }
}

// Each q reads its two values before writing the same two positions, so src and dst may be the
// same array.
void ScalarPass2(const KernelPass& ps, const float* src, float* dst, float scale) {
  const int32_t s = ps.stride;
  for (int32_t q = 0; q < s; ++q) {
    const float ar = src[2 * size_t(q)], ai = src[2 * size_t(q) + 1];
    const float br = src[2 * (size_t(q) + s)], bi = src[2 * (size_t(q) + s) + 1];
    dst[2 * size_t(q)] = (ar + br) * scale;
    dst[2 * size_t(q) + 1] = (ai + bi) * scale;
    dst[2 * (size_t(q) + s)] = (ar - br) * scale;
    dst[2 * (size_t(q) + s) + 1] = (ai - bi) * scale;
  }
}

template <bool Inv>
void ScalarKernel(const KernelPlan& k, float* data, float scale) {
  float* cur = data;
  for (int t = 0; t < k.passes; ++t) {
    const bool last = t == k.passes - 1;
    // The ping-pong always ends in data. With three passes the order is data→work, work→data, then
    // data in place; with two, data→work, work→data. The last pass stays safe in place because it
    // has m = 1 or radix 2.
    float* dst = last ? data : (cur == data ? k.work.get() : data);
    const KernelPass& ps = k.pass[t];
    const float sc = last ? scale : 1.0f;
    if (ps.radix == 2)
      ScalarPass2(ps, cur, dst, sc);
    else
      ScalarPass4<Inv>(ps, k.stageTwiddles.get() + ps.tw, cur, dst, sc);
    cur = dst;
  }
  // No passes only for the one-point kernel inside a real plan of order 1; only the scale is
  // applied then.
  if (k.passes == 0 && scale != 1.0f) {
    data[0] *= scale;
    data[1] *= scale;
  }
}

void ScalarScale(int32_t count, float factor, float* data) {
  for (int32_t i = 0; i < count; ++i) data[i] *= factor;
}

// The forward split step for the pairs k, m = half - k with k in [from, quarter), rt
// the real twiddles (0.5 cos kt, 0.5 - 0.5 sin kt at entry k - 1).
void ScalarRealSplitFrom(float* data, const float* rt, int32_t from, int32_t quarter, int32_t half) {
  // Pair k sits against m = half - k, and both Z[k] and Z[m] are rewritten from the old values of
  // both. Entry k - 1 of rt serves pair k, so k = 1 reads rt[0] and rt[1].
  for (int32_t k = from; k < quarter; ++k) {
    const int32_t m = half - k;
    const float c = rt[2 * k - 2], s = rt[2 * k - 1];
    float* zk = data + 2 * k;
    float* zm = data + 2 * m;
    const float a = zk[0] - zm[0], b = zk[1] + zm[1];
    const float P = a * s + b * c, Q = b * s - a * c;
    // The original values are kept because zk is overwritten before zm is computed.
    const float zkr = zk[0], zki = zk[1], zmr = zm[0], zmi = zm[1];
    zk[0] = zmr + P;
    zk[1] = Q - zmi;
    zm[0] = zkr - P;
    zm[1] = Q - zki;
  }
}

void ScalarRealSplit(float* data, const float* rt, int32_t quarter, int32_t half) {
  ScalarRealSplitFrom(data, rt, 1, quarter, half);
}

// count counts complex pairs, and a is overwritten with a·b; __restrict requires that a and b not
// overlap.
void ScalarComplexMultiply(int32_t count, float* __restrict a, const float* __restrict b) {
  for (int32_t k = 0; k < count; ++k) {
    const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
    a[2 * k] = ar * br - ai * bi;
    a[2 * k + 1] = ar * bi + ai * br;
  }
}

// --- AVX2 + FMA kernel -----------------------------------------------------------
#ifdef KELVARA_FFT_X86
#define KV_AVX __attribute__((target("avx2,fma")))

// i * v on interleaved complex values: (re, im) -> (-im, re)
KV_AVX inline __m256 MulI(__m256 v) {
  // permute 0xB1 swaps each (re, im) to (im, re), and the mask flips the sign bit of the even
  // lanes, giving (-im, re).
  const __m256 sign = _mm256_castsi256_ps(_mm256_setr_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  return _mm256_xor_ps(_mm256_permute_ps(v, 0xB1), sign);
}

// v * w, w given as its real parts and imaginary parts per lane; the inverse
// direction multiplies by the conjugate.
template <bool Inv>
KV_AVX inline __m256 CMul(__m256 v, __m256 wr, __m256 wi) {
  // t = (im·wi, re·wi). fmaddsub gives re·wr - im·wi in even lanes and im·wr + re·wi in odd ones;
  // fmsubadd flips both signs, which multiplies by conj w.
  const __m256 t = _mm256_mul_ps(_mm256_permute_ps(v, 0xB1), wi);
  return Inv ? _mm256_fmsubadd_ps(v, wr, t) : _mm256_fmaddsub_ps(v, wr, t);
}

template <bool Inv>
KV_AVX inline void Butterfly4(__m256 a, __m256 b, __m256 c, __m256 d, __m256& y0, __m256& y1, __m256& y2,
                              __m256& y3) {
  const __m256 apc = _mm256_add_ps(a, c), amc = _mm256_sub_ps(a, c);
  const __m256 bpd = _mm256_add_ps(b, d), jbmd = MulI(_mm256_sub_ps(b, d));
  y0 = _mm256_add_ps(apc, bpd);
  y2 = _mm256_sub_ps(apc, bpd);
  if (!Inv) {
    y1 = _mm256_sub_ps(amc, jbmd);
    y3 = _mm256_add_ps(amc, jbmd);
  } else {
    y1 = _mm256_add_ps(amc, jbmd);
    y3 = _mm256_sub_ps(amc, jbmd);
  }
}

// First pass (stride 1): four p per step, the 4 x 4 block of results transposed so
// that y[4p + l] is written contiguously.
template <bool Inv>
KV_AVX void AvxFirstPass(const KernelPass& ps, const float* tw, const float* __restrict src, float* __restrict dst) {
  // With stride 1, each load takes four consecutive p. m = length/4 is at least 4 and a power of
  // two, so the loop covers m exactly.
  const int32_t m = ps.ns / 4;
  const float* b = src + 2 * size_t(m);
  const float* c = src + 4 * size_t(m);
  const float* d = src + 6 * size_t(m);
  for (int32_t p = 0; p < m; p += 4, tw += 48) {
    __m256 y0, y1, y2, y3;
    Butterfly4<Inv>(_mm256_loadu_ps(src + 2 * p), _mm256_loadu_ps(b + 2 * p), _mm256_loadu_ps(c + 2 * p),
                    _mm256_loadu_ps(d + 2 * p), y0, y1, y2, y3);
    y1 = CMul<Inv>(y1, _mm256_load_ps(tw), _mm256_load_ps(tw + 8));
    y2 = CMul<Inv>(y2, _mm256_load_ps(tw + 16), _mm256_load_ps(tw + 24));
    y3 = CMul<Inv>(y3, _mm256_load_ps(tw + 32), _mm256_load_ps(tw + 40));
    // The unpacks pair y0 with y1 and y2 with y3 per 128-bit half, and the 0x20 and 0x31 lane
    // selects take the low or high halves. As a result o gets the four outputs of p, o + 8 those
    // of p + 1, o + 16 those of p + 2 and o + 24 those of p + 3.
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(y0), _mm256_castps_pd(y1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(y0), _mm256_castps_pd(y1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(y2), _mm256_castps_pd(y3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(y2), _mm256_castps_pd(y3));
    float* o = dst + 8 * size_t(p);
    _mm256_storeu_ps(o, _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20)));
    _mm256_storeu_ps(o + 8, _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20)));
    _mm256_storeu_ps(o + 16, _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31)));
    _mm256_storeu_ps(o + 24, _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31)));
  }
}

// Middle passes (stride >= 4): four q per step, one twiddle set per p.
template <bool Inv>
KV_AVX void AvxPass4(const KernelPass& ps, const float* tw, const float* __restrict src, float* __restrict dst) {
  const int32_t m = ps.ns / 4;
  const size_t s = size_t(ps.stride);
  for (int32_t p = 0; p < m; ++p, tw += 6) {
    const __m256 w1r = _mm256_broadcast_ss(tw), w1i = _mm256_broadcast_ss(tw + 1);
    const __m256 w2r = _mm256_broadcast_ss(tw + 2), w2i = _mm256_broadcast_ss(tw + 3);
    const __m256 w3r = _mm256_broadcast_ss(tw + 4), w3i = _mm256_broadcast_ss(tw + 5);
    const float* a = src + 2 * s * size_t(p);
    const float* b = src + 2 * s * size_t(p + m);
    const float* c = src + 2 * s * size_t(p + 2 * m);
    const float* d = src + 2 * s * size_t(p + 3 * m);
    float* o = dst + 2 * s * size_t(4 * p);
    // The stride is at least 4 here, so 2s floats form whole steps of 8 floats, four complex
    // values with consecutive q.
    for (size_t q = 0; q < 2 * s; q += 8) {
      __m256 y0, y1, y2, y3;
      Butterfly4<Inv>(_mm256_loadu_ps(a + q), _mm256_loadu_ps(b + q), _mm256_loadu_ps(c + q),
                      _mm256_loadu_ps(d + q), y0, y1, y2, y3);
      _mm256_storeu_ps(o + q, y0);
      _mm256_storeu_ps(o + 2 * s + q, CMul<Inv>(y1, w1r, w1i));
      _mm256_storeu_ps(o + 4 * s + q, CMul<Inv>(y2, w2r, w2i));
      _mm256_storeu_ps(o + 6 * s + q, CMul<Inv>(y3, w3r, w3i));
    }
  }
}

// Last pass, radix 4 without twiddles; may run in place.
template <bool Inv, bool Scaled>
KV_AVX void AvxLastPass4(const KernelPass& ps, const float* src, float* dst, float scale) {
  // With m = 1, inputs and outputs share offsets 0, 2s, 4s and 6s, so it can run in place. The
  // Scaled template drops the multiply when the scale is 1.
  const size_t s = size_t(ps.stride);
  const __m256 f = _mm256_set1_ps(scale);
  for (size_t q = 0; q < 2 * s; q += 8) {
    __m256 y0, y1, y2, y3;
    Butterfly4<Inv>(_mm256_loadu_ps(src + q), _mm256_loadu_ps(src + 2 * s + q), _mm256_loadu_ps(src + 4 * s + q),
                    _mm256_loadu_ps(src + 6 * s + q), y0, y1, y2, y3);
    if (Scaled) {
      y0 = _mm256_mul_ps(y0, f), y1 = _mm256_mul_ps(y1, f);
      y2 = _mm256_mul_ps(y2, f), y3 = _mm256_mul_ps(y3, f);
    }
    _mm256_storeu_ps(dst + q, y0);
    _mm256_storeu_ps(dst + 2 * s + q, y1);
    _mm256_storeu_ps(dst + 4 * s + q, y2);
    _mm256_storeu_ps(dst + 6 * s + q, y3);
  }
}

template <bool Scaled>
KV_AVX void AvxLastPass2(const KernelPass& ps, const float* src, float* dst, float scale) {
  const size_t s = size_t(ps.stride);
  const __m256 f = _mm256_set1_ps(scale);
  for (size_t q = 0; q < 2 * s; q += 8) {
    const __m256 a = _mm256_loadu_ps(src + q), b = _mm256_loadu_ps(src + 2 * s + q);
    __m256 y0 = _mm256_add_ps(a, b), y1 = _mm256_sub_ps(a, b);
    if (Scaled) y0 = _mm256_mul_ps(y0, f), y1 = _mm256_mul_ps(y1, f);
    _mm256_storeu_ps(dst + q, y0);
    _mm256_storeu_ps(dst + 2 * s + q, y1);
  }
}

template <bool Inv>
KV_AVX void AvxKernelDir(const KernelPlan& k, float* data, float scale) {
  float* cur = data;
  const float* tw = k.stageTwiddles.get();
  for (int t = 0; t < k.passes; ++t) {
    const bool last = t == k.passes - 1;
    // Same ping-pong as ScalarKernel. Pass 0 reads the duplicated vector twiddles; middle passes
    // broadcast from the six-float layout.
    float* dst = last ? data : (cur == data ? k.work.get() : data);
    const KernelPass& ps = k.pass[t];
    if (last) {
      const bool scaled = scale != 1.0f;
      if (ps.radix == 2)
        scaled ? AvxLastPass2<true>(ps, cur, dst, scale) : AvxLastPass2<false>(ps, cur, dst, scale);
      else
        scaled ? AvxLastPass4<Inv, true>(ps, cur, dst, scale) : AvxLastPass4<Inv, false>(ps, cur, dst, scale);
    } else if (t == 0) {
      AvxFirstPass<Inv>(ps, tw + ps.twVec, cur, dst);
    } else {
      AvxPass4<Inv>(ps, tw + ps.tw, cur, dst);
    }
    cur = dst;
  }
}

KV_AVX void AvxKernel(const KernelPlan& k, float* data, bool inverse, float scale) {
  // Below 16 points the first pass would have m < 4 and no vector twiddles, and the last stride
  // would be under 4, so the portable kernel runs instead.
  if (k.length < 16) {
    inverse ? ScalarKernel<true>(k, data, scale) : ScalarKernel<false>(k, data, scale);
    return;
  }
  inverse ? AvxKernelDir<true>(k, data, scale) : AvxKernelDir<false>(k, data, scale);
}

KV_AVX void AvxScale(int32_t count, float factor, float* data) {
  const __m256 f = _mm256_set1_ps(factor);
  int32_t i = 0;
  // The remainder, count mod 8, is scaled one float at a time.
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_loadu_ps(data + i), f));
  for (; i < count; ++i) data[i] *= factor;
}

KV_AVX void AvxComplexMultiply(int32_t count, float* __restrict a, const float* __restrict b) {
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256 va = _mm256_loadu_ps(a + 2 * k), vb = _mm256_loadu_ps(b + 2 * k);
    // moveldup and movehdup copy br and bi into both lanes of each pair, so fmaddsub yields ar·br
    // - ai·bi and ai·br + ar·bi. The last count mod 4 pairs go to the scalar routine.
    const __m256 t = _mm256_mul_ps(_mm256_permute_ps(va, 0xB1), _mm256_movehdup_ps(vb));
    _mm256_storeu_ps(a + 2 * k, _mm256_fmaddsub_ps(va, _mm256_moveldup_ps(vb), t));
  }
  ScalarComplexMultiply(count - k, a + 2 * k, b + 2 * k);
}
// The four complex values of v in reverse order.
KV_AVX inline __m256 Reverse4(__m256 v) {
  // 0x1B reverses the four 64-bit lanes, each lane holding one complex value.
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B));
}

// The split step four pairs at a time: Z[k .. k+3] against Z[m-3 .. m] reversed.
//   ab = (a, b) per pair, cs = (c, s) from the table;  P = a s + b c,  Q = b s - a c
//   Z[k] = conj Z[m] + (P, Q),   Z[m] = conj Z[k] + (-P, Q)
KV_AVX void AvxRealSplit(float* data, const float* rt, int32_t quarter, int32_t half) {
  // XOR with oddSign conjugates (it flips the imaginary parts); evenSign flips the real parts.
  const __m256 oddSign = _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  const __m256 evenSign = _mm256_castsi256_ps(_mm256_setr_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  int32_t k = 1;
  // A block is taken only while k..k+3 are all below quarter. Their partners half - k - 3..half -
  // k then lie above quarter, so the two sets never overlap; the remaining k go to the scalar
  // loop.
  for (; k + 3 < quarter; k += 4) {
    float* pk = data + 2 * k;
    float* pm = data + 2 * (half - k - 3);
    const __m256 zk = _mm256_loadu_ps(pk);
    const __m256 zm = Reverse4(_mm256_loadu_ps(pm));
    const __m256 cs = _mm256_loadu_ps(rt + 2 * (k - 1));
    // Even lanes take zk - zm (a) and odd lanes take zk + zm (b), the same as a and b in
    // ScalarRealSplitFrom.
    const __m256 ab = _mm256_blend_ps(_mm256_sub_ps(zk, zm), _mm256_add_ps(zk, zm), 0xAA);
    const __m256 x1 = _mm256_mul_ps(ab, _mm256_permute_ps(cs, 0xB1));  // (a s, b c)
    const __m256 x2 = _mm256_mul_ps(ab, cs);                            // (a c, b s)
    const __m256 p = _mm256_add_ps(x1, _mm256_permute_ps(x1, 0xB1));
    const __m256 q = _mm256_sub_ps(x2, _mm256_permute_ps(x2, 0xB1));   // odd lanes: Q
    const __m256 pq = _mm256_blend_ps(p, q, 0xAA);
    _mm256_storeu_ps(pk, _mm256_add_ps(_mm256_xor_ps(zm, oddSign), pq));
    _mm256_storeu_ps(pm, Reverse4(_mm256_add_ps(_mm256_xor_ps(zk, oddSign), _mm256_xor_ps(pq, evenSign))));
  }
  ScalarRealSplitFrom(data, rt, k, quarter, half);
}
#endif  // KELVARA_FFT_X86

void ScalarKernelEntry(const KernelPlan& k, float* data, bool inverse, float scale) {
  inverse ? ScalarKernel<true>(k, data, scale) : ScalarKernel<false>(k, data, scale);
}

// The routine table: filled once, before main(), from what the processor offers.
struct Routines {
  void (*kernel)(const KernelPlan&, float*, bool, float);
  void (*scale)(int32_t, float, float*);
  void (*cmul)(int32_t, float*, const float*);
  void (*realSplit)(float*, const float*, int32_t, int32_t);
  const char* name;
};

Routines FillRoutines() {
#ifdef KELVARA_FFT_X86
  // Required before __builtin_cpu_supports, because this runs during static initialization.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return {&AvxKernel, &AvxScale, &AvxComplexMultiply, &AvxRealSplit, "avx2+fma"};
#endif
  return {&ScalarKernelEntry, &ScalarScale, &ScalarComplexMultiply, &ScalarRealSplit, "scalar"};
}

const Routines& Table() {
  // A function-local static is initialized once, even if several threads call first.
  static const Routines r = FillRoutines();
  return r;
}
// Calling Table here makes the processor check happen during static initialization rather than
// inside the first transform.
[[maybe_unused]] const Routines& gFilledAtStart = Table();

}  // namespace

// vector = false forces the portable kernel whatever the processor offers.
void RunKernel(const KernelPlan& k, float* data, bool inverse, float scale, bool vector) {
  if (vector)
    Table().kernel(k, data, inverse, scale);
  else
    ScalarKernelEntry(k, data, inverse, scale);
}

}  // namespace fft_detail

// Returns "avx2+fma" or "scalar", whichever set the routine table chose.
const char* FFTRoutineSet() { return fft_detail::Table().name; }

// ---------------------------------------------------------------------------------
// Plans
// ---------------------------------------------------------------------------------

namespace {

using LD = long double;

// cos(k t), sin(k t) for k = 1 .. count, each the previous one rotated by t in
// extended precision (no trigonometric call per entry).
template <class Emit>
void Rotations(int32_t count, LD t, Emit emit) {
  // emit(k, …) receives the angle (k + 1)t: the index starts at 0 but the first value is cos t,
  // sin t. With t = pi/2 and count 2, it emits about (0, 1) and then (-1, 0).
  const LD c1 = std::cos(t), s1 = std::sin(t);
  LD c = c1, s = s1;
  for (int32_t k = 0; k < count; ++k) {
    emit(k, c, s);
    const LD nc = c * c1 - s * s1, ns = s * c1 + c * s1;
    c = nc, s = ns;
  }
}

// Twiddle table of a complex transform of n points: entry k-1 = cos kt, -sin kt,
// cos 3kt, -sin 3kt, t = 2 pi / n.
void FillComplexTwiddles(float* tw, int32_t n) {
  // n/4 entries of four floats, n floats in all, which matches the Length floats that
  // CreateComplexFFT allocates.
  const LD t = 2.0L * fft_detail::kPi / LD(n);
  Rotations(n / 4, t, [&](int32_t k, LD c, LD s) { tw[4 * k] = float(c), tw[4 * k + 1] = float(-s); });
  Rotations(n / 4, 3.0L * t, [&](int32_t k, LD c, LD s) { tw[4 * k + 2] = float(c), tw[4 * k + 3] = float(-s); });
}

// Orders whose length no longer fits the plan's int32 fields are refused as a memory
// failure: they could not be allocated on any machine this runs on anyway.
void CheckOrderFits(int order) {
  // Together with the callers' range check: order 31 throws std::bad_alloc, while order 0 or 32
  // and up returns null.
  if (order > 30) throw std::bad_alloc();
}

std::unique_ptr<int32_t[]> NewBitReverse(int order) {
  // The () value-initializes the table, and order 0 yields a single entry.
  std::unique_ptr<int32_t[]> t(new int32_t[size_t(1) << order]());
  FillBitReverseTable(t.get(), order);
  return t;
}

}  // namespace

// Returns an owning raw pointer, or null for an order outside 1..31; it is released with
// FreeComplexFFT.
TComplexFFT* CreateComplexFFT(int order) {
  if (order <= 0 || order >= 32) return nullptr;
  CheckOrderFits(order);
  auto plan = std::make_unique<TComplexFFT>();
  plan->Order = order;
  plan->Length = int32_t(1) << order;
  plan->InvLength = 1.0f / float(plan->Length);
  plan->BitReverse = NewBitReverse(order);
  plan->Twiddles = fft_detail::NewFloats(size_t(plan->Length));
  FillComplexTwiddles(plan->Twiddles.get(), plan->Length);
  fft_detail::BuildKernelPlan(plan->Kernel, order);
  return plan.release();
}

template <class Plan>
void FreePlan(Plan*& plan) {
  // Nulling the caller's pointer makes a repeated free delete null, which does nothing.
  delete plan;
  plan = nullptr;
}

void FreeComplexFFT(TComplexFFT*& plan) { FreePlan(plan); }

void ComplexFFT(TComplexFFT* plan, float* data, int32_t dir) {
  if (!plan || !data) return;
  // data holds Length complex values in natural order. dir -1 runs the inverse scaled by 1/Length,
  // and dir 0 or above runs the forward transform unscaled.
  fft_detail::Table().kernel(plan->Kernel, data, dir == -1, dir < 0 ? plan->InvLength : 1.0f);
}

// n real samples are treated as n/2 complex pairs, so the bit-reverse table and the kernel are
// built for order - 1.
TRealFFT* CreateRealFFT(int order) {
  if (order <= 0 || order >= 32) return nullptr;
  CheckOrderFits(order);
  auto plan = std::make_unique<TRealFFT>();
  const int32_t n = int32_t(1) << order;
  plan->Order = order;
  plan->InvLength = 1.0f / float(n);
  plan->BitReverse = NewBitReverse(order - 1);
  plan->Twiddles = fft_detail::NewFloats(size_t(n / 2));
  FillComplexTwiddles(plan->Twiddles.get(), n / 2);
  plan->RealTwiddles = fft_detail::NewFloats(size_t(n / 2));
  float* rt = plan->RealTwiddles.get();
  // With t = 2 pi / n, entry k holds angle (k + 1)t. For n = 8 (t = pi/4), entry 0 is about
  // (0.3536, 0.1464) and entry 1 is (0, 0).
  Rotations(n / 4, 2.0L * fft_detail::kPi / LD(n), [&](int32_t k, LD c, LD s) {
    rt[2 * k] = float(0.5L * c);
    rt[2 * k + 1] = float(0.5L - 0.5L * s);
  });
  fft_detail::BuildKernelPlan(plan->Kernel, order - 1);
  return plan.release();
}

void FreeRealFFT(TRealFFT*& plan) { FreePlan(plan); }

void RealFFT(TRealFFT* plan, float* data, int32_t dir) {
  if (!plan || !data) return;
  // dir is clamped to -1..1, and 0 runs the forward transform.
  if (dir > 1) dir = 1;
  if (dir < -1) dir = -1;
  const int32_t n = int32_t(1) << plan->Order;
  const int32_t half = n / 2, quarter = n / 4;
  const float* rt = plan->RealTwiddles.get();
  if (dir >= 0) {
    fft_detail::Table().kernel(plan->Kernel, data, false, 1.0f);
    // Split the transform of the packed pairs into the spectrum of the real signal.
    const float z0r = data[0], z0i = data[1];
    // Bin 0 of the real signal is the real part of Z[0] plus its imaginary part, the sum of the
    // even samples and the odd samples.
    data[0] = z0r + z0i;
    data[1] = 0.0f;
    fft_detail::Table().realSplit(data, rt, quarter, half);
    // At k = quarter the pair meets itself: c = 0, s = 0, a = 0, so the split gives conj
    // Z[quarter], and only the sign of the imaginary part flips.
    if (quarter > 0) data[2 * quarter + 1] = -data[2 * quarter + 1];
    return;
  }
  // Inverse: rebuild twice the transform of the packed pairs from the half spectrum
  // (the mirror of the split above, same table), then the inverse kernel; the final
  // 1/n makes the pair an identity.
  const float x0 = data[0], xn = data[1];
  // data[0] and data[1] are read as X[0] and X[n/2]; for example X0 = 3 and Xn = 1 become (4, 2).
  data[0] = x0 + xn;
  data[1] = x0 - xn;
  for (int32_t k = 1; k < quarter; ++k) {
    const int32_t m = half - k;
    const float C = 2.0f * rt[2 * k - 2], S = 1.0f - 2.0f * rt[2 * k - 1];  // cos kt, sin kt
    float* xk = data + 2 * k;
    float* xm = data + 2 * m;
    // E = X[k] + conj X[m];  D = X[k] - conj X[m];  O' = e^(+ikt) D
    const float er = xk[0] + xm[0], ei = xk[1] - xm[1];
    const float dr = xk[0] - xm[0], di = xk[1] + xm[1];
    const float orr = dr * C - di * S, oi = dr * S + di * C;
    // Z[k] = E + i O',  Z[m] = conj E + i conj O'
    xk[0] = er - oi;
    xk[1] = ei + orr;
    xm[0] = er + oi;
    xm[1] = orr - ei;
  }
  if (quarter > 0) {
    // The middle bin, doubled and conjugated, mirrors the conjugation applied in the forward step.
    data[2 * quarter] *= 2.0f;
    data[2 * quarter + 1] *= -2.0f;
  }
  // InvLength is 1/n for the full real length n, not 1/(n/2) for the half-length kernel.
  fft_detail::Table().kernel(plan->Kernel, data, true, plan->InvLength);
}

void ScaleVector(int32_t count, float factor, float* data) {
  // count counts floats here; a nonpositive count or a null array does nothing.
  if (count <= 0 || !data) return;
  fft_detail::Table().scale(count, factor, data);
}

void ComplexMultiply(int32_t count, float* a, const float* b) {
  // count counts complex pairs, so each array spans 2·count floats. a receives a·b, and the two
  // arrays must not overlap.
  if (count <= 0 || !a || !b) return;
  fft_detail::Table().cmul(count, a, b);
}

}  // namespace kelvara
