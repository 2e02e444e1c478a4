/*
 * Checks the FFT routines against a double-precision DFT computed here, covering window weights
 * and tables, plan creation and freeing, the complex and real transforms in each tested direction,
 * and the vector helpers. Inputs are random floats widened to complex doubles. They are given to
 * the transforms as interleaved float pairs, and each result is judged by its relative RMS error
 * against a bound that grows with the order. The vector kernel is compared with the portable one
 * only when the processor reports AVX2 and FMA. The last test checks which routine set was chosen
 * at run time.
 */
#include "dsp/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace kelvara {
namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// Straightforward DFT in double precision: sign -1 forward, +1 inverse (unscaled).
std::vector<cd> NaiveDft(const std::vector<cd>& x, int sign) {
  const size_t n = x.size();
  // Powers of the root are tabled once. Because they repeat with period n, (j * k) % n picks the
  // right one: for n = 8, j = 3 and k = 5, the product 15 uses root[7].
  std::vector<cd> root(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = sign * 2.0 * kPi * double(i) / double(n);
    root[i] = cd(std::cos(a), std::sin(a));
  }
  std::vector<cd> X(n);
  for (size_t k = 0; k < n; ++k) {
    cd s = 0;
    for (size_t j = 0; j < n; ++j) s += x[j] * root[(j * k) % n];
    X[k] = s;
  }
  return X;
}

// Draws floats and only then widens them, so every value fits exactly in a float. Interleave then
// hands the transform the same numbers the double reference uses, and the measured error belongs
// to the transform alone. The fixed seed makes each run repeat.
std::vector<cd> RandomComplex(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<cd> x(n);
  for (auto& v : x) {
    const float re = u(rng), im = u(rng);
    v = cd(re, im);
  }
  return x;
}

// Lays values out as re, im, re, im, the layout the transforms and vector routines here read and
// write. n complex values take 2n floats.
std::vector<float> Interleave(const std::vector<cd>& x) {
  std::vector<float> f(2 * x.size());
  for (size_t i = 0; i < x.size(); ++i) f[2 * i] = float(x[i].real()), f[2 * i + 1] = float(x[i].imag());
  return f;
}

// Relative RMS error of a float result against the double reference.
double RelativeError(const std::vector<float>& got, const std::vector<cd>& ref) {
  // Reads got as interleaved pairs and compares only ref.size() of them, so the n floats of a real
  // transform can be checked against n/2 complex bins. With an all-zero reference it returns the
  // root of the summed squared error instead of dividing by zero.
  double num = 0, den = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    num += std::norm(cd(got[2 * i], got[2 * i + 1]) - ref[i]);
    den += std::norm(ref[i]);
  }
  return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

// Float rounding of an FFT grows like sqrt(log2 n) * eps; 8 eps per stage is generous
// and still far below any indexing or twiddle fault (those give errors near 1).
double Tolerance(int order) { return 8.0 * 6e-8 * std::max(1, order); }

// Order 3 gives 8 entries, with full weight at 32767. The table is zero at index 0, full scale at
// index 4 and half scale at indices 2 and 6, and it mirrors around index 4.
TEST(FFTWindows, HanningTableOfOrderThreeMatchesTheKnownWeights) {
  int32_t t[8];
  FillWindowTable(t, fwHanning, 3);
  const int32_t expect[8] = {0, 4799, 16384, 27968, 32767, 27968, 16384, 4799};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i], expect[i]) << i;
}

TEST(FFTWindows, RectangularTableIsFullScaleEverywhere) {
  std::vector<int32_t> t(64);
  // Order 6 fills 64 entries, and the rectangular window puts full weight 32767 at each one.
  FillWindowTable(t.data(), fwRectangular, 6);
  for (int32_t v : t) EXPECT_EQ(v, 32767);
}

TEST(FFTWindows, KindsOutsideTheSetGiveUnitWeight) {
  // Kinds below the defined set, at zero and above it all fall back to a weight of 1.0 rather than
  // failing.
  for (int kind : {-1, 0, 7, 200}) EXPECT_EQ(GetWindowValue(kind, 3, 16), 1.0f) << kind;
}

