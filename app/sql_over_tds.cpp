#include "app/sql_over_tds.h"

#include <sybdb.h>
#include <sybfront.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace quill::app {
namespace {

// db-lib reports through process-wide callbacks; they write to the session
// that is running now.
struct Reporting {
  tsql::SqlcmdPrinter* printer = nullptr;  // during a batch
  bool loggingIn = false;
  std::string lastProblem;                 // while connecting
};
Reporting& reporting() {
  static Reporting r;
  return r;
}

int onMessage(DBPROCESS*, DBINT number, int state, int severity, char* text, char*, char* procedure, int line) {
  Reporting& r = reporting();
  if (r.loggingIn) {
    // "Changed database context" and the like at login are noise; a
    // refused login is what the user must see.
    if (severity > 10) r.lastProblem = text ? text : "";
    return 0;
  }
  if (!r.printer) return 0;
  tsql::SqlError e;
  e.number = number;
  e.severity = severity;
  e.state = state;
  e.procedure = procedure ? procedure : "";
  e.line = line;
  e.message = text ? text : "";
  if (severity > 10)
    r.printer->error(e);
  else
    r.printer->message(e);
  return 0;
}

int onError(DBPROCESS*, int severity, int error, int systemError, char* text, char* systemText) {
  Reporting& r = reporting();
  // The server's messages have been shown already; a connection that died
  // was reported when it died (and is again at the next batch).
  if (error == SYBESMSG || error == SYBEDDNE) return INT_CANCEL;
  std::string what = text ? text : "db-lib error";
  if (systemError != DBNOERR && systemError != 0 && systemText && *systemText)
    what += " (" + std::string(systemText) + ")";
  if (r.loggingIn || !r.printer) {
    if (r.lastProblem.empty()) r.lastProblem = what;
  } else {
    tsql::SqlError e;
    e.number = 0;
    e.severity = severity > 10 ? severity : 16;
    e.message = what;
    r.printer->error(e);
  }
  return INT_CANCEL;
}

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    dberrhandle(onError);
    dbmsghandle(onMessage);
  });
}

bool isText(int type) {
  switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
      return true;
    default:
      return false;
  }
}

// v with leading zeros to `digits` places (v from 0).
std::string padded(int v, size_t digits) {
  std::string s = std::to_string(v < 0 ? 0 : v);
  if (s.size() < digits) s.insert(0, digits - s.size(), '0');
  return s;
}

// A value as sqlcmd shows it: text as it is, dates as yyyy-mm-dd
// hh:mm:ss.mmm, binaries as 0x and hex digits.
std::string valueText(DBPROCESS* p, int column) {
  int type = dbcoltype(p, column);
  const BYTE* data = dbdata(p, column);
  DBINT length = dbdatlen(p, column);
  if (isText(type)) return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  if (type == SYBDATETIME || type == SYBDATETIME4) {
    DBDATETIME full{};
    if (type == SYBDATETIME4)
      dbconvert(p, SYBDATETIME4, data, length, SYBDATETIME, reinterpret_cast<BYTE*>(&full), sizeof full);
    else
      full = *reinterpret_cast<const DBDATETIME*>(data);
    DBDATEREC d{};
    if (dbdatecrack(p, &d, &full) == SUCCEED) {
      std::string text = padded(d.dateyear, 4);
      text.append("-").append(padded(d.datemonth + 1, 2)).append("-").append(padded(d.datedmonth, 2));
      text.append(" ").append(padded(d.datehour, 2)).append(":").append(padded(d.dateminute, 2));
      text.append(":").append(padded(d.datesecond, 2)).append(".").append(padded(d.datemsecond % 1000, 3));
      return text;
    }
  }
  std::vector<BYTE> out(static_cast<size_t>(length) * 2 + 128);
  DBINT n = dbconvert(p, type, data, length, SYBCHAR, out.data(), -1);
  if (n < 0) return "?";
  std::string text(reinterpret_cast<const char*>(out.data()));
  if (type == SYBBINARY || type == SYBVARBINARY || type == SYBIMAGE) text.insert(0, "0x");
  return text;
}

}  // namespace

