#pragma once
// The console's pages, styles and scripts (web/static), built into the
// binary: nothing is fetched at run time.

#include <string_view>

namespace quill::web {

struct StaticFile {
  std::string_view path;  // "/index.html"
  std::string_view contentType;
  std::string_view body;
};

// The file of that path, or null.
const StaticFile* findStaticFile(std::string_view path);

}  // namespace quill::web
