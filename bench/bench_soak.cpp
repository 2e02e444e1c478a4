// The soak of the live chain: the main window's duplex chain (capture -> duplex ring
// buffer -> equalizer -> plug-in host with the enhancer dsp_enh -> playback, built by
// TMainChain as the window builds it) on the virtual sound card in fast mode, for 30
// minutes of audio (KELVARA_SOAK_SECONDS changes that), with faults injected:
//   - an underrun every 100 played buffers,
//   - dropped notices: the open notice of the output or the input at a start (the
//     start is refused after its bounded wait and tried again), the close notices at a
//     stop (the close goes on after its bounded wait),
//   - refused starts: the output's restart and the input's start fail once,
//   - at the end, the output device is lost while it plays: the stream must end with
//     OnError and a closed output.
// The audio runs in segments; between them the chain is stopped and started again as
// the window's menu does. The capture is paced by the ring's fill (a generator that
// waits, bounded, while the ring is nearly full) and the player likewise by a tap that
// waits while the ring cannot serve the pulls the player owes, so that fast mode
// measures the chain and not one side outrunning the other.
//
// Pacing the player: fast mode has no clock, and the card hears a queued buffer at
// once, on its own thread, while the refill of that buffer (its pull through the ring,
// the plug-in and the equalizer) runs later on the player's notice thread. The card
// can so hear every queued buffer before the player has refilled one, and the player
// then owes a burst of up to NumBuffers pulls. A tap that only looks at the ring's fill
// lets buffers be heard while the ring holds fewer slots than the pulls already owed;
// the burst then empties the ring unless the capture thread happens to be scheduled in
// between. Those empty pulls are the bench's, not the chain's: a sound card's clock
// hears one buffer per buffer time. The tap therefore lets the next frames be heard
// only while the ring holds a buffer for every pull owed plus the one they start
// (KELVARA_SOAK_PACING=fill restores the tap that looks at the fill alone, to show the
// difference). Every empty pull is printed with the pulls owed when it happened.
//
// Printed: the faults injected and recovered, the audio streamed (between the pre-roll
// and the stop; the pre-rolls and stops play more), the dropouts while the chain
// streams (capture overruns, ring overflows and empty pulls; with the player paced by
// the pulls it owes, an empty pull means the ring lost data or the capture stalled for
// longer than the tap waits, which is counted beside it), the errors reported, and the
// summary
// lines "underruns_injected: N", "underruns_recovered: N", "starts_refused: N",
// "starts_recovered: N", "device_lost_ended_with_onerror: 0|1", "dropouts: N". Every wait
// is bounded; a wait that runs out is printed as "hang: <what>" and makes the exit code
// non-zero, as does any fault that was not recovered. Run it once under ASan for leaks.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/TMainChain.h"
#include "core/MMUtils.h"
#include "dsp/TMMEQFilter.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/VirtualSoundCard.h"
#include "platform/WaveAudio.h"

namespace {

using namespace kelvara;
using namespace std::chrono_literals;

constexpr double kRate = 44100;
constexpr int kXrunEvery = 100;  // played buffers between two injected underruns

int FindDevice(bool output) {
  const uint32_t n = output ? platform::waveOutGetNumDevs() : platform::waveInGetNumDevs();
  for (uint32_t i = 0; i < n; ++i)
    if (platform::WaveDeviceBackend(output, i) == "virtual") return int(i);
  return -2;
}

double AudioSeconds() {
  const char* e = std::getenv("KELVARA_SOAK_SECONDS");
  const double s = e ? std::atof(e) : 1800.0;
  return s > 0 ? s : 1800.0;
}

// How a segment's start and stop are disturbed.
enum class StartFault { None, RefusedOutputRestart, DroppedOutputOpenNotice, RefusedInputStart, DroppedInputOpenNotice };

const char* Name(StartFault f) {
  switch (f) {
    case StartFault::None: return "none";
    case StartFault::RefusedOutputRestart: return "output restart refused";
    case StartFault::DroppedOutputOpenNotice: return "output open notice dropped";
    case StartFault::RefusedInputStart: return "input start refused";
    case StartFault::DroppedInputOpenNotice: return "input open notice dropped";
  }
  return "?";
}

struct Counters {
  std::atomic<long> buffersPlayed{0};
  std::atomic<long> xrunsInjected{0};
  std::atomic<long> ringOverflows{0};
  std::atomic<long> emptyPulls{0};
  std::atomic<long> outputErrors{0};
  std::atomic<long> inputErrors{0};
  std::atomic<long> exceptions{0};
  std::atomic<bool> primed{false};    // the pre-roll is over: dropouts count
  std::atomic<bool> pacing{false};    // the player is paced by the tap
  std::atomic<bool> injecting{false};
  // The player's pulls owed: buffers the card has heard whose refill has not run yet.
  std::atomic<uint64_t> framesHeard{0};   // since the output opened
  std::atomic<long> buffersFilled{0};     // since the output opened, priming included
  std::atomic<long> emptyWhileOwing{0};   // empty pulls with more than this pull owed
  std::atomic<long> maxOwedAtEmpty{0};
  std::atomic<long> pacingGaveUp{0};      // tap waits that ran out: the capture stalled
  std::atomic<uint64_t> framesStreamed{0};  // heard between the pre-roll and the stop
  long xrunsRecovered = 0;
  long overruns = 0;
  long startsRefused = 0;
  long startsRecovered = 0;
  long closeNoticesDropped = 0;
  long hangs = 0;
};

}  // namespace

