#pragma once
// Test helper: the embedded engine's TDS listener on 127.0.0.1 and a free
// port, over a throw-away server home (login "sa", its password in
// secrets.ini) with the databases asked for; and the private client set-up
// that FreeTDS reads instead of anything in /etc.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/embedded_instance.h"
#include "tds/listener.h"
#include "tests/db/test_home.h"

namespace quill::testing {

class TdsServer {
 public:
  explicit TdsServer(const std::vector<std::string>& databases = {}, tds::ListenerOptions options = {})
      : home_(databases) {
    privateClientConfig(home_.path());
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    options.settings.instance = db::embeddedInstance(home_.path());
    options.settings.serverName = "QUILLTEST";
    options.settings.instanceName = "MSSQLSERVER";
    listener_ = std::make_unique<tds::Listener>(std::move(options));
    listener_->start();
  }
  ~TdsServer() { stop(); }

  void stop() {
    if (listener_) listener_->stop();
  }
  uint16_t port() const { return listener_->port(); }
  int openConnections() const { return listener_->openConnections(); }
  DbTestHome& home() { return home_; }
  const char* password() const { return kTestPassword; }

  // FreeTDS and unixODBC read only files of this test: no freetds.conf,
  // odbcinst.ini or odbc.ini of the machine or the user.
  static void privateClientConfig(const std::string& dir) {
    std::string conf = dir + "/client";
    std::filesystem::create_directories(conf);
    std::ofstream(conf + "/freetds.conf") << "[global]\n\ttds version = auto\n";
    std::ofstream(conf + "/odbcinst.ini") << "";
    std::ofstream(conf + "/odbc.ini") << "";
    setenv("FREETDSCONF", (conf + "/freetds.conf").c_str(), 1);
    setenv("ODBCSYSINI", conf.c_str(), 1);
    setenv("ODBCINI", (conf + "/odbc.ini").c_str(), 1);
  }

 private:
  DbTestHome home_;
  std::unique_ptr<tds::Listener> listener_;
};

}  // namespace quill::testing
