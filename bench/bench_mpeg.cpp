// MP3 decoding through the decoder library and the MPEG file element, against
// libmpg123 called directly on the same file in the same run.
//
//   LibraryRead    mpeg_ReadDataBytes of mmmpeg32.so in 8 KiB requests
//   ElementPull    BufferLoad pulls of TMMMPEGFile with 8 KiB buffers
//
// x_mpg123 = that CPU time / the CPU time of mpg123_read in 8 KiB requests (best of three,
// measured first). Goal: at most 1.1, i.e. the library and the element add almost
// nothing to the decoder. The file is 60 s of stereo music-like sound at 128 kbit/s,
// encoded with the `lame` command.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <mpg123.h>
#include <unistd.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/MMSystem.h"
#include "files/MPEGLibrary.h"
#include "files/TMMMPEGFile.h"

namespace {

using namespace kelvara;
// Thread CPU time: the machine is shared, and wall time would measure the neighbours.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr uint32_t kChunk = 8192;

std::string TempPath(const std::string& leaf) {
  const char* t = std::getenv("TMPDIR");
  return std::string((t && *t) ? t : "/tmp") + "/kelvara-bench-" + std::to_string(getpid()) + "-" + leaf;
}

void Put(std::FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

// A chord with a slow tremolo as a 16-bit stereo WAVE, encoded to MP3 with lame.
const std::string& Mp3File() {
  static std::string mp3;
  if (!mp3.empty()) return mp3;
  const std::string wav = TempPath("src.wav");
  std::FILE* f = std::fopen(wav.c_str(), "wb");
  const uint32_t frames = kRate * kSeconds, data = frames * 4;
  std::fwrite("RIFF", 1, 4, f);
  Put(f, 36 + data, 4);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put(f, 16, 4);
  Put(f, 1, 2);
  Put(f, 2, 2);
  Put(f, kRate, 4);
  Put(f, kRate * 4, 4);
  Put(f, 4, 2);
  Put(f, 16, 2);
  std::fwrite("data", 1, 4, f);
  Put(f, data, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate, env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
    const double l = env * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 277.2 * t));
    const double r = env * (0.3 * std::sin(2 * M_PI * 329.6 * t) + 0.2 * std::sin(2 * M_PI * 440 * t));
    Put(f, static_cast<uint16_t>(static_cast<int16_t>(l * 32767)), 2);
    Put(f, static_cast<uint16_t>(static_cast<int16_t>(r * 32767)), 2);
  }
  std::fclose(f);
  const std::string out = TempPath("src.mp3");
  const std::string cmd = "lame --quiet -b 128 '" + wav + "' '" + out + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "bench_mpeg: the lame command failed\n");
    std::exit(1);
  }
  std::remove(wav.c_str());
  mp3 = out;
  return mp3;
}

// libmpg123 through dlopen: the benchmarks link no decoder of their own.
struct TMpg123 {
  decltype(&mpg123_init) init = nullptr;
  decltype(&mpg123_new) create = nullptr;
  decltype(&mpg123_open) open = nullptr;
  decltype(&mpg123_read) read = nullptr;
  decltype(&mpg123_delete) destroy = nullptr;
  TMpg123() {
    void* m = dlopen("libmpg123.so.0", RTLD_NOW);
    if (!m) return;
    init = reinterpret_cast<decltype(init)>(dlsym(m, "mpg123_init"));
    create = reinterpret_cast<decltype(create)>(dlsym(m, "mpg123_new"));
    open = reinterpret_cast<decltype(open)>(dlsym(m, "mpg123_open"));
    read = reinterpret_cast<decltype(read)>(dlsym(m, "mpg123_read"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(m, "mpg123_delete"));
    if (init) init();
  }
};

// Seconds for one direct decode of the file; bytes of PCM in out.
double DirectDecode(size_t& out) {
  static TMpg123 lib;
  if (!lib.read) return 0;
  const double t0 = Now();
  mpg123_handle* mh = lib.create(nullptr, nullptr);
  lib.open(mh, Mp3File().c_str());
  std::vector<unsigned char> buf(kChunk);
  out = 0;
  for (;;) {
    size_t got = 0;
    int err = lib.read(mh, buf.data(), buf.size(), &got);
    out += got;
    if (err != MPG123_OK && err != MPG123_NEW_FORMAT) break;
  }
  lib.destroy(mh);
  if (out == 0) return 0;
  return Now() - t0;
}

double Reference() {
  static double best = [] {
    double b = 1e9;
    size_t n = 0;
    for (int i = 0; i < 3; ++i) b = std::min(b, DirectDecode(n));
    return b;
  }();
  return best;
}

void Report(benchmark::State& state, double spent, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  if (Reference() > 0) state.counters["x_mpg123"] = spent / static_cast<double>(state.iterations()) / Reference();
}

void LibraryRead(benchmark::State& state) {
  const TMpegLibrary* lib = MpegLibrary();
  if (!lib) {
    state.SkipWithError("mmmpeg32.so not found");
    return;
  }
  Reference();
  double spent = 0;
  size_t bytes = 0;
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    const double t0 = Now();
    int32_t code = kMinMpegLibraryVersion;
    TMpegHandle h = lib->mpeg_Init(&code, nullptr, nullptr);
    lib->mpeg_SetFileName(h, Mp3File().c_str());
    lib->mpeg_OpenFile(h);
    bytes = 0;
    for (int32_t n; (n = lib->mpeg_ReadDataBytes(h, buf.data(), kChunk)) > 0;) bytes += n;
    lib->mpeg_Done(&h);
    spent += Now() - t0;
  }
  Report(state, spent, bytes);
}

void ElementPull(benchmark::State& state) {
  if (!MpegLibrary()) {
    state.SkipWithError("mmmpeg32.so not found");
    return;
  }
  Reference();
  double spent = 0;
  size_t bytes = 0;
  std::vector<uint8_t> block(kChainHeaderSize + kChunk);
  auto* h = reinterpret_cast<ChainBufferHeader*>(block.data());
  h->lpData = reinterpret_cast<char*>(block.data() + kChainHeaderSize);
  for (auto _ : state) {
    const double t0 = Now();
    TMMMPEGFile e;
    e.SetFileName(Mp3File());
    e.NotifyOpened();
    e.NotifyStarted();
    bytes = 0;
    for (bool more = true; more;) {
      more = false;
      h->dwBufferLength = kChunk;
      h->dwBytesRecorded = 0;
      e.BufferLoad(h, more);
      bytes += h->dwBytesRecorded;
    }
    e.NotifyClosed();
    spent += Now() - t0;
  }
  Report(state, spent, bytes);
}

BENCHMARK(LibraryRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ElementPull)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(TempPath("src.mp3").c_str());
  return 0;
}
