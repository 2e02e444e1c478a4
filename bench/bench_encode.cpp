// Encoding a WAVE file to MP3 through the chain the WAV-to-MP3 tool builds (wave
// file source → trigger with 32768-byte buffers → BladeEnc TMMMP3Encoder writing a
// WAVE container), against the lame command on the same generated 5-minute file at
// the same bit rate and quality, measured in the same run. The LAME variant (raw
// stream with info frame, quality 2, joint stereo) is measured against lame with the
// same settings as well.
//
//   ratio encode_vs_lame:       lame's time / the tool chain's time (speed of the
//                               chain relative to lame; the goal is at least 0.95)
//   ratio lame_variant_vs_lame: the same for the LAME variant's chain
//
// The machine is shared: the figures move with its load, so the best of two runs of
// each is compared.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMTrigger.h"
#include "files/TMMMP3Encoder.h"
#include "files/TMMWaveFile.h"
#include "platform/Dispatcher.h"
#include "platform/DynLib.h"

namespace {

using namespace kelvara;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
constexpr int kSeconds = 300;

std::string TempPath(const std::string& leaf) {
  const char* t = std::getenv("TMPDIR");
  return std::string((t && *t) ? t : "/tmp") + "/kelvara-bench-" + std::to_string(getpid()) + "-" + leaf;
}

void Put(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

// Five minutes of music-like stereo: a few drifting partials with a slow amplitude
// swell and a little noise, so the encoder has real work in every band.
std::string MakeWave() {
  const std::string path = TempPath("in.wav");
  const uint32_t frames = kRate * kSeconds;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  Put(out, 36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  Put(out, 16, 4);
  const WAVEFORMATEX f = MakePcmFormat(16, 2, kRate);
  out.write(reinterpret_cast<const char*>(&f), 16);
  out.write("data", 4);
  Put(out, frames * 4, 4);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> block(2 * kRate);
  const double partials[] = {110, 220.5, 441, 882.7, 1765, 3520, 7040};
  for (uint32_t s = 0; s < kSeconds; ++s) {
    for (uint32_t i = 0; i < kRate; ++i) {
      const double t = (static_cast<double>(s) * kRate + i) / kRate;
      double l = 0, r = 0;
      for (size_t k = 0; k < std::size(partials); ++k) {
        const double a = 2500.0 / (1 + k) * (1 + 0.5 * std::sin(0.3 * t + k));
        l += a * std::sin(2 * M_PI * partials[k] * (1 + 0.001 * std::sin(0.7 * t)) * t);
        r += a * std::sin(2 * M_PI * partials[k] * 1.003 * t + k);
      }
      block[2 * i] = static_cast<int16_t>(std::clamp(l + noise(rng), -32768.0, 32767.0));
      block[2 * i + 1] = static_cast<int16_t>(std::clamp(r + noise(rng), -32768.0, 32767.0));
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
  return path;
}

std::string gWave;
double gBest[4] = {1e9, 1e9, 1e9, 1e9};  // tool chain, lame like it, LAME variant, lame like it

double TimeChain(TMMCustomMP3Encoder& encoder, const std::string& out) {
  TMMWaveFile source;
  source.SetFileName(gWave);
  TMMTrigger trigger;
  trigger.SetBufferSize(32768);
  encoder.SetFileName(out);
  trigger.SetInput(&source);
  trigger.SetOutput(&encoder);
  trigger.OnStop = [&](TMMDSPComponent*) { trigger.Close(); };
  const auto t0 = Clock::now();
  trigger.Start();
  if (!platform::RunLoopUntil([&] { return !trigger.IsOpen(); }, std::chrono::minutes(10))) std::abort();
  const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
  trigger.SetOutput(nullptr);
  return dt;
}

double TimeLame(const std::string& args, const std::string& out) {
  // The command analyses ReplayGain by default; the libraries do not, so neither does
  // the reference.
  const std::string cmd = "lame --silent --noreplaygain " + args + " '" + gWave + "' '" + out + "'";
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Record(benchmark::State& state, int slot, double seconds) {
  state.SetIterationTime(seconds);
  gBest[slot] = std::min(gBest[slot], seconds);
}

// The tool's settings: BladeEnc variant, 128 kbit/s stereo, the library's default
// quality (LAME's default, -q 3), MPEG frames in a WAVE container.
void BM_ToolChainBlade128(benchmark::State& state) {
  const std::string out = TempPath("blade.wav");
  for (auto _ : state) {
    blade::TMMMP3Encoder e;
    e.SetFileType(ftWAV);
    Record(state, 0, TimeChain(e, out));
  }
  std::remove(out.c_str());
}
void BM_LameCommandStereo128(benchmark::State& state) {
  const std::string out = TempPath("lame-s.mp3");
  for (auto _ : state) Record(state, 1, TimeLame("-b 128 -m s -q 3", out));
  std::remove(out.c_str());
}
void BM_LameVariantJoint128Q2(benchmark::State& state) {
  const std::string out = TempPath("lame.mp3");
  for (auto _ : state) {
    lame::TMMMP3Encoder e;
    e.SetBitrate(128);
    e.SetQuality(2);
    Record(state, 2, TimeChain(e, out));
  }
  std::remove(out.c_str());
}
void BM_LameCommandJoint128Q2(benchmark::State& state) {
  const std::string out = TempPath("lame-j.mp3");
  for (auto _ : state) Record(state, 3, TimeLame("-b 128 -m j -q 2", out));
  std::remove(out.c_str());
}

BENCHMARK(BM_LameCommandStereo128)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_ToolChainBlade128)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_LameCommandJoint128Q2)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_LameVariantJoint128Q2)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  platform::AddLibrarySearchFolder(KELVARA_BIN_DIR);
  gWave = MakeWave();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(gWave.c_str());
  std::printf("ratio lame_variant_vs_lame: %.3f\n", gBest[3] / gBest[2]);
  std::printf("ratio encode_vs_lame: %.3f\n", gBest[1] / gBest[0]);
  return 0;
}
