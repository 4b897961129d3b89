// quill_large_account_set: makes a large account set on the embedded
// instance of a server home, for benchmarks of the server's calls and bill
// saving on realistic volumes: the account scripts, then a generated
// business of the size asked for (products and bills into the hundreds of
// thousands), every bill saved and posted through the bill procedures.
// Reports the time of each phase and the rates.
//
//   quill_large_account_set --home DIR [--database NAME] [--products N]
//       [--bills N] [--customers N] [--suppliers N] [--shops N] [--vip-cards N]
//       [--months N] [--no-barcodes]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/account_generator.h"
#include "tsql/home.h"
#include "tsql/instance.h"
#include "tsql/result.h"
#include "tsql/script.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string home;
  std::string database = "bigacct";
  quill::sql::AccountSetOptions set;
};

// Counts errors and keeps the first few for the report.
class ErrorCount : public quill::tsql::ResultSink {
 public:
  void error(const quill::tsql::SqlError& e) override {
    if (++count <= 5) first += "  Msg " + std::to_string(e.number) + ": " + e.message + "\n";
  }
  int count = 0;
  std::string first;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool parse(int argc, char** argv, Options& o) {
  o.set.products = 100000;
  o.set.bills = 100000;
  o.set.customers = 2000;
  o.set.suppliers = 200;
  o.set.shops = 20;
  o.set.employees = 200;
  o.set.vipCards = 50000;
  o.set.months = 12;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](int& field) {
      const char* v = next();
      if (!v) return false;
      field = std::atoi(v);
      return true;
    };
    bool ok = true;
    if (a == "--home") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.home = v;
    } else if (a == "--database") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.database = v;
    } else if (a == "--products") ok = number(o.set.products);
    else if (a == "--bills") ok = number(o.set.bills);
    else if (a == "--customers") ok = number(o.set.customers);
    else if (a == "--suppliers") ok = number(o.set.suppliers);
    else if (a == "--shops") ok = number(o.set.shops);
    else if (a == "--vip-cards") ok = number(o.set.vipCards);
    else if (a == "--months") ok = number(o.set.months);
    else if (a == "--no-barcodes") o.set.barcodes = false;
    else ok = false;
    if (!ok) return false;
  }
  return !o.home.empty();
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int run(const Options& o) {
  std::shared_ptr<quill::tsql::Instance> instance = quill::tsql::openHomeInstance(o.home);
  quill::tsql::Credentials credentials;
  credentials.integrated = true;
  credentials.programName = "quill_large_account_set";
  ErrorCount errors;
  if (o.database != "master") {
    auto master = instance->connect(credentials, "master");
    master->execute("CREATE DATABASE [" + o.database + "]", errors);
    if (errors.count) {
      std::fprintf(stderr, "cannot create %s:\n%s", o.database.c_str(), errors.first.c_str());
      return 1;
    }
  }
  auto session = instance->connect(credentials, o.database);

  Clock::time_point start = Clock::now();
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(fs::path(QUILL_SQL_DIR) / "account")) scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  for (const fs::path& p : scripts) {
    for (const quill::tsql::ScriptBatch& b : quill::tsql::splitBatches(readFile(p))) session->execute(b.text, errors);
  }
  double schema = secondsSince(start);

  start = Clock::now();
  Clock::time_point billsStart{};
  long long batches = 0;
  bool inBills = false;
  quill::sql::AccountSetSummary summary = quill::sql::generateAccountSet(o.set, [&](const std::string& batch) {
    if (!inBills && batch.find("declare @vchcode int ") != std::string::npos) {
      inBills = true;
      billsStart = Clock::now();
    }
    session->execute(batch, errors);
    if (++batches % 10000 == 0) std::fprintf(stderr, "  %lld batches\n", batches);
  });
  double total = secondsSince(start);
  double bills = inBills ? secondsSince(billsStart) : 0;
  double base = total - bills;

  std::printf("database=%s products=%d customers=%d warehouses=%d vipcards=%d\n", o.database.c_str(),
              summary.products, summary.customers, summary.warehouses, summary.vipCards);
  std::printf("bills=%d posted=%d orders=%d drafts=%d rows=%d uniquecodes=%d\n", summary.bills,
              summary.postedBills, summary.orders, summary.drafts, summary.billRows, summary.uniqueCodes);
  std::printf("schema %.2f s; base data %.2f s; bills %.2f s (%.0f bills/s, %.0f rows/s)\n", schema, base, bills,
              bills > 0 ? summary.bills / bills : 0.0, bills > 0 ? summary.billRows / bills : 0.0);
  std::printf("errors=%d\n%s", errors.count, errors.first.c_str());
  return errors.count == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: quill_large_account_set --home DIR [--database NAME] [--products N] [--bills N]\n"
                 "       [--customers N] [--suppliers N] [--shops N] [--vip-cards N] [--months N] [--no-barcodes]\n");
    return 2;
  }
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_large_account_set: %s\n", e.what());
    return 1;
  }
}
