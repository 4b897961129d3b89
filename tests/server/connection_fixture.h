#pragma once
// A server home with an embedded instance (databases "demo" and "shop",
// unless the test names others), its CONFIG.INI, a lock folder of its own
// and a stand-in companion that records what it was started with; the main
// window is a fake that keeps the notices.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/ini_file.h"
#include "settings/companion.h"
#include "settings/config.h"
#include "server/rdm.h"
#include "tests/db/test_home.h"
#include "tests/server/sqlserver_variant.h"

namespace quill::testing {

class FakeWindow : public NoticeSink {
 public:
  bool mainWindowExists() override { return true; }
  void machineConnected(const TCONNECTINFO& i) override {
    std::lock_guard guard(lock_);
    log_.push_back("connected " + i.computerName + " " + i.ipAddress + " [" + i.guid + "]");
  }
  void machineDisconnected(const TCONNECTINFO&) override {}
  void setCurrentUserCount(int) override {}
  void lowerCurrentUserCount() override {}
  std::vector<std::string> log() {
    std::lock_guard guard(lock_);
    return log_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> log_;
};

inline bool waitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // the machine may be busy
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ConnectionFixture : public ::testing::Test {
 protected:
  ConnectionFixture() : ConnectionFixture({"demo", "shop"}) {}
  // A home with these databases beside master.
  explicit ConnectionFixture(const std::vector<std::string>& databases) : home_(databases) {
    setProgramFolder(home_.path());
    setConfig(kKeyDBServerName, "127.0.0.1");
    setConfig(kKeyWindowsSecurity, "FALSE");
    setConfig(kKeyRPCBind, "127.0.0.1");
    std::filesystem::create_directories(home_.path() + "/locks");
    setenv("QUILL_LOCK_DIR", (home_.path() + "/locks").c_str(), 1);
    installFakeCompanion();
    sqlServer_ = std::make_unique<SqlServerVariant>(home_);
  }
  ~ConnectionFixture() override {
    Companion::instance().stop();
    sqlServer_.reset();
    unsetenv("QUILL_LOCK_DIR");
  }

  void setConfig(const char* key, const std::string& value) {
    IniFile(home_.path() + "/CONFIG.INI").write(kConfigSection, key, value);
  }

  // Records its arguments and the password it was given, holds the
  // companion's lock, waits.
  void installFakeCompanion() {
    std::string path = home_.path() + "/NoticeServer";
    std::ofstream(path) << "#!/bin/sh\n"
                           "dir=$(dirname \"$0\")\n"
                           "printf '%s\\n' \"$#\" \"$@\" \"${QUILL_DB_PASSWORD-unset}\" > \"$dir/companion.tmp\"\n"
                           "mv \"$dir/companion.tmp\" \"$dir/companion.seen\"\n"
                           "exec 9>\"$QUILL_LOCK_DIR/QuillCRMServer.lock\"\n"
                           "flock -n 9 || exit 1\n"
                           "exec sleep 60\n";
    chmod(path.c_str(), 0755);
  }
  // "argument count\nargument\npassword\n" of the companion started last.
  std::string companionSeen() {
    std::ifstream in(home_.path() + "/companion.seen");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void forgetCompanion() { std::filesystem::remove(home_.path() + "/companion.seen"); }

  DbTestHome home_;
  // DBEngine=sqlserver through the home's TDS port, when the run asks for it.
  std::unique_ptr<SqlServerVariant> sqlServer_;
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  ServerContext context_{window_};
};

}  // namespace quill::testing
