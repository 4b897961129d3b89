#pragma once
// The memory allocator of a server process that hands out large results
// (data packets of tens of megabytes). glibc gives large blocks their own
// mappings and returns freed memory to the system, so every large result
// touches fresh pages again; on virtual machines a first touch costs a page
// fault of many microseconds, more than writing the data itself. Kept for
// reuse instead: one arena (per-thread arenas give their heaps back
// whole), blocks up to 256 MiB from the heap, and up to 512 MiB of freed
// memory at the heap's top. The process's resident size then stays near
// its largest use.
//
// Call once at process start, before any other thread exists.

namespace quill {

void keepFreedMemoryForReuse();

}  // namespace quill
