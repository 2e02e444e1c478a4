/*
 * Implements the virtual card. Each TVirtualPort is one open device, driven by its caller's I/O
 * thread through Transfer, which dispatches to Write or Read. Playback frames pass from a ring
 * buffer to the tap and the cable in Hear, while capture takes frames from the generator or the
 * cable. TVirtualBackend reports one device per direction and builds ports from a copy of the
 * card's settings. The card keeps settings, faults and the list of open ports under m_ and the
 * cable under cableM_, and atomic flags let the hot paths skip m_ when no fault or dropped notice
 * is set.
 */
#include "platform/VirtualSoundCard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kelvara::platform {

using Clock = std::chrono::steady_clock;

namespace {
// Same clock as TimeNsOf, so fast-mode and real-time timestamps given to taps and generators share
// one timeline.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
}  // namespace

// One open virtual device. Everything but the two fault flags is touched by the
// device's I/O thread only.
//
// Playback keeps a device buffer (a ring of a few periods). The card's clock "hears"
// frames from it at the sample rate; heard frames go to the tap and into the cable.
// When the clock wants a frame that was never written, the stream has run dry.
//
// Capture produces frames as the clock makes them available; a reader that falls
// more than the device buffer behind has overrun.
class TVirtualPort : public TWavePort {
public:
  // Period defaults to a hundredth of the rate with a floor of 16: 44100 Hz gives 441, and 1000 Hz
  // gives 16. With 4 periods per buffer that makes 1764 playback frames, and capture gets twice
  // that (3528), so a reader has more slack before an overrun.
  TVirtualPort(TVirtualSoundCard& card, bool output, const WAVEFORMATEX& f, const TVirtualSoundCard::Config& c)
      : card_(card),
        output_(output),
        realTime_(c.realTime),
        rate_(f.nSamplesPerSec),
        align_(f.nBlockAlign),
        silence_(f.wBitsPerSample == 8 ? 0x80 : 0),
        period_(c.period > 0 ? c.period : std::max<long>(long(f.nSamplesPerSec) / 100, 16)),
        capacity_(period_ * std::max(c.periodsPerBuffer, 2) * (output ? 1 : 2)),
        generator_(c.generator),
        tap_(c.tap) {
    // Only playback stores frames; capture only counts them against the clock.
    if (output_) ring_.assign(size_t(capacity_) * align_, 0);
    // Registered for the port's whole lifetime, so InjectXrun and LoseDevice only ever reach live
    // ports.
    card_.Register(this);
  }
  ~TVirtualPort() override { card_.Unregister(this); }

  bool Output() const { return output_; }
  // A capture device that reads the cable (not a generator).
  bool ReadsCable() const { return !output_ && !generator_; }
  // Atomic because the card sets these from other threads under m_, while the I/O thread reads
  // them without the lock.
  std::atomic<bool> lost{false};
  std::atomic<bool> xrun{false};

  long Transfer(void* data, long frames, int timeoutMs) override {
    if (lost) return -ENODEV;
    // exchange clears the flag, so one InjectXrun yields exactly one -EPIPE.
    if (xrun.exchange(false)) {
      // Whatever the device held is gone, as after a real xrun.
      running_ = false;
      // Discards the frames still buffered for playback. The stopped clock leaves a capture port
      // returning 0 until Start.
      consumed_ = written_;
      return -EPIPE;
    }
    return output_ ? Write(static_cast<const uint8_t*>(data), frames, timeoutMs)
                   : Read(static_cast<uint8_t*>(data), frames, timeoutMs);
  }

  // Advance runs first, so the count reflects what the clock has heard by now; in fast mode
  // playback is heard at once and nothing is pending.
  long Delay() override {
    if (lost) return -ENODEV;
    if (!output_ || !realTime_) return 0;
    Advance();
    if (dry_) return -EPIPE;
    return static_cast<long>(written_ - consumed_);
  }

  // Discards whatever is pending; the clock restarts only through Start or the start threshold in
  // Write.
  int Recover(int) override {
    dry_ = false;
    running_ = false;
    consumed_ = written_;
    return 0;
  }

  // Playback starts only with frames pending and when neither dry nor paused; in fast mode
  // written_ always equals consumed_, so this never starts a clock there.
  int Start() override {
    if (output_) {
      if (!running_ && !dry_ && !paused_ && written_ > consumed_) StartClock();
    } else if (!running_) {
      StartClock();
    }
    return 0;
  }

  int Drop() override {
    running_ = false;
    dry_ = false;
    paused_ = false;
    consumed_ = written_;  // discarded, not heard
    return 0;
  }

