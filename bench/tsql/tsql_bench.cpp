// Speed of the embedded engine against SQLite used directly, in the same
// run and on the same kind of file (WAL, synchronous=NORMAL):
//   - a procedure that inserts one row, called 100,000 times, against the
//     same INSERT as a reused SQLite prepared statement (each call its own
//     transaction, and all calls in one transaction);
//   - a SELECT of 100,000 rows x 10 columns read through the engine's row
//     reader, against stepping the same SQLite statement;
//   - a bill-shaped batch: parse and translate, and run, timed apart.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 100000;
constexpr int kRows = 100000;

fs::path benchDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("tsql_bench_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

sqlite3* openRaw(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  return db;
}

class Discard : public ResultSink {};

std::unique_ptr<Session> connect(Instance& instance) {
  Credentials c;
  c.integrated = true;
  return instance.connect(c);
}

void runOrDie(Session& s, const std::string& sql) {
  CollectingSink sink;
  s.execute(sql, sink);
  if (!sink.errors.empty()) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sink.errors[0].message.c_str());
    std::abort();
  }
}

// ---- one-row INSERT ----

void insertRaw(benchmark::State& state, bool oneTransaction) {
  fs::path dir = benchDir("raw_insert");
  sqlite3* db = openRaw(dir / "raw.db");
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name TEXT, amount INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v3(db, "INSERT INTO t (id, name, amount) VALUES (?1, ?2, ?3)", -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  for (auto _ : state) {
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kCalls; ++i) {
      sqlite3_bind_int(st, 1, i);
      sqlite3_bind_text(st, 2, "name", 4, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, 12345);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  sqlite3_finalize(st);
  sqlite3_close(db);
  fs::remove_all(dir);
}

void insertEngine(benchmark::State& state, bool oneTransaction) {
  fs::path dir = benchDir("engine_insert");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  runOrDie(*session, "create table t (id int, name varchar(20), amount decimal(18,4))");
  runOrDie(*session, "create procedure p_ins @id int, @name varchar(20), @amount decimal(18,4) as"
                     " set nocount on insert t (id, name, amount) values (@id, @name, @amount)");
  std::vector<Parameter> params = {{"@id", TypeInfo::of(SqlType::Int), Value::integer(0)},
                                   {"@name", TypeInfo::varchar(20), Value::text("name")},
                                   {"@amount", TypeInfo::decimal(18, 4), Value::decimal(12345, 4)}};
  Discard sink;
  for (auto _ : state) {
    if (oneTransaction) runOrDie(*session, "begin tran");
    for (int i = 0; i < kCalls; ++i) {
      params[0].value = Value::integer(i);
      session->callProcedure("p_ins", params, sink);
    }
    if (oneTransaction) runOrDie(*session, "commit");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  session.reset();
  instance.reset();
  fs::remove_all(dir);
}

void BM_InsertRaw_Autocommit(benchmark::State& s) { insertRaw(s, false); }
void BM_InsertProcedure_Autocommit(benchmark::State& s) { insertEngine(s, false); }
void BM_InsertRaw_OneTransaction(benchmark::State& s) { insertRaw(s, true); }
void BM_InsertProcedure_OneTransaction(benchmark::State& s) { insertEngine(s, true); }

// ---- SELECT of 100,000 x 10 ----

const char* const kBigTable =
    "create table big (id int primary key, code varchar(20), name nvarchar(40), qty int, price decimal(18,4),"
    " total money, ratio float, made datetime, flag bit, note varchar(50))";

void fillBig(Session& s) {
  runOrDie(s, kBigTable);
  runOrDie(s,
           "set nocount on begin tran declare @i int = 0 while @i < 100000 begin"
           " insert big values (@i, 'C' + cast(@i as varchar(10)), N'名称' + cast(@i % 100 as varchar(3)), @i % 50,"
           " 12.3456, 99.99, 0.5, '2024-01-02 03:04:05', @i % 2, 'note') set @i = @i + 1 end commit");
}

void BM_SelectRaw(benchmark::State& state) {
  fs::path dir = benchDir("select");
  auto instance = Instance::open((dir / "Data").string());
  {
    auto session = connect(*instance);
    fillBig(*session);
  }
  sqlite3* db = openRaw(dir / "Data" / "master.mdf");
  sqlite3_stmt* st = nullptr;
  // The statement the engine runs for "select * from big".
  sqlite3_prepare_v2(db,
                     "SELECT \"big\".\"id\", \"big\".\"code\", \"big\".\"name\", \"big\".\"qty\", \"big\".\"price\","
                     " \"big\".\"total\", \"big\".\"ratio\", \"big\".\"made\", \"big\".\"flag\", \"big\".\"note\" FROM \"big\" AS \"big\"",
                     -1, &st, nullptr);
  int64_t sum = 0;
  // One pass first so that both sides start with the pages cached.
  while (sqlite3_step(st) == SQLITE_ROW) {}
  sqlite3_reset(st);
  for (auto _ : state) {
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int64(st, 0);
      sum += sqlite3_column_bytes(st, 1);
      sqlite3_column_text(st, 1);
      sum += sqlite3_column_bytes(st, 2);
      sqlite3_column_text(st, 2);
      sum += sqlite3_column_int64(st, 3);
      sum += sqlite3_column_int64(st, 4);
      sum += sqlite3_column_int64(st, 5);
      sum += static_cast<int64_t>(sqlite3_column_double(st, 6));
      sum += static_cast<int64_t>(sqlite3_column_double(st, 7));
      sum += sqlite3_column_int64(st, 8);
      sum += sqlite3_column_bytes(st, 9);
      sqlite3_column_text(st, 9);
      ++rows;
    }
    sqlite3_reset(st);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(st);
  sqlite3_close(db);
  instance.reset();
  fs::remove_all(dir);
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
  int64_t sum = 0;
  int64_t rows = 0;
};

void BM_SelectEngine(benchmark::State& state) {
  fs::path dir = benchDir("select_engine");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  fillBig(*session);
  auto prepared = session->prepare("select * from big");
  CopyingSink sink;
  session->execute(*prepared, sink);
  for (auto _ : state) {
    sink.rows = 0;
    session->execute(*prepared, sink);
    if (sink.rows != kRows) state.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(sink.sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  session.reset();
  instance.reset();
  fs::remove_all(dir);
}

// ---- the bill batch ----

std::string billBatch() {
  std::string b = "declare @vchcode int \r\ndeclare @nRet int \r\ndeclare @tmpDlyOrder int \r\n";
  b += " Exec @vchcode=FZInsertDlyNdxExpand \r\n    0, '2024-05-01', 'XS-001', 11, 'summary', 'comment', 'B001', 'E01', 'K01'\r\n";
  b += " if (@vchcode<0 or @@error<>0) RAISERROR('header failed', 16, 1) \r\n";
  for (int r = 0; r < 200; ++r) {
    b += " insert into [dbo].[bakdly] (  [vchcode],[ptypeid],[qty],[discount],[price],[total],[comment],[date],[period],[costmode],"
         "[colorid],[ifSupply],[PackRate],BillType,CustValue1) values (     @vchcode,    'P" +
         std::to_string(r) + "', 2, 1, 12.5, 25, 'row', '2024-05-01', 1, 0, " + std::to_string(r % 7) +
         ", 0, 1, 11, '') \r\n";
    b += " if @@error<>0 RAISERROR('row failed', 16, 1) \r\n";
    b += "set @tmpDlyOrder = @@identity \r\n";
  }
  b += " update bakdly set qty = b.qty from bakdly a,(select dlyorder, sum(qty) as qty from bakdlydetail where  vchcode= @vchcode"
       " group by dlyorder) b where a.dlyorder = b.dlyorder and a.vchcode= @vchcode\r\n";
  b += " select @vchcode as VchCode \r\n";
  return b;
}

void setupBill(Session& s) {
  runOrDie(s, "create table dlyndx (vchcode int identity(1,1) primary key, number varchar(30))");
  runOrDie(s, "create table bakdly (dlyorder int identity(1,1) primary key, vchcode int, ptypeid varchar(25), qty numeric(18,4),"
              " discount numeric(18,4), price numeric(18,4), total numeric(18,4), comment varchar(255), [date] varchar(10),"
              " period int, costmode int, colorid int, ifSupply int, PackRate numeric(18,4), BillType int, CustValue1 varchar(50))");
  runOrDie(s, "create table bakdlydetail (dlyorder int, vchcode int, qty numeric(18,4))");
  runOrDie(s, "create procedure FZInsertDlyNdxExpand @vchcode int, @date varchar(10), @number varchar(30), @vchtype int,"
              " @summary varchar(50), @comment varchar(50), @btypeid varchar(25), @etypeid varchar(25), @ktypeid varchar(25)"
              " as set nocount on insert dlyndx (number) values (@number) return @@identity");
}

void BM_BillBatch_ParseAndTranslate(benchmark::State& state) {
  fs::path dir = benchDir("bill_parse");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  setupBill(*session);
  std::string batch = billBatch();
  for (auto _ : state) {
    auto prepared = session->prepare(batch);
    benchmark::DoNotOptimize(prepared);
  }
  session.reset();
  instance.reset();
  fs::remove_all(dir);
}

void BM_BillBatch_Run(benchmark::State& state) {
  fs::path dir = benchDir("bill_run");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  setupBill(*session);
  runOrDie(*session, "set nocount on");
  auto prepared = session->prepare(billBatch());
  Discard sink;
  for (auto _ : state) {
    runOrDie(*session, "begin tran");
    BatchResult r = session->execute(*prepared, sink);
    if (r.errors) state.SkipWithError("bill batch failed");
    runOrDie(*session, "commit");
  }
  session.reset();
  instance.reset();
  fs::remove_all(dir);
}

BENCHMARK(BM_InsertRaw_Autocommit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertProcedure_Autocommit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertRaw_OneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertProcedure_OneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectRaw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectEngine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BillBatch_ParseAndTranslate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BillBatch_Run)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quill::tsql

BENCHMARK_MAIN();
