// Copying between open files: see file_copy.h.

#include "tsql/run/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quill::tsql {

namespace {

bool targetError(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG || e == EROFS; }

}  // namespace

std::optional<CopyFailure> copyBytes(int from, int to) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (n == 0) return std::nullopt;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) break;
    return CopyFailure{targetError(errno), std::strerror(errno)};
  }
  std::vector<char> buffer(size_t{1} << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyFailure{false, std::strerror(errno)};
    if (n == 0) return std::nullopt;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return CopyFailure{true, std::strerror(errno)};
      done += w;
    }
  }
}

}  // namespace quill::tsql