  // Advance before stopping, so frames due up to now are heard. On resume StartClock rebases on
  // consumed_, so the paused time is never counted as played.
  int Pause(bool on) override {
    if (!output_) return 0;
    if (on) {
      if (realTime_) Advance();
      if (running_) {
        running_ = false;
        paused_ = true;
      }
    } else if (paused_) {
      paused_ = false;
      if (written_ > consumed_) StartClock();
    }
    return 0;
  }

  long PeriodFrames() const override { return period_; }

  void IdleWait(int ms) override {
    if (realTime_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

private:
  // base_ is the frame count at t0_; Due and TimeOf measure from this point.
  void StartClock() {
    running_ = true;
    t0_ = Clock::now();
    base_ = output_ ? consumed_ : captured_;
  }
  // Frames the clock has reached since it started.
  uint64_t Due(Clock::time_point now) const {
    // Rounds down: at 48000 Hz, 10 ms after the start, 480 frames are due past base_.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - t0_).count();
    return base_ + uint64_t(ns) * rate_ / 1000000000ull;
  }
  Clock::time_point TimeOf(uint64_t frame) const {
    // Inverse of Due for a frame at or after base_, rounded down to whole nanoseconds.
    return t0_ + std::chrono::nanoseconds((frame - base_) * 1000000000ull / rate_);
  }
  int64_t TimeNsOf(uint64_t frame) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TimeOf(frame).time_since_epoch()).count();
  }

  // Playback: hands n frames from the device buffer to the tap and the cable.
  void Hear(uint64_t n) {
    // Splits at the ring's end: with capacity 1764, consumed_ at position 1700 and n = 100, the
    // chunks are 64 and 36 frames.
    while (n > 0) {
      const size_t at = size_t(consumed_ % uint64_t(capacity_));
      const size_t chunk = std::min<size_t>(size_t(n), size_t(capacity_) - at);
      const uint8_t* p = ring_.data() + at * align_;
      if (tap_) tap_(p, chunk, heard_, TimeNsOf(consumed_));
      // Not the fast mode, so a full cable drops its oldest bytes rather than refusing.
      card_.CableWrite(p, chunk * align_, false);
      consumed_ += chunk;
      heard_ += chunk;
      card_.played_ += chunk;
      n -= chunk;
    }
  }

  void Advance() {
    if (!running_) return;
    const uint64_t due = Due(Clock::now());
    // The clock has passed everything written: all that is left gets heard, then the stream is
    // marked dry and stopped (an underrun) until Recover or Drop.
    if (due > written_) {
      Hear(written_ - consumed_);
      dry_ = true;
      running_ = false;
    } else if (due > consumed_) {
      Hear(due - consumed_);
    }
  }

