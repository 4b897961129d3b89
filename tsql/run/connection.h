#pragma once
// One SQLite connection of a session to one database, with the catalogue
// it has read. Belongs to one session; internal to tsql/.

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "tsql/catalog/catalog.h"
#include "tsql/run/instance_impl.h"

namespace quill::tsql {

class StatementCache;

struct Connection {
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint64_t serial;  // unique in the process: plans name their connection by it
  std::shared_ptr<DatabaseState> database;
  uint64_t fileSerial = 0;  // the database's when this connection was opened
  sqlite3* db = nullptr;
  std::unique_ptr<Catalog> catalog;
  std::unique_ptr<StatementCache> statements;  // translations of statements' shapes
  uint64_t generation = 0;  // of the database's catalogue the cache holds
  bool current = false;     // the session's current database
};

}  // namespace quill::tsql
