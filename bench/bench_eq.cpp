// The equalizer element on 16-bit stereo 44100 Hz in 8192-byte buffers with 31 bands:
// at standard resolution with FFTLength 2048 (the main window's setting: 1024 points)
// and at high resolution with 8192 and 65536 points. Prints audio seconds per CPU
// second (x realtime), ns per frame, the cost per frame against 1024 points measured in
// the same run, and the heap allocations made per buffer after the first (counted by
// the replaced global operator new below; they must be 0).
//
// Then the waits of the audio side: a second thread pushes buffers (with a short pause
// between them, as a driver would) while the main thread changes all 31 gains (through
// the bands, as the sliders do, or inside one list update) or replaces the engine, and
// the longest time one buffer call took is printed beside the longest while the same
// changes go to another equalizer and the longest of a quiet stretch, all measured in
// the same run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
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

// Benchmark arguments: the transform length and whether it is high resolution.
void SetUp(TMMEqualizer& eq, int points, bool high) {
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  eq.SetWaveFormat(&f);
  if (high) {
    eq.SetHighResolution(true);
    eq.SetHighResolutionLength(points);
  } else {
    eq.SetFFTLength(2048);  // the main window's setting: 1024 points
  }
  eq.SetWindow(fwHanning);
  eq.SetBufferSize(kBufferBytes);
}

std::map<int, long> gAllocsAfterFirst;

void BM_Equalizer(benchmark::State& state) {
  const int points = int(state.range(0));
  TMMEqualizer eq;
  SetUp(eq, points, state.range(1) != 0);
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
  gAllocsAfterFirst[points] = gAllocations.load() - before;
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  eq.NotifyClosed();
}

// --- buffer waits while the bands change ---

struct Waits {
  double longestMs = 0;  // the longest buffer call
  double typicalMs = 0;  // the median one
  long buffers = 0;
};

using Clock = std::chrono::steady_clock;

// Opens an equalizer with 31 third-octave bands at 0 dB.
void OpenThirtyOne(TMMEqualizer& eq, int points, bool high) {
  SetUp(eq, points, high);
  for (int i = 0; i < 31; ++i) {
    const double fc = 1000.0 * std::pow(2.0, (i - 17) / 3.0);
    eq.Filters().Add(new TMMEQFilter(float(fc / std::pow(2.0, 1 / 6.0)), float(fc * std::pow(2.0, 1 / 6.0)), 0.0f));
  }
  eq.NotifyOpened();
  eq.NotifyStarted();
}

