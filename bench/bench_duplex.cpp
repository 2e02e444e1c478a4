// The real-time duplex chain on the virtual sound card: capture -> duplex ring buffer
// (10 slots) -> flat equalizer -> playback, both devices in cmThread, 44.1 kHz 16-bit
// stereo, for 60 s of audio (KELVARA_BENCH_SECONDS changes that) at 8192-byte (the main
// window's setting) and 512-byte buffers.
//
// Reported per buffer size: CPU time of the whole process per second of audio, in
// percent of one core (goal at 8192 bytes: under 2 %), against the reference of the
// same process sleeping for the same time; and the dropouts (capture overruns,
// playback underruns, ring overflows and empty pulls after the pre-roll; goal 0).
// The summary lines "cpu_percent: X" and "dropouts: N" come last.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/MMUtils.h"
#include "core/TMMRingBuffer.h"
#include "core/TMMWaveIn.h"
#include "core/TMMWaveOut.h"
#include "dsp/TMMEqualizer.h"
#include "platform/Dispatcher.h"
#include "platform/VirtualSoundCard.h"

namespace {

using namespace kelvara;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int AudioSeconds() {
  const char* e = std::getenv("KELVARA_BENCH_SECONDS");
  const int s = e ? std::atoi(e) : 60;
  return s > 0 ? s : 60;
}

int FindDevice(bool output) {
  const uint32_t n = output ? platform::waveOutGetNumDevs() : platform::waveInGetNumDevs();
  for (uint32_t i = 0; i < n; ++i)
    if (platform::WaveDeviceBackend(output, i) == "virtual") return int(i);
  return -2;
}

struct Result {
  int bufferSize;
  double cpuPercent, referencePercent;
  long dropouts;
  long overruns, underruns, ring;
};
std::vector<Result> results;

void BM_Duplex(benchmark::State& state) {
  const int bufferSize = int(state.range(0));
  const int seconds = AudioSeconds();
  auto& card = platform::TVirtualSoundCard::Instance();
  card.Reset();
  card.SetRealTime(true);
  card.SetInputGenerator([](void* dst, size_t frames, uint64_t first, int64_t) {
    auto* s = static_cast<int16_t*>(dst);
    for (size_t i = 0; i < frames; ++i) {
      const double t = double(first + i) / 44100.0;
      s[2 * i] = s[2 * i + 1] = int16_t(8000.0 * std::sin(2 * M_PI * 440.0 * t));
    }
  });
  for (auto _ : state) {
    // The reference: the same process, doing nothing for a second.
    const double r0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double reference = (CpuSeconds() - r0) * 100.0;

    std::atomic<long> ringDrops{0};
    TMMWaveIn in;
    TMMRingBuffer ring;
    TMMEqualizer eq;
    TMMWaveOut out;
    in.SetDeviceID(FindDevice(false));
    out.SetDeviceID(FindDevice(true));
    in.SetCallBackMode(cmThread);
    out.SetCallBackMode(cmThread);
    in.SetSampleRate(44100);
    in.SetBitLength(b16Bit);
    in.SetChannels(2);
    in.SetBufferSize(bufferSize);
    ring.SetQueueMode(qmDuplex);
    ring.SetNumBuffers(10);
    ring.OnOverlow = [&](TMMDSPComponent*) { ++ringDrops; };
    in.SetOutput(&ring);
    ring.SetOutput(&eq);
    eq.SetOutput(&out);
    // Empty pulls count once the ring has been primed.
    std::atomic<bool> primed{false};
    ring.OnEmpty = [&](TMMDSPComponent*) {
      if (primed) ++ringDrops;
    };
    in.Start();
    platform::RunLoopFor(std::chrono::milliseconds(1500));  // latency: pre-roll and queues fill
    primed = true;
    const double c0 = CpuSeconds();
    const uint32_t o0 = in.Overruns(), u0 = out.Underruns();
    platform::RunLoopFor(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - c0;
    const long overruns = long(in.Overruns() - o0), underruns = long(out.Underruns() - u0);
    const long dropouts = overruns + underruns + ringDrops;
    in.Stop();
    in.Close();
    const double percent = cpu / seconds * 100.0;
    state.counters["cpu_percent"] = percent;
    state.counters["reference_percent"] = reference;
    state.counters["dropouts"] = double(dropouts);
    results.push_back({bufferSize, percent, reference, dropouts, overruns, underruns, ringDrops.load()});
  }
  card.Reset();
}

BENCHMARK(BM_Duplex)->Arg(8192)->Arg(512)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Result& r : results)
    std::printf(
        "buffer %d bytes: cpu %.2f %% of one core per second of audio (idle reference %.2f %%, ratio %.1f); "
        "dropouts: %ld capture overruns, %ld playback underruns, %ld ring overflows or empty pulls\n",
        r.bufferSize, r.cpuPercent, r.referencePercent, r.referencePercent > 0 ? r.cpuPercent / r.referencePercent : 0.0,
        r.overruns, r.underruns, r.ring);
  for (const Result& r : results) {
    std::printf("buffer %d bytes\n", r.bufferSize);
    std::printf("cpu_percent: %.2f\n", r.cpuPercent);
    std::printf("dropouts: %ld\n", r.dropouts);
  }
  return 0;
}
