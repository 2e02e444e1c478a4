/*
 * A TMMAllocator pool hands out blocks, takes them back with ReleaseBuffer and reuses them
 * first-fit without clearing them, while AllocExact discards free blocks before it makes a new
 * one. These tests count blocks with Count and InUse to check reuse, trimming and releases that
 * are ignored.
 */
#include "core/TMMAllocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvara {
namespace {

TEST(TMMAllocator, BlocksStartZeroFilledAndKeepContentsWhenReused) {
  TMMAllocator pool;
  auto* p = static_cast<uint8_t*>(pool.AllocBuffer(256));
  ASSERT_NE(p, nullptr);
  // A freshly made block is zero-filled.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0);
  std::memset(p, 0x5A, 256);
  void* q = p;
  pool.ReleaseBuffer(p);
  // ReleaseBuffer takes the pointer by reference and sets it to null.
  EXPECT_EQ(p, nullptr);  // the caller's variable is cleared
  auto* again = static_cast<uint8_t*>(pool.AllocBuffer(256));
  EXPECT_EQ(again, q);
  // Reuse hands back the same block with its old 0x5A contents intact.
  EXPECT_EQ(again[100], 0x5A);
}

TEST(TMMAllocator, AllocBufferTakesFirstLargeEnoughFreeBlock) {
  TMMAllocator pool;
  void* big = pool.AllocBuffer(2000);
  void* keep = big;
  pool.ReleaseBuffer(big);
  // The free 2000-byte block satisfies the 1000-byte request, so no second block is made.
  EXPECT_EQ(pool.AllocBuffer(1000), keep);
  EXPECT_EQ(pool.Count(), 1u);
}

TEST(TMMAllocator, AllocExactFreesUnusedBlocksBeforeMakingANewOne) {
  TMMAllocator pool;
  void* big = pool.AllocBuffer(2000);
  void* inUse = pool.AllocBuffer(500);
  pool.ReleaseBuffer(big);
  void* exact = pool.AllocExact(1000);
  ASSERT_NE(exact, nullptr);
  // The free 2000-byte block is discarded before the 1000-byte one is made, so the count stays at
  // 2 and both are in use.
  EXPECT_EQ(pool.Count(), 2u);  // the 2000-byte block is gone, the 500-byte one stays
  EXPECT_EQ(pool.InUse(), 2u);
  (void)inUse;
}

TEST(TMMAllocator, ReleasingNullOrUnknownBlocksIsHarmless) {
  TMMAllocator pool;
  void* p = nullptr;
  pool.ReleaseBuffer(p);
  int local = 0;
  int* stranger = &local;
  // A pointer the pool never gave out is ignored.
  pool.ReleaseBuffer(stranger);
  void* a = pool.AllocBuffer(64);
  void* alias = a;
  pool.ReleaseBuffer(a);
  pool.ReleaseBuffer(a);  // already null
  pool.ReleaseBuffer(alias);  // second release of the same block: count stays at 0
  EXPECT_EQ(pool.InUse(), 0u);
  pool.FreeUnused();
  EXPECT_EQ(pool.Count(), 0u);
}

}  // namespace
}  // namespace kelvara
