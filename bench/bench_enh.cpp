// Cost of the Compressor/Limiter/Enhancer plug-in (dsp_enh.so, loaded as the host
// loads it) per second of 44100 Hz stereo audio at the start-up settings the main
// window writes. The reference is real time: one second of audio per second of one
// core. The last line, "enh_cpu_percent: X", is the share of one core the plug-in
// needs to keep up; the goal is under 3.
//
// Also measured: the same settings on silence that follows loud input (a plug-in
// with subnormal numbers in its filters gets many times slower there), printed as
// "enh_silence_ratio" (silence cost / music cost; about 1 is right).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dsp/DSPPlugInRecords.h"
#include "platform/DynLib.h"
#include "platform/TRegistry.h"

namespace {

using namespace kelvara;

constexpr int kRate = 44100;
constexpr int kFrames = 2048;  // one buffer, as the chain hands it over

TDSPModuleB* g_module = nullptr;

bool Setup() {
  // A private registry with the start-up settings.
  char tmpl[] = "/tmp/kelvara-bench-enh-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);
  platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey("Software\\Ioscasoft\\Enhancer\\Version 017", true)) return false;
  const std::pair<const char*, int> values[] = {
      {"Ambience", 0},       {"Ambience Range", 0},    {"Boosted", 0},   {"Drum Bass", 33},
      {"Drum Bass range", 20}, {"Dry Signal", 100},    {"Harm Bass", 33}, {"Harm Bass range", 18},
      {"Harm Treble", 29},   {"Harm Treble Range", 38}, {"Volume", 60},  {"Window State", 0}};
  for (auto& [n, v] : values) reg.WriteInteger(n, v);

  platform::AddLibrarySearchFolder(KELVARA_BIN_DIR);
  platform::TLibHandle lib = platform::LoadLibrary("dsp_enh.dll");
  if (!lib) {
    std::fprintf(stderr, "dsp_enh: %s\n", platform::LastLibraryError().c_str());
    return false;
  }
  auto get = reinterpret_cast<TDSPGetHeaderProc>(platform::GetProcAddress(lib, "winampDSPGetHeader2"));
  if (!get) return false;
  g_module = static_cast<TDSPModuleB*>(get()->getModule(0));
  return g_module && g_module->Init(g_module) == 0;
}

// Music-like stereo: a bass line, a melody and noise, peaking near −3 dBFS.
std::vector<int16_t> Music(int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  uint32_t seed = 1;
  for (int n = 0; n < frames; ++n) {
    seed = seed * 1664525u + 1013904223u;
    double noise = (seed >> 8) / 16777216.0 - 0.5;
    double t = double(n) / kRate;
    double v = 0.3 * std::sin(2 * M_PI * 55 * t) + 0.2 * std::sin(2 * M_PI * 660 * t) + 0.2 * noise;
    s[2 * n] = static_cast<int16_t>(v * 32767);
    s[2 * n + 1] = static_cast<int16_t>((0.8 * v + 0.1 * noise) * 32767);
  }
  return s;
}

void ProcessOneSecond(const std::vector<int16_t>& source, std::vector<int16_t>& work) {
  for (int pos = 0; pos + kFrames <= kRate; pos += kFrames) {
    std::copy(source.begin() + 2 * pos, source.begin() + 2 * (pos + kFrames), work.begin());
    g_module->ModifySamples(g_module, work.data(), kFrames, 16, 2, kRate);
  }
}

void BM_EnhancerStartUpSettingsOneSecondStereo(benchmark::State& state) {
  auto music = Music(kRate);
  std::vector<int16_t> work(kFrames * 2);
  for (auto _ : state) {
    ProcessOneSecond(music, work);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_EnhancerStartUpSettingsOneSecondStereo)->Unit(benchmark::kMillisecond);

void BM_CopyOneSecondStereo(benchmark::State& state) {
  auto music = Music(kRate);
  std::vector<int16_t> work(kFrames * 2);
  for (auto _ : state) {
    for (int pos = 0; pos + kFrames <= kRate; pos += kFrames)
      std::copy(music.begin() + 2 * pos, music.begin() + 2 * (pos + kFrames), work.begin());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_CopyOneSecondStereo)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Seconds of one core per second of audio, best of several runs. Thread CPU time,
// so that other work on a shared machine does not count.
double CostPerSecond(const std::vector<int16_t>& source, int seconds) {
  std::vector<int16_t> work(kFrames * 2);
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    double t0 = ThreadCpuSeconds();
    for (int s = 0; s < seconds; ++s) ProcessOneSecond(source, work);
    best = std::min(best, (ThreadCpuSeconds() - t0) / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Setup()) {
    std::fprintf(stderr, "cannot load or initialise dsp_enh\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto music = Music(kRate);
  double musicCost = CostPerSecond(music, 4);
  // Loud input, then silence: the filters ring down towards subnormal range.
  std::vector<int16_t> silence(music.size(), 0);
  ProcessOneSecond(music, silence);
  std::fill(silence.begin(), silence.end(), 0);
  CostPerSecond(silence, 4);  // let the tails decay
  double silenceCost = CostPerSecond(silence, 4);
  std::printf("enh_silence_ratio: %.2f\n", silenceCost / musicCost);
  std::printf("enh_cpu_percent: %.3f\n", 100.0 * musicCost);
  return 0;
}
