// The VIP card table as the fixed provider publishes it: its fields, types,
// sizes and key, which the clients' persistent fields are built against.

#include <gtest/gtest.h>

#include <string>

#include "tests/sql/account_fixture.h"
#include "tsql/result.h"

namespace quill::sql {
namespace {

// Describes each column of select * on VIPCards as name and type, adding identity and key flags,
// and the base table when it is not VIPCards. The expected text fixes column order, sizes and
// scales.
TEST(VipCardsTest, FieldsTypesAndKeyAreThoseTheClientsExpect) {
  AccountFixture fixture("vipcards");
  std::unique_ptr<tsql::Session> session = fixture.connect();
  tsql::CollectingSink sink;
  session->execute("select * from VIPCards", sink);
  // Without a clean single result set the column check means nothing, so the test stops here.
  ASSERT_TRUE(sink.errors.empty());
  ASSERT_EQ(sink.resultSets.size(), 1u);
  std::string fields;
  for (const tsql::ResultColumn& c : sink.resultSets[0].columns) {
    fields += c.name + " " + c.type.name();
    if (c.identity) fields += " identity";
    if (c.key) fields += " key";
    // No column is expected to report another base table, so this suffix should never appear.
    if (c.baseTable != "VIPCards") fields += " (base " + c.baseTable + ")";
    fields += "\n";
  }
  EXPECT_EQ(fields,
            "CardID int identity key\nCardNo varchar(18)\nHandOutDate varchar(10)\nValidDate varchar(10)\n"
            "HandOutDept varchar(25)\nCardTypeID int\nCardState smallint\nHolderName varchar(66)\n"
            "HolderID varchar(18)\nHolderTel varchar(66)\nHolderAdd varchar(66)\nHolderPhoto image\n"
            "Birthday varchar(10)\nHolderwork varchar(50)\nComment varchar(255)\nLastDate varchar(10)\n"
            "LastTotal numeric(24,10)\nLastRate int\nLastDiscountTotal numeric(24,10)\nNowTotal numeric(24,10)\n"
            "NowRate int\nNowDiscountTotal numeric(24,10)\nBtypeID varchar(25)\nUsedCount int\n"
            "PeriodTotal numeric(24,10)\nusevipprice int\npassword varchar(20)\nConsumeAbility numeric(24,10)\n"
            "SaveMoney numeric(24,10)\nAllConsume numeric(24,10)\nAllIntegral int\nDoIntegral int\n"
            "UndoIntegral int\nfavourable numeric(24,10)\nBackTotal numeric(24,10)\nUndoTotal numeric(24,10)\n"
            "LJXFJFJE numeric(24,2)\n");
}

// Each test builds its own fixture, so the inserted card is the only row. That is what value's
// first-row read depends on.
TEST(VipCardsTest, CardNumbersAreUniqueAndAmountsKeepTheirScale) {
  AccountFixture fixture("vipcards2");
  std::unique_ptr<tsql::Session> session = fixture.connect();
  fixture.exec(*session, "insert into VIPCards (CardNo, NowTotal, LJXFJFJE) values ('VIP1', 12345.6789012345, 10.5)");
  // numeric(24,10) keeps all ten decimals, and numeric(24,2) shows 10.5 as "10.50" because the
  // scale is kept.
  EXPECT_EQ(fixture.value(*session, "select NowTotal from VIPCards"), "12345.6789012345");
  EXPECT_EQ(fixture.value(*session, "select LJXFJFJE from VIPCards"), "10.50");
  tsql::CollectingSink sink;
  // A second 'VIP1' is reported to the sink, not thrown, as error 2601, the duplicate-key error of
  // a unique index.
  session->execute("insert into VIPCards (CardNo) values ('VIP1')", sink);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 2601);
}

}  // namespace
}  // namespace quill::sql
