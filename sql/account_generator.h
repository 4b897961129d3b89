#pragma once
// Fills an account set with the data of a clothing and footwear business:
// products with colours, sizes, units, prices and bar codes; customers,
// suppliers, shops with their stock rooms and counters, employees,
// operators, VIP cards; and bills of every kind dated over the months up to
// a fixed day: purchases, transfers to the shops, wholesale and retail sales
// (some with VIP cards), returns, receipts and payments, losses, stock
// checks, open orders and unposted drafts. Bills go through the same batch
// text and procedures a client's save does and are then posted, so stock,
// costs, balances, unique codes and virtual stock are those the procedures
// compute.
//
// The output is T-SQL batches (without GO) for an account set made by the
// account scripts; they run on SQL Server and on the embedded engine. The
// same options give the same batches: every choice comes from one generator
// with a fixed start value. Dates lie before options.anchorDate; the demo's
// setup moves them to the day it runs.

#include <cstdint>
#include <functional>
#include <string>

namespace quill::sql {

// What a new operator's Password holds: the login digest of the empty
// password (services/password_digest.h), so the operator can log in until
// a password is set.
inline constexpr const char* kEmptyPasswordDigest = "d41d8cd98f00b204e9800998ecf8427e";

struct AccountSetOptions {
  int products = 300;
  int customers = 40;
  int suppliers = 12;
  int shops = 3;  // besides the head office, each with its stock room
  int employees = 12;
  int vipCards = 80;
  int bills = 400;
  int months = 4;
  std::string anchorDate = "2024-06-28";  // the newest bills' date
  uint64_t startValue = 20240628;
  bool barcodes = true;  // one bar code per product, colour and size
  std::string companyName = "云裳服饰有限公司";
};

struct AccountSetSummary {
  int products = 0;
  int customers = 0;
  int suppliers = 0;
  int warehouses = 0;
  int vipCards = 0;
  int bills = 0;        // every bill saved
  int postedBills = 0;  // of which posted
  int orders = 0;       // open orders (virtual stock only)
  int drafts = 0;       // unposted ordinary bills (virtual stock only)
  int billRows = 0;
  int uniqueCodes = 0;
};

using BatchSink = std::function<void(const std::string& batch)>;

// Writes the batches to `sink`, base data first, then the bills in date
// order. Throws QuillError for options out of range (counts below their
// minimum or above what the record keys can number, a malformed date).
AccountSetSummary generateAccountSet(const AccountSetOptions& options, const BatchSink& sink);

}  // namespace quill::sql
