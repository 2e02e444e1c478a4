// MP3 decoding through the audio file source (TMMAudioFile: MPEG element, both
// conversion stages and the gain envelope) against libmpg123 called directly on the
// same file in the same run.
//
//   Mpg123Direct    mpg123_read in 16 KiB requests
//   AudioFilePull   BufferLoad pulls of TMMAudioFile with 16 KiB buffers
//
// The file is 5 minutes of stereo music-like sound at 128 kbit/s, encoded with the
// `lame` command. Times are process CPU times (the machine is shared; helper threads
// count), best of the rounds. The last line printed is `ratio decode_vs_mpg123: X`,
// the speed of the audio file source relative to libmpg123's; goal: at least 0.9.

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/MMSystem.h"
#include "core/TMMCustomSoundComponent.h"
#include "files/TMMAudioFile.h"
#include "platform/DynLib.h"

namespace {

using namespace kelvara;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr int kRate = 44100;
constexpr int kSeconds = 300;
constexpr uint32_t kChunk = 16384;

std::string TempPath(const std::string& leaf) {
  const char* t = std::getenv("TMPDIR");
  return std::string((t && *t) ? t : "/tmp") + "/kelvara-bench-decode-" + std::to_string(getpid()) + "-" + leaf;
}

// A chord with a slow tremolo and a little noise, fed as raw 16-bit stereo PCM to
// the lame command; the MP3 is removed at exit.
struct TMp3File {
  std::string path;
  TMp3File() {
    path = TempPath("src.mp3");
    const std::string cmd =
        "nice lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 - '" + path + "'";
    std::FILE* lame = popen(cmd.c_str(), "w");
    if (!lame) std::exit(1);
    uint32_t noise = 1;
    std::vector<int16_t> block;
    for (uint32_t i = 0; i < uint32_t(kRate) * kSeconds; ++i) {
      const double t = double(i) / kRate, env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
      noise = noise * 1664525u + 1013904223u;
      const double n = (double(noise >> 16) / 65536.0 - 0.5) * 0.02;
      block.push_back(static_cast<int16_t>(32767 * (env * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 277.2 * t)) + n)));
      block.push_back(static_cast<int16_t>(32767 * (env * (0.3 * std::sin(2 * M_PI * 329.6 * t) + 0.2 * std::sin(2 * M_PI * 440 * t)) - n)));
      if (block.size() == 8192) {
        std::fwrite(block.data(), 2, block.size(), lame);
        block.clear();
      }
    }
    std::fwrite(block.data(), 2, block.size(), lame);
    if (pclose(lame) != 0) {
      std::fprintf(stderr, "bench_decode: the lame command failed\n");
      std::exit(1);
    }
  }
  ~TMp3File() { std::remove(path.c_str()); }
};

const std::string& Mp3File() {
  static TMp3File f;
  return f.path;
}

double bestDirect = 1e30, bestSource = 1e30;
size_t directBytes = 0, sourceBytes = 0;

double DirectDecode(size_t& out) {
  static const int init = mpg123_init();
  (void)init;
  const double t0 = Now();
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_open(mh, Mp3File().c_str());
  std::vector<unsigned char> buf(kChunk);
  out = 0;
  for (;;) {
    size_t got = 0;
    const int err = mpg123_read(mh, buf.data(), buf.size(), &got);
    out += got;
    if (err != MPG123_OK && err != MPG123_NEW_FORMAT) break;
  }
  mpg123_delete(mh);
  return Now() - t0;
}

// The far end of the chain: opens and starts it through the usual walks and pulls.
class TPuller : public TMMCustomSoundComponent {};

double SourceDecode(size_t& out) {
  std::vector<uint8_t> block(kChainHeaderSize + kChunk);
  auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
  const double t0 = Now();
  TMMAudioFile a;
  a.SetFileName(Mp3File());
  TPuller p;
  p.SetInput(&a);
  p.NotifyOpened();
  p.NotifyStarted();
  out = 0;
  for (bool more = true; more;) {
    std::memset(h, 0, kChainHeaderSize);
    h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
    h->dwBufferLength = kChunk;
    more = false;
    a.BufferLoad(h, more);
    out += h->dwBytesRecorded;
  }
  p.NotifyStopped();
  p.NotifyClosed();
  return Now() - t0;
}

void Mpg123Direct(benchmark::State& state) {
  Mp3File();
  for (auto _ : state) bestDirect = std::min(bestDirect, DirectDecode(directBytes));
  state.SetBytesProcessed(static_cast<int64_t>(directBytes) * state.iterations());
  state.counters["best_s"] = bestDirect;
}

void AudioFilePull(benchmark::State& state) {
  Mp3File();
  for (auto _ : state) bestSource = std::min(bestSource, SourceDecode(sourceBytes));
  state.SetBytesProcessed(static_cast<int64_t>(sourceBytes) * state.iterations());
  state.counters["best_s"] = bestSource;
}

BENCHMARK(Mpg123Direct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AudioFilePull)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  platform::AddLibrarySearchFolder(KELVARA_BIN_DIR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (bestDirect < 1e30 && bestSource < 1e30 && bestSource > 0) {
    std::printf("pcm bytes: mpg123 %zu, audio file source %zu\n", directBytes, sourceBytes);
    std::printf("ratio decode_vs_mpg123: %.3f\n", bestDirect / bestSource);
  }
  return 0;
}
