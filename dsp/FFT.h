#pragma once
// Single-precision FFT for power-of-two lengths: the complex transform on interleaved
// (re, im) data, the real transform built on it, the seven analysis windows, the Q15
// window table and the two vector routines the FFT filter needs.
//
// Direction rules shared by both transforms:
//   dir = +1 (and 0, and any positive value)  forward, unscaled: X[k] = sum x[j] e^(-2 pi i jk/n)
//   dir = -1                                   inverse, scaled by 1/n (the pair is an identity)
//   dir < -1 (the FFT filter passes -2)        complex: forward scaled by 1/n
//                                              real:    clamped to -1, i.e. the inverse
//
// Thread contract: plans are created and freed by their owner; a plan owns its work
// arrays, so one plan serves one thread at a time ("any thread", not concurrently).
// The routine table is filled once before main() and only read afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvara {

enum TMMFFTWindow : uint8_t {
  fwRectangular = 0,
  fwHamming = 1,
  fwHanning = 2,
  fwBlackman = 3,
  fwGaussian = 4,
  fwWelch = 5,
  fwParzen = 6
};

// Periodic window weight W(kind, i, n), evaluated in extended precision and rounded
// to float; a kind outside 1..6 gives 1.0.
float GetWindowValue(int kind, int32_t i, int32_t n);
// table[i] = Floor(W(kind, i, 2^order) * 32767 + 0.5), i < 2^order (Q15, 32767 = 1.0).
void FillWindowTable(int32_t* table, int kind, int order);
// table[i] = i with its `order` low bits reversed, i < 2^order.
void FillBitReverseTable(int32_t* table, int order);

namespace fft_detail {
// Zero-filled, 64-byte aligned float storage owned by a plan.
struct AlignedFree {
  void operator()(float* p) const;
};
using FloatBlock = std::unique_ptr<float[], AlignedFree>;
FloatBlock NewFloats(size_t count);

// The fast kernel's own layout of the twiddles: one radix-4 pass per pair of bits,
// plus a twiddle-free radix-2 pass when the order is odd. Each pass reads one array
// and writes the other, so the result lands in natural order without a separate
// bit-reversal sweep.
struct KernelPass {
  int32_t ns = 0;       // length of the sub-transforms this pass splits
  int32_t stride = 0;   // distance between their elements (product of earlier radices)
  int32_t radix = 0;    // 4, or 2 for the last pass of an odd order
  size_t tw = 0;        // offset of six floats per p: w^p, w^2p, w^3p (re, im)
  size_t twVec = 0;     // first pass only: the same, duplicated per lane for 4 p at a time
};
struct KernelPlan {
  int32_t order = 0;
  int32_t length = 0;
  int32_t passes = 0;
  KernelPass pass[32];
  FloatBlock stageTwiddles;
  FloatBlock work;      // n complex values of ping-pong scratch
};
// The kernel in place on n complex values, the result in natural order, optionally
// scaled; `vector` selects the AVX2 code where the machine has it (tests run both).
void RunKernel(const KernelPlan& k, float* data, bool inverse, float scale, bool vector);
}  // namespace fft_detail

// Plan of a complex transform of n = 2^Order points.
struct TComplexFFT {
  int32_t Order = 0;
  int32_t Length = 0;
  float InvLength = 0.0f;
  // n entries: entry i = i with its Order low bits reversed.
  std::unique_ptr<int32_t[]> BitReverse;
  // n/4 entries of four floats; entry k-1 (k = 1 .. n/4) holds
  // cos(k t), -sin(k t), cos(3k t), -sin(3k t) with t = 2 pi / n.
  fft_detail::FloatBlock Twiddles;
  fft_detail::KernelPlan Kernel;
};

// Plan of a real transform of n = 2^Order samples (a complex one of n/2 points inside).
struct TRealFFT {
  int32_t Order = 0;
  float InvLength = 0.0f;
  // n/2 entries: the bit-reversal table of Order - 1.
  std::unique_ptr<int32_t[]> BitReverse;
  // The twiddle table of the complex transform of n/2 points (n/8 entries of four floats).
  fft_detail::FloatBlock Twiddles;
  // n/4 entries of two floats; entry k-1 holds 0.5 cos(k t) and 0.5 - 0.5 sin(k t),
  // t = 2 pi / n.
  fft_detail::FloatBlock RealTwiddles;
  fft_detail::KernelPlan Kernel;
};

// Null when order <= 0 or order >= 32; std::bad_alloc when memory is refused.
TComplexFFT* CreateComplexFFT(int order);
// Frees the plan and clears the reference; null is accepted.
void FreeComplexFFT(TComplexFFT*& plan);
// In place on 2n floats; a null plan or null data does nothing.
void ComplexFFT(TComplexFFT* plan, float* data, int32_t dir);

TRealFFT* CreateRealFFT(int order);
void FreeRealFFT(TRealFFT*& plan);
// In place on n floats. Forward (dir >= 0): n/2 interleaved bins X[0 .. n/2-1], the
// imaginary slot of bin 0 holding 0 (the Nyquist value is not kept). Inverse (dir < 0):
// takes that layout (the slot of bin 0's imaginary part is read as the Nyquist value)
// and returns the n real samples scaled by 1/n relative to the unscaled sum, so a
// forward transform followed by an inverse one is an identity for signals without a
// Nyquist component.
void RealFFT(TRealFFT* plan, float* data, int32_t dir);

// data[i] *= factor for i < count; count <= 0 or null data does nothing.
void ScaleVector(int32_t count, float factor, float* data);
// a[k] *= b[k] (complex, interleaved) for k < count; b unchanged.
void ComplexMultiply(int32_t count, float* a, const float* b);

// Which set of routines the table was filled with at start ("avx2+fma" or "scalar").
const char* FFTRoutineSet();

}  // namespace kelvara
