#include "platform/TMMThreadEx.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace kelvara::platform {

int WindowsPriorityOf(TThreadPriority p) {
  static const int table[] = {-15, -2, -1, 0, 1, 2, 15};
  return table[p];
}

namespace {
int NiceOf(TThreadPriority p) {
  static const int table[] = {19, 10, 5, 0, -5, -10, -15};
  return table[p];
}
}  // namespace

TMMThreadEx::TMMThreadEx() = default;

TMMThreadEx::~TMMThreadEx() {
  if (freeOnTerminate_) return;  // deleting itself from Run
  Terminate();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TMMThreadEx::Resume() {
  bool expected = false;
  if (started_.compare_exchange_strong(expected, true)) {
    // Held until the handle is detached: a free-on-terminate thread that finishes at
    // once waits for it before deleting the object the handle lives in.
    std::lock_guard<std::mutex> g(mutex_);
    suspended_ = false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      started_ = false;
      suspended_ = true;
      throw;
    }
    if (freeOnTerminate_) thread_.detach();
    return;
  }
  std::lock_guard<std::mutex> g(mutex_);
  suspended_ = false;
  cv_.notify_all();
}

void TMMThreadEx::Suspend() {
  std::lock_guard<std::mutex> g(mutex_);
  suspended_ = true;
}

void TMMThreadEx::Terminate() {
  std::lock_guard<std::mutex> g(mutex_);
  terminated_ = true;
  cv_.notify_all();
}

void TMMThreadEx::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TMMThreadEx::SetPriority(TThreadPriority p) {
  priority_ = p;
  if (tid_ != 0) ApplyPriority();
}

void TMMThreadEx::ApplyPriority() {
  // Best effort: raising priority needs privileges most desktop users do not have.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid_.load()), NiceOf(priority_));
}

void TMMThreadEx::Synchronize(const std::function<void()>& proc) { RunOnMainThread(proc); }

void TMMThreadEx::CheckSuspended() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return !suspended_ || terminated_; });
}

void TMMThreadEx::Run() {
  threadId_ = std::this_thread::get_id();
  tid_ = static_cast<int>(syscall(SYS_gettid));
  if (priority_ != tpNormal) ApplyPriority();
  try {
    Execute();
  } catch (...) {
    HandleException(std::current_exception());
  }
  finished_ = true;
  if (freeOnTerminate_) {
    // A Terminate or Resume still inside the lock finishes with the object first.
    { std::lock_guard<std::mutex> g(mutex_); }
    delete this;
  }
}

}  // namespace kelvara::platform
