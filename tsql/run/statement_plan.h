#pragma once
// The translation of one statement into prepared SQLite statements, made on
// first run and kept by the statement (Stmt::plan) while the catalogue, the
// connection and the #tables it read stay the same. Internal to tsql/.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tsql/translate/translator.h"

namespace quill::tsql {

// A prepared SQLite statement with what to bind. A statement that shares
// another's translation (statement_cache.h) uses the owner's SQLite
// statement with its own literals (text.literals; text.sql stays empty).
struct PreparedSql {
  sqlite3_stmt* stmt = nullptr;
  SqlText text;
  std::shared_ptr<PreparedSql> owner;
  ~PreparedSql();
};

struct CachedShape;
struct TableTriggers;

struct StatementPlan {
  uint64_t generation = 0;
  uint64_t connection = 0;  // Connection::serial
  std::string identityInsert;
  std::vector<TempDependency> temps;  // the #tables its parts were translated against
  std::vector<std::shared_ptr<PreparedSql>> parts;
  // The translations the statement's shape shares on this connection.
  std::shared_ptr<CachedShape> shape;
  // INSERT, UPDATE, DELETE: the target's triggers (triggers.cpp), null
  // without any; found on the first run.
  std::shared_ptr<const TableTriggers> triggers;
  bool triggersKnown = false;
};

// Binds v to parameter idx of st; `keep` as SQLite's destructor argument
// (SQLITE_STATIC when v's text outlives the statement's run).
void bindValue(sqlite3_stmt* st, int idx, const Value& v, sqlite3_destructor_type keep = SQLITE_TRANSIENT);

}  // namespace quill::tsql
