/*
 * Picks the Driver for a DBEngine setting by comparing its name without regard to letter case,
 * building a new driver object on every call.
 */
#include "db/driver.h"

#include <strings.h>

#include "db/embedded_driver.h"
#include "db/odbc/odbc_driver.h"

namespace quill::db {

std::shared_ptr<Driver> driverFor(const std::string& engine, const std::string& serverHome,
                                  const std::string& odbcDriver) {
  if (engine.empty() || strcasecmp(engine.c_str(), "embedded") == 0)
    return std::make_shared<EmbeddedDriver>(serverHome);
  if (strcasecmp(engine.c_str(), "sqlserver") == 0) return std::make_shared<odbc::OdbcDriver>(odbcDriver);
  // An unknown name builds nothing and ends in a QuillError that quotes the name alongside the two
  // accepted values.
  std::string message = "The database engine '";
  message.append(engine);
  message.append("' named by the setting DBEngine in CONFIG.INI has no driver in this build; use DBEngine=embedded "
                 "or DBEngine=sqlserver.");
  throw QuillError(message);
}

}  // namespace quill::db
