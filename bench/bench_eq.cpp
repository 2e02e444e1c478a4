// The equalizer element on 16-bit stereo 44100 Hz in 8192-byte buffers with 31 bands,
// at FFTLength 2048 (the main window's setting) and 1024: audio seconds per CPU second
// (x realtime), ns per frame, and the heap allocations made per buffer after the first
// (counted by the replaced global operator new below; they must be 0).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "core/MMUtils.h"
#include "dsp/TMMEqualizer.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, std::align_val_t a) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const size_t al = size_t(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace kelvara;

constexpr int kBufferBytes = 8192;
constexpr int kFrames = kBufferBytes / 4;
constexpr double kRate = 44100.0;

std::map<int, long> gAllocsAfterFirst;

void BM_Equalizer(benchmark::State& state) {
  const int fftLength = int(state.range(0));
  TMMEqualizer eq;
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  eq.SetWaveFormat(&f);
  eq.SetFFTLength(fftLength);
  eq.SetWindow(fwHanning);
  eq.SetBufferSize(kBufferBytes);
  for (int i = 0; i < 31; ++i) {
    const double fc = 1000.0 * std::pow(2.0, (i - 17) / 3.0);
    eq.Filters().Add(new TMMEQFilter(float(fc / std::pow(2.0, 1 / 6.0)), float(fc * std::pow(2.0, 1 / 6.0)),
                                     float(6.0 * std::sin(0.9 * i))));
  }
  eq.NotifyOpened();
  eq.NotifyStarted();

  // A fresh stretch of music-like signal per buffer, as a driver would deliver it.
  std::vector<int16_t> source(size_t(kFrames) * 2 * 16);
  for (size_t t = 0; t < source.size() / 2; ++t) {
    const double x = 6000 * std::sin(2 * M_PI * 220 * t / kRate) + 3000 * std::sin(2 * M_PI * 3150 * t / kRate) +
                     1500 * std::sin(2 * M_PI * 9000 * t / kRate);
    source[2 * t] = int16_t(x);
    source[2 * t + 1] = int16_t(-x);
  }
  std::vector<int16_t> data(size_t(kFrames) * 2);
  WAVEHDR h{};
  h.lpData = reinterpret_cast<char*>(data.data());
  h.dwBufferLength = kBufferBytes;

  size_t slot = 0;
  auto oneBuffer = [&] {
    std::memcpy(data.data(), source.data() + slot * data.size(), kBufferBytes);
    slot = (slot + 1) % 16;
    h.dwBytesRecorded = kBufferBytes;
    eq.BufferReady(&h);
  };
  oneBuffer();  // the first buffer may set things up
  const long before = gAllocations.load();
  for (auto _ : state) {
    oneBuffer();
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  gAllocsAfterFirst[fftLength] = gAllocations.load() - before;
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  eq.NotifyClosed();
}

class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> ns;  // CPU ns per buffer
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.run_name.args] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int n : {2048, 1024}) benchmark::RegisterBenchmark("TMMEqualizer_8192B_stereo16_31bands", BM_Equalizer)->Arg(n)->MinTime(0.5);
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double audioPerBuffer = kFrames / kRate;  // seconds
  double realtime2048 = -1;
  for (int n : {2048, 1024}) {
    const auto it = rep.ns.find(std::to_string(n));
    if (it == rep.ns.end() || it->second <= 0) continue;
    const double x = audioPerBuffer / (it->second * 1e-9);
    std::printf("FFTLength %d: %.0f x realtime, %.2f ns per frame, allocations after the first buffer: %ld\n", n, x,
                it->second / kFrames, gAllocsAfterFirst[n]);
    if (n == 2048) realtime2048 = x;
  }
  std::printf("eq_realtime_x: %.0f\n", realtime2048);
  return 0;
}
