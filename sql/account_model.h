#pragma once
// Inside the account-set generator: the records it has made, the stock it
// has moved, and the one random source. Used on one thread by one
// generation run.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sql/account_generator.h"

namespace quill::sql {

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t start) : state_(start) {}
  uint64_t next();
  int range(int low, int high);  // inclusive
  bool chance(int percent);
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(range(0, static_cast<int>(items.size()) - 1))];
  }

 private:
  uint64_t state_;
};

// Days since 1970-01-01 and back.
int daysFromDate(const std::string& yyyymmdd);  // throws QuillError
std::string dateFromDays(int days);
double round2(double v);

struct Product {
  std::string id;
  std::string userCode;
  std::string name;
  std::string unit;
  int sizeGroup = 0;
  std::vector<int> colors;  // ColorIds
  std::vector<int> sizes;   // SizeIds, in column order
  double retail = 0;
  double trade = 0;
  double vip = 0;
  double buy = 0;
  bool unique = false;
};

struct Partner {
  std::string id;
  std::string name;
  double discount = 100;  // percent of the price list
  double balance = 0;     // receivable (customers) or payable (suppliers)
};

struct Warehouse {
  std::string id;
  std::string branch;
  int site = 0;                // counter of a shop, 0 for the main warehouse
  std::vector<int> staff;      // employee indices
};

struct Employee {
  std::string id;
  std::string dept;
  std::string branch;
};

struct VipCard {
  int cardId = 0;
  int discount = 100;  // percent
};

// A product's sold or bought items, kept for later returns.
struct Sold {
  int product = 0;
  int color = 0;
  int size = 0;
  int warehouse = 0;
};

class Model {
 public:
  explicit Model(const AccountSetOptions& options);

  const AccountSetOptions options;
  Rng rng;
  int firstDay = 0;
  int lastDay = 0;

  std::vector<Product> products;
  std::vector<Partner> customers;
  std::vector<Partner> suppliers;
  std::vector<Warehouse> warehouses;  // 0 is the main warehouse
  std::vector<Employee> employees;
  std::vector<VipCard> vipCards;
  std::string cashAccount = "0000100001";
  std::string bankAccount = "0000100002";

  std::vector<std::vector<Sold>> soldToCustomer;
  std::vector<std::vector<Sold>> soldInShop;   // by warehouse
  std::vector<std::vector<int>> boughtFrom;    // products by supplier

  // Real stock as posting leaves it.
  int stockOf(int warehouse, int product, int color, int size) const;
  void addStock(int warehouse, int product, int color, int size, int qty);
  // Products that have had stock in a warehouse (some may be sold out).
  const std::vector<int>& stockedProducts(int warehouse) const { return stocked_[warehouse]; }
  // Unique codes of the items in stock; newest last.
  std::deque<std::string>& codesOf(int warehouse, int product, int color, int size);
  std::string newUniqueCode();

 private:
  static uint64_t key(int warehouse, int product, int color, int size);
  std::unordered_map<uint64_t, int> stock_;
  std::unordered_map<uint64_t, std::deque<std::string>> codes_;
  std::vector<std::vector<int>> stocked_;
  std::vector<std::unordered_set<int>> stockedSet_;
  int64_t nextCode_ = 1;
};

// Collects statements into batches of a bounded size.
class BatchWriter {
 public:
  BatchWriter(const BatchSink& sink, size_t statementsPerBatch)
      : sink_(sink), limit_(statementsPerBatch) {}
  ~BatchWriter() { flush(); }
  void add(std::string statement);
  void flush();

 private:
  const BatchSink& sink_;
  size_t limit_;
  size_t count_ = 0;
  std::string text_;
};

void writeBaseData(Model& model, const BatchSink& sink, AccountSetSummary& summary);
void writeBills(Model& model, const BatchSink& sink, AccountSetSummary& summary);

}  // namespace quill::sql
