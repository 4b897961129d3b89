#pragma once
// Test and benchmark helper: a private folder made for one test (mode 0700,
// a fresh name each time, so tests running side by side never share one)
// and removed with everything in it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/remove_tree.h"

namespace quill::testing {

class TempDir {
 public:
  // The folder is /tmp/quill-<tag>-XXXXXX: short, because some tests put
  // Unix sockets in it, whose paths are limited to about 100 bytes.
  explicit TempDir(std::string_view tag = "test") {
    std::string pattern = "/tmp/quill-" + std::string(tag) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    if (!kept_) removeTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const {
    return std::filesystem::path(path_) / name;
  }

  // Leaves the folder behind, for looking at it after a run.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace quill::testing
