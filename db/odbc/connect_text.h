#pragma once
// How the connection settings of the data layer reach an ODBC driver for
// SQL Server: the driver to load, the server and port or instance of a
// "Data Source", and the connection text handed to SQLDriverConnect.
//
// Data Source follows SQL Server's client conventions: "host",
// "host,port", "host\instance", an optional "tcp:" in front; "." and
// "(local)" name this machine (127.0.0.1). With FreeTDS's driver a plain
// name that is a server section of freetds.conf goes by that section (its
// host, port, TDS version and encryption), as FreeTDS's own tools resolve
// it; this is where an administrator puts what a name alone cannot say. Text travels as UTF-8
// (ClientCharset=UTF-8): the server converts varchar values to and from its
// own code page, so the layer above sees the same UTF-8 text as with the
// embedded engine. The program name (APP) and client machine (WSID) are
// what sp_who lists.

#include <string>

#include "db/driver.h"

namespace quill::db::odbc {

struct ServerAddress {
  std::string host;
  std::string instance;  // empty: the default instance
  int port = 0;          // 0: the driver's default (1433, or the instance's)
};

// Throws DatabaseError (the text of a server that cannot be reached) when
// the port is not a number in range.
ServerAddress parseDataSource(const std::string& dataSource);

// The DRIVER= value for an ODBCDriver setting: empty or "FreeTDS" is
// FreeTDS's driver (the library itself when it is installed where the build
// found it, so that no registration in odbcinst.ini is needed); a path
// loads that library; any other name is a driver registered under it.
std::string driverValue(const std::string& odbcDriver);

// Whether freetds.conf (FREETDSCONF, else ~/.freetds.conf, else the
// system's) has a section of this name (letter case ignored).
bool isFreeTdsServerName(const std::string& name);

// A value as ODBC connection text carries it: in braces, '}' doubled, when
// it holds ';', '{', '}', '=' or spaces at either end.
std::string quoteValue(const std::string& value);

// The whole text. Throws DatabaseError for integrated security, which the
// driver cannot offer on this platform (the message says what to set).
// The text holds the password: it must not reach a log or a message.
std::string connectText(const ConnectSettings& settings, const std::string& odbcDriver);

}  // namespace quill::db::odbc
