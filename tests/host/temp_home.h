#pragma once
// A throw-away server home for one test.

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include "settings/config.h"
#include "tests/remove_tree.h"

namespace quill::testing {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/quill-home-XXXXXX";
    path_ = mkdtemp(tmpl);
    setProgramFolder(path_);
  }
  ~TempHome() { removeTree(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quill::testing
