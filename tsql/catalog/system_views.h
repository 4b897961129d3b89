#pragma once
// The system objects of SQL Server that the server and its scripts read:
// sysobjects, syscolumns, systypes, sysdatabases and INFORMATION_SCHEMA
// views, made in a connection's temp schema over its catalogue.
// sysdatabases and db_name_current() ask the session through a
// SystemViewSource, the only thing these views need from above.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tsql/catalog/catalog.h"

namespace quill::tsql {

struct DatabaseRow {
  std::string name;
  int id = 0;
  std::string path;
  double created = 0;  // OLE date
};

class SystemViewSource {
 public:
  virtual ~SystemViewSource() = default;
  virtual std::vector<DatabaseRow> databaseRows() = 0;  // the instance's databases
  virtual std::string currentDatabase() = 0;
};

// Makes the views on connection `db` and registers them in its catalogue;
// `source` must outlive the connection.
void installSystemViews(sqlite3* db, Catalog& catalog, SystemViewSource* source);

}  // namespace quill::tsql