// Pushes buffers on a second thread while `work` runs on this one (or, without work,
// for `quietFor`), timing every buffer call.
Waits MeasureWaits(TMMEqualizer& eq, const std::function<void()>& work, Clock::duration quietFor) {
  std::vector<int16_t> source(size_t(kFrames) * 2);
  for (size_t t = 0; t < source.size() / 2; ++t)
    source[2 * t] = source[2 * t + 1] = int16_t(6000 * std::sin(2 * M_PI * 440 * double(t) / kRate));
  std::atomic<bool> done{false};
  std::vector<double> ms;
  ms.reserve(1 << 16);
  std::thread audio([&] {
    std::vector<int16_t> data(source.size());
    WAVEHDR h{};
    h.lpData = reinterpret_cast<char*>(data.data());
    h.dwBufferLength = kBufferBytes;
    while (!done.load()) {
      std::memcpy(data.data(), source.data(), kBufferBytes);
      h.dwBytesRecorded = kBufferBytes;
      const auto t0 = Clock::now();
      eq.BufferReady(&h);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  if (work) work();
  else std::this_thread::sleep_for(quietFor);
  done = true;
  audio.join();
  Waits w;
  w.buffers = long(ms.size());
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    w.longestMs = ms.back();
    w.typicalMs = ms[ms.size() / 2];
  }
  return w;
}

// All 31 gains changed `rounds` times through the bands, as the sliders do; with
// `listUpdate`, each round inside one update of the list (one design at its end).
void ChangeAllGains(TMMEqualizer& eq, int rounds, bool listUpdate) {
  for (int r = 0; r < rounds; ++r) {
    if (listUpdate) eq.Filters().BeginUpdate();
    for (int i = 0; i < 31; ++i) eq.Filters()[i]->SetValue(2, float(((i + r) % 2) ? 6 : -6));
    if (listUpdate) eq.Filters().EndUpdate();
  }
}

// Three stretches: the changes made to the equalizer the buffers go through; the same
// changes made to a second equalizer of its own (the same work on the main thread,
// nothing shared: what the two threads cost each other in processor and memory); and
// the main thread idle.
void ReportWaits(const std::string& what, int points, bool high, const std::function<void(TMMEqualizer&)>& change) {
  TMMEqualizer eq, other;
  OpenThirtyOne(eq, points, high);
  OpenThirtyOne(other, points, high);
  const auto t0 = Clock::now();
  const Waits busy = MeasureWaits(eq, [&] { change(eq); }, {});
  const auto took = Clock::now() - t0;
  const Waits beside = MeasureWaits(eq, [&] { change(other); }, {});
  const Waits quiet = MeasureWaits(eq, nullptr, took);
  std::printf("%-46s longest buffer call %7.3f ms (median %.3f, %ld buffers, %.0f ms of changes); "
              "changes elsewhere: %.3f ms; quiet: %.3f ms; ratio to elsewhere %.1f\n",
              what.c_str(), busy.longestMs, busy.typicalMs, busy.buffers,
              std::chrono::duration<double, std::milli>(took).count(), beside.longestMs, quiet.longestMs,
              beside.longestMs > 0 ? busy.longestMs / beside.longestMs : 0.0);
  eq.NotifyClosed();
  other.NotifyClosed();
}

class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> ns;  // CPU ns per buffer
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.run_name.args] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Setting {
  int points;
  bool high;
  const char* name;
};
const Setting kSettings[] = {
    {1024, false, "1024 points (standard, FFTLength 2048)"},
    {8192, true, "8192 points (high resolution)"},
    {65536, true, "65536 points (high resolution)"},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Setting& s : kSettings)
    benchmark::RegisterBenchmark("TMMEqualizer_8192B_stereo16_31bands", BM_Equalizer)
        ->Args({s.points, s.high ? 1 : 0})
        ->MinTime(0.5);
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double audioPerBuffer = kFrames / kRate;  // seconds
  std::map<int, double> realtime;
  for (const Setting& s : kSettings) {
    const auto it = rep.ns.find(std::to_string(s.points) + "/" + (s.high ? "1" : "0"));
    if (it == rep.ns.end() || it->second <= 0) continue;
    realtime[s.points] = audioPerBuffer / (it->second * 1e-9);
    std::printf("%-40s %6.0f x realtime, %.2f ns per frame, allocations after the first buffer: %ld\n", s.name,
                realtime[s.points], it->second / kFrames, gAllocsAfterFirst[s.points]);
  }
  if (realtime.count(1024))
    for (int n : {8192, 65536})
      if (realtime.count(n))
        std::printf("ratio cost_per_frame_%d_vs_1024: %.2f\n", n, realtime[1024] / realtime[n]);
  std::printf("eq_realtime_x: %.0f\n", realtime.count(1024) ? realtime[1024] : -1.0);
  std::printf("eq_high_realtime_x: %.0f\n", realtime.count(65536) ? realtime[65536] : -1.0);

  std::printf("\nbuffer waits while the main thread changes the bands (8192-byte buffers):\n");
  for (const Setting& s : {kSettings[0], kSettings[2]}) {
    const std::string at = s.high ? "65536 high: " : "1024 standard: ";
    // A curve design at 65536 points takes milliseconds: fewer slider rounds there.
    const int sliderRounds = s.high ? 10 : 100;
    ReportWaits(at + "31 gains x " + std::to_string(sliderRounds) + " (sliders)", s.points, s.high,
                [&](TMMEqualizer& eq) { ChangeAllGains(eq, sliderRounds, false); });
    ReportWaits(at + "31 gains x 100 (list updates)", s.points, s.high,
                [](TMMEqualizer& eq) { ChangeAllGains(eq, 100, true); });
    const int replacements = s.high ? 20 : 100;
    ReportWaits(at + std::to_string(replacements) + " engine replacements", s.points, s.high, [&](TMMEqualizer& eq) {
      for (int r = 0; r < replacements; ++r) {
        if (s.high) eq.SetHighResolutionLength(r % 2 ? 65536 : 32768);
        else eq.SetFFTLength(r % 2 ? 2048 : 1024);
        ChangeAllGains(eq, 1, true);
      }
    });
  }
  return 0;
}
