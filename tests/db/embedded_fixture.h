#pragma once
// A connection of the data layer to the embedded instance of a test home.

#include <gtest/gtest.h>

#include <memory>

#include "db/connection.h"
#include "db/driver.h"
#include "tests/db/test_home.h"

namespace quill {
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.debugString(); }
namespace db {
inline void PrintTo(FieldType t, std::ostream* os) { *os << fieldTypeName(t); }
}  // namespace db
}  // namespace quill

namespace quill::testing {

class EmbeddedFixture : public ::testing::Test {
 protected:
  explicit EmbeddedFixture(const std::vector<std::string>& databases = {}) : home_(databases) {}

  // A connection with the test login, on `database`, not yet open.
  void configure(db::Connection& c, const std::string& database = "master") {
    c.setDriver(db::driverFor("embedded", home_.path()));
    c.setProperty("Provider", "SQLOLEDB.1");
    c.setProperty("Data Source", "127.0.0.1");
    c.setProperty("Initial Catalog", database);
    c.setProperty("Persist Security Info", "True");
    c.setProperty("User Id", "sa");
    c.setProperty("PASSWORD", kTestPassword);
  }

  DbTestHome home_;
};

}  // namespace quill::testing
