#pragma once
// The wave mixer: a source element whose output pulls the mix of up to four input
// chains ("ports"), each starting at its own place on the mixer's timeline.
//
// A port's chain is opened and started (every element from its head down to the port's
// input, drivers excepted) in the block in which the timeline reaches its start, with
// silence in front of the start inside that block; it is pulled until it has no more
// and then stopped and closed, and OnClosePort tells the application, which may load
// the next piece and re-arm the port (SetPortStart, SetPortFinished(port, false)).
//
// The mix is 16-bit stereo PCM at SampleRate; a port whose input delivers another
// format goes through the format conversion service, and one that cannot be converted
// is closed as it would open. Ports are added without gain of their own; the master
// Volume (16384 = unity) and Panning act on the sum, which is saturated (the overload
// flag records it). Times are in TimeFormat units (milliseconds by default).
//
// Links: a port's input is linked with SetPortInput (the element's Output becomes the
// mixer under the link name "Input1" … "Input4"); an input that links elsewhere drops
// out of its port.
//
// Threads: links, properties and the notifications on the main thread; BufferLoad on
// the thread of the driver that pulls the mixer. Each port is filled under the mixer's
// lock, so OnOpenPort and OnClosePort run on that thread inside it; the lock is
// re-entrant, so a handler may call SetPortStart and SetPortFinished.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/TMMDSPComponent.h"

namespace kelvara {

namespace platform {
class TAudioConverter;
}

KELVARA_ERROR_CLASS(EMMWaveMixerError)

class TMMWaveMixer;
using TMMMixerNotifyEvent = std::function<void(TMMWaveMixer* sender, int index)>;

class TMMWaveMixer : public TMMDSPComponent {
public:
  static constexpr int kPorts = 4;
  // The end of a timeline without end, in frames.
  static constexpr int64_t kNoEnd = 0x0CCCCCCCCCCCCCCCLL;

  TMMWaveMixer();
  ~TMMWaveMixer() override;

  // --- links (main thread) ---
  // The input chain of a port (0 … 3); null unlinks it. An element feeds one port at
  // most and never the mixer itself; one without an Output link is refused.
  void SetPortInput(int port, TMMDSPComponent* input);
  TMMDSPComponent* PortInput(int port) const;

  // --- properties (main thread) ---
  bool Loop(int port) const;
  // Restarts the port's loops and re-arms it.
  void SetLoop(int port, bool v);
  int LoopCount(int port) const;
  void SetLoopCount(int port, int v);
  int SampleRate() const { return sampleRate_; }
  // Limited to 8000 … 100000 Hz; the format becomes 16-bit stereo at that rate.
  void SetSampleRate(int v);
  TMMTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
  int Volume() const { return volume_.load(); }
  void SetVolume(int v) { volume_ = v; }
  int Panning() const { return panning_.load(); }
  void SetPanning(int v) { panning_ = v; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }

  TMMMixerNotifyEvent OnOpenPort, OnClosePort;

  // --- operations ---
  // The start of a port in TimeFormat units, limited to the end of the timeline.
  void SetPortStart(int port, int64_t time);
  // As set; 0 for a port without input.
  int64_t GetPortStart(int port) const;
  void SetEndTime(int64_t time);
  // Closes every port, clears the overload flag and each port's end, and rewinds.
  void ResetMixer();
  // true closes the port; false re-arms it.
  void SetPortFinished(int port, bool finished);

  // --- state (any thread) ---
  bool Overloaded() const { return overload_.load(); }
  // Frames mixed since the start.
  int64_t PositionFrames() const { return position_.load(); }
  bool PortOpen(int port) const;
  bool PortFinished(int port) const;

  // --- chain ---
  void SetWaveFormat(const WAVEFORMATEX* f) override;
  // The format of an input is the port's business, not the mixer's.
  void ReceiveWaveFormat(const WAVEFORMATEX*) override {}
  void NotifyOpened() override;
  void NotifyClosed() override;
  void NotifyStarted() override;
  void NotifyStopped() override;
  void NotifyReset() override;
  void BufferReady(PWaveHdr) override {}
  void BufferLoad(PWaveHdr h, bool& more) override;

  void LinkChanging(TMMDSPComponent* c, bool outputSide, const std::string& name) override;
  // The mixer has ports, no plain input: SetInput does nothing. An element upstream
  // of a port asks through the port's chain whether it may link (CanAcceptInput).
  void SetInput(TMMDSPComponent*) override {}
  bool HasLinkProperty(const std::string& name) const override;
  TMMDSPComponent* LinkProperty(const std::string& name) const override;

  // Time in TimeFormat units to frames of the mixer's format and back.
  int64_t TimeToFrames(int64_t time) const;
  int64_t FramesToTime(int64_t frames) const;

protected:
  bool PublishesInput() const override { return false; }

private:
  struct Port {
    TMMDSPComponent* input = nullptr;
    std::atomic<int64_t> startTime{0};
    std::atomic<int64_t> startFrame{0};
    int64_t delivered = 0;  // frames since the port opened
    std::atomic<bool> loop{false};
    std::atomic<int> loopCount{0};
    std::atomic<int> loopsLeft{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> chainOpen{false};
    bool firstDataReported = false;
    bool needsConversion = false;
    std::unique_ptr<platform::TAudioConverter> converter;
    std::vector<uint8_t> converted;  // converted bytes not yet mixed
    size_t convertedRead = 0;
    std::vector<uint8_t> buffer;
    uint32_t fill = 0;
  };

  static int LinkIndex(const std::string& name);
  std::vector<TMMDSPComponent*> ChainOf(int port) const;
  void FillPort(int port, uint32_t frames);
  void OpenPort(int port);
  void ClosePort(int port);
  void CloseAllPorts();
  // Pulls up to bytes into dst; returns what arrived.
  uint32_t PullPort(int port, uint8_t* dst, uint32_t bytes);
  uint32_t PullDirect(int port, uint8_t* dst, uint32_t bytes);
  void Mix(uint8_t* out, uint32_t frames);

  std::array<Port, kPorts> ports_;
  int sampleRate_ = 44100;
  TMMTimeFormats timeFormat_ = tfMillisecond;
  std::atomic<int> volume_{16384};
  std::atomic<int> panning_{0};
  bool enabled_ = true;

  std::recursive_mutex lock_;
  std::atomic<bool> open_{false};
  std::atomic<bool> mixing_{false};  // started
  std::atomic<int64_t> position_{0};
  std::atomic<int64_t> end_{kNoEnd};
  std::atomic<bool> overload_{false};
  uint32_t queueSize_ = 65536;
  std::vector<uint8_t> pullBlock_;  // header and room for one conversion pull
};

}  // namespace kelvara
