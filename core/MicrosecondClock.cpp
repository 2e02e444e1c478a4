#include "core/MicrosecondClock.h"

#include <time.h>

namespace kelvara {
namespace {
std::atomic<TMicrosecondClockSource*> installed{nullptr};

// CLOCK_MONOTONIC always exists on Linux, so the millisecond fallback of the original
// (for machines without a performance counter) has no case to serve here.
int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

int64_t MicrosecondClock() {
  const TMicrosecondClockSource* s = installed.load(std::memory_order_acquire);
  return s ? s->Now() : MonotonicMicroseconds();
}

TMicrosecondClockSource* SetMicrosecondClockSource(TMicrosecondClockSource* source) {
  return installed.exchange(source, std::memory_order_acq_rel);
}

}  // namespace kelvara