  long Write(const uint8_t* src, long frames, int timeoutMs) {
    if (!realTime_) {
      // Heard at once; with a capture device listening, a full cable holds the writer.
      const int64_t now = NowNs();
      // Refused only when the cable is full and a cable reader is open; sleeping at most 1 ms
      // (none with a zero timeout) and returning 0 lets the caller retry.
      if (!card_.CableWrite(src, size_t(frames) * align_, true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 1)));
        return 0;
      }
      if (tap_) tap_(src, size_t(frames), heard_, now);
      heard_ += uint64_t(frames);
      written_ += uint64_t(frames);
      consumed_ = written_;
      card_.played_ += uint64_t(frames);
      return frames;
    }
    Advance();
    if (dry_) return -EPIPE;
    // The writer waits until a whole period fits, or the whole request when it is smaller, rather
    // than trickling in a few frames.
    const long need = std::min(frames, period_);
    long room = capacity_ - long(written_ - consumed_);
    if (room < need) {
      // A full buffer with a stopped clock would never drain, so the clock starts here; a paused
      // device stays stopped and the call sleeps the full timeout.
      if (!running_ && !paused_) StartClock();
      if (!running_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
      }
      const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      // Sleeps until enough frames are due to free the shortfall: with room 100 and need 441,
      // until frame consumed_ + 341, or the deadline if earlier.
      std::this_thread::sleep_until(std::min(deadline, TimeOf(consumed_ + uint64_t(need - room))));
      Advance();
      if (dry_) return -EPIPE;
      room = capacity_ - long(written_ - consumed_);
      if (room < need) return 0;
    }
    const long n = std::min(frames, room);
    for (long done = 0; done < n;) {
      const size_t at = size_t(written_ % uint64_t(capacity_));
      const size_t chunk = std::min<size_t>(size_t(n - done), size_t(capacity_) - at);
      std::memcpy(ring_.data() + at * align_, src + size_t(done) * align_, chunk * align_);
      written_ += chunk;
      done += long(chunk);
    }
    // Like a start threshold: play once two periods are in.
    if (!running_ && !paused_ && long(written_ - consumed_) >= 2 * period_) StartClock();
    return n;
  }

  long Read(uint8_t* dst, long frames, int timeoutMs) {
    // Capture needs Start (or a restart after an overrun) before it delivers anything.
    if (!running_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
      return 0;
    }
    long n = frames;
    int64_t timeNs = NowNs();
    if (realTime_) {
      uint64_t due = Due(Clock::now());
      long avail = long(due - captured_);
      // More frames are due than the device buffer holds, so the reader has overrun; the clock
      // stops, and Start restarts it from captured_.
      if (avail > capacity_) {
        running_ = false;
        return -EPIPE;
      }
      const long need = std::min(frames, period_);
      if (avail < need) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::this_thread::sleep_until(std::min(deadline, TimeOf(captured_ + uint64_t(need))));
        due = Due(Clock::now());
        avail = long(due - captured_);
        if (avail < need) return 0;
      }
      n = std::min(frames, avail);
      // Stamped with the clock time of the first frame delivered, not the time of the call.
      timeNs = TimeNsOf(captured_);
    }
    const size_t bytes = size_t(n) * align_;
    if (generator_) {
      generator_(dst, size_t(n), captured_, timeNs);
    } else {
      // Real time never waits on the cable, while the fast mode waits up to the timeout for data.
      const size_t got = card_.CableRead(dst, bytes, align_, realTime_ ? 0 : timeoutMs);
      if (!realTime_) {
        if (got == 0) return 0;
        n = long(got / align_);
      } else if (got < bytes) {
        // The frames count as captured either way, keeping the capture clock in step.
        std::memset(dst + got, silence_, bytes - got);  // nothing was played: silence
      }
    }
    captured_ += uint64_t(n);
    card_.captured_ += uint64_t(n);
    return n;
  }

  TVirtualSoundCard& card_;
  const bool output_;
  const bool realTime_;
  const uint64_t rate_;
  const uint32_t align_;
  const uint8_t silence_;
  const long period_;
  const long capacity_;  // device buffer in frames
  TVirtualSoundCard::TGenerator generator_;
  TVirtualSoundCard::TTap tap_;

  std::vector<uint8_t> ring_;
  // written_ minus consumed_ is the buffered playback and never exceeds capacity_; heard_ is the
  // frame offset the tap sees.
  uint64_t written_ = 0, consumed_ = 0, heard_ = 0, captured_ = 0;
  bool running_ = false, dry_ = false, paused_ = false;
  Clock::time_point t0_{};
  uint64_t base_ = 0;
};

class TVirtualBackend : public TWaveBackend {
public:
  explicit TVirtualBackend(TVirtualSoundCard& card) : card_(card) {}
  const char* Tag() const override { return "virtual"; }
  size_t DeviceCount(bool) override { return 1; }
  TWaveDeviceInfo DeviceInfo(bool output, int) override {
    TWaveDeviceInfo info;
    info.name = output ? "Virtual Cable Out" : "Virtual Cable In";
    std::lock_guard<std::mutex> g(card_.m_);
    // Index 1 is the output and index 0 the input, as everywhere in Config.
    info.formats = card_.config_.formats[output ? 1 : 0];
    info.channels = 2;
    info.support = output ? WAVECAPS_SAMPLEACCURATE : 0;
    return info;
  }
  // The settings are copied once, so later setters do not change this port. A query checks loss
  // and format only and never touches the cable. The cable is reallocated (and emptied) only when
  // its capacity has changed, so buffered audio survives a reopen.
  MMRESULT Open(bool output, int, const WAVEFORMATEX& f, bool queryOnly, std::unique_ptr<TWavePort>& port) override {
    TVirtualSoundCard::Config c;
    {
      std::lock_guard<std::mutex> g(card_.m_);
      c = card_.config_;
    }
    if (c.lost[output ? 1 : 0]) return MMSYSERR_NODRIVER;
    if (!card_.Accepts(output, f)) return WAVERR_BADFORMAT;
    if (queryOnly) return MMSYSERR_NOERROR;
    {
      std::lock_guard<std::mutex> g(card_.cableM_);
      if (card_.cable_.size() != card_.cableCapacity_) {
        card_.cable_.assign(card_.cableCapacity_, 0);
        card_.cableHead_ = card_.cableCount_ = 0;
      }
    }
    auto p = std::make_unique<TVirtualPort>(card_, output, f, c);
    port = std::move(p);
    return MMSYSERR_NOERROR;
  }
  MMRESULT InjectedFault(bool, const char* call) override { return card_.TakeFault(call); }
  bool DeliverNotice(bool, uint32_t msg) override { return card_.Delivers(msg); }

private:
  TVirtualSoundCard& card_;
};

