#pragma once
// The microsecond clock that paces display refreshes, with a seam for tests.
//
// The built-in source is the monotonic clock (the performance counter of the original
// platform), read in microseconds. A test installs a TFakeMicrosecondClock and moves
// it by hand, so that pacing can be checked without sleeping.

#include <atomic>
#include <cstdint>

namespace kelvara {

class TMicrosecondClockSource {
public:
  virtual ~TMicrosecondClockSource() = default;
  virtual int64_t Now() const = 0;
};

// Microseconds since an arbitrary fixed point; never goes backwards. Any thread.
int64_t MicrosecondClock();

// Installs a source (nullptr: back to the monotonic clock); returns the previous one.
// Main thread, while no thread depends on the clock's continuity.
TMicrosecondClockSource* SetMicrosecondClockSource(TMicrosecondClockSource* source);

// A clock that only moves when told to. Any thread.
class TFakeMicrosecondClock : public TMicrosecondClockSource {
public:
  explicit TFakeMicrosecondClock(int64_t start = 1000000) : now_(start) {}
  int64_t Now() const override { return now_.load(); }
  void Set(int64_t us) { now_ = us; }
  void Advance(int64_t us) { now_ += us; }

private:
  std::atomic<int64_t> now_;
};

// Installs a source for the lifetime of the object (tests).
class TScopedMicrosecondClock {
public:
  explicit TScopedMicrosecondClock(TMicrosecondClockSource* s) : previous_(SetMicrosecondClockSource(s)) {}
  ~TScopedMicrosecondClock() { SetMicrosecondClockSource(previous_); }
  TScopedMicrosecondClock(const TScopedMicrosecondClock&) = delete;
  TScopedMicrosecondClock& operator=(const TScopedMicrosecondClock&) = delete;

private:
  TMicrosecondClockSource* previous_;
};

}  // namespace kelvara
