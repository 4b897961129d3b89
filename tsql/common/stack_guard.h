#pragma once
// The engine's recursive parts (parser, translator, interpreter) call
// checkStack() on the way down: when the calling thread has less than its
// reserve of stack left, the statement ends with SQL Server's error 8631
// instead of running the thread off its stack. The reserve is a quarter of
// the thread's stack, at most 1 MiB: what SQLite's own recursion (its
// expression depth is limited to 1000, about 310 KiB) and the error's
// unwinding need.
//
// The counted limits (the parser's and translator's depth, the procedure
// nesting level) decide what is legal; this check only keeps a thread with
// a stack too small for legal work alive.

#include <cstdint>

namespace quill::tsql {

namespace stack_detail {
// The lowest address the thread's stack may reach: 0 until read, 1 (never
// reached) where the bounds cannot be read.
extern thread_local uintptr_t floor;
uintptr_t readFloor();
[[noreturn]] void exhausted();
}  // namespace stack_detail

// Throws SqlException 8631 (batch-aborting) when the stack is nearly used up.
inline void checkStack() {
  uintptr_t floor = stack_detail::floor;
  if (floor == 0) floor = stack_detail::readFloor();
  // The frame address is on the thread's real stack also where a sanitizer
  // keeps locals elsewhere.
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor) stack_detail::exhausted();
}

// SQL Server's 191: the text nests deeper than the engine allows.
[[noreturn]] void throwNestedTooDeeply();

}  // namespace quill::tsql