TVirtualSoundCard& TVirtualSoundCard::Instance() {
  static TVirtualSoundCard* card = new TVirtualSoundCard;  // outlives every device thread
  return *card;
}

TVirtualSoundCard::TVirtualSoundCard() { faults_.reserve(16); }

TWaveBackend& TVirtualSoundCard::Backend() {
  static TVirtualBackend* b = new TVirtualBackend(*this);
  return *b;
}

// Open ports keep their own settings and flags, and the cable keeps its capacity; only its
// contents are emptied.
void TVirtualSoundCard::Reset() {
  {
    std::lock_guard<std::mutex> g(m_);
    config_ = Config{};
    faults_.clear();
    anyFault_ = false;
    dropped_.clear();
    anyDropped_ = false;
  }
  {
    std::lock_guard<std::mutex> g(cableM_);
    cableHead_ = cableCount_ = 0;
  }
  played_ = 0;
  captured_ = 0;
}

void TVirtualSoundCard::SetRealTime(bool on) {
  std::lock_guard<std::mutex> g(m_);
  config_.realTime = on;
}

bool TVirtualSoundCard::RealTime() const {
  std::lock_guard<std::mutex> g(m_);
  return config_.realTime;
}

void TVirtualSoundCard::SetPeriod(long frames, int periodsPerBuffer) {
  std::lock_guard<std::mutex> g(m_);
  config_.period = frames;
  config_.periodsPerBuffer = periodsPerBuffer;
}

void TVirtualSoundCard::SetStandardFormats(bool output, uint32_t bits) {
  std::lock_guard<std::mutex> g(m_);
  config_.formats[output ? 1 : 0] = bits;
}

void TVirtualSoundCard::SetAcceptedFormats(bool output, std::function<bool(const WAVEFORMATEX&)> accepts) {
  std::lock_guard<std::mutex> g(m_);
  config_.accepts[output ? 1 : 0] = std::move(accepts);
}

bool TVirtualSoundCard::Accepts(bool output, const WAVEFORMATEX& f) {
  std::function<bool(const WAVEFORMATEX&)> accepts;
  {
    std::lock_guard<std::mutex> g(m_);
    accepts = config_.accepts[output ? 1 : 0];
  }
  if (accepts) return accepts(f);
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nChannels >= 1 &&
         f.nChannels <= 8 && f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 192000;
}

// Any earlier fault for the same call is removed first, so each call has at most one entry; code 0
// or times 0 only clears. Names longer than 39 characters are truncated by snprintf.
void TVirtualSoundCard::FailCall(const std::string& call, MMRESULT code, int times) {
  std::lock_guard<std::mutex> g(m_);
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return call == f.call; }),
                faults_.end());
  if (code != MMSYSERR_NOERROR && times != 0) {
    Fault f{};
    std::snprintf(f.call, sizeof f.call, "%s", call.c_str());
    f.code = code;
    f.times = times;
    faults_.push_back(f);
  }
  anyFault_ = !faults_.empty();
}

// The atomic is checked without the lock so calls are cheap while no fault is set. A positive
// count is used up and erased at zero; a negative one fails every time.
MMRESULT TVirtualSoundCard::TakeFault(const char* call) {
  if (!anyFault_) return MMSYSERR_NOERROR;
  std::lock_guard<std::mutex> g(m_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (std::strcmp(it->call, call) != 0) continue;
    const MMRESULT code = it->code;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    anyFault_ = !faults_.empty();
    return code;
  }
  return MMSYSERR_NOERROR;
}

void TVirtualSoundCard::DropNotice(uint32_t msg, bool drop) {
  std::lock_guard<std::mutex> g(m_);
  // Removing first keeps each message number in the list at most once.
  dropped_.erase(std::remove(dropped_.begin(), dropped_.end(), msg), dropped_.end());
  if (drop) dropped_.push_back(msg);
  anyDropped_ = !dropped_.empty();
}

bool TVirtualSoundCard::Delivers(uint32_t msg) {
  if (!anyDropped_) return true;
  std::lock_guard<std::mutex> g(m_);
  return std::find(dropped_.begin(), dropped_.end(), msg) == dropped_.end();
}

