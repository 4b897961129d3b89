#pragma once
// The over-the-wire tests a second time with DBEngine=sqlserver: when the
// environment variable QUILL_TEST_DBENGINE is "sqlserver", the test home's
// embedded engine is served on a loopback TDS port and the server reaches it
// only there, through SQL Server's ODBC driver (FreeTDS), as it would reach
// a real SQL Server. Otherwise nothing happens.
//
// The names the tests give as DBServerName are FreeTDS server sections of
// a private freetds.conf: this machine's names lead to the TDS port, the
// other names the tests use to a loopback port where nothing listens, so
// that no test reaches beyond the machine.

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/ini_file.h"
#include "core/net_address.h"
#include "db/embedded_instance.h"
#include "settings/config.h"
#include "tds/listener.h"
#include "tests/db/test_home.h"

namespace quill::testing {

inline bool sqlServerVariant() {
  const char* engine = getenv("QUILL_TEST_DBENGINE");
  return engine && std::string(engine) == "sqlserver";
}

class SqlServerVariant {
 public:
  // Starts when the variant is asked for (or `start` says so); writes
  // DBEngine into the home.
  explicit SqlServerVariant(DbTestHome& home, bool start = sqlServerVariant()) {
    if (!start) return;
    tds::ListenerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    options.settings.instance = db::embeddedInstance(home.path());
    options.settings.serverName = "QUILLTEST";
    options.settings.instanceName = "MSSQLSERVER";
    listener_ = std::make_unique<tds::Listener>(std::move(options));
    listener_->start();
    writeClientConfig(home.path(), listener_->port());
    IniFile(home.path() + "/CONFIG.INI").write(kConfigSection, kKeyDBEngine, "sqlserver");
  }
  ~SqlServerVariant() {
    if (listener_) listener_->stop();
  }
  SqlServerVariant(const SqlServerVariant&) = delete;
  SqlServerVariant& operator=(const SqlServerVariant&) = delete;

  bool active() const { return listener_ != nullptr; }
  uint16_t port() const { return listener_ ? listener_->port() : 0; }

 private:
  // A loopback port with nothing behind it.
  static uint16_t closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      a.sin_port = htons(1);
    close(fd);
    return ntohs(a.sin_port);
  }

  static void writeClientConfig(const std::string& home, uint16_t port) {
    std::string dir = home + "/client";
    std::filesystem::create_directories(dir);
    std::ofstream conf(dir + "/freetds.conf");
    conf << "[global]\n\ttds version = auto\n";
    auto section = [&conf](const std::string& name, uint16_t p) {
      conf << "[" << name << "]\n\thost = 127.0.0.1\n\tport = " << p << "\n";
    };
    for (const char* local : {"127.0.0.1", "localhost"}) section(local, port);
    std::string host = localHostName();
    if (!host.empty()) section(host, port);
    uint16_t nowhere = closedPort();
    for (const char* other : {"10.9.9.9", "10.1.2.3", "127.0.0.2", "shop-db", "db-host"}) section(other, nowhere);
    conf.close();
    std::ofstream(dir + "/odbcinst.ini") << "";
    std::ofstream(dir + "/odbc.ini") << "";
    setenv("FREETDSCONF", (dir + "/freetds.conf").c_str(), 1);
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  }

  std::unique_ptr<tds::Listener> listener_;
};

}  // namespace quill::testing
