// quill_large_account_set: makes a large account set on the embedded
// instance of a server home, for benchmarks of the server's calls and bill
// saving on realistic volumes: the account scripts, then a generated
// business of the size asked for (products and bills into the hundreds of
// thousands), every bill saved and posted through the bill procedures.
// Reports the time of each phase and the rates.
//
// The bills are saved --group at a time in one transaction (one commit per
// bill, as clients save them, with --group 1): the rows are the same, and a
// commit per bill writes the pages every bill touches (stock, balances,
// indexes) to the log again for each bill. With --cache DIR a set made
// before with the same options and account scripts is restored from a
// backup kept in DIR, and a new one is backed up there.
//
//   quill_large_account_set --home DIR [--database NAME] [--products N]
//       [--bills N] [--customers N] [--suppliers N] [--shops N] [--vip-cards N]
//       [--months N] [--no-barcodes] [--group N] [--cache DIR]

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
  int group = 500;
  std::string cache;
};

// Raised when what the generator writes changes, so that older cached sets
// are made again.
constexpr int kGeneratorVersion = 1;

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
    else if (a == "--group") ok = number(o.group) && o.group > 0;
    else if (a == "--cache") {
      const char* v = next();
      ok = v != nullptr;
      if (ok) o.cache = v;
    }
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

std::vector<fs::path> accountScripts() {
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(fs::path(QUILL_SQL_DIR) / "account")) scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

// The cached set's file name: the options and a digest (FNV-1a) of the
// account scripts, which make its schema and procedures.
std::string cacheName(const Options& o) {
  uint64_t digest = 14695981039346656037ULL;
  for (const fs::path& p : accountScripts()) {
    for (unsigned char c : readFile(p)) digest = (digest ^ c) * 1099511628211ULL;
  }
  const quill::sql::AccountSetOptions& s = o.set;
  char name[256];
  std::snprintf(name, sizeof name, "set-v%d-b%d-p%d-c%d-s%d-h%d-e%d-v%d-m%d-%s-%s-%016llx.bak", kGeneratorVersion,
                s.bills, s.products, s.customers, s.suppliers, s.shops, s.employees, s.vipCards, s.months,
                s.barcodes ? "bc" : "nobc", s.anchorDate.c_str(), static_cast<unsigned long long>(digest));
  return name;
}

// A name inside brackets, a path inside quotes.
std::string bracketed(const std::string& name) {
  std::string out = "[";
  for (char c : name) out += c == ']' ? "]]" : std::string(1, c);
  return out + "]";
}
std::string quoted(const std::string& text) {
  std::string out = "N'";
  for (char c : text) out += c == '\'' ? "''" : std::string(1, c);
  return out + "'";
}

// Restores the cached set as o.database; false when there is none.
bool restoreCached(const Options& o, quill::tsql::Session& master, ErrorCount& errors) {
  fs::path cached = fs::path(o.cache) / cacheName(o);
  std::error_code ec;
  if (!fs::is_regular_file(cached, ec)) return false;
  Clock::time_point start = Clock::now();
  // RESTORE reads backups from the home's BackUp folder.
  fs::path local = fs::path(o.home) / "BackUp" / cached.filename();
  fs::create_directories(local.parent_path());
  fs::copy_file(cached, local, fs::copy_options::overwrite_existing);
  master.execute("RESTORE DATABASE " + bracketed(o.database) + " FROM DISK = " + quoted(local.string()), errors);
  fs::remove(local, ec);
  std::printf("database=%s restored from %s in %.2f s\nerrors=%d\n%s", o.database.c_str(), cached.string().c_str(),
              secondsSince(start), errors.count, errors.first.c_str());
  return true;
}

// Keeps a backup of the new set in the cache.
void cacheSet(const Options& o, quill::tsql::Session& master, ErrorCount& errors) {
  fs::path cached = fs::path(o.cache) / cacheName(o);
  fs::path local = fs::path(o.home) / "BackUp" / (cached.filename().string() + ".new");
  fs::create_directories(local.parent_path());
  fs::create_directories(cached.parent_path());
  master.execute("BACKUP DATABASE " + bracketed(o.database) + " TO DISK = " + quoted(local.string()), errors);
  if (errors.count) return;
  fs::path part = cached.string() + ".part";
  fs::copy_file(local, part, fs::copy_options::overwrite_existing);
  fs::rename(part, cached);
  fs::remove(local);
  std::printf("cached as %s\n", cached.string().c_str());
}

int run(const Options& o) {
  std::shared_ptr<quill::tsql::Instance> instance = quill::tsql::openHomeInstance(o.home);
  quill::tsql::Credentials credentials;
  credentials.integrated = true;
  credentials.programName = "quill_large_account_set";
  ErrorCount errors;
  auto master = instance->connect(credentials, "master");
  if (!o.cache.empty() && o.database != "master" && restoreCached(o, *master, errors)) return errors.count == 0 ? 0 : 1;
  if (o.database != "master") {
    master->execute("CREATE DATABASE " + bracketed(o.database), errors);
    if (errors.count) {
      std::fprintf(stderr, "cannot create %s:\n%s", o.database.c_str(), errors.first.c_str());
      return 1;
    }
  }
  auto session = instance->connect(credentials, o.database);

  Clock::time_point start = Clock::now();
  for (const fs::path& p : accountScripts()) {
    for (const quill::tsql::ScriptBatch& b : quill::tsql::splitBatches(readFile(p))) session->execute(b.text, errors);
  }
  double schema = secondsSince(start);

  start = Clock::now();
  Clock::time_point billsStart{};
  long long batches = 0;
  bool inBills = false;
  int inGroup = 0;
  quill::sql::AccountSetSummary summary = quill::sql::generateAccountSet(o.set, [&](const std::string& batch) {
    if (!inBills && batch.find("declare @vchcode int ") != std::string::npos) {
      inBills = true;
      billsStart = Clock::now();
    }
    // A bill's own BEGIN/COMMIT nest inside the group's transaction.
    if (inBills && o.group > 1 && inGroup == 0) session->execute("BEGIN TRANSACTION", errors);
    session->execute(batch, errors);
    if (inBills && o.group > 1 && ++inGroup == o.group) {
      session->execute("COMMIT TRANSACTION", errors);
      inGroup = 0;
    }
    if (++batches % 10000 == 0) std::fprintf(stderr, "  %lld batches\n", batches);
  });
  if (inGroup > 0) session->execute("COMMIT TRANSACTION", errors);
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
  if (errors.count == 0 && !o.cache.empty() && o.database != "master") {
    session.reset();
    cacheSet(o, *master, errors);
  }
  return errors.count == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: quill_large_account_set --home DIR [--database NAME] [--products N] [--bills N]\n"
                 "       [--customers N] [--suppliers N] [--shops N] [--vip-cards N] [--months N] [--no-barcodes]\n"
                 "       [--group N] [--cache DIR]\n");
    return 2;
  }
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_large_account_set: %s\n", e.what());
    return 1;
  }
}
