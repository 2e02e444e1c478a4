#pragma once
// The shared display tick: one periodic 25 ms timer for the whole process, to which
// display controls and connectors register callbacks with their own intervals (peak
// hold and decay of the meters, a paused connector's refresh).
//
// Callbacks run on the timer thread under the process-wide tick lock. They must only
// touch state their owners read with that in mind (peak counters, pending flags), and
// they may suspend, resume or unregister their own registration. After
// UnregisterTick returns, its callback is not running and will not run.

#include <functional>

namespace kelvara {

struct TTickRegistration;
using TTickProc = std::function<void(TTickRegistration* reg, void* owner)>;

// The period of the shared tick, and so the smallest interval.
constexpr int kSharedTickMs = 25;

// Appends a registration; the first one starts the 25 ms timer. The interval is
// raised to at least 25 ms. Returns null when the timer cannot be created. Any
// thread except a tick callback.
TTickRegistration* RegisterTick(int intervalMs, bool initiallySuspended, TTickProc callback, void* owner);
// Suspend count += 1 and elapsed time := 0. Any thread.
void SuspendTick(TTickRegistration* reg);
// Suspend count -= 1 while positive. Any thread.
void ResumeTick(TTickRegistration* reg);
// Removes and frees the registration (null is ignored); the last removal stops the
// timer. Any thread.
void UnregisterTick(TTickRegistration* reg);

// Registrations alive, and whether the shared timer runs. Any thread.
int TickRegistrationCount();
bool SharedTickRunning();

}  // namespace kelvara
