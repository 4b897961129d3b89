// Voucher numbers and prefixes over the wire on the demo account set, and
// two clients taking numbers of one voucher type at the same time.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/services/services_fixture.h"

namespace quill::services {
namespace {

// Work codes for GetVchNumber: kTake takes a number, kShow only shows the next one, and kCheck
// checks a typed one.
constexpr int32_t kTake = 0;
constexpr int32_t kShow = 1;
constexpr int32_t kCheck = 2;
constexpr int32_t kSale = 11;

class VoucherNumberTest : public testing::ServicesTest {
 protected:
  // Defaults are false and empty text, which is also what vchNumber returns when the call fails.
  struct Number {
    bool result = false;
    std::string number;
  };
  // It sends work, voucher type, date, typed number and a null output. v[0] is the retval as a
  // bool and v[1] the number.
  Number vchNumber(int32_t work, int32_t vchType, const std::string& date, const std::string& numberIn = "") {
    std::vector<Variant> v =
        ok("GetVchNumber", {Variant(work), Variant(vchType), Variant(date), Variant(numberIn), Variant::null()});
    if (v.size() != 2) return {};
    return {v[0].toBool(), v[1].toString()};
  }
};

// Show gives the next number without taking it, so the first take gets 0001 as well. After two
// takes, show gives 0003. Type 6 has its own counter and starts at 0001. A free typed number
// passes the check unchanged. An unknown type or work code gives false with an empty number.
TEST_F(VoucherNumberTest, NumbersAreShownTakenAndChecked) {
  const std::string day = "2001-01-02";  // the demo has no bills that day
  struct Case {
    int32_t work;
    int32_t vchType;
    const char* numberIn;
    bool result;
    const char* number;
  };
  const Case cases[] = {
      {kShow, kSale, "", true, "XS-20010102-0001"},
      {kTake, kSale, "", true, "XS-20010102-0001"},
      {kTake, kSale, "", true, "XS-20010102-0002"},
      {kShow, kSale, "", true, "XS-20010102-0003"},
      {kTake, 6, "", true, "JH-20010102-0001"},
      {kCheck, kSale, "MY-0001", true, "MY-0001"},  // free: the typed number stays
      {kTake, 12345, "", false, ""},                // unknown voucher type: -1
      {7, kSale, "", false, ""},                    // unknown work: -3
  };
  for (const Case& c : cases) {
    Number n = vchNumber(c.work, c.vchType, day, c.numberIn);
    EXPECT_EQ(n.result, c.result) << c.work << " " << c.vchType;
    EXPECT_EQ(n.number, c.number) << c.work << " " << c.vchType;
  }
}

TEST_F(VoucherNumberTest, AReturnValueOfOneFailsEvenWithANumber) {
  // The number and date of an existing sale bill, split at the '|' that rows() places between the
  // columns.
  std::vector<std::string> bill = rows("select top 1 Number, date from dlyndx where VchType = 11 and Number <> ''");
  ASSERT_EQ(bill.size(), 1u);
  std::string number = bill[0].substr(0, bill[0].find('|'));
  std::string date = bill[0].substr(bill[0].find('|') + 1);
  // The typed number is on a bill: the procedure answers 1 with the next
  // free number.
  Number n = vchNumber(kCheck, kSale, date, number);
  EXPECT_FALSE(n.result);
  EXPECT_FALSE(n.number.empty());
  EXPECT_NE(n.number, number);
}

// A negative type and a NULL NumberHead are inserted. The NULL prefix and the unknown type 12345
// both come back as empty text.
TEST_F(VoucherNumberTest, PrefixOfAVoucherType) {
  runOnDemo("INSERT INTO vchtype (vchtype, VchName, NumberHead) VALUES (-5, 'negative', 'NEG')");
  runOnDemo("INSERT INTO vchtype (vchtype, VchName, NumberHead) VALUES (905, 'no prefix', NULL)");
  struct Case {
    int32_t vchType;
    const char* prefix;
  };
  const Case cases[] = {{kSale, "XS"}, {-5, "NEG"}, {905, ""}, {12345, ""}};
  for (const Case& c : cases) EXPECT_EQ(result("GetVchPrefix", {Variant(c.vchType)}), Variant(c.prefix)) << c.vchType;
}

// Two connections each send 15 take requests before reading any answer, so the server handles both
// streams at once. All 30 numbers must carry the date prefix and be distinct, and the highest must
// be 0030.
TEST_F(VoucherNumberTest, TwoClientsAtOnceReceiveDifferentNumbers) {
  const int kEach = 15;
  std::unique_ptr<rpc::Client> clients[2] = {connect(), connect()};
  for (auto& c : clients) {
    ASSERT_TRUE(c->call("ConnectDB", {Variant("PC-2"), Variant("127.0.0.1")}).ok);
    ASSERT_TRUE(c->call("ChangeDB", {Variant("demo")}).ok);
  }
  std::vector<std::string> taken[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // All requests go out before the first answer is read.
      for (int i = 0; i < kEach; ++i)
        clients[t]->send("GetVchNumber", {Variant(kTake), Variant(kSale), Variant("2001-03-04"), Variant(""),
                                          Variant::null()});
      for (int i = 0; i < kEach; ++i) {
        rpc::CallResult r = clients[t]->receive();
        // A failed call is recorded as "failed: " plus its text, so it shows in the messages and
        // breaks the count of distinct numbers.
        taken[t].push_back(r.ok && r.values.size() == 2 && r.values[0].toBool() ? r.values[1].toString()
                                                                                 : "failed: " + r.description);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : taken)
    for (const std::string& n : list) {
      EXPECT_EQ(n.rfind("XS-20010304-", 0), 0u) << n;
      all.insert(n);
    }
  EXPECT_EQ(all.size(), 2u * kEach);
  EXPECT_EQ(*all.rbegin(), "XS-20010304-0030");
}

}  // namespace
}  // namespace quill::services
