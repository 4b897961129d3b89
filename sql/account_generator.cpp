/*
 * Provides the generator's shared machinery: a seeded splitmix64 random source, conversion between
 * yyyy-mm-dd text and day numbers, rounding to cents, the Model's stock and unique-code
 * bookkeeping, and a writer that wraps statements in transactional batches. generateAccountSet
 * checks each count, builds one Model, then writes base data before bills. Both writers draw from
 * the same Rng, so this call order fixes the output.
 */
#include "sql/account_generator.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "sql/account_model.h"

namespace quill::sql {

uint64_t Rng::next() {
  // Each call adds a fixed step to the state and mixes the sum with two xor-shift-multiply rounds,
  // so the sequence depends only on the start value.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

int Rng::range(int low, int high) {
  // A reversed or single-value span returns low, so pick on a one-item vector returns index 0.
  if (high <= low) return low;
  uint64_t span = static_cast<uint64_t>(high - low) + 1;
  return low + static_cast<int>(next() % span);
}

// Draws 1 to 100, so chance(30) is true for 30 of the 100 values; a percent of 0 or less is never
// true and 100 or more is always true.
bool Rng::chance(int percent) { return range(1, 100) <= percent; }

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int daysFromCivil(int y, int m, int d) {
  // Counts the year from March so the leap day falls last; 1970-01-01 gives era 4, yoe 369, doy
  // 306, doe 135080 and a final result of 0.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int daysFromDate(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // Needs exactly ten characters and three converted fields; an extra trailing character would
  // make sscanf return 4.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
      m < 1 || m > 12 || d < 1 || d > 31 || y < 1900 || y > 9999) {
    throw QuillError("not a date (yyyy-mm-dd): " + text);
  }
  int days = daysFromCivil(y, m, d);
  // The round trip rejects days the month lacks and unpadded fields: 2024-02-30 comes back as
  // 2024-03-01.
  if (dateFromDays(days) != text) throw QuillError("not a date (yyyy-mm-dd): " + text);
  return days;
}

std::string dateFromDays(int z) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp + (mp < 10 ? 3 : -9);
  const int y = yoe + era * 400 + (m <= 2);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

Model::Model(const AccountSetOptions& o) : options(o), rng(o.startValue) {
  lastDay = daysFromDate(o.anchorDate);
  // With months 4, the range spans 120 days ending on the anchor date, both ends included.
  firstDay = lastDay - o.months * 30 + 1;
  stocked_.resize(static_cast<size_t>(o.shops) + 1);
  stockedSet_.resize(static_cast<size_t>(o.shops) + 1);
}

// Keys stay distinct while warehouse, colour and size each fit in one byte.
uint64_t Model::key(int warehouse, int product, int color, int size) {
  return (static_cast<uint64_t>(product) << 24) | (static_cast<uint64_t>(warehouse) << 16) |
         (static_cast<uint64_t>(color) << 8) | static_cast<uint64_t>(size);
}

int Model::stockOf(int warehouse, int product, int color, int size) const {
  auto it = stock_.find(key(warehouse, product, color, size));
  return it == stock_.end() ? 0 : it->second;
}

void Model::addStock(int warehouse, int product, int color, int size, int qty) {
  stock_[key(warehouse, product, color, size)] += qty;
  // A product joins a warehouse's list the first time it gains stock and stays when sold out; a
  // negative quantity only changes the count.
  if (qty > 0 && stockedSet_[warehouse].insert(product).second) {
    stocked_[warehouse].push_back(product);
  }
}

std::deque<std::string>& Model::codesOf(int warehouse, int product, int color, int size) {
  return codes_[key(warehouse, product, color, size)];
}

std::string Model::newUniqueCode() {
  char buf[32];
  // The counter starts at 1, so the first code is QC0000000001.
  std::snprintf(buf, sizeof buf, "QC%010lld", static_cast<long long>(nextCode_++));
  return buf;
}

// One transaction per batch: a commit per statement would make loading a
// large set wait on the disk for every row.
void BatchWriter::add(std::string statement) {
  if (text_.empty()) text_ = "SET NOCOUNT ON\r\nBEGIN TRANSACTION\r\n";
  text_.append(statement).append("\r\n");
  // With a limit of 500, the 500th statement closes and sends the batch.
  if (++count_ >= limit_) flush();
}

void BatchWriter::flush() {
  // Sends nothing when no statement is pending, so flushing again, or flushing from the
  // destructor, adds no empty transaction.
  if (count_ == 0) return;
  text_.append("COMMIT TRANSACTION\r\n");
  sink_(text_);
  text_.clear();
  count_ = 0;
}

namespace {

void checkRange(const char* name, int value, int low, int high) {
  if (value < low || value > high) {
    throw QuillError(std::string(name) + " must lie between " + std::to_string(low) + " and " +
                     std::to_string(high));
  }
}

}  // namespace

AccountSetSummary generateAccountSet(const AccountSetOptions& options, const BatchSink& sink) {
  // Upper bounds: five digits per level of the record keys, colour and
  // size ids of one byte, bar codes with seven digits for the product.
  checkRange("products", options.products, 1, 9999999);
  checkRange("customers", options.customers, 1, 99999);
  checkRange("suppliers", options.suppliers, 1, 99999);
  checkRange("shops", options.shops, 1, 99);
  checkRange("employees", options.employees, 1, 99999);
  checkRange("vip cards", options.vipCards, 0, 99999999);
  checkRange("bills", options.bills, 0, 100000000);
  checkRange("months", options.months, 1, 120);
  Model model(options);
  AccountSetSummary summary;
  writeBaseData(model, sink, summary);
  writeBills(model, sink, summary);
  return summary;
}

}  // namespace quill::sql
