#pragma once
// The main-thread dispatcher: the stand-in for a GUI program's message loop.
//
// One process-wide queue of work for the main thread. Other threads post messages to
// hidden message targets (THiddenWindow) or run a procedure on the main thread and
// wait for it (RunOnMainThread, the "synchronize" call). The main thread drains the
// queue with ProcessMessages; the built-in loop (RunLoopFor/RunLoopUntil) serves tests
// and command-line use, and the GUI installs a wake-up hook so that its own event loop
// drains the queue whenever something is posted.
//
// The main thread is the thread that loaded the program (and this library), unless
// SetMainThread names another one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kelvara::platform {

using TMessageProc = std::function<void(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

// Any thread.
bool IsMainThread();
// Main thread, at start-up (before any worker thread exists).
void SetMainThread();

// Runs proc on the main thread and waits until it has run. Called on the main
// thread it runs proc at once. Exceptions thrown by proc are carried back to the
// caller. Any thread.
void RunOnMainThread(const std::function<void()>& proc);

// Queues proc for the main thread and returns at once. Any thread.
void PostToMainThread(std::function<void()> proc);

// Main thread: runs everything queued (posted messages and synchronize calls) and,
// when the queue was empty, the idle handlers once. Returns true when anything ran.
bool ProcessMessages();

// Main thread: like ProcessMessages, but services synchronize calls only. Used while
// the main thread waits for a worker that may itself be waiting on a synchronize.
bool ProcessSynchronize();

// Main thread: the built-in loop. Waits for work and runs it until pred() is true or
// the timeout has passed; returns pred()'s last value.
bool RunLoopUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
void RunLoopFor(std::chrono::milliseconds duration);

// Idle handlers run from ProcessMessages when no message is pending. Main thread.
int AddIdleHandler(std::function<void()> handler);
void RemoveIdleHandler(int id);

// The seam for a GUI event loop: hook is called (from any thread) after something was
// queued, and must make the GUI's loop call ProcessMessages soon. Pass nullptr to go
// back to the built-in loop.
void SetWakeupHook(std::function<void()> hook);

// A message target owned by the main thread. Messages posted to it from any thread
// run its procedure on the main thread, in posting order. Destroying the target
// discards what is still pending for it; the destructor must run on the main thread.
class THiddenWindow {
public:
  explicit THiddenWindow(TMessageProc proc);
  ~THiddenWindow();
  THiddenWindow(const THiddenWindow&) = delete;
  THiddenWindow& operator=(const THiddenWindow&) = delete;

  // Any thread.
  void Post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Messages posted but not yet delivered. Any thread.
  int PendingCount() const;
  uint64_t Id() const { return id_; }

private:
  uint64_t id_;
  std::shared_ptr<TMessageProc> proc_;
};

}  // namespace kelvara::platform
