#pragma once
// The thread base of the drivers' workers.
//
// A thread is created suspended and starts running Execute on the first Resume.
// Suspend is cooperative: Execute calls CheckSuspended at its safe points and blocks
// there until resumed or terminated (a thread cannot be frozen at an arbitrary
// instruction here, and a frozen audio thread holding a lock would be a hazard anyway).
// Priorities are mapped onto per-thread nice values, best effort: a priority the
// process may not take is silently not applied.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvara::platform {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The Windows thread priority each value stands for (−15, −2, −1, 0, 1, 2, 15).
int WindowsPriorityOf(TThreadPriority p);

class TMMThreadEx {
public:
  TMMThreadEx();
  virtual ~TMMThreadEx();
  TMMThreadEx(const TMMThreadEx&) = delete;
  TMMThreadEx& operator=(const TMMThreadEx&) = delete;

  // Starts the thread on the first call, releases a suspension afterwards. Throws
  // std::system_error when the system cannot create a thread. Any thread.
  void Resume();
  // Asks the thread to hold at its next CheckSuspended. Any thread.
  void Suspend();
  bool Suspended() const { return suspended_; }

  // Sets the terminated flag and releases a suspension. Any thread.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Waits until Execute has returned. Not for free-on-terminate threads. Not from the
  // thread itself.
  void WaitFor();
  bool Finished() const { return finished_; }

  // The object deletes itself when Execute returns. Set before Resume.
  void SetFreeOnTerminate(bool v) { freeOnTerminate_ = v; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }

  TThreadPriority Priority() const { return priority_; }
  // Any thread; applied at once when running, else when the thread starts.
  void SetPriority(TThreadPriority p);

  // Runs proc on the main thread and waits for it (see RunOnMainThread).
  void Synchronize(const std::function<void()>& proc);

  // The thread's identifier; default-constructed until it runs.
  std::thread::id ThreadID() const { return threadId_; }

protected:
  virtual void Execute() = 0;
  // From Execute: blocks while suspended; returns at once once terminated.
  void CheckSuspended();

private:
  void Run();
  void ApplyPriority();

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> suspended_{true};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<TThreadPriority> priority_{tpNormal};
  std::atomic<std::thread::id> threadId_{};
  std::atomic<int> tid_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace kelvara::platform
