#pragma once
// A throw-away server home with an embedded instance for data-layer and
// server tests: CONFIG.INI with the login "sa", its password in secrets.ini,
// and the account-set databases asked for beside master.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/embedded_instance.h"
#include "tsql/error.h"
#include "tsql/instance.h"
#include "tsql/result.h"

namespace quill::testing {

inline constexpr const char* kTestPassword = "Test-pw-1";

class DbTestHome {
 public:
  explicit DbTestHome(const std::vector<std::string>& databases = {}) {
    char tmpl[] = "/tmp/quill-dbhome-XXXXXX";
    path_ = mkdtemp(tmpl);
    std::ofstream(path_ + "/CONFIG.INI") << "[SERVER]\r\nLoginName=sa\r\n";
    std::ofstream(path_ + "/secrets.ini") << "[SECRETS]\r\nDatabase=" << kTestPassword << "\r\n";
    chmod((path_ + "/secrets.ini").c_str(), 0600);
    createDatabases(databases);
  }
  ~DbTestHome() { std::filesystem::remove_all(path_); }
  DbTestHome(const DbTestHome&) = delete;
  DbTestHome& operator=(const DbTestHome&) = delete;

  const std::string& path() const { return path_; }

  // A session as sa on the process's instance of this home.
  std::unique_ptr<tsql::Session> session(const std::string& database = "master") {
    return db::embeddedInstance(path_)->connect({"sa", kTestPassword}, database);
  }

  // Runs a batch as sa; throws on the first error it reports.
  void run(const std::string& sql, const std::string& database = "master") {
    tsql::CollectingSink sink;
    session(database)->execute(sql, sink);
    if (!sink.errors.empty()) throw std::runtime_error("setup failed: " + sink.errors.front().message);
  }

 private:
  // Before the process's instance of the home opens: a private instance
  // makes the login and the databases. Where the engine does not yet run
  // CREATE DATABASE, the database is entered straight into its catalogue.
  void createDatabases(const std::vector<std::string>& databases) {
    std::vector<std::string> unsupported;
    {
      auto instance = tsql::Instance::open(path_ + "/Data");
      instance->setLogin("sa", kTestPassword);
      auto session = instance->connect({"sa", kTestPassword}, "master");
      for (const std::string& name : databases) {
        tsql::CollectingSink sink;
        session->execute("CREATE DATABASE [" + name + "]", sink);
        if (sink.errors.empty()) continue;
        if (sink.errors.front().number != 40000) throw std::runtime_error(sink.errors.front().message);
        unsupported.push_back(name);
      }
    }
    if (unsupported.empty()) return;
    sqlite3* master = nullptr;
    sqlite3_open((path_ + "/Data/master.mdf").c_str(), &master);
    int id = 5;
    for (const std::string& name : unsupported) {
      std::string file = path_ + "/Data/" + name + ".mdf";
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_close(db);
      std::string sql = "INSERT INTO __tsql_databases(name, dbid, filename, crdate) VALUES ('" + name + "', " +
                        std::to_string(id++) + ", '" + file + "', 0)";
      if (sqlite3_exec(master, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(master));
    }
    sqlite3_close(master);
  }

  std::string path_;
};

}  // namespace quill::testing
