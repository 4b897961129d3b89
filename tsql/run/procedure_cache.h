#pragma once
// The procedures a session has called, parsed from their stored text on
// first use and kept while the database's catalogue stays the same.
// Belongs to one session; internal to tsql/.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tsql/parse/ast.h"
#include "tsql/run/connection.h"

namespace quill::tsql {

struct CachedProcedure {
  std::shared_ptr<Module> module;
  uint64_t generation = 0;
  int64_t objectId = 0;
};

class ProcedureCache {
 public:
  // The procedure `name` (no owner, no ";1") of conn's database. Throws
  // SqlException 2812 when there is none. The reference is valid until
  // clear().
  CachedProcedure& load(Connection& conn, std::string_view name);
  // Forgets every procedure; one that is running keeps its module (shared
  // ownership).
  void clear();

 private:
  std::unordered_map<std::string, CachedProcedure> procedures_;  // lower-case name
  // The data layer calls the same procedure by the same name again and again.
  CachedProcedure* last_ = nullptr;
  std::string lastName_;
};

}  // namespace quill::tsql
