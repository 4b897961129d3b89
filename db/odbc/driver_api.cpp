#include "db/odbc/driver_api.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quill::db::odbc {
namespace {

// The path of a loaded library whose file name is `name`.
std::string loadedPath(const std::string& name) {
  struct Search {
    const std::string* name;
    std::string found;
  } search{&name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const char* slash = std::strrchr(info->dlpi_name, '/');
        const char* base = slash ? slash + 1 : info->dlpi_name;
        if (*s->name == base || *s->name == info->dlpi_name) {
          s->found = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

template <typename F>
bool load(void* library, const char* symbol, F& target) {
  void* f = dlsym(library, symbol);
  if (!f) return false;
  target = reinterpret_cast<F>(f);
  return true;
}

std::unique_ptr<DriverApi> loadDriver(const std::string& path) {
  // Already loaded by the driver manager: this only takes a reference.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return nullptr;
  auto api = std::make_unique<DriverApi>();
  bool ok = load(library, "SQLExecDirect", api->execDirect) && load(library, "SQLMoreResults", api->moreResults) &&
            load(library, "SQLNumResultCols", api->numResultCols) && load(library, "SQLRowCount", api->rowCount) &&
            load(library, "SQLFetch", api->fetch) && load(library, "SQLGetData", api->getData) &&
            load(library, "SQLDescribeCol", api->describeCol) && load(library, "SQLColAttribute", api->colAttribute) &&
            load(library, "SQLGetDiagRec", api->getDiagRec) && load(library, "SQLGetDiagField", api->getDiagField) &&
            load(library, "SQLBindParameter", api->bindParameter) && load(library, "SQLFreeStmt", api->freeStmt) &&
            load(library, "SQLCancel", api->cancel) && load(library, "SQLProcedureColumns", api->procedureColumns) &&
            load(library, "SQLGetStmtAttr", api->getStmtAttr) && load(library, "SQLSetDescField", api->setDescField);
  // The reference stays: the driver manager keeps the library while any
  // connection uses it, and the table lives as long as the process.
  if (!ok) return nullptr;
  return api;
}

}  // namespace

const DriverApi& DriverApi::manager() {
  static const DriverApi api = [] {
    DriverApi a;
    a.execDirect = SQLExecDirect;
    a.moreResults = SQLMoreResults;
    a.numResultCols = SQLNumResultCols;
    a.rowCount = SQLRowCount;
    a.fetch = SQLFetch;
    a.getData = SQLGetData;
    a.describeCol = SQLDescribeCol;
    a.colAttribute = SQLColAttribute;
    a.getDiagRec = SQLGetDiagRec;
    a.getDiagField = SQLGetDiagField;
    a.bindParameter = SQLBindParameter;
    a.freeStmt = SQLFreeStmt;
    a.cancel = SQLCancel;
    a.procedureColumns = SQLProcedureColumns;
    a.getStmtAttr = SQLGetStmtAttr;
    a.setDescField = SQLSetDescField;
    return a;
  }();
  return api;
}

StatementTarget directStatement(SQLHDBC dbc, SQLHSTMT stmt) {
  StatementTarget fallback{&DriverApi::manager(), stmt};
  char name[1024] = {0};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length)) || !*name) return fallback;
  SQLHSTMT driverHandle = stmt;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driverHandle, sizeof driverHandle, nullptr)) ||
      driverHandle == SQL_NULL_HSTMT)
    return fallback;
  std::string path = loadedPath(name);
  if (path.empty()) return fallback;

  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<DriverApi>> drivers;
  std::lock_guard guard(lock);
  auto it = drivers.find(path);
  if (it == drivers.end()) it = drivers.emplace(path, loadDriver(path)).first;
  if (!it->second) return fallback;
  return {it->second.get(), driverHandle};
}

}  // namespace quill::db::odbc
