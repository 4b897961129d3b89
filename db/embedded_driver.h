#pragma once
// The driver of the embedded T-SQL engine (tsql/): every connection is a
// session of the server home's one instance (db/embedded_instance.h).
//
// "Data Source" names the embedded instance when it is empty, ".",
// "(local)", "127.0.0.1", "localhost" or this machine's host name (letter
// case ignored); any other name fails as SQL Server fails to reach a server
// (kNoServerText). Integrated security is the server process itself.

#include <memory>
#include <string>

#include "db/driver.h"

namespace quill::db {

class EmbeddedDriver : public Driver {
 public:
  explicit EmbeddedDriver(std::string serverHome) : home_(std::move(serverHome)) {}
  std::unique_ptr<DriverConnection> connect(const ConnectSettings& settings) override;

  // Whether a Data Source names the embedded instance.
  static bool namesThisMachine(const std::string& dataSource);

 private:
  std::string home_;
};

}  // namespace quill::db
