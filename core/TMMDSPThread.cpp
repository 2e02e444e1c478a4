/*
 * Keeps a process-wide list of live DSP threads under one mutex: each constructor adds itself,
 * each destructor removes itself, and Current searches for the entry whose thread ID matches the
 * caller.
 */
#include "core/TMMDSPThread.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace kelvara {
namespace {
std::mutex& ListLock() {
  // Allocated and never deleted, so the lock stays valid through static teardown.
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<TMMDSPThread*>*& List() {
  static std::vector<TMMDSPThread*>* list = nullptr;
  return list;
}
}  // namespace

TMMDSPThread::TMMDSPThread(TMMDSPComponent* owner) : owner_(owner) {
  std::lock_guard<std::mutex> g(ListLock());
  auto*& list = List();
  if (!list) list = new std::vector<TMMDSPThread*>;
  list->push_back(this);
}

TMMDSPThread::~TMMDSPThread() {
  std::lock_guard<std::mutex> g(ListLock());
  auto*& list = List();
  if (!list) return;
  list->erase(std::remove(list->begin(), list->end(), this), list->end());
  // The list is freed when the last thread leaves; Count then returns 0 and Current null.
  if (list->empty()) {
    delete list;
    list = nullptr;
  }
}

TMMDSPThread* TMMDSPThread::Current() {
  std::lock_guard<std::mutex> g(ListLock());
  auto* list = List();
  if (!list) return nullptr;
  const auto self = std::this_thread::get_id();
  for (TMMDSPThread* t : *list)
    if (t->ThreadID() == self) return t;
  return nullptr;
}

size_t TMMDSPThread::Count() {
  std::lock_guard<std::mutex> g(ListLock());
  auto* list = List();
  return list ? list->size() : 0;
}

}  // namespace kelvara
