#pragma once
// Copying one open file into another, in the kernel where it can
// (copy_file_range), else through a buffer. Internal to tsql/.

#include <optional>
#include <string>

namespace quill::tsql {

// A failed copy: on which side (true for the target) and why, as the
// operating system says it ("No space left on device").
struct CopyFailure {
  bool target = false;
  std::string reason;
};

// Copies what is left of `from` (from its offset to its end) to `to` at
// its offset.
std::optional<CopyFailure> copyBytes(int from, int to);

}  // namespace quill::tsql