TEST(FFTWindows, EachWindowFollowsItsFormula) {
  struct Case {
    TMMFFTWindow kind;
    int32_t i, n;
    double expect;
  };
  const int32_t n = 16;
  // d5 is the centred, normalised position of index 5: (10 - 16) / 17 = -6/17, about -0.353. Welch
  // therefore expects about 0.875 and Parzen about 0.647.
  const double d5 = (2.0 * 5 - n) / (n + 1.0);
  // The peaks sit at i = n/2 = 8. Hamming starts at 0.08, Blackman at 0 and Gaussian at exp(-5),
  // and the Blackman case at i = 4 expects 0.42 - 0.08 = 0.34.
  const Case cases[] = {
      {fwHamming, 0, n, 0.08},
      {fwHamming, 8, n, 1.0},
      {fwHanning, 4, n, 0.5},
      {fwBlackman, 0, n, 0.0},
      {fwBlackman, 8, n, 1.0},
      {fwBlackman, 4, n, 0.42 + 0.08 * std::cos(kPi)},
      {fwGaussian, 8, n, 1.0},
      {fwGaussian, 0, n, std::exp(-5.0)},
      {fwWelch, 5, n, 1.0 - d5 * d5},
      {fwParzen, 5, n, 1.0 - std::fabs(d5)},
      {fwParzen, 8, n, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(GetWindowValue(c.kind, c.i, c.n), c.expect, 1e-6) << int(c.kind) << " " << c.i;
}

TEST(FFTTables, BitReverseTableReversesTheLowBits) {
  int32_t t[8];
  // Order 3 reverses three bits: 1 = 001 becomes 100 = 4, and 6 = 110 becomes 011 = 3.
  FillBitReverseTable(t, 3);
  const int32_t expect[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i], expect[i]);
  std::vector<int32_t> big(1024);
  // With ten bits, 1 maps to 512 and 3 maps to 768, its two top bits. 1023 is all ones and maps to
  // itself.
  FillBitReverseTable(big.data(), 10);
  EXPECT_EQ(big[1], 512);
  EXPECT_EQ(big[3], 768);
  EXPECT_EQ(big[1023], 1023);
}

TEST(FFTPlans, OrdersOutsideOneToThirtyOneGiveNoPlan) {
  // Both plan kinds return null for orders below 1 or above 31, so callers must check the result
  // before use.
  for (int order : {-1, 0, 32, 40}) {
    EXPECT_EQ(CreateComplexFFT(order), nullptr) << order;
    EXPECT_EQ(CreateRealFFT(order), nullptr) << order;
  }
}

TEST(FFTPlans, ComplexPlanHoldsLengthInverseBitReverseAndTwiddles) {
  TComplexFFT* p = CreateComplexFFT(6);
  ASSERT_NE(p, nullptr);
  // Order 6 gives length 64, InvLength 1/64, and a bit-reverse table in which 1 maps to 32.
  EXPECT_EQ(p->Order, 6);
  EXPECT_EQ(p->Length, 64);
  EXPECT_FLOAT_EQ(p->InvLength, 1.0f / 64);
  EXPECT_EQ(p->BitReverse[1], 32);
  const double t = 2 * kPi / 64;
  // Twiddles come in groups of four for k = 1..16, a quarter of the length. Each group holds the
  // cosine and negated sine of k·t, then of 3k·t, with t = 2π/64. The negated sines give the
  // exp(-i·angle) factors of the forward direction.
  for (int k = 1; k <= 16; ++k) {
    EXPECT_NEAR(p->Twiddles[4 * (k - 1) + 0], std::cos(k * t), 1e-7);
    EXPECT_NEAR(p->Twiddles[4 * (k - 1) + 1], -std::sin(k * t), 1e-7);
    EXPECT_NEAR(p->Twiddles[4 * (k - 1) + 2], std::cos(3 * k * t), 1e-7);
    EXPECT_NEAR(p->Twiddles[4 * (k - 1) + 3], -std::sin(3 * k * t), 1e-7);
  }
  // FreeComplexFFT takes the pointer by reference and sets it to null, and a second call on the
  // null pointer is accepted.
  FreeComplexFFT(p);
  EXPECT_EQ(p, nullptr);
  FreeComplexFFT(p);  // null accepted
}

TEST(FFTPlans, RealPlanHoldsHalfLengthTablesAndRealTwiddles) {
  TRealFFT* p = CreateRealFFT(5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Order, 5);
  EXPECT_FLOAT_EQ(p->InvLength, 1.0f / 32);
  // A real plan of order 5 works on 16 complex values, so its bit-reverse table is the order-4
  // table, where 1 maps to 8. InvLength still uses the full length, 1/32.
  EXPECT_EQ(p->BitReverse[1], 8);  // order 4 table
  const double t = 2 * kPi / 32;
  // RealTwiddles holds pairs for k = 1..8 with t = 2π/32: 0.5·cos(k·t) and 0.5 - 0.5·sin(k·t). The
  // complex Twiddles belong to the half-length transform, so the first one is cos(2π/16).
  for (int k = 1; k <= 8; ++k) {
    EXPECT_NEAR(p->RealTwiddles[2 * (k - 1)], 0.5 * std::cos(k * t), 1e-7);
    EXPECT_NEAR(p->RealTwiddles[2 * (k - 1) + 1], 0.5 - 0.5 * std::sin(k * t), 1e-7);
  }
  EXPECT_NEAR(p->Twiddles[0], std::cos(2 * kPi / 16), 1e-7);
  FreeRealFFT(p);
  EXPECT_EQ(p, nullptr);
}

TEST(FFTPlans, NullPlanOrDataChangesNothing) {
  std::vector<float> d = {1, 2, 3, 4};
  const auto before = d;
  // A null plan or null data returns without writing, so d must still equal its saved copy
  // afterwards.
  ComplexFFT(nullptr, d.data(), 1);
  RealFFT(nullptr, d.data(), 1);
  TComplexFFT* p = CreateComplexFFT(1);
  ComplexFFT(p, nullptr, 1);
  FreeComplexFFT(p);
  EXPECT_EQ(d, before);
}

// The processor has the vector kernel's instructions.
bool HasVectorKernel() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// Both the portable and the vector kernel against the double DFT, every order up to
// 13, both directions.
TEST(FFTComplex, BothKernelsMatchADoublePrecisionDftAtEveryOrder) {
  // Running RunKernel with vector set to true needs AVX2 and FMA, so the whole comparison is
  // skipped on other processors rather than run in part.
  if (!HasVectorKernel())
    GTEST_SKIP() << "this processor has no AVX2+FMA: the vector kernel cannot run here (the portable one is "
                    "tested by every other test)";
  // The tolerance grows linearly with the order: order 10 allows 8 * 6e-8 * 10 = 4.8e-6. Each
  // order gets its own seed, so the inputs differ.
  for (int order = 1; order <= 13; ++order) {
    const size_t n = size_t(1) << order;
    TComplexFFT* p = CreateComplexFFT(order);
    const auto x = RandomComplex(n, 1000u + unsigned(order));
    const auto fwd = NaiveDft(x, -1);
    const auto inv = NaiveDft(x, +1);
    for (bool vector : {false, true}) {
      auto d = Interleave(x);
      // RunKernel bypasses direction handling: false is forward and true is inverse. A scale of 1
      // leaves the inverse unscaled, which matches NaiveDft with sign +1. The input is interleaved
      // again before each run because the kernel works in place.
      fft_detail::RunKernel(p->Kernel, d.data(), false, 1.0f, vector);
      EXPECT_LT(RelativeError(d, fwd), Tolerance(order)) << "forward order " << order << " vector " << vector;
      d = Interleave(x);
      fft_detail::RunKernel(p->Kernel, d.data(), true, 1.0f, vector);
      EXPECT_LT(RelativeError(d, inv), Tolerance(order)) << "inverse order " << order << " vector " << vector;
    }
    FreeComplexFFT(p);
  }
}

TEST(FFTComplex, ForwardThenInverseReturnsTheInput) {
  for (int order : {1, 2, 3, 4, 5, 8, 10, 11, 13}) {
    const size_t n = size_t(1) << order;
    TComplexFFT* p = CreateComplexFFT(order);
    const auto x = RandomComplex(n, 7u);
    auto d = Interleave(x);
    // The public entry point treats +1 as forward and -1 as an inverse scaled by 1/n. Only that
    // scaling lets the round trip return the input.
    ComplexFFT(p, d.data(), +1);
    ComplexFFT(p, d.data(), -1);
    EXPECT_LT(RelativeError(d, x), Tolerance(order)) << order;
    FreeComplexFFT(p);
  }
}

TEST(FFTComplex, MinusTwoIsTheForwardTransformScaledByOneOverN) {
  for (int order : {3, 10}) {
    const size_t n = size_t(1) << order;
    TComplexFFT* p = CreateComplexFFT(order);
    const auto x = RandomComplex(n, 11u);
    auto ref = NaiveDft(x, -1);
    // Direction -2 divides each forward bin by n, so the reference is scaled the same way before
    // the comparison.
    for (auto& v : ref) v /= double(n);
    auto d = Interleave(x);
    ComplexFFT(p, d.data(), -2);
    EXPECT_LT(RelativeError(d, ref), Tolerance(order));
    FreeComplexFFT(p);
  }
}

TEST(FFTComplex, EveryDirectionOtherThanMinusOneIsForward) {
  TComplexFFT* p = CreateComplexFFT(5);
  const auto x = RandomComplex(32, 3u);
  const auto ref = NaiveDft(x, -1);
  // Directions 0, 1, 2 and 77 are each expected to give the unscaled forward transform.
  for (int dir : {0, 1, 2, 77}) {
    auto d = Interleave(x);
    ComplexFFT(p, d.data(), dir);
    EXPECT_LT(RelativeError(d, ref), Tolerance(5)) << dir;
  }
  FreeComplexFFT(p);
}

TEST(FFTComplex, AnImpulseGivesAFlatSpectrum) {
  TComplexFFT* p = CreateComplexFFT(10);
  std::vector<float> d(2048, 0.0f);
  d[0] = 1.0f;
  // A unit impulse at index 0 should turn into 1 + 0i in all 1024 bins, to float precision.
  ComplexFFT(p, d.data(), 1);
  for (size_t k = 0; k < 1024; ++k) {
    EXPECT_FLOAT_EQ(d[2 * k], 1.0f);
    EXPECT_FLOAT_EQ(d[2 * k + 1], 0.0f);
  }
  FreeComplexFFT(p);
}

TEST(FFTReal, ConstantSignalGivesOnlyTheDcBin) {
  const int order = 8;
  const int n = 1 << order;
  TRealFFT* p = CreateRealFFT(order);
  std::vector<float> d(n, 1.0f);
  RealFFT(p, d.data(), 1);
  // The DC bin of 256 ones is 256. d[1] must be exactly 0 after a forward transform, and every
  // remaining entry must be near zero.
  EXPECT_NEAR(d[0], float(n), 1e-3);
  EXPECT_EQ(d[1], 0.0f);
  for (int i = 2; i < n; ++i) EXPECT_NEAR(d[i], 0.0f, 1e-4) << i;
  FreeRealFFT(p);
}

TEST(FFTReal, CosineOfThreeCyclesLandsInBinThree) {
  for (int order : {4, 6, 10}) {
    const int n = 1 << order;
    TRealFFT* p = CreateRealFFT(order);
    std::vector<float> d(n);
    for (int j = 0; j < n; ++j) d[j] = float(std::cos(2 * kPi * 3 * j / n));
    RealFFT(p, d.data(), 1);
    for (int k = 0; k < n / 2; ++k) {
      // A cosine of 3 cycles splits between bins 3 and n - 3. Only bins below n/2 are stored, so
      // bin 3 holds n/2 (8 for n = 16) and every other part is near zero. The bound scales with n
      // because the bin magnitudes do.
      EXPECT_NEAR(d[2 * k], k == 3 ? n / 2.0 : 0.0, 1e-4 * n) << order << " bin " << k;
      EXPECT_NEAR(d[2 * k + 1], 0.0, 1e-4 * n) << order << " bin " << k;
    }
    FreeRealFFT(p);
  }
}

TEST(FFTReal, ForwardMatchesTheDoubleDftOfTheRealSignal) {
  for (int order = 1; order <= 13; ++order) {
    const size_t n = size_t(1) << order;
    TRealFFT* p = CreateRealFFT(order);
    std::mt19937 rng(500u + unsigned(order));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<cd> x(n);
    std::vector<float> d(n);
    // d and x hold the same float values, so the double DFT sees exactly the input of the real
    // transform.
    for (size_t j = 0; j < n; ++j) d[j] = u(rng), x[j] = d[j];
    auto X = NaiveDft(x, -1);
    // Only the first n/2 bins are compared, matching the n floats the real transform writes.
    X.resize(n / 2);
    X[0] = cd(X[0].real(), 0.0);  // the Nyquist value is not kept
    RealFFT(p, d.data(), 1);
    EXPECT_LT(RelativeError(d, X), Tolerance(order)) << order;
    FreeRealFFT(p);
  }
}

TEST(FFTReal, InverseRestoresTheSignalWhenTheNyquistValueIsSupplied) {
  for (int order : {1, 2, 3, 5, 9, 12}) {
    const size_t n = size_t(1) << order;
    TRealFFT* p = CreateRealFFT(order);
    std::mt19937 rng(9u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> d(n);
    std::vector<cd> x(n);
    double nyquist = 0;
    for (size_t j = 0; j < n; ++j) {
      d[j] = u(rng), x[j] = d[j];
      // The Nyquist bin X[n/2] of a real signal is the alternating sum x0 - x1 + x2 - ...,
      // accumulated here in double.
      nyquist += (j % 2 ? -1.0 : 1.0) * d[j];
    }
    RealFFT(p, d.data(), 1);
    // The forward transform does not leave the Nyquist value in d[1]. The inverse reads it from
    // there, so it must be written in before the inverse runs.
    d[1] = float(nyquist);
    RealFFT(p, d.data(), -1);
    std::vector<float> inter(2 * n);
    // The real output is widened to pairs with zero imaginary parts so that RelativeError can
    // compare it with x. A pass also shows that the inverse divides by n.
    for (size_t j = 0; j < n; ++j) inter[2 * j] = d[j], inter[2 * j + 1] = 0;
    EXPECT_LT(RelativeError(inter, x), Tolerance(order)) << order;
    FreeRealFFT(p);
  }
}

TEST(FFTVectors, ScaleVectorScalesExactlyCountValues) {
  std::vector<float> d(19);
  for (size_t i = 0; i < d.size(); ++i) d[i] = float(i) + 0.5f;
  // Only the first 17 of the 19 values are scaled, and the last two must stay untouched.
  // Multiplying by 0.25 is exact in float, so the check uses exact equality.
  ScaleVector(17, 0.25f, d.data());
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], i < 17 ? (float(i) + 0.5f) * 0.25f : float(i) + 0.5f) << i;
  const auto before = d;
  // A zero or negative count, or null data, leaves the vector unchanged.
  ScaleVector(0, 3.0f, d.data());
  ScaleVector(-4, 3.0f, d.data());
  ScaleVector(5, 3.0f, nullptr);
  EXPECT_EQ(d, before);
}

