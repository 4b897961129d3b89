/*
 * Tests generateAccountSet and the date helpers. generateAccountSet passes each generated batch to
 * a callback and returns a summary. The tests check that equal options give equal batches, and
 * that the summary counts match markers found in the batch text. They also check that bill dates
 * fall in the window before anchorDate, that out-of-range options throw QuillError, and that
 * daysFromDate and dateFromDays convert consistently.
 */
#include "sql/account_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "sql/account_model.h"

namespace quill::sql {
namespace {

AccountSetOptions smallSet() {
  AccountSetOptions o;
  o.products = 40;
  o.customers = 5;
  o.suppliers = 3;
  o.shops = 2;
  o.employees = 5;
  o.vipCards = 6;
  o.bills = 80;
  o.months = 2;
  return o;
}

// Collects the batches in the order the generator emits them. The summary is copied out only when
// a pointer is given.
std::vector<std::string> batchesOf(const AccountSetOptions& o, AccountSetSummary* summary = nullptr) {
  std::vector<std::string> batches;
  AccountSetSummary s = generateAccountSet(o, [&](const std::string& b) { batches.push_back(b); });
  if (summary) *summary = s;
  return batches;
}

TEST(AccountGeneratorTest, SameOptionsSameBatches) {
  EXPECT_EQ(batchesOf(smallSet()), batchesOf(smallSet()));
  AccountSetOptions other = smallSet();
  other.startValue += 1;
  // Changing only startValue must change the output, so the generator's output depends on that
  // option.
  EXPECT_NE(batchesOf(smallSet()), batchesOf(other));
}

TEST(AccountGeneratorTest, EveryBillIsMadeAndCounted) {
  AccountSetSummary s;
  std::vector<std::string> batches = batchesOf(smallSet(), &s);
  EXPECT_EQ(s.products, 40);
  EXPECT_EQ(s.warehouses, 3);
  EXPECT_EQ(s.bills, 80);
  // Each bill is counted as exactly one of posted, order or draft.
  EXPECT_EQ(s.postedBills + s.orders + s.drafts, s.bills);
  int posting = 0, saving = 0;
  for (const std::string& b : batches) {
    // Every saved bill declares @vchcode once, and only posted bills call the posting procedure.
    // That is how the batch texts are counted.
    if (b.find("EXEC @nRet = FZBillAccount @vchcode") != std::string::npos) ++posting;
    if (b.find("declare @vchcode int ") != std::string::npos) ++saving;
  }
  EXPECT_EQ(saving, s.bills);
  EXPECT_EQ(posting, s.postedBills);
}

TEST(AccountGeneratorTest, BillsLieInTheMonthsBeforeTheAnchor) {
  AccountSetOptions o = smallSet();
  std::vector<std::string> batches = batchesOf(o);
  std::string first, last;
  for (const std::string& b : batches) {
    size_t at = b.find("Exec @vchcode=FZInsertDlyNdxExpand \r\n    0,      '");
    if (at == std::string::npos) continue;
    // Takes the ten characters after the first quote following the marker, which is the date in
    // YYYY-MM-DD form.
    std::string date = b.substr(b.find('\'', at) + 1, 10);
    if (first.empty()) first = date;
    last = date;
  }
  // With months = 2 the first bill falls on anchor - 60 + 1, which is 59 days before the anchor
  // date.
  EXPECT_EQ(first, dateFromDays(daysFromDate(o.anchorDate) - o.months * 30 + 1));
  EXPECT_LE(last, o.anchorDate);
  // The last bill lies within three days before the anchor date.
  EXPECT_GE(last, dateFromDays(daysFromDate(o.anchorDate) - 3));
}

TEST(AccountGeneratorTest, OptionsOutOfRangeAreRefused) {
  AccountSetOptions o = smallSet();
  o.products = 0;
  EXPECT_THROW(batchesOf(o), QuillError);
  o = smallSet();
  // February 30 does not exist, so daysFromDate refuses this date.
  o.anchorDate = "2024-02-30";
  EXPECT_THROW(batchesOf(o), QuillError);
  o = smallSet();
  o.shops = 100;
  EXPECT_THROW(batchesOf(o), QuillError);
}

TEST(AccountGeneratorTest, DateArithmetic) {
  // Day 0 is the Unix epoch. The next two checks cross a leap day and a year end.
  EXPECT_EQ(daysFromDate("1970-01-01"), 0);
  EXPECT_EQ(dateFromDays(daysFromDate("2024-02-28") + 1), "2024-02-29");
  EXPECT_EQ(dateFromDays(daysFromDate("2023-12-31") + 1), "2024-01-01");
  // Month 13 and a two-digit year with unpadded fields both throw QuillError.
  EXPECT_THROW(daysFromDate("2024-13-01"), QuillError);
  EXPECT_THROW(daysFromDate("24-1-1"), QuillError);
}

}  // namespace
}  // namespace quill::sql
