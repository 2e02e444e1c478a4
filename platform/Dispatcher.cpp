#include "platform/Dispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::platform {
namespace {

struct SyncCall {
  std::function<void()> proc;
  std::exception_ptr error;
  bool done = false;
};

struct Item {
  uint64_t target = 0;  // 0: a plain posted procedure or a synchronize call
  std::function<void()> run;
  std::shared_ptr<SyncCall> sync;  // set for synchronize calls
};

struct State {
  std::mutex mutex;
  std::condition_variable queued;     // wakes the built-in loop
  std::condition_variable syncDone;   // wakes threads waiting in RunOnMainThread
  std::deque<Item> items;
  std::map<uint64_t, int> pending;    // target id -> messages queued
  std::map<int, std::function<void()>> idle;
  std::function<void()> wakeup;
  std::thread::id mainId;
  bool mainSet = false;
  uint64_t nextTarget = 1;
  int nextIdle = 1;
};

State& S() {
  static State* s = new State;  // never destroyed: worker threads may outlive statics
  return *s;
}

std::thread::id MainId() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.mainSet) {
    s.mainId = std::this_thread::get_id();
    s.mainSet = true;
  }
  return s.mainId;
}

void Wake(State& s, std::unique_lock<std::mutex>& lock) {
  s.queued.notify_all();
  auto hook = s.wakeup;
  lock.unlock();
  if (hook) hook();
}

// Takes the next item (all, or synchronize calls only). Lock held by caller.
bool TakeItem(State& s, bool syncOnly, Item& out) {
  auto it = s.items.begin();
  if (syncOnly) it = std::find_if(s.items.begin(), s.items.end(), [](const Item& i) { return i.sync != nullptr; });
  if (it == s.items.end()) return false;
  out = std::move(*it);
  s.items.erase(it);
  if (out.target != 0) {
    auto p = s.pending.find(out.target);
    if (p != s.pending.end() && --p->second <= 0) p->second = 0;
  }
  return true;
}

void RunItem(State& s, Item& item) {
  if (item.sync) {
    std::shared_ptr<SyncCall> call = std::move(item.sync);
    try {
      call->proc();
    } catch (...) {
      call->error = std::current_exception();
    }
    // The waiting thread holds the call (and the exception in it) until it has read
    // the result; this thread lets go of it before waking that thread.
    std::lock_guard<std::mutex> g(s.mutex);
    call->done = true;
    call.reset();
    s.syncDone.notify_all();
  } else if (item.run) {
    item.run();
  }
}

bool Drain(bool syncOnly) {
  State& s = S();
  bool any = false;
  // Work posted while draining waits for the next round, so that a message that
  // posts itself again cannot starve the caller.
  size_t budget;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    budget = s.items.size();
  }
  while (budget-- > 0) {
    Item item;
    {
      std::lock_guard<std::mutex> g(s.mutex);
      if (!TakeItem(s, syncOnly, item)) break;
    }
    RunItem(s, item);
    any = true;
  }
  return any;
}

// The library is loaded by the program's first thread: that is the main thread
// unless SetMainThread says otherwise.
[[maybe_unused]] const bool kMainThreadNoted = (MainId(), true);

}  // namespace

bool IsMainThread() { return MainId() == std::this_thread::get_id(); }

void SetMainThread() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  s.mainId = std::this_thread::get_id();
  s.mainSet = true;
}

void RunOnMainThread(const std::function<void()>& proc) {
  if (IsMainThread()) {
    proc();
    return;
  }
  State& s = S();
  auto call = std::make_shared<SyncCall>();
  call->proc = proc;
  std::unique_lock<std::mutex> lock(s.mutex);
  Item item;
  item.sync = call;
  s.items.push_back(std::move(item));
  Wake(s, lock);
  lock.lock();
  s.syncDone.wait(lock, [&] { return call->done; });
  lock.unlock();
  if (call->error) std::rethrow_exception(call->error);
}

void PostToMainThread(std::function<void()> proc) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  Item item;
  item.run = std::move(proc);
  s.items.push_back(std::move(item));
  Wake(s, lock);
}

bool ProcessMessages() {
  if (Drain(false)) return true;
  std::vector<std::function<void()>> handlers;
  {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    for (auto& [id, h] : s.idle) handlers.push_back(h);
  }
  for (auto& h : handlers) h();
  return false;
}

bool ProcessSynchronize() { return Drain(true); }

bool RunLoopUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  State& s = S();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ProcessMessages();
    if (pred()) return true;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred();
    }
    // Short waits keep predicates that depend on other threads' state responsive.
    s.queued.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                        [&] { return !s.items.empty(); });
  }
}

void RunLoopFor(std::chrono::milliseconds duration) {
  // Nothing to watch but the clock: sleep until a message comes or the time is up.
  State& s = S();
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    ProcessMessages();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (std::chrono::steady_clock::now() >= deadline) return;
    s.queued.wait_until(lock, deadline, [&] { return !s.items.empty(); });
  }
}

int AddIdleHandler(std::function<void()> handler) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  int id = s.nextIdle++;
  s.idle[id] = std::move(handler);
  return id;
}

void RemoveIdleHandler(int id) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  s.idle.erase(id);
}

void SetWakeupHook(std::function<void()> hook) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  s.wakeup = std::move(hook);
}

THiddenWindow::THiddenWindow(TMessageProc proc) : proc_(std::make_shared<TMessageProc>(std::move(proc))) {
  MainId();
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  id_ = s.nextTarget++;
  s.pending[id_] = 0;
}

THiddenWindow::~THiddenWindow() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  s.items.erase(std::remove_if(s.items.begin(), s.items.end(), [&](const Item& i) { return i.target == id_; }),
                s.items.end());
  s.pending.erase(id_);
}

void THiddenWindow::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto p = s.pending.find(id_);
  if (p == s.pending.end()) return;  // being destroyed
  ++p->second;
  Item item;
  item.target = id_;
  // The procedure is held weakly: a message already taken off the queue when its
  // target goes away does nothing.
  std::weak_ptr<TMessageProc> weak = proc_;
  item.run = [weak, msg, wParam, lParam] {
    if (auto proc = weak.lock()) (*proc)(msg, wParam, lParam);
  };
  s.items.push_back(std::move(item));
  Wake(s, lock);
}

int THiddenWindow::PendingCount() const {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mutex);
  auto p = s.pending.find(id_);
  return p == s.pending.end() ? 0 : p->second;
}

}  // namespace kelvara::platform