struct TdsSqlSession::Handle {
  DBPROCESS* process = nullptr;
  ~Handle() {
    if (process) dbclose(process);
  }
};

std::string freetdsServerName(const std::string& server) {
  std::string name = server;
  size_t comma = name.rfind(',');
  if (comma != std::string::npos) name[comma] = ':';
  return name;
}

std::unique_ptr<TdsSqlSession> TdsSqlSession::open(const TdsTarget& target, std::string& why) {
  initialiseOnce();
  Reporting& r = reporting();
  r.lastProblem.clear();
  r.loggingIn = true;
  dbsetlogintime(target.loginTimeoutSeconds);
  dbsettime(target.queryTimeoutSeconds);
  LOGINREC* login = dblogin();
  if (!login) {
    r.loggingIn = false;
    why = "db-lib could not make a login record";
    return nullptr;
  }
  DBSETLUSER(login, target.login.c_str());
  DBSETLPWD(login, target.password.c_str());
  DBSETLAPP(login, "quill sql");
  DBSETLCHARSET(login, "UTF-8");
  if (!target.database.empty()) DBSETLDBNAME(login, target.database.c_str());
  dbsetlversion(login, DBVERSION_74);
  std::string server = freetdsServerName(target.server);
  DBPROCESS* process = dbopen(login, server.c_str());
  dbloginfree(login);
  r.loggingIn = false;
  if (!process) {
    why = r.lastProblem.empty() ? "cannot connect to " + target.server : r.lastProblem;
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->process = process;
  return std::unique_ptr<TdsSqlSession>(new TdsSqlSession(std::move(handle)));
}

TdsSqlSession::TdsSqlSession(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
TdsSqlSession::~TdsSqlSession() = default;

void TdsSqlSession::execute(const std::string& batch, tsql::SqlcmdPrinter& printer) {
  DBPROCESS* p = handle_->process;
  Reporting& r = reporting();
  r.printer = &printer;
  struct Done {
    Reporting& r;
    ~Done() { r.printer = nullptr; }
  } done{r};
  if (DBDEAD(p)) {
    tsql::SqlError e;
    e.number = 0;
    e.message = "the connection to the server is lost";
    printer.error(e);
    return;
  }
  if (dbcmd(p, batch.c_str()) != SUCCEED) return;
  // A failed first statement fails dbsqlexec, yet the batch's other
  // statements still answer: their results are read all the same.
  dbsqlexec(p);
  RETCODE rc;
  while ((rc = dbresults(p)) != NO_MORE_RESULTS) {
    if (rc == FAIL) {
      if (DBDEAD(p)) return;
      continue;
    }
    int columns = dbnumcols(p);
    if (columns > 0) {
      std::vector<tsql::ResultColumn> described(static_cast<size_t>(columns));
      for (int c = 1; c <= columns; ++c) {
        tsql::ResultColumn& col = described[static_cast<size_t>(c - 1)];
        const char* name = dbcolname(p, c);
        col.name = name ? name : "";
        DBINT width = dbprcollen(p, c);
        col.type = tsql::TypeInfo::nvarchar(width < 1 ? 1 : (width > 256 ? 256 : width));
      }
      printer.beginResultSet(described);
      int64_t rows = 0;
      std::vector<tsql::Value> values(static_cast<size_t>(columns));
      RETCODE next;
      while ((next = dbnextrow(p)) != NO_MORE_ROWS) {
        if (next == FAIL) break;
        if (next != REG_ROW) continue;  // compute rows are not shown
        for (int c = 1; c <= columns; ++c) {
          bool null = dbdata(p, c) == nullptr && dbdatlen(p, c) == 0;
          values[static_cast<size_t>(c - 1)] = null ? tsql::Value() : tsql::Value::text(valueText(p, c));
        }
        printer.row(tsql::RowReader(&values, &described));
        ++rows;
      }
      printer.endResultSet(rows);
    }
    if (dbiscount(p)) printer.rowCount(DBCOUNT(p));
  }
}

}  // namespace quill::app
