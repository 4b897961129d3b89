#pragma once
// A throw-away server home with an embedded instance for data-layer and
// server tests: CONFIG.INI with the login "sa", its password in secrets.ini,
// and the account-set databases asked for beside master.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/embedded_instance.h"
#include "tests/temp_dir.h"
#include "tsql/error.h"
#include "tsql/instance.h"
#include "tsql/result.h"

namespace quill::testing {

inline constexpr const char* kTestPassword = "Test-pw-1";

class DbTestHome {
 public:
  explicit DbTestHome(const std::vector<std::string>& databases = {}) {
    std::ofstream(path() + "/CONFIG.INI") << "[SERVER]\r\nLoginName=sa\r\n";
    std::ofstream(path() + "/secrets.ini") << "[SECRETS]\r\nDatabase=" << kTestPassword << "\r\n";
    chmod((path() + "/secrets.ini").c_str(), 0600);
    for (const std::string& name : databases) run("CREATE DATABASE [" + name + "]");
  }
  DbTestHome(const DbTestHome&) = delete;
  DbTestHome& operator=(const DbTestHome&) = delete;

  const std::string& path() const { return dir_.path(); }

  // A session as sa on the process's instance of this home.
  std::unique_ptr<tsql::Session> session(const std::string& database = "master") {
    return db::embeddedInstance(path())->connect({"sa", kTestPassword}, database);
  }

  // Runs a batch as sa; throws on the first error it reports.
  void run(const std::string& sql, const std::string& database = "master") {
    tsql::CollectingSink sink;
    session(database)->execute(sql, sink);
    if (!sink.errors.empty()) throw std::runtime_error("setup failed: " + sink.errors.front().message);
  }

 private:
  TempDir dir_{"dbhome"};
};

}  // namespace quill::testing
