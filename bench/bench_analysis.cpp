// Cost of the main window's three analysis paths per buffer of 2048 stereo 16-bit
// frames at 44100 Hz (21.5 buffers a second):
//   q_spec         hidden analyzer, FFTLength 2048, Blackman, log axes, step-up decay 6
//   PeakDetect     peak detector, FFTLength 8192, rectangular (the buffer zero-padded)
//   MMPeakDetect2  peak detector, FFTLength 2048, Blackman, no sample peaks
// Each benchmark reports "x_fftw", its time over an FFTW real transform of the same
// length measured in the same run, and the sum reports "core_%", the share of one
// core the three take together in real time (goal: under 5).

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/MMUtils.h"
#include "dsp/TMMPeakDetect.h"
#include "dsp/TMMSpectrumAnalysis.h"

namespace kelvara {
namespace {

constexpr int kFrames = 2048;
constexpr double kBuffersPerSecond = 44100.0 / kFrames;

std::vector<uint8_t> MusicLikeBuffer() {
  std::vector<int16_t> s(kFrames * 2);
  uint32_t seed = 12345;
  for (int i = 0; i < kFrames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (int32_t(seed >> 8) % 2000) - 1000;
    const double v = 9000 * std::sin(i * 0.031) + 5000 * std::sin(i * 0.4) + 3000 * std::sin(i * 1.7) + noise;
    s[2 * i] = static_cast<int16_t>(v);
    s[2 * i + 1] = static_cast<int16_t>(-v * 0.7);
  }
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// Mean seconds of one FFTW real forward transform of n points.
double FftwSeconds(int n) {
  float* in = fftwf_alloc_real(size_t(n));
  fftwf_complex* out = fftwf_alloc_complex(size_t(n / 2 + 1));
  for (int i = 0; i < n; ++i) in[i] = float(std::sin(i * 0.1));
  fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  for (int i = 0; i < n; ++i) in[i] = float(std::sin(i * 0.1));
  const int reps = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) {
    fftwf_execute(p);
    benchmark::DoNotOptimize(out[1][0]);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
  fftwf_destroy_plan(p);
  fftwf_free(in);
  fftwf_free(out);
  return s;
}

struct Paths {
  TMMSpectrumAnalysis qspec;
  TMMPeakDetect peak8192;
  TMMPeakDetect peak2048;
  std::vector<uint8_t> buffer = MusicLikeBuffer();
  WAVEHDR header{};

  Paths() {
    const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
    qspec.SetWaveFormat(&f);
    qspec.SetFFTLength(2048);
    qspec.SetWindow(fwBlackman);
    qspec.SetLogFreq(true);
    qspec.SetLogAmp(true);
    qspec.SetDecayMode(dmStepUp);
    qspec.SetDecay(6);
    qspec.SetPeakDelay(50);
    qspec.SetPeakSpeed(50);
    qspec.SetPlotSize(194, 89);
    peak8192.SetFFTLength(8192);
    peak8192.SetWindow(fwRectangular);
    peak2048.SetFFTLength(2048);
    peak2048.SetWindow(fwBlackman);
    peak2048.SetDetectPeaks(false);
    for (TMMPeakDetect* d : {&peak8192, &peak2048}) {
      d->SetWaveFormat(&f);
      d->NotifyOpened();
      d->NotifyStarted();
    }
    header.lpData = reinterpret_cast<char*>(buffer.data());
    header.dwBufferLength = header.dwBytesRecorded = static_cast<uint32_t>(buffer.size());
  }
};

template <typename Work>
void Run(benchmark::State& state, Work work, double referenceSeconds) {
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (state.iterations() > 0 && referenceSeconds > 0)
    state.counters["x_fftw"] = spent / double(state.iterations()) / referenceSeconds;
  state.counters["core_%"] = benchmark::Counter(1.0 / (kBuffersPerSecond * 100.0),
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpectrumAnalysis2048Stereo16(benchmark::State& state) {
  Paths p;
  Run(state, [&] { p.qspec.AnalyzeData(p.buffer.data()); }, FftwSeconds(2048));
}
BENCHMARK(BM_SpectrumAnalysis2048Stereo16);

void BM_PeakDetect8192(benchmark::State& state) {
  Paths p;
  Run(state, [&] { p.peak8192.BufferReady(&p.header); }, FftwSeconds(8192));
}
BENCHMARK(BM_PeakDetect8192);

void BM_PeakDetect2048(benchmark::State& state) {
  Paths p;
  Run(state, [&] { p.peak2048.BufferReady(&p.header); }, FftwSeconds(2048));
}
BENCHMARK(BM_PeakDetect2048);

// All three per buffer: "core_%" is the share of one core at 44100 Hz stereo.
void BM_MainWindowAnalysisPaths(benchmark::State& state) {
  Paths p;
  const double ref = 2 * FftwSeconds(2048) + FftwSeconds(8192);
  Run(state,
      [&] {
        p.peak2048.BufferReady(&p.header);
        p.qspec.AnalyzeData(p.buffer.data());
        p.peak8192.BufferReady(&p.header);
      },
      ref);
}
BENCHMARK(BM_MainWindowAnalysisPaths);

}  // namespace
}  // namespace kelvara

BENCHMARK_MAIN();
