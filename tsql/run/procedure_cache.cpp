// The session's cache of parsed procedures.

#include "tsql/run/procedure_cache.h"

#include "tsql/error.h"
#include "tsql/parse/parser.h"

namespace quill::tsql {

CachedProcedure& ProcedureCache::load(Connection& conn, std::string_view name) {
  uint64_t gen = conn.database->generation.load();
  if (last_ && last_->generation == gen && lastName_ == name) return *last_;
  std::string key = lowerAscii(name);
  auto it = procedures_.find(key);
  if (it != procedures_.end() && it->second.generation == gen) {
    last_ = &it->second;
    lastName_ = name;
    return it->second;
  }
  auto o = conn.catalog->findObject(name, "P");
  if (!o) throw errors::procNotFound(std::string(name));
  CachedProcedure p;
  p.module = parseProcedure(o->definition);
  p.module->procedureName = o->name;
  p.generation = gen;
  p.objectId = o->id;
  CachedProcedure& stored = procedures_[key] = std::move(p);
  last_ = &stored;
  lastName_ = name;
  return stored;
}

void ProcedureCache::clear() {
  procedures_.clear();
  last_ = nullptr;
}

}  // namespace quill::tsql