TEST(FFTVectors, ComplexMultiplyMultipliesElementwiseAndLeavesTheSecondOperand) {
  for (int count : {1, 4, 7, 33}) {
    // The two extra pairs past count check that nothing beyond count is written.
    const auto x = RandomComplex(size_t(count) + 2, 21u), y = RandomComplex(size_t(count) + 2, 22u);
    auto a = Interleave(x);
    const auto b = Interleave(y);
    const auto bBefore = b;
    // a is overwritten with a·b pair by pair, while b is only read.
    ComplexMultiply(count, a.data(), b.data());
    for (int k = 0; k < count + 2; ++k) {
      // The expectation uses x rounded to float, which are the values a actually held.
      const cd expect = k < count ? cd(float(x[k].real()), float(x[k].imag())) * cd(b[2 * k], b[2 * k + 1])
                                  : cd(float(x[k].real()), float(x[k].imag()));
      EXPECT_NEAR(a[2 * k], expect.real(), 1e-6) << count << " " << k;
      EXPECT_NEAR(a[2 * k + 1], expect.imag(), 1e-6) << count << " " << k;
    }
    EXPECT_EQ(b, bBefore);
  }
}

TEST(FFTVectors, TheRoutineTableIsTheFastestTheProcessorCanRun) {
  const char* name = FFTRoutineSet();
  ASSERT_NE(name, nullptr);
  // FFTRoutineSet names the routines chosen at run time: "avx2+fma" when the processor has both
  // features, otherwise "scalar".
  EXPECT_EQ(std::string(name), HasVectorKernel() ? "avx2+fma" : "scalar");
}

}  // namespace
}  // namespace kelvara
