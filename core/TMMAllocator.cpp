/*
 * Pools 16-byte-aligned heap blocks, each recorded with its requested size and a use count that is
 * 1 while handed out and 0 while free. Allocation reuses a free block before growing the pool.
 * Release only zeroes the count, so memory goes back to the heap only through FreeUnused, FreeAll
 * or the destructor. The helpers that take a held lock expect mutex_ to be locked already.
 */
#include "core/TMMAllocator.h"

#include <cstdlib>
#include <cstring>

namespace kelvara {

TMMAllocator::~TMMAllocator() { FreeAll(); }

// Rounds the size up to a multiple of 16, as aligned_alloc requires: 100 becomes 112 and 0 becomes
// 16. Only the requested size is recorded and zeroed.
void* TMMAllocator::NewEntry(size_t size, std::unique_lock<std::mutex>&) {
  // Blocks are 16-byte aligned: the samples behind a chain header feed vector code.
  void* p = std::aligned_alloc(16, (size + 15) / 16 * 16 == 0 ? 16 : (size + 15) / 16 * 16);
  if (!p) return nullptr;
  std::memset(p, 0, size);
  entries_.push_back({p, size, 1});
  return p;
}

void* TMMAllocator::AllocBuffer(size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& e : entries_)
    if (e.count == 0 && e.size == size) {
      e.count = 1;
      return e.block;
    }
  for (auto& e : entries_)
    if (e.count == 0 && e.size >= size) {
      e.count = 1;
      return e.block;
    }
  return NewEntry(size, lock);
}

void* TMMAllocator::AllocExact(size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& e : entries_)
    if (e.count == 0 && e.size == size) {
      e.count = 1;
      return e.block;
    }
  // Frees every idle block before growing, so a run of new sizes does not keep the old ones
  // allocated.
  FreeUnusedLocked(lock);
  return NewEntry(size, lock);
}

void TMMAllocator::Release(void* block) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& e : entries_)
    if (e.block == block) {
      if (e.count > 0) --e.count;
      return;
    }
}

void TMMAllocator::FreeUnusedLocked(std::unique_lock<std::mutex>&) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->count == 0) {
      std::free(it->block);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void TMMAllocator::FreeUnused() {
  std::unique_lock<std::mutex> lock(mutex_);
  FreeUnusedLocked(lock);
}

void TMMAllocator::FreeAll() {
  std::lock_guard<std::mutex> g(mutex_);
  while (!entries_.empty()) {
    std::free(entries_.back().block);
    entries_.pop_back();
  }
}

size_t TMMAllocator::Count() const {
  std::lock_guard<std::mutex> g(mutex_);
  return entries_.size();
}

size_t TMMAllocator::InUse() const {
  std::lock_guard<std::mutex> g(mutex_);
  size_t n = 0;
  for (auto& e : entries_) n += e.count > 0;
  return n;
}

}  // namespace kelvara
