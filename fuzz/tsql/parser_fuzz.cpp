// libFuzzer target: any text given to the parser ends in a Module or a
// SqlException, never a crash, a hang or unbounded recursion.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tsql/error.h"
#include "tsql/parse/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto module = quill::tsql::parseBatch(text);
    (void)module;
  } catch (const quill::tsql::SqlException&) {
  }
  try {
    auto module = quill::tsql::parseProcedure(text);
    (void)module;
  } catch (const quill::tsql::SqlException&) {
  }
  return 0;
}
