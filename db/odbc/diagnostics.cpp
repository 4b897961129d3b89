#include "db/odbc/diagnostics.h"

#include <sqlext.h>

namespace quill::db::odbc {
namespace {

// SQL Server's driver-specific diagnostic fields (FreeTDS answers them too).
constexpr SQLSMALLINT kDiagMsgState = -1150;
constexpr SQLSMALLINT kDiagSeverity = -1151;
constexpr SQLSMALLINT kDiagProcName = -1153;
constexpr SQLSMALLINT kDiagLine = -1154;

constexpr size_t kMaxDiagnostics = 1000;
constexpr int kLoginFailed = 18456;

}  // namespace

std::string stripDriverPrefixes(const std::string& text) {
  // Leading "[...]" groups: the vendor, the driver and, for the server's
  // messages, "[SQL Server]" last. Only that many are taken off.
  size_t pos = 0;
  size_t serverEnd = std::string::npos;
  while (pos < text.size() && text[pos] == '[') {
    size_t close = text.find(']', pos);
    if (close == std::string::npos) break;
    if (text.compare(pos, close + 1 - pos, "[SQL Server]") == 0) {
      serverEnd = close + 1;
      break;
    }
    pos = close + 1;
  }
  if (serverEnd != std::string::npos) return text.substr(serverEnd);
  // A message of the driver itself: every group is the driver's.
  return text.substr(pos);
}

std::vector<Diagnostic> readDiagnostics(const DriverApi& api, SQLSMALLINT handleType, SQLHANDLE handle) {
  std::vector<Diagnostic> out;
  for (SQLSMALLINT i = 1; out.size() < kMaxDiagnostics; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::string text(1024, '\0');
    SQLRETURN rc = api.getDiagRec(handleType, handle, i, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                                 static_cast<SQLSMALLINT>(text.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.assign(static_cast<size_t>(length) + 1, '\0');
      rc = api.getDiagRec(handleType, handle, i, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                         static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    text.resize(std::min<size_t>(static_cast<size_t>(length < 0 ? 0 : length), text.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    Diagnostic d;
    d.sqlState = reinterpret_cast<char*>(state);
    d.message.number = native;
    d.message.text = stripDriverPrefixes(text);
    // A driver may answer a field without filling it in: only a class
    // SQL Server could have sent counts.
    auto field = [&](SQLSMALLINT id, SQLINTEGER& out) {
      SQLINTEGER value = -1;
      if (!SQL_SUCCEEDED(api.getDiagField(handleType, handle, i, id, &value, sizeof value, nullptr))) return false;
      if (value < 0 || value > 255) return false;
      out = value;
      return true;
    };
    SQLINTEGER value = 0;
    if (native != 0 && field(kDiagSeverity, value)) {
      d.message.severity = value;
      d.severityKnown = true;
      if (field(kDiagMsgState, value)) d.message.state = value;
    } else if (native != 0 && field(kDiagMsgState, value) && value <= 25) {
      d.message.severity = value;
      d.severityKnown = true;
    }
    if (!d.severityKnown) d.message.severity = d.sqlState.rfind("01", 0) == 0 ? 0 : 16;
    SQLUSMALLINT line = 0;
    if (SQL_SUCCEEDED(api.getDiagField(handleType, handle, i, kDiagLine, &line, sizeof line, nullptr)))
      d.message.line = line;
    char proc[256] = {0};
    SQLSMALLINT procLength = 0;
    if (SQL_SUCCEEDED(api.getDiagField(handleType, handle, i, kDiagProcName, proc, sizeof proc, &procLength)))
      d.message.procedure = proc;
    out.push_back(std::move(d));
  }
  return out;
}

bool isConnectionLost(const std::string& s) {
  return s == "08S01" || s == "08S02" || s == "08003" || s == "08007" || s == "HYT01";
}

bool isCancelled(const std::string& s) { return s == "HY008" || s == "HYT00"; }

bool isInformational(const Diagnostic& d) {
  if (d.severityKnown) return d.message.severity <= 10;
  return d.sqlState.rfind("01", 0) == 0;
}

DbMessage lostConnectionMessage() {
  return DbMessage{11, 16, 0, {}, 0,
                   "[DBNETLIB][ConnectionWrite (send()).]General network error. Check your network documentation."};
}

DbMessage cancelledMessage() { return DbMessage{3617, 11, 1, {}, 0, "Operation cancelled by user."}; }

DbMessage connectFailure(const std::vector<Diagnostic>& diagnostics) {
  // The server's own refusal (a login, a database) comes with its number;
  // the driver's "cannot reach" messages carry SQLSTATE 08xxx.
  // 18456 follows the reason when there is one (4060, a database that
  // cannot be opened): the reason is what SQL Server's clients show.
  auto serverError = [](const Diagnostic& d) {
    return d.message.number != 0 && !isInformational(d) && d.sqlState.rfind("08", 0) != 0 && d.sqlState != "HYT00";
  };
  for (const Diagnostic& d : diagnostics)
    if (serverError(d) && d.message.number != kLoginFailed) return d.message;
  for (const Diagnostic& d : diagnostics)
    if (serverError(d)) return d.message;
  for (const Diagnostic& d : diagnostics)
    if (d.sqlState.rfind("08", 0) == 0 || d.sqlState == "HYT00" || d.sqlState == "HYT01")
      return DbMessage{17, 16, 1, {}, 0, kNoServerText};
  if (!diagnostics.empty()) return diagnostics.front().message;
  return DbMessage{17, 16, 1, {}, 0, kNoServerText};
}

}  // namespace quill::db::odbc
