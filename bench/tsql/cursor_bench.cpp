// Cursors against the SELECT of the same rows, in the same run:
//   - a FETCH NEXT ... INTO loop over 100,000 rows x 10 columns against a
//     SELECT of those rows read through a sink that copies each value
//     (goal: the loop costs at most 3x the SELECT), runs interleaved;
//   - the memory a forward-only cursor over 1,000,000 rows takes while it
//     walks them (goal: bounded, far below the rows' size), against the
//     same walk over a static cursor, which holds its rows.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100000;
constexpr int kRounds = 7;

void runOrDie(Session& s, const std::string& sql, ResultSink* into = nullptr) {
  CollectingSink collected;
  ResultSink& sink = into ? *into : collected;
  s.execute(sql, sink);
  if (!collected.errors.empty()) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), collected.errors[0].message.c_str());
    std::exit(1);
  }
}

// Copies each value the way a data layer fills its buffers.
class CopyingSink : public ResultSink {
 public:
  void row(const RowReader& r) override {
    for (size_t i = 0; i < r.size(); ++i) {
      switch (r.column(i).type.repr()) {
        case Repr::Integer:
        case Repr::Decimal: sum += r.integer(i); break;
        case Repr::Float:
        case Repr::DateTime: sum += static_cast<int64_t>(r.real(i)); break;
        default: sum += static_cast<int64_t>(r.text(i).size()); break;
      }
    }
    ++rows;
  }
  void error(const SqlError& e) override { std::fprintf(stderr, "error: %s\n", e.message.c_str()); std::exit(1); }
  int64_t sum = 0;
  int64_t rows = 0;
};

// 10^digits rows of ten columns, made by joining digits.
void fill(Session& s, int digits) {
  runOrDie(s,
           "create table big (id int primary key, code varchar(20), name nvarchar(40), qty int, price decimal(18,4),"
           " total money, ratio float, made datetime, flag bit, note varchar(50))");
  runOrDie(s, "create table d (n int)");
  runOrDie(s, "set nocount on declare @i int = 0 while @i < 10 begin insert d values (@i) set @i = @i + 1 end");
  static const char* const kTerms[] = {"a0.n", " + 10 * a1.n", " + 100 * a2.n", " + 1000 * a3.n",
                                       " + 10000 * a4.n", " + 100000 * a5.n"};
  static const char* const kFrom[] = {"d a0", ", d a1", ", d a2", ", d a3", ", d a4", ", d a5"};
  std::string sql = "insert big select x.id, 'C' + cast(x.id as varchar(10)), N'名称' + cast(x.id % 100 as varchar(3)), x.id % 50,";
  sql.append(" 12.3456, 99.99, 0.5, '2024-01-02 03:04:05', x.id % 2, 'note' from (select ");
  for (int k = 0; k < digits; ++k) sql.append(kTerms[k]);
  sql.append(" as id from ");
  for (int k = 0; k < digits; ++k) sql.append(kFrom[k]);
  sql.append(") x");
  runOrDie(s, sql);
}

const char* const kFetchLoop =
    "set nocount on "
    "declare @id int, @code varchar(20), @name nvarchar(40), @qty int, @price decimal(18,4), @total money,"
    " @ratio float, @made datetime, @flag bit, @note varchar(50), @rows int = 0 "
    "declare c cursor local fast_forward for select * from big "
    "open c "
    "fetch next from c into @id, @code, @name, @qty, @price, @total, @ratio, @made, @flag, @note "
    "while @@fetch_status = 0 begin"
    " set @rows = @rows + 1"
    " fetch next from c into @id, @code, @name, @qty, @price, @total, @ratio, @made, @flag, @note "
    "end "
    "close c deallocate c "
    "select @rows as n";

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void fetchAgainstSelect(const fs::path& dir) {
  auto instance = Instance::open((dir / "fetch" / "Data").string());
  Credentials credentials;
  credentials.integrated = true;
  auto session = instance->connect(credentials);
  fill(*session, 5);
  auto select = session->prepare("select * from big");
  auto loop = session->prepare(kFetchLoop);
  std::vector<double> selects, fetches;
  for (int round = 0; round <= kRounds; ++round) {
    CopyingSink a;
    auto start = std::chrono::steady_clock::now();
    session->execute(*select, a);
    double selectMs = millisSince(start);
    CollectingSink b;
    start = std::chrono::steady_clock::now();
    session->execute(*loop, b);
    double fetchMs = millisSince(start);
    if (a.rows != kRows || !b.errors.empty() || b.resultSets.empty() || b.resultSets[0].rows[0][0].asInteger() != kRows) {
      std::fprintf(stderr, "wrong rows\n");
      std::exit(1);
    }
    if (round == 0) continue;  // the first round warms the cache
    selects.push_back(selectMs);
    fetches.push_back(fetchMs);
  }
  bench::printResult("tsql_cursor_fetch_loop_100k", bench::spreadOf(fetches), bench::spreadOf(selects), "ms",
                     "FETCH loop <= 3x SELECT of the same rows");
}

size_t residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// The most the process grew by while a cursor of `kind` walked every row:
// the loop PRINTs every 100,000 rows and the sink samples the size then.
double walkGrowthMiB(Session& s, const char* kind) {
  class Sampler : public ResultSink {
   public:
    void message(const SqlError&) override { peak = std::max(peak, residentKiB()); }
    void error(const SqlError& e) override { std::fprintf(stderr, "error: %s\n", e.message.c_str()); std::exit(1); }
    size_t peak = 0;
  } sampler;
  size_t before = residentKiB();
  sampler.peak = before;
  std::string batch = std::string("set nocount on declare @id int, @n int = 0 declare w cursor local ") + kind +
                      " for select id from big open w fetch next from w into @id while @@fetch_status = 0 begin"
                      " set @n = @n + 1 if @n % 100000 = 0 print 'x' fetch next from w into @id end"
                      " close w deallocate w";
  s.execute(batch, sampler);
  return static_cast<double>(sampler.peak - before) / 1024.0;
}

void memoryOfLargeWalk(const fs::path& dir) {
  auto instance = Instance::open((dir / "walk" / "Data").string());
  Credentials credentials;
  credentials.integrated = true;
  auto session = instance->connect(credentials);
  fill(*session, 6);
  std::vector<double> streaming, holding;
  for (int round = 0; round < 3; ++round) {
    streaming.push_back(walkGrowthMiB(*session, "fast_forward"));
    holding.push_back(walkGrowthMiB(*session, "static"));
  }
  bench::printResult("tsql_cursor_walk_1m_memory", bench::spreadOf(streaming), bench::spreadOf(holding), "MiB",
                     "a forward-only cursor's memory stays bounded (static cursor holds its rows)");
}

}  // namespace
}  // namespace quill::tsql

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tsql_cursor_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  quill::tsql::fetchAgainstSelect(dir);
  quill::tsql::memoryOfLargeWalk(dir);
  fs::remove_all(dir);
  return 0;
}
