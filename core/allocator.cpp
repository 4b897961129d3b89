#include "core/allocator.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

namespace quill {

HeapFigures heapFigures() {
  struct mallinfo2 info = mallinfo2();
  // Free chunks in the heap and the free top; mapped blocks are never free.
  return {info.uordblks + info.hblkhd, info.fordblks};
}

bool freeMemoryOverBound(const HeapFigures& figures, const FreedMemoryPolicy& policy) {
  size_t share = policy.inUseShare ? figures.inUse / policy.inUseShare : 0;
  return figures.free > policy.keepAtLeast + share;
}

void keepFreedMemoryForReuse(const FreedMemoryPolicy& policy) {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  if (!policy.giveBack) return;
  // Lives as long as the process; it touches nothing but the allocator. It
  // takes no signal: the server waits for SIGTERM/SIGINT on a thread of its
  // own, and a thread of ours with them open would be killed by them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread([policy] {
    bool overBefore = false;
    for (;;) {
      std::this_thread::sleep_for(policy.lookEvery);
      bool over = freeMemoryOverBound(heapFigures(), policy);
      if (over && overBefore) {
        malloc_trim(0);
        over = false;
      }
      overBefore = over;
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace quill
