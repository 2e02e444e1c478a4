#pragma once
// The virtual sound card: two in-process devices, "Virtual Cable Out" and "Virtual
// Cable In", joined by a cable. What the output plays (when it is heard, by the card's
// clock) goes into the cable, and the input captures from it; missing cable data is
// captured as silence. A test can instead feed the input from a generator and watch
// the output through a tap.
//
// Two speeds:
//   - real time: both devices run against the monotonic clock, each with a device
//     buffer of a few 10 ms periods; a writer that falls behind underruns, a reader
//     that falls behind overruns, exactly as a sound card does.
//   - as fast as possible (tests): playback is heard the moment it is written; capture
//     delivers generator data at once, or waits (briefly) for cable data.
//
// Capabilities (standard-format bits, accepted formats) and faults (failing calls,
// refused opens, dropped notices, an xrun, a lost device) are configurable. Settings
// apply to devices opened afterwards; the fault triggers (InjectXrun, LoseDevice)
// reach the devices already open. Any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WaveAudio.h"

namespace kelvara::platform {

class TVirtualPort;

class TVirtualSoundCard {
public:
  static TVirtualSoundCard& Instance();
  TWaveBackend& Backend();

  // Back to the defaults: real time, every format, 10 ms periods, no faults, an empty
  // cable, no generator and no tap.
  void Reset();

  void SetRealTime(bool on);
  bool RealTime() const;
  // Period in frames (0: a hundredth of the rate) and device buffer in periods.
  void SetPeriod(long frames, int periodsPerBuffer = 4);

  // Standard-format bits reported in the capabilities.
  void SetStandardFormats(bool output, uint32_t bits);
  // Which formats an open (and a query) accepts; null: any 8- or 16-bit PCM with 1 to
  // 8 channels and 1000 to 192000 frames per second.
  void SetAcceptedFormats(bool output, std::function<bool(const WAVEFORMATEX&)> accepts);

  // The named wave call ("waveOutRestart", "waveInOpen", …) fails with code, the next
  // `times` times (−1: until cleared). Code 0 clears it.
  void FailCall(const std::string& call, MMRESULT code, int times = -1);
  // Notices with this message number are not delivered.
  void DropNotice(uint32_t msg, bool drop = true);
  // The open device of that direction sees one underrun (output) or overrun (input).
  void InjectXrun(bool output);
  // The open device of that direction is lost as if unplugged; opens fail until
  // Reset or RestoreDevice.
  void LoseDevice(bool output);
  void RestoreDevice(bool output);

  // Capture reads from the generator instead of the cable. firstFrame counts the
  // frames captured since the device opened; timeNs is the monotonic time (ns) at
  // which the first of them was captured by the card's clock. Called on the capture
  // device's I/O thread.
  using TGenerator = std::function<void(void* dst, size_t frames, uint64_t firstFrame, int64_t timeNs)>;
  void SetInputGenerator(TGenerator g);
  // Sees every frame the output plays, when it is heard: firstFrame counts frames
  // heard since the device opened, timeNs is when the first of them was heard. Called
  // on the playback device's I/O thread.
  using TTap = std::function<void(const void* src, size_t frames, uint64_t firstFrame, int64_t timeNs)>;
  void SetOutputTap(TTap t);
  // Bytes the cable holds before the oldest are dropped (default 4 MiB).
  void SetCableCapacity(size_t bytes);
  size_t CableBytes() const;

  // Frames heard on the output / captured on the input since the card was reset.
  uint64_t FramesPlayed() const { return played_; }
  uint64_t FramesCaptured() const { return captured_; }

private:
  friend class TVirtualPort;
  friend class TVirtualBackend;
  TVirtualSoundCard();

  struct Fault {
    char call[40];
    MMRESULT code;
    int times;
  };
  struct Config {
    bool realTime = true;
    long period = 0;
    int periodsPerBuffer = 4;
    uint32_t formats[2] = {WAVE_FORMAT_ALL_STANDARD, WAVE_FORMAT_ALL_STANDARD};
    std::function<bool(const WAVEFORMATEX&)> accepts[2];
    TGenerator generator;
    TTap tap;
    bool lost[2] = {false, false};
  };

  bool Accepts(bool output, const WAVEFORMATEX& f);
  MMRESULT TakeFault(const char* call);
  bool Delivers(uint32_t msg);
  void Register(TVirtualPort* p);
  void Unregister(TVirtualPort* p);
  // The cable. CableWrite drops the oldest bytes when full, except in fast mode while
  // a capture device that reads the cable (not the generator) is open: then it writes
  // nothing and returns false. CableRead
  // takes whole frames only, waiting up to waitMs for the first.
  bool CableWrite(const uint8_t* src, size_t n, bool fast);
  size_t CableRead(uint8_t* dst, size_t n, size_t align, int waitMs);

  mutable std::mutex m_;
  Config config_;
  std::vector<Fault> faults_;
  std::atomic<bool> anyFault_{false};
  std::vector<uint32_t> dropped_;
  std::atomic<bool> anyDropped_{false};
  std::vector<TVirtualPort*> ports_;

  mutable std::mutex cableM_;
  std::condition_variable cableData_;
  std::vector<uint8_t> cable_;
  size_t cableCapacity_ = 4u << 20;
  size_t cableHead_ = 0, cableCount_ = 0;
  int captureOpen_ = 0;  // capture devices reading the cable

  std::atomic<uint64_t> played_{0}, captured_{0};
};

}  // namespace kelvara::platform
