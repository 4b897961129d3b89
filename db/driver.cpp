#include "db/driver.h"

#include <strings.h>

#include "db/embedded_driver.h"

namespace quill::db {

std::shared_ptr<Driver> driverFor(const std::string& engine, const std::string& serverHome) {
  if (engine.empty() || strcasecmp(engine.c_str(), "embedded") == 0)
    return std::make_shared<EmbeddedDriver>(serverHome);
  // The SQL Server driver (ODBC over unixODBC and FreeTDS) comes later.
  std::string message = "The database engine '";
  message.append(engine);
  message.append("' named by the setting DBEngine in CONFIG.INI has no driver in this build; use DBEngine=embedded.");
  throw QuillError(message);
}

}  // namespace quill::db
