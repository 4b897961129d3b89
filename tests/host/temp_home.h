#pragma once
// A throw-away server home for one test.

#include <string>

#include "settings/config.h"
#include "tests/temp_dir.h"

namespace quill::testing {

class TempHome : public TempDir {
 public:
  TempHome() : TempDir("home") { setProgramFolder(path()); }
};

}  // namespace quill::testing