int main() {
  // The registry values the chain writes (the enhancer's settings) go to a folder of
  // this run.
  char configTemplate[] = "/tmp/kelvara-soak-XXXXXX";
  if (!mkdtemp(configTemplate)) {
    std::perror("mkdtemp");
    return 2;
  }
  setenv("XDG_CONFIG_HOME", configTemplate, 1);

  Counters c;
  platform::SetExceptionHandler([&](std::exception_ptr) { ++c.exceptions; });
  platform::SetMessageBoxHandler(
      [](const std::string& text, const std::string&, platform::TMsgDlgType, platform::TMsgDlgButtons) {
        std::printf("message box: %s\n", text.c_str());
        return platform::mrOk;
      });

  auto& card = platform::TVirtualSoundCard::Instance();
  card.Reset();
  card.SetRealTime(false);

  const double seconds = AudioSeconds();
  const char* pacing = std::getenv("KELVARA_SOAK_PACING");
  const bool byFillAlone = pacing && std::string(pacing) == "fill";
  const int segments = 6;
  const uint64_t framesPerSegment = uint64_t(seconds * kRate / segments);
  bool failed = false;
  long lostOnError = 0;
  bool lostClosed = false;
  uint64_t framesPlayed = 0;
  {
    TMainChain chain;
    WriteOutsideComponentSettings();
    chain.MMWaveIn1.SetDeviceID(FindDevice(false));
    chain.MMWaveOut1.SetDeviceID(FindDevice(true));
    // A few bands, so that the equalizer filters.
    chain.EQStereo.Filters().Add(new TMMEQFilter(60, 250, 6));
    chain.EQStereo.Filters().Add(new TMMEQFilter(2000, 5000, -9));
    if (!chain.DSPPlugin.LoadPlugIn("dsp_enh.dll")) {
      std::printf("the enhancer plug-in dsp_enh is not in the program folder\n");
      return 2;
    }
    chain.DSPPlugin.OpenPlugIn();
    chain.DSPPlugin.SelectModule(0);
    chain.DSPPlugin.InitPlugIn();
    chain.DSPPlugin.SetEnabled(true);

    // Dropouts count while the chain streams: from the end of the pre-roll to the stop.
    chain.MMRingBuffer1.OnOverlow = [&](TMMDSPComponent*) {
      if (c.primed) ++c.ringOverflows;
    };
    std::atomic<int64_t> generated{0}, pushed{0};  // capture bytes made and pushed to the ring
    // Pulls the player owes: buffers heard, less those refilled after the priming
    // (the pull running now included while it runs).
    const long framesPerBuffer = chain.MMWaveOut1.BufferSize() / 4;
    const long primingBuffers = chain.MMWaveOut1.NumBuffers();
    auto owed = [&] {
      return std::max<long>(0, long(c.framesHeard / uint64_t(framesPerBuffer)) - (c.buffersFilled - primingBuffers));
    };
    chain.MMWaveOut1.OnBufferFilled = [&](TMMDSPComponent*, PWaveHdr) { ++c.buffersFilled; };
    chain.MMRingBuffer1.OnEmpty = [&](TMMDSPComponent*) {
      if (!c.primed) return;
      ++c.emptyPulls;
      const long o = owed();
      if (o > 1) ++c.emptyWhileOwing;
      if (std::getenv("SOAK_DEBUG"))
        std::printf("empty pull: %ld pulls owed, %llu frames heard, %lld capture bytes on their way\n", o,
                    (unsigned long long)c.framesHeard.load(), (long long)(generated - pushed));
      long m = c.maxOwedAtEmpty;
      while (o > m && !c.maxOwedAtEmpty.compare_exchange_weak(m, o)) {
      }
    };
    chain.MMWaveOut1.OnError = [&](TMMDSPComponent*) { ++c.outputErrors; };
    chain.MMWaveIn1.OnError = [&](TMMDSPComponent*) { ++c.inputErrors; };
    chain.MMWaveOut1.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
      if (++c.buffersPlayed % kXrunEvery == 0 && c.injecting) {
        card.InjectXrun(true);
        ++c.xrunsInjected;
      }
    };
    // A 1 kHz tone with a slow sweep below it. The capture waits (at most about a
    // second) while what the ring holds, the capture buffers on their way to it and
    // the piece asked for would not fit the ring with one slot to spare.
    const int64_t ringLimit = int64_t(chain.MMRingBuffer1.NumBuffers() - 1) * chain.MMRingBuffer1.BufferSize();
    chain.MMWaveIn1.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr h) {
      if (h) pushed += h->dwBytesRecorded;
    };
    card.SetInputGenerator([&](void* dst, size_t frames, uint64_t first, int64_t) {
      const int64_t bytes = int64_t(frames) * 4;
      auto full = [&] {
        return chain.MMRingBuffer1.QueuedBytes() + std::max<int64_t>(0, generated - pushed) + bytes > ringLimit;
      };
      for (int i = 0; i < 10000 && full(); ++i) std::this_thread::sleep_for(100us);
      generated += bytes;
      auto* s = static_cast<int16_t*>(dst);
      for (size_t i = 0; i < frames; ++i) {
        const double t = double(first + i) / kRate;
        const double v = 6000 * std::sin(2 * M_PI * 1000 * t) + 3000 * std::sin(2 * M_PI * (80 + 20 * std::sin(t)) * t);
        s[2 * i] = s[2 * i + 1] = int16_t(v);
      }
    });

    // Fast mode has no clock: the player is held (at most about a second) until the
    // ring can serve the pulls it owes and the one these frames start, as a sound
    // card's clock holds it (see the top of the file).
    const int64_t bufferBytes = chain.MMWaveOut1.BufferSize();
    const int64_t ringLow = int64_t(std::min(chain.MMWaveOut1.NumBuffers() + 1, chain.MMRingBuffer1.NumBuffers() - 3)) *
                            chain.MMRingBuffer1.BufferSize();
    auto playerMustWait = [&] {
      const int64_t queued = chain.MMRingBuffer1.QueuedBytes();
      return byFillAlone ? queued < ringLow : queued < (owed() + 1) * bufferBytes;
    };
    // Paced from the start to the stop of a segment, the pre-roll included: a player
    // let run free there owes a full burst the moment the counting starts.
    card.SetOutputTap([&](const void*, size_t frames, uint64_t first, int64_t) {
      int i = 0;
      for (; i < 10000 && c.pacing && playerMustWait(); ++i) std::this_thread::sleep_for(100us);
      if (i == 10000 && c.primed) {
        ++c.pacingGaveUp;
        if (std::getenv("SOAK_DEBUG"))
          std::printf("pacing gave up: primed %d, ring %lld bytes, %ld pulls owed, input started %d\n", int(c.primed.load()),
                      (long long)chain.MMRingBuffer1.QueuedBytes(), owed(), int(chain.MMWaveIn1.IsStarted()));
      }
      c.framesHeard = first + frames;
      if (c.primed) c.framesStreamed += frames;
    });
    const StartFault faults[segments] = {StartFault::None,
                                         StartFault::RefusedOutputRestart,
                                         StartFault::DroppedOutputOpenNotice,
                                         StartFault::RefusedInputStart,
                                         StartFault::DroppedInputOpenNotice,
                                         StartFault::None};
    const auto started = std::chrono::steady_clock::now();
    for (int seg = 0; seg < segments; ++seg) {
      const StartFault fault = faults[seg];
      switch (fault) {
        case StartFault::None: break;
        case StartFault::RefusedOutputRestart: card.FailCall("waveOutRestart", platform::MMSYSERR_ERROR, 1); break;
        case StartFault::DroppedOutputOpenNotice: card.DropNotice(platform::WOM_OPEN); break;
        case StartFault::RefusedInputStart: card.FailCall("waveInStart", platform::MMSYSERR_ERROR, 1); break;
        case StartFault::DroppedInputOpenNotice: card.DropNotice(platform::WIM_OPEN); break;
      }
      // Started as the menu starts it; a refused start is tried again once the fault is
      // gone, as the user would.
      bool running = false;
      generated = pushed = 0;  // the input is stopped: nothing is on its way
      for (int attempt = 0; attempt < 3 && !running; ++attempt) {
        try {
          c.primed = false;
          c.framesHeard = 0;  // the output opens again: it owes nothing
          c.buffersFilled = 0;
          c.pacing = true;
          chain.StartDuplex();
          running = true;
          if (attempt > 0) ++c.startsRecovered;
        } catch (const std::exception& e) {
          if (std::getenv("SOAK_DEBUG"))
            std::printf("refused: in open %d started %d, out open %d started %d\n", int(chain.MMWaveIn1.IsOpen()),
                        int(chain.MMWaveIn1.IsStarted()), int(chain.MMWaveOut1.IsOpen()), int(chain.MMWaveOut1.IsStarted()));
          ++c.startsRefused;
          c.pacing = false;
          std::printf("segment %d: start refused (%s): %s\n", seg + 1, Name(fault), e.what());
          card.DropNotice(platform::WOM_OPEN, false);
          card.DropNotice(platform::WIM_OPEN, false);
          chain.CloseDevices();
        }
      }
      if (!running) {
        std::printf("segment %d: the chain did not start\n", seg + 1);
        failed = true;
        break;
      }
      if (std::getenv("SOAK_DEBUG"))
        std::printf("segment %d started: in open %d started %d, out open %d started %d\n", seg + 1,
                    int(chain.MMWaveIn1.IsOpen()), int(chain.MMWaveIn1.IsStarted()), int(chain.MMWaveOut1.IsOpen()),
                    int(chain.MMWaveOut1.IsStarted()));
      // The pre-roll: empty pulls count once the ring has filled.
      platform::RunLoopUntil([&] { return chain.MMRingBuffer1.QueuedBytes() > 0; }, 10s);
      platform::RunLoopFor(50ms);
      c.primed = true;
      c.injecting = true;
      const uint64_t target = c.framesStreamed + framesPerSegment;
      const bool last = seg == segments - 1;
      if (!platform::RunLoopUntil([&] { return c.framesStreamed >= target || !chain.MMWaveOut1.IsOpen(); },
                                  std::chrono::seconds(int(120 + seconds)))) {
        std::printf("hang: segment %d did not play its audio (ring holds %lld bytes; in open %d started %d, out open %d "
                    "started %d)\n",
                    seg + 1, (long long)chain.MMRingBuffer1.QueuedBytes(), int(chain.MMWaveIn1.IsOpen()),
                    int(chain.MMWaveIn1.IsStarted()), int(chain.MMWaveOut1.IsOpen()), int(chain.MMWaveOut1.IsStarted()));
        ++c.hangs;
      }
      c.injecting = false;
      platform::RunLoopFor(20ms);
      const long injectedSoFar = c.xrunsInjected;
      if (!chain.MMWaveOut1.IsOpen()) {
        std::printf("segment %d: the output closed by itself\n", seg + 1);
        failed = true;
      }
      // Every injected underrun is consumed by the next transfer and counted.
      if (!platform::RunLoopUntil(
              [&] { return c.xrunsRecovered + long(chain.MMWaveOut1.Underruns()) >= injectedSoFar; }, 10s)) {
        std::printf("hang: injected underruns were not all recovered\n");
        ++c.hangs;
      }
      c.xrunsRecovered += long(chain.MMWaveOut1.Underruns());
      c.overruns += long(chain.MMWaveIn1.Overruns());
      // The stop (or the lost device) ends the capture first: what follows is no
      // dropout, and the player is no longer held.
      c.primed = false;
      c.pacing = false;
      if (last) {
        // The output is unplugged while it plays: the stream ends with OnError.
        const long errorsBefore = c.outputErrors;
        card.LoseDevice(true);
        if (!platform::RunLoopUntil([&] { return !chain.MMWaveOut1.IsOpen(); }, 20s)) {
          std::printf("hang: the lost output did not close\n");
          ++c.hangs;
        }
        lostOnError = c.outputErrors - errorsBefore;
        lostClosed = !chain.MMWaveOut1.IsOpen();
        chain.CloseDevices();
        card.RestoreDevice(true);
      } else {
        // Stopped as the menu stops it; on odd segments the close notices are dropped.
        if (seg % 2 == 1) {
          card.DropNotice(platform::WOM_CLOSE);
          card.DropNotice(platform::WIM_CLOSE);
          c.closeNoticesDropped += 2;
        }
        try {
          chain.StopDuplex();
        } catch (const std::exception& e) {
          std::printf("segment %d: stop raised: %s\n", seg + 1, e.what());
          failed = true;
        }
        // A buffer handling that runs while the output stops finishes first and posts
        // the close to the main loop.
        platform::RunLoopUntil([&] { return !chain.MMWaveOut1.IsOpen(); }, 20s);
        card.DropNotice(platform::WOM_CLOSE, false);
        card.DropNotice(platform::WIM_CLOSE, false);
        if (chain.MMWaveIn1.IsStarted() || chain.MMWaveOut1.IsOpen()) {
          std::printf("segment %d: the input did not stop (%d) or the output did not close (%d)\n", seg + 1,
                      int(chain.MMWaveIn1.IsStarted()), int(chain.MMWaveOut1.IsOpen()));
          failed = true;
        }
      }
      std::printf("segment %d: start fault %s; %.0f s of audio streamed so far; %ld buffers, %ld empty pulls\n", seg + 1,
                  Name(fault), double(c.framesStreamed) / kRate, c.buffersPlayed.load(), c.emptyPulls.load());
      std::fflush(stdout);
    }
    framesPlayed = c.framesStreamed;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("audio: %.1f min streamed in %.1f s of wall time (%.0fx real time), %ld buffers played (%.1f min with "
                "the pre-rolls and stops)\n",
                double(framesPlayed) / kRate / 60, wall, double(framesPlayed) / kRate / wall, c.buffersPlayed.load(),
                double(card.FramesPlayed()) / kRate / 60);
    chain.DSPPlugin.QuitPlugIn();
    card.SetInputGenerator(nullptr);
    card.SetOutputTap(nullptr);
  }
  card.Reset();

  const long dropouts = c.overruns + c.ringOverflows + c.emptyPulls;
  std::printf("faults injected: %ld underruns, %ld refused or notice-less starts, %ld dropped close notices, "
              "1 lost output\n",
              c.xrunsInjected.load(), c.startsRefused, c.closeNoticesDropped);
  std::printf("recovered: %ld underruns, %ld starts on the next try; the lost output ended with %ld OnError, %s\n",
              c.xrunsRecovered, c.startsRecovered, lostOnError, lostClosed ? "closed" : "NOT closed");
  std::printf("dropouts while streaming: %ld capture overruns, %ld ring overflows, %ld empty pulls\n", c.overruns,
              c.ringOverflows.load(), c.emptyPulls.load());
  std::printf("player pacing (%s): %ld empty pulls came while the player owed more than that pull (at most %ld "
              "pulls owed); %ld waits for the capture ran out\n",
              byFillAlone ? "by the ring's fill alone" : "by the pulls owed", c.emptyWhileOwing.load(),
              c.maxOwedAtEmpty.load(), c.pacingGaveUp.load());
  std::printf("errors reported: %ld by the output, %ld by the input, %ld to the exception handler\n",
              c.outputErrors.load(), c.inputErrors.load(), c.exceptions.load());
  std::printf("underruns_injected: %ld\n", c.xrunsInjected.load());
  std::printf("underruns_recovered: %ld\n", c.xrunsRecovered);
  std::printf("starts_refused: %ld\n", c.startsRefused);
  std::printf("starts_recovered: %ld\n", c.startsRecovered);
  std::printf("device_lost_ended_with_onerror: %d\n", lostOnError >= 1 && lostClosed ? 1 : 0);
  std::printf("hangs: %ld\n", c.hangs);
  std::printf("dropouts: %ld\n", dropouts);
  const bool ok = !failed && c.hangs == 0 && c.xrunsRecovered == c.xrunsInjected && c.startsRecovered == c.startsRefused &&
                  lostOnError >= 1 && lostClosed && framesPlayed >= uint64_t(seconds * kRate * 0.99);
  return ok ? 0 : 1;
}