void TVirtualSoundCard::InjectXrun(bool output) {
  std::lock_guard<std::mutex> g(m_);
  for (TVirtualPort* p : ports_)
    if (p->Output() == output) p->xrun = true;
}

// Open ports of that direction are flagged as well as future opens; RestoreDevice clears only the
// setting, so ports already lost stay lost.
void TVirtualSoundCard::LoseDevice(bool output) {
  std::lock_guard<std::mutex> g(m_);
  config_.lost[output ? 1 : 0] = true;
  for (TVirtualPort* p : ports_)
    if (p->Output() == output) p->lost = true;
}

void TVirtualSoundCard::RestoreDevice(bool output) {
  std::lock_guard<std::mutex> g(m_);
  config_.lost[output ? 1 : 0] = false;
}

void TVirtualSoundCard::SetInputGenerator(TGenerator gen) {
  std::lock_guard<std::mutex> g(m_);
  config_.generator = std::move(gen);
}

void TVirtualSoundCard::SetOutputTap(TTap t) {
  std::lock_guard<std::mutex> g(m_);
  config_.tap = std::move(t);
}

void TVirtualSoundCard::SetCableCapacity(size_t bytes) {
  std::lock_guard<std::mutex> g(cableM_);
  // The floor is 64 bytes; the new size applies at the next Open.
  cableCapacity_ = std::max<size_t>(bytes, 64);
}

size_t TVirtualSoundCard::CableBytes() const {
  std::lock_guard<std::mutex> g(cableM_);
  return cableCount_;
}

void TVirtualSoundCard::Register(TVirtualPort* p) {
  {
    std::lock_guard<std::mutex> g(m_);
    ports_.push_back(p);
  }
  // Only a capture device that reads the cable holds a fast writer at a full cable;
  // one fed by the generator never drains it.
  if (p->ReadsCable()) {
    std::lock_guard<std::mutex> g(cableM_);
    // captureOpen_ is what lets CableWrite hold a fast writer back instead of dropping audio.
    ++captureOpen_;
  }
}

void TVirtualSoundCard::Unregister(TVirtualPort* p) {
  {
    std::lock_guard<std::mutex> g(m_);
    ports_.erase(std::remove(ports_.begin(), ports_.end(), p), ports_.end());
  }
  if (p->ReadsCable()) {
    std::lock_guard<std::mutex> g(cableM_);
    --captureOpen_;
  }
}

bool TVirtualSoundCard::CableWrite(const uint8_t* src, size_t n, bool fast) {
  std::lock_guard<std::mutex> g(cableM_);
  const size_t cap = cable_.size();
  // No device has opened since startup, so there is no cable and the data is discarded.
  if (cap == 0) return true;
  if (n > cap - cableCount_) {
    if (fast && captureOpen_ > 0 && n <= cap) return false;
    // Nobody keeps up: the oldest audio goes.
    const size_t drop = std::min(cableCount_, n - (cap - cableCount_));
    cableHead_ = (cableHead_ + drop) % cap;
    cableCount_ -= drop;
    if (n > cap) {
      src += n - cap;
      n = cap;
    }
  }
  size_t at = (cableHead_ + cableCount_) % cap;
  for (size_t done = 0; done < n;) {
    const size_t chunk = std::min(n - done, cap - at);
    std::memcpy(cable_.data() + at, src + done, chunk);
    done += chunk;
    at = (at + chunk) % cap;
  }
  cableCount_ += n;
  cableData_.notify_all();
  return true;
}

size_t TVirtualSoundCard::CableRead(uint8_t* dst, size_t n, size_t align, int waitMs) {
  std::unique_lock<std::mutex> lk(cableM_);
  // Waits only when the cable is empty, and wakes once at least one whole frame is there.
  if (cableCount_ == 0 && waitMs > 0)
    cableData_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return cableCount_ >= align; });
  const size_t cap = cable_.size();
  // Whole frames only: with n 100, 10 bytes held and 4-byte frames, 8 bytes are taken and 2 stay.
  const size_t take = std::min(n, cableCount_) / align * align;
  for (size_t done = 0; done < take;) {
    const size_t chunk = std::min(take - done, cap - cableHead_);
    std::memcpy(dst + done, cable_.data() + cableHead_, chunk);
    done += chunk;
    cableHead_ = (cableHead_ + chunk) % cap;
  }
  cableCount_ -= take;
  return take;
}

}  // namespace kelvara::platform
