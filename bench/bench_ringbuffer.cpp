// The duplex ring and the connector's store against plain copies of the same bytes,
// measured in the same run.
//
//   DuplexPushPull/N   one capture push and one playback pull of N bytes through a
//                      primed duplex ring (10 slots): x_memcpy = time / (two memcpy of
//                      N bytes); of_buffer_time = time / the buffer's play time at
//                      44100 Hz 16-bit stereo.
//   ConnectorStore/N   one stored buffer of N bytes and the rounds that feed a display
//                      every 1024-byte block of it (no pacing): x_memcpy as above
//                      against one memcpy of N bytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMConnector.h"
#include "core/TMMRingBuffer.h"

namespace {

using namespace kelvara;
using Clock = std::chrono::steady_clock;

struct Block {
  std::vector<uint64_t> storage;
  ChainBufferHeader* h;
  explicit Block(uint32_t size) : storage((kChainHeaderSize + size + 7) / 8, 0) {
    h = reinterpret_cast<ChainBufferHeader*>(storage.data());
    h->lpData = reinterpret_cast<char*>(storage.data()) + kChainHeaderSize;
    h->dwBufferLength = h->dwBytesRecorded = size;
  }
};

// Wall seconds per iteration of the loop that started at t0.
double Seconds(Clock::time_point t0, const benchmark::State& state) {
  const double total = std::chrono::duration<double>(Clock::now() - t0).count();
  return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
}

// Seconds per call of `copies` memcpy of n bytes, best of five runs.
double MemcpySeconds(size_t n, int copies) {
  std::vector<char> a(n, 1), b(n);
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    constexpr int kReps = 2000;
    auto t0 = Clock::now();
    for (int i = 0; i < kReps; ++i) {
      for (int c = 0; c < copies; ++c) std::memcpy(b.data(), a.data(), n);
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / kReps);
  }
  return best;
}

void DuplexPushPull(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  TMMRingBuffer ring;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  ring.SetWaveFormat(&f);
  ring.SetQueueMode(qmDuplex);
  ring.SetNumBuffers(10);
  ring.SetBufferSize(static_cast<int>(n));
  ring.NotifyOpened();
  ring.NotifyStarted();
  Block in(n), out(n);
  for (int i = 0; i < 6; ++i) ring.BufferReady(in.h);  // past the pre-roll
  bool more = false;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    ring.BufferReady(in.h);
    out.h->dwBufferLength = n;
    ring.BufferLoad(out.h, more);
    benchmark::DoNotOptimize(out.h->dwBytesRecorded);
  }
  const double perCall = Seconds(t0, state);
  ring.NotifyClosed();
  state.counters["x_memcpy"] = perCall / MemcpySeconds(n, 2);
  state.counters["of_buffer_time"] = perCall / (n / (4.0 * 44100));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(DuplexPushPull)->Arg(2048)->Arg(8192)->Arg(32768);

class NullDisplay : public TMMDisplay {
public:
  void SetWaveFormat(const WAVEFORMATEX*) override {}
  int BytesPerBlock() const override { return 1024; }
  void AnalyzeData(const void* block) override { benchmark::DoNotOptimize(block); }
  void ResetData() override {}
};

void ConnectorStore(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  TMMConnector conn;
  NullDisplay d;
  WAVEFORMATEX f = MakePcmFormat(16, 2, 44100);
  conn.SetWaveFormat(&f);
  conn.SetBufferSize(static_cast<int>(n));
  conn.SetSynchronize(false);
  conn.SetAutoTrigger(false);
  conn.SetRealTime(false);  // rounds run on the calling thread
  conn.SetLevel1(&d);
  conn.NotifyOpened();
  conn.NotifyStarted();
  Block in(n);
  const int rounds = static_cast<int>(n / 1024) + 1;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    conn.BufferReady(in.h);
    for (int i = 0; i < rounds; ++i) conn.Refresh();
  }
  const double perCall = Seconds(t0, state);
  conn.NotifyStopped();
  conn.NotifyClosed();
  state.counters["x_memcpy"] = perCall / MemcpySeconds(n, 1);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(ConnectorStore)->Arg(8192)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
