// When freed memory is given back: above a fixed floor plus a share of the
// memory in use, never below it.

#include "core/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quill {
namespace {

TEST(AllocatorTest, FreeMemoryGoesBackOnlyAboveItsBound) {
  constexpr size_t MiB = size_t{1} << 20;
  FreedMemoryPolicy policy;
  policy.keepAtLeast = 16 * MiB;
  policy.inUseShare = 4;
  FreedMemoryPolicy floorOnly = policy;
  floorOnly.inUseShare = 0;
  struct Case {
    const char* label;
    // Each case holds its policy by reference, so it must name one of the two policies above, both
    // of which outlive the array.
    const FreedMemoryPolicy& policy;
    HeapFigures heap;
    bool over;
  };
  // Each heap pair is in-use then free. With share 4 the bound for 400 MiB in use is 16 + 400/4 =
  // 116 MiB, so 116 MiB free is not over it and 117 MiB is. With share 0 the bound is the 16 MiB
  // floor alone, so 17 MiB is over it.
  const Case cases[] = {
      {"nothing free", policy, {0, 0}, false},
      {"free at the floor", policy, {0, 16 * MiB}, false},
      {"free just over the floor", policy, {0, 16 * MiB + 1}, true},
      {"a quarter of a large use kept", policy, {400 * MiB, 116 * MiB}, false},
      {"more than a quarter of a large use", policy, {400 * MiB, 117 * MiB}, true},
      {"no share: the floor alone", floorOnly, {400 * MiB, 17 * MiB}, true},
  };
  // The streamed label names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(freeMemoryOverBound(c.heap, c.policy), c.over) << c.label;
}

TEST(AllocatorTest, HeapFiguresFollowAnAllocation) {
  HeapFigures before = heapFigures();
  constexpr size_t kSize = size_t{8} << 20;
  char* block = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(block, nullptr);
  // Every byte is written so the block's pages are touched before the figures are read again.
  std::memset(block, 1, kSize);
  HeapFigures during = heapFigures();
  // At least, not exactly, kSize more, since other allocations may add to the count in between.
  EXPECT_GE(during.inUse, before.inUse + kSize);
  std::free(block);
  EXPECT_LT(heapFigures().inUse, during.inUse);
}

}  // namespace
}  // namespace quill
