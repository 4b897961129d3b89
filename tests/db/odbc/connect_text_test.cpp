// The connection text of SQL Server's ODBC driver, and the driver's message
// prefixes taken off.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "db/error.h"
#include "db/odbc/connect_text.h"
#include "db/odbc/diagnostics.h"
#include "tests/temp_dir.h"

namespace quill::testing {
namespace {

using db::odbc::ServerAddress;

TEST(OdbcConnectText, DataSourcesReadAsSqlServersClientsReadThem) {
  struct Case {
    const char* dataSource;
    const char* host;
    const char* instance;
    int port;
  } cases[] = {
      {"db1", "db1", "", 0},
      {"db1,1500", "db1", "", 1500},
      {" db1 , 1500 ", "db1", "", 1500},
      {"tcp:10.0.0.5,1433", "10.0.0.5", "", 1433},
      {"db1\\SQLEXPRESS", "db1", "SQLEXPRESS", 0},
      {"(local)", "127.0.0.1", "", 0},
      {".", "127.0.0.1", "", 0},
      {".\\INST", "127.0.0.1", "INST", 0},
      {"", "127.0.0.1", "", 0},
  };
  for (const Case& c : cases) {
    ServerAddress a = db::odbc::parseDataSource(c.dataSource);
    EXPECT_EQ(a.host, c.host) << c.dataSource;
    EXPECT_EQ(a.instance, c.instance) << c.dataSource;
    EXPECT_EQ(a.port, c.port) << c.dataSource;
  }
  // A comma with no number, a non-number, port 0 and ports above 65535 all fail as a DatabaseError
  // carrying kNoServerText.
  for (const char* bad : {"db1,", "db1,x", "db1,0", "db1,70000", "db1,123456"}) {
    try {
      db::odbc::parseDataSource(bad);
      ADD_FAILURE() << bad;
    } catch (const db::DatabaseError& e) {
      EXPECT_STREQ(e.what(), db::kNoServerText) << bad;
    }
  }
}

// Values with ';' or '}' are wrapped in braces with each '}' doubled, so the password
// "p}w;DATABASE=x" stays one PWD value and cannot add a DATABASE setting; the data source's port
// goes into a PORT setting of its own.
TEST(OdbcConnectText, ValuesThatCouldEndASettingAreBraced) {
  db::ConnectSettings s;
  s.dataSource = "db1,1500";
  s.database = "a;b";
  s.login = "sa";
  s.password = "p}w;DATABASE=x";
  s.programName = "Quill";
  std::string text = db::odbc::connectText(s, "/opt/lib/libtdsodbc.so");
  EXPECT_NE(text.find("DRIVER=/opt/lib/libtdsodbc.so;"), std::string::npos) << text;
  EXPECT_NE(text.find(";SERVER=db1;PORT=1500;"), std::string::npos) << text;
  EXPECT_NE(text.find(";DATABASE={a;b};"), std::string::npos) << text;
  EXPECT_NE(text.find(";PWD={p}}w;DATABASE=x};"), std::string::npos) << text;
  EXPECT_NE(text.find(";APP=Quill;"), std::string::npos) << text;
  EXPECT_NE(text.find(";ClientCharset=UTF-8"), std::string::npos) << text;
  // A driver given by name, rather than by a library path, is braced as a whole.
  EXPECT_EQ(db::odbc::driverValue("ODBC Driver 18 for SQL Server"), "{ODBC Driver 18 for SQL Server}");

  // Integrated security is refused, and the error text names the WindowsSecurity=FALSE setting.
  s.integrated = true;
  try {
    db::odbc::connectText(s, "");
    ADD_FAILURE();
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("WindowsSecurity=FALSE"), std::string::npos) << e.what();
  }
}

// With FREETDSCONF pointing at a written file, a data source that matches a section name without
// regard to case, has no port, and goes with an empty or FreeTDS driver is sent as SERVERNAME; a
// port, an unknown name, the [global] section or another driver give SERVER instead.
TEST(OdbcConnectText, ANameOfFreeTdsConfigurationGoesByItsSection) {
  testing::TempDir dir("freetds");
  std::string conf = dir.path() + "/freetds.conf";
  std::ofstream(conf) << "[global]\n\ttds version = auto\n[ShopDb]\n\thost = 127.0.0.1\n\tport = 1500\n";
  const char* before = getenv("FREETDSCONF");
  // The old value is copied because setenv may change the storage that getenv's pointer refers to.
  std::string saved = before ? before : "";
  setenv("FREETDSCONF", conf.c_str(), 1);
  db::ConnectSettings s;
  struct Case {
    const char* dataSource;
    const char* driver;
    const char* expected;
  } cases[] = {
      {"shopdb", "", ";SERVERNAME=shopdb;"},
      {"ShopDb", "FreeTDS", ";SERVERNAME=ShopDb;"},
      {"shopdb,1433", "", ";SERVER=shopdb;PORT=1433;"},
      {"otherdb", "", ";SERVER=otherdb;"},
      {"global", "", ";SERVER=global;"},
      {"shopdb", "ODBC Driver 18 for SQL Server", ";SERVER=shopdb;"},
  };
  for (const Case& c : cases) {
    s.dataSource = c.dataSource;
    std::string text = db::odbc::connectText(s, c.driver);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.dataSource << ": " << text;
  }
  // Restores or removes the variable so that later tests see the environment as it was before this
  // one.
  if (before) setenv("FREETDSCONF", saved.c_str(), 1);
  else unsetenv("FREETDSCONF");
}

// Bracketed prefixes of the driver manager, driver and [SQL Server] come off; a bracket that
// follows [SQL Server], as [DBNETLIB] does, is part of the server's text and stays, and text
// without a prefix is unchanged.
TEST(OdbcDiagnostics, TheDriversPrefixesComeOff) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"[FreeTDS][SQL Server]Invalid object name 'x'.", "Invalid object name 'x'."},
      {"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed for user 'sa'.",
       "Login failed for user 'sa'."},
      {"[FreeTDS][SQL Server][DBNETLIB]raised by a procedure", "[DBNETLIB]raised by a procedure"},
      {"[unixODBC][Driver Manager]Data source name not found", "Data source name not found"},
      {"no prefix at all", "no prefix at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(db::odbc::stripDriverPrefixes(c.text), c.stripped) << c.text;
}

}  // namespace
}  // namespace quill::testing
