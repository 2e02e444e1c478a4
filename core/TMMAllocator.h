#pragma once
// A driver's buffer pool. Blocks are zero-filled when first allocated and keep their
// contents when they come back; the caller resets the header fields it needs.
// All operations take the pool's own lock. Any thread.

#include <cstddef>
#include <mutex>
#include <vector>

namespace kelvara {

class TMMAllocator {
public:
  TMMAllocator() = default;
  ~TMMAllocator();
  TMMAllocator(const TMMAllocator&) = delete;
  TMMAllocator& operator=(const TMMAllocator&) = delete;

  // A free block of exactly size bytes, else the first free one at least that large,
  // else a new one. Null when memory is refused.
  void* AllocBuffer(size_t size);
  // A free block of exactly size bytes, else free all unused blocks and make a new one.
  void* AllocExact(size_t size);
  // Marks the block free and clears the caller's variable; unknown blocks are ignored.
  template <class T>
  void ReleaseBuffer(T*& block) {
    if (!block) return;
    Release(static_cast<void*>(block));
    block = nullptr;
  }
  void FreeUnused();
  void FreeAll();

  size_t Count() const;
  size_t InUse() const;

private:
  struct Entry {
    void* block;
    size_t size;
    int count;
  };
  void Release(void* block);
  void* NewEntry(size_t size, std::unique_lock<std::mutex>& held);
  void FreeUnusedLocked(std::unique_lock<std::mutex>& held);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kelvara
