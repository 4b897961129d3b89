// The statements of the services and the rule that picks the server name
// GetUserPass asks the database for.

#include "services/service_sql.h"

#include <gtest/gtest.h>

namespace quill::services {
namespace {

TEST(ServiceSqlTest, NumbersArePlacedInDecimal) {
  EXPECT_EQ(vchPrefixSql(-5), "SELECT NumberHead FROM vchtype WHERE vchtype = -5");
  EXPECT_EQ(vchPrefixSql(11), "SELECT NumberHead FROM vchtype WHERE vchtype = 11");
  EXPECT_EQ(clearGatheringDateSql(2147483647), "update dlyndx set GatheringDate = '' where VchCode = 2147483647");
  EXPECT_EQ(clearGatheringDateSql(-1), "update dlyndx set GatheringDate = '' where VchCode = -1");
}

TEST(ServiceSqlTest, OnlyTheLoopbackNamesAreAskedFor) {
  for (const char* name : {"127.0.0.1", "localhost", "LOCALHOST", "LocalHost"})
    EXPECT_TRUE(serverNameNeedsQuery(name)) << name;
  for (const char* name : {"127.0.0.2", "", ".", "(local)", "localhost ", "SHOP-SERVER", "localhost\\SQL"})
    EXPECT_FALSE(serverNameNeedsQuery(name)) << name;
}

}  // namespace
}  // namespace quill::services
