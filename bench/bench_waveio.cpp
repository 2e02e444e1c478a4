// The WAVE layer against plain file reads of the same files, measured in the same run.
//
//   ParseTinyChunks/N   parse a file of N 10-byte chunks; x_plain_read = parse time /
//                       time to read the file's bytes once. Linear parsing keeps the
//                       ratio flat as N grows by 10 and 100.
//   StreamSamples       read 32 MiB of samples through WaveIORead in 32 KiB requests;
//                       x_plain_read = that time / pread of the same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/MMUtils.h"
#include "files/WaveIO.h"

namespace {

using namespace kelvara;
using Clock = std::chrono::steady_clock;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

std::string TempPath(const std::string& leaf) {
  const char* t = std::getenv("TMPDIR");
  return std::string((t && *t) ? t : "/tmp") + "/kelvara-bench-" + std::to_string(getpid()) + "-" + leaf;
}

// RIFF/WAVE with "fmt ", n tiny chunks and dataBytes of samples.
std::string MakeFile(const std::string& leaf, int64_t tiny, int64_t dataBytes) {
  std::vector<uint8_t> b;
  PutId(b, "RIFF");
  Put32(b, 0);
  PutId(b, "WAVE");
  const WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  PutId(b, "fmt ");
  Put32(b, 16);
  const auto* fp = reinterpret_cast<const uint8_t*>(&f);
  for (int i = 0; i < 16; ++i) b.push_back(fp[i]);
  for (int64_t i = 0; i < tiny; ++i) {
    PutId(b, "tiny");
    Put32(b, 1);
    b.push_back(0x55);
    b.push_back(0);
  }
  PutId(b, "data");
  Put32(b, static_cast<uint32_t>(dataBytes));
  b.resize(b.size() + static_cast<size_t>(dataBytes), 0x11);
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  const std::string path = TempPath(leaf);
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), out);
  std::fclose(out);
  return path;
}

// The reference: the best of five plain reads of the whole file, in seconds.
double PlainReadSeconds(const std::string& path, size_t request) {
  static std::map<std::pair<std::string, size_t>, double> cache;
  auto key = std::make_pair(path, request);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::vector<uint8_t> buf(request);
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    int fd = ::open(path.c_str(), O_RDONLY);
    auto t0 = Clock::now();
    int64_t off = 0;
    for (ssize_t n; (n = ::pread(fd, buf.data(), buf.size(), off)) > 0;) off += n;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    ::close(fd);
  }
  return cache[key] = best;
}

void ParseTinyChunks(benchmark::State& state) {
  const std::string path = MakeFile("tiny" + std::to_string(state.range(0)), state.range(0), 4);
  const double ref = PlainReadSeconds(path, 65536);
  double spent = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    PWaveIOInfo info = nullptr;
    if (WaveIOOpen(path, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &info) != 0) state.SkipWithError("parse");
    WaveIOFree(info);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["ns_per_chunk"] = spent / static_cast<double>(state.iterations()) / static_cast<double>(state.range(0)) * 1e9;
  state.counters["x_plain_read"] = spent / static_cast<double>(state.iterations()) / ref;
  std::remove(path.c_str());
}
BENCHMARK(ParseTinyChunks)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void StreamSamples(benchmark::State& state) {
  constexpr int64_t kBytes = 32 << 20;
  constexpr int64_t kRequest = 32768;
  const std::string path = MakeFile("stream", 0, kBytes);
  const double ref = PlainReadSeconds(path, kRequest);
  PWaveIOInfo info = nullptr;
  WaveIOOpen(path, platform::mmioFOURCC('W', 'A', 'V', 'E'), WIOF_OPEN_FILE, &info);
  std::vector<uint8_t> buf(kRequest);
  double spent = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    WaveIOOpenData(info);
    WaveIOSetBuffer(info, kRequest);
    int64_t total = 0;
    for (int64_t n; (n = WaveIORead(info, buf.data(), kRequest)) > 0;) total += n;
    WaveIOFinish(info);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    if (total != kBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["x_plain_read"] = spent / static_cast<double>(state.iterations()) / ref;
  WaveIOFree(info);
  std::remove(path.c_str());
}
BENCHMARK(StreamSamples)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
