#pragma once
// The memory allocator of a server process that hands out large results
// (data packets of tens of megabytes). glibc gives large blocks their own
// mappings and returns freed memory to the system, so every large result
// touches fresh pages again; on virtual machines a first touch costs a page
// fault of many microseconds, more than writing the data itself. Kept for
// reuse instead: one arena (per-thread arenas give their heaps back
// whole), blocks up to 256 MiB from the heap, and up to 512 MiB of freed
// memory at the heap's top.
//
// Kept for ever, that memory would hold the resident size near its largest
// use. So a thread of its own looks at the heap every `lookEvery`: when the
// memory lying free was above the bound at two looks in a row (nothing
// took it back meanwhile for its next result), it is given back to the
// system. A burst of large results keeps its memory; an ended one returns
// it within two looks.
//
// Call once at process start, before any other thread exists.

#include <chrono>
#include <cstddef>

namespace quill {

struct FreedMemoryPolicy {
  // Give freed memory back at all (false: keep it, as glibc's thresholds say).
  bool giveBack = true;
  // Free memory up to keepAtLeast + (memory in use) / inUseShare stays.
  size_t keepAtLeast = size_t{16} << 20;
  size_t inUseShare = 4;
  std::chrono::milliseconds lookEvery{10000};
};

void keepFreedMemoryForReuse(const FreedMemoryPolicy& policy = {});

// What the heap holds, in bytes: in use by the program, and free.
struct HeapFigures {
  size_t inUse = 0;
  size_t free = 0;
};
HeapFigures heapFigures();

// Whether memory lying free that much should go back, under `policy`.
bool freeMemoryOverBound(const HeapFigures& figures, const FreedMemoryPolicy& policy);

}  // namespace quill
