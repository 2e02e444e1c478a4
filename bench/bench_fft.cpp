// Our transforms beside FFTW3f (single precision, in place, FFTW_MEASURE plans), both
// measured in the same run. The last lines give the time ratios ours / FFTW.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dsp/FFT.h"

namespace {

using namespace kelvara;

const int kComplexSizes[] = {64, 256, 1024, 2048, 8192};
const int kRealSizes[] = {64, 128, 256, 512, 1024, 2048, 4096};

int Log2(int n) {
  int o = 0;
  while ((1 << o) < n) ++o;
  return o;
}

void FillRandom(float* d, size_t count) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t i = 0; i < count; ++i) d[i] = u(rng);
}

// Forward + inverse (ours scales the inverse by 1/n, so the data stays bounded).
void BM_ComplexFFT(benchmark::State& state) {
  const int n = int(state.range(0));
  TComplexFFT* plan = CreateComplexFFT(Log2(n));
  std::vector<float> d(2 * size_t(n));
  FillRandom(d.data(), d.size());
  for (auto _ : state) {
    ComplexFFT(plan, d.data(), 1);
    ComplexFFT(plan, d.data(), -1);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  FreeComplexFFT(plan);
}

// Forward + backward. FFTW's backward transform is unscaled, so the values grow by n
// per round and end as inf/NaN; x86 vector arithmetic runs at the same speed on
// those, and no denormals occur on the way.
void BM_FFTW_Complex(benchmark::State& state) {
  const int n = int(state.range(0));
  fftwf_complex* d = fftwf_alloc_complex(size_t(n));
  fftwf_plan f = fftwf_plan_dft_1d(n, d, d, FFTW_FORWARD, FFTW_MEASURE);
  fftwf_plan b = fftwf_plan_dft_1d(n, d, d, FFTW_BACKWARD, FFTW_MEASURE);
  FillRandom(reinterpret_cast<float*>(d), 2 * size_t(n));
  for (auto _ : state) {
    fftwf_execute(f);
    fftwf_execute(b);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(f);
  fftwf_destroy_plan(b);
  fftwf_free(d);
}

void BM_RealFFT(benchmark::State& state) {
  const int n = int(state.range(0));
  TRealFFT* plan = CreateRealFFT(Log2(n));
  std::vector<float> src(static_cast<size_t>(n)), d(static_cast<size_t>(n));
  FillRandom(src.data(), src.size());
  for (auto _ : state) {
    // a fresh block each time, as the analyzer transforms a new windowed block
    std::copy(src.begin(), src.end(), d.begin());
    RealFFT(plan, d.data(), 1);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  FreeRealFFT(plan);
}

void BM_FFTW_Real(benchmark::State& state) {
  const int n = int(state.range(0));
  // in place: n reals padded to n/2 + 1 complex values
  float* d = fftwf_alloc_real(2 * (size_t(n) / 2 + 1));
  fftwf_plan f = fftwf_plan_dft_r2c_1d(n, d, reinterpret_cast<fftwf_complex*>(d), FFTW_MEASURE);
  std::vector<float> src(static_cast<size_t>(n));
  FillRandom(src.data(), src.size());
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), d);
    fftwf_execute(f);
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(f);
  fftwf_free(d);
}

// Collects the per-iteration CPU times (the team shares the machine's two cores, so
// wall time includes other people's builds) while printing the usual table.
class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int n : kComplexSizes) {
    benchmark::RegisterBenchmark("ComplexFFT_fwd_inv", BM_ComplexFFT)->Arg(n)->MinTime(0.2);
    benchmark::RegisterBenchmark("FFTW3f_complex_fwd_bwd", BM_FFTW_Complex)->Arg(n)->MinTime(0.2);
  }
  for (int n : kRealSizes) {
    benchmark::RegisterBenchmark("RealFFT_fwd", BM_RealFFT)->Arg(n)->MinTime(0.2);
    benchmark::RegisterBenchmark("FFTW3f_r2c", BM_FFTW_Real)->Arg(n)->MinTime(0.2);
  }
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("routine set: %s\n", FFTRoutineSet());
  auto ratio = [&](const std::string& ours, const std::string& ref, int n) {
    const std::string a = ours + "/" + std::to_string(n), b = ref + "/" + std::to_string(n);
    if (!rep.ns.count(a) || !rep.ns.count(b) || rep.ns[b] <= 0) return -1.0;
    return rep.ns[a] / rep.ns[b];
  };
  for (int n : kRealSizes)
    std::printf("ratio real%d_vs_fftw: %.3f\n", n, ratio("RealFFT_fwd", "FFTW3f_r2c", n));
  for (int n : kComplexSizes)
    std::printf("ratio complex%d_vs_fftw: %.3f\n", n, ratio("ComplexFFT_fwd_inv", "FFTW3f_complex_fwd_bwd", n));
  std::printf("ratio fft1024_vs_fftw: %.3f\n", ratio("ComplexFFT_fwd_inv", "FFTW3f_complex_fwd_bwd", 1024));
  return 0;
}
