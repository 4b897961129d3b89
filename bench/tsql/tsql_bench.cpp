// Speed of the embedded engine against SQLite used directly, in the same
// run and on the same kind of file (WAL, synchronous=NORMAL):
//   - a procedure that inserts one row, called 100,000 times, against the
//     same INSERT as a reused SQLite prepared statement (each call its own
//     transaction, and all calls in one transaction);
//   - a SELECT of 100,000 rows x 10 columns read through the engine's row
//     reader, against stepping the same SQLite statement;
//   - a bill-shaped batch: parse and translate, and run, timed apart;
//   - five lookups in a procedure with and without a #table or table
//     variable, and a bill's posting with three #tables.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "tests/temp_dir.h"
#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

// Each insert benchmark makes this many calls per iteration, and SetItemsProcessed multiplies the
// iteration count by it, so the reported rate is calls per second. For example, 3 iterations give
// 300,000 items.
constexpr int kCalls = 100000;
// fillBig writes exactly this many rows, ids 0 to 99,999. Each SELECT pass must read all of them,
// or the run is marked with SkipWithError.
constexpr int kRows = 100000;

// Opened as the engine opens a session's file: no per-connection mutex
// (sqlite3_open's default serialises every call), the same pragmas.
sqlite3* openRaw(const fs::path& file) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE makes a new file for insertRaw. BM_SelectRaw instead opens the file the
  // engine has already written.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"
               " PRAGMA journal_size_limit=4194304;",
               nullptr, nullptr, nullptr);
  return db;
}

// Overrides nothing, so whatever reaches it gets ResultSink's own handling. The benchmarks that
// use it judge success only from the returned BatchResult or CallResult.
class Discard : public ResultSink {};

// Every benchmark session uses integrated credentials. The caller owns the session, and each
// benchmark resets it before the instance that made it.
std::unique_ptr<Session> connect(Instance& instance) {
  Credentials c;
  c.integrated = true;
  return instance.connect(c);
}

// Used for schema setup and for begin tran/commit. If the collecting sink got any error, it prints
// the first one with its SQL and aborts, so no benchmark goes on to time a half-built setup.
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
  // The table t is created once, so each iteration appends another kCalls rows to it.
  quill::testing::TempDir dir("raw_insert");
  sqlite3* db = openRaw(dir / "raw.db");
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name TEXT, amount INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // The statement is prepared once, outside the timed loop, with the persistent hint. Each call
  // then only binds, steps and resets, which parallels the engine side's stored procedure.
  sqlite3_prepare_v3(db, "INSERT INTO t (id, name, amount) VALUES (?1, ?2, ?3)", -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  for (auto _ : state) {
    // With oneTransaction false, every sqlite3_step commits on its own, giving 100,000 commits per
    // iteration. With it true, BEGIN and COMMIT wrap all 100,000 inserts into one.
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kCalls; ++i) {
      sqlite3_bind_int(st, 1, i);
      // SQLITE_STATIC is sound here because the literal lives for the whole program. The length 4
      // is the byte count of "name".
      sqlite3_bind_text(st, 2, "name", 4, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, 12345);
      sqlite3_step(st);
      // Reset makes the statement runnable again. Parameters are rebound on each pass anyway.
      sqlite3_reset(st);
    }
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Uses the same three columns as the raw table but with engine types. The procedure's own "set
// nocount on" keeps per-row count messages out of the sink.
void insertEngine(benchmark::State& state, bool oneTransaction) {
  quill::testing::TempDir dir("engine_insert");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  runOrDie(*session, "create table t (id int, name varchar(20), amount decimal(18,4))");
  runOrDie(*session, "create procedure p_ins @id int, @name varchar(20), @amount decimal(18,4) as"
                     " set nocount on insert t (id, name, amount) values (@id, @name, @amount)");
  // Built once; the loop changes only @id. @name and @amount keep these values for every call.
  std::vector<Parameter> params = {{"@id", TypeInfo::of(SqlType::Int), Value::integer(0)},
                                   {"@name", TypeInfo::varchar(20), Value::text("name")},
                                   {"@amount", TypeInfo::decimal(18, 4), Value::decimal(12345, 4)}};
  Discard sink;
  for (auto _ : state) {
    // begin tran and commit go through runOrDie, so the one-transaction variant brackets the
    // 100,000 calls just as the raw side's BEGIN and COMMIT do.
    if (oneTransaction) runOrDie(*session, "begin tran");
    for (int i = 0; i < kCalls; ++i) {
      params[0].value = Value::integer(i);
      session->callProcedure("p_ins", params, sink);
    }
    if (oneTransaction) runOrDie(*session, "commit");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  // The explicit resets release the session, then the instance, while dir still exists. dir is
  // destroyed at the end of the scope.
  session.reset();
  instance.reset();
}

// Thin wrappers so each variant registers under its own name. Their iteration counts are fixed at
// registration below.
void BM_InsertRaw_Autocommit(benchmark::State& s) { insertRaw(s, false); }
void BM_InsertProcedure_Autocommit(benchmark::State& s) { insertEngine(s, false); }
void BM_InsertRaw_OneTransaction(benchmark::State& s) { insertRaw(s, true); }
void BM_InsertProcedure_OneTransaction(benchmark::State& s) { insertEngine(s, true); }

// ---- SELECT of 100,000 x 10 ----

const char* const kBigTable =
    "create table big (id int primary key, code varchar(20), name nvarchar(40), qty int, price decimal(18,4),"
    " total money, ratio float, made datetime, flag bit, note varchar(50))";

// All 100,000 single-row inserts run in one transaction, and ids 0 to 99,999 keep the primary key
// unique. For example, @i = 123 gives code 'C123', qty 123 % 50 = 23 and flag 1.
void fillBig(Session& s) {
  runOrDie(s, kBigTable);
  runOrDie(s,
           "set nocount on begin tran declare @i int = 0 while @i < 100000 begin"
           " insert big values (@i, 'C' + cast(@i as varchar(10)), N'名称' + cast(@i % 100 as varchar(3)), @i % 50,"
           " 12.3456, 99.99, 0.5, '2024-01-02 03:04:05', @i % 2, 'note') set @i = @i + 1 end commit");
}

// The engine fills the table, and its session closes at the end of the inner block. SQLite then
// reads the very file the engine wrote, so both sides scan the same stored rows.
void BM_SelectRaw(benchmark::State& state) {
  quill::testing::TempDir dir("select");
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
  // Accumulates across all iterations and goes to DoNotOptimize, so the column reads cannot be
  // dropped as unused.
  int64_t sum = 0;
  // One pass first so that both sides start with the pages cached.
  while (sqlite3_step(st) == SQLITE_ROW) {}
  // Rewinds after the warm-up pass so the first timed pass starts from the first row again.
  sqlite3_reset(st);
  for (auto _ : state) {
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The reads follow the column order of kBigTable. Price and total are read as int64, like
      // the sink's Repr::Decimal case; ratio and made are read as double, like its Float/DateTime
      // case.
      sum += sqlite3_column_int64(st, 0);
      // For each text column the byte count is read and then the text pointer, which parallels the
      // sink adding text(i).size().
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
    // Every pass must see exactly kRows rows; a short or long pass marks the benchmark failed.
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(st);
  sqlite3_close(db);
  instance.reset();
}

// Copies each value the way a data layer fills its buffers.
class CopyingSink : public ResultSink {
 public:
  // Sums one value per column according to its repr, so every value is actually read. Any repr not
  // listed, such as the varchar and nvarchar columns, falls to the text branch and adds its
  // length.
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
  // Kept across executions and handed to DoNotOptimize once timing ends.
  int64_t sum = 0;
  // The caller zeroes it before each execute, so the check after each pass compares one pass
  // against kRows.
  int64_t rows = 0;
};

void BM_SelectEngine(benchmark::State& state) {
  quill::testing::TempDir dir("select_engine");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  fillBig(*session);
  auto prepared = session->prepare("select * from big");
  CopyingSink sink;
  // This untimed first execution warms the cache, matching the raw side's warm-up pass.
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
}

// ---- the bill batch ----

std::string billBatch() {
  // The CR-LF line ends and odd spacing are kept on purpose. The batch holds 3 declares, the Exec
  // and its check, 200 × 3 row statements, then an update and a select: 607 statements in all.
  std::string b = "declare @vchcode int \r\ndeclare @nRet int \r\ndeclare @tmpDlyOrder int \r\n";
  b += " Exec @vchcode=FZInsertDlyNdxExpand \r\n    0, '2024-05-01', 'XS-001', 11, 'summary', 'comment', 'B001', 'E01', 'K01'\r\n";
  b += " if (@vchcode<0 or @@error<>0) RAISERROR('header failed', 16, 1) \r\n";
  // Each row gets ptypeid 'P0' to 'P199' and colorid r % 7, which runs from 0 to 6.
  for (int r = 0; r < 200; ++r) {
    b += " insert into [dbo].[bakdly] (  [vchcode],[ptypeid],[qty],[discount],[price],[total],[comment],[date],[period],[costmode],"
         "[colorid],[ifSupply],[PackRate],BillType,CustValue1) values (     @vchcode,    'P" +
         std::to_string(r) + "', 2, 1, 12.5, 25, 'row', '2024-05-01', 1, 0, " + std::to_string(r % 7) +
         ", 0, 1, 11, '') \r\n";
    b += " if @@error<>0 RAISERROR('row failed', 16, 1) \r\n";
    b += "set @tmpDlyOrder = @@identity \r\n";
  }
  // setupBill creates bakdlydetail empty and nothing writes to it, so this update's join finds no
  // matching rows.
  b += " update bakdly set qty = b.qty from bakdly a,(select dlyorder, sum(qty) as qty from bakdlydetail where  vchcode= @vchcode"
       " group by dlyorder) b where a.dlyorder = b.dlyorder and a.vchcode= @vchcode\r\n";
  b += " select @vchcode as VchCode \r\n";
  return b;
}

// The header procedure inserts into dlyndx and returns @@identity. Identity starts at 1, so
// @vchcode is positive and the header RAISERROR check does not fire.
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

// Each iteration prepares the batch anew and drops the result when the iteration ends, so only
// parsing and translation are timed, never execution.
void BM_BillBatch_ParseAndTranslate(benchmark::State& state) {
  quill::testing::TempDir dir("bill_parse");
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
}

void BM_BillBatch_Run(benchmark::State& state) {
  quill::testing::TempDir dir("bill_run");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  setupBill(*session);
  // Set once on the session, because the batch itself has no "set nocount on".
  runOrDie(*session, "set nocount on");
  auto prepared = session->prepare(billBatch());
  Discard sink;
  for (auto _ : state) {
    // Each run commits rather than rolling back, so every iteration leaves one more dlyndx row and
    // 200 more bakdly rows. Later iterations therefore insert into larger tables.
    runOrDie(*session, "begin tran");
    BatchResult r = session->execute(*prepared, sink);
    // Only BatchResult.errors is checked, since Discard keeps nothing to inspect.
    if (r.errors) state.SkipWithError("bill batch failed");
    runOrDie(*session, "commit");
  }
  session.reset();
  instance.reset();
}

// ---- procedures with temporary tables ----

// Five lookups with and without a #table or table variable around them:
// the temporary DDL must not cost the other statements their plans.
const char* const kLookupProcedures[] = {
    "create procedure p_plain as set nocount on declare @n int"
    " select @n = count(*) from goods select @n = count(*) from goods where qty > 1"
    " select @n = count(*) from goods where code like 'C1%' select @n = max(qty) from goods"
    " select @n = min(qty) from goods",
    "create procedure p_temp as set nocount on declare @n int create table #t (a int)"
    " select @n = count(*) from goods select @n = count(*) from goods where qty > 1"
    " select @n = count(*) from goods where code like 'C1%' select @n = max(qty) from goods"
    " select @n = min(qty) from goods drop table #t",
    "create procedure p_tablevar as set nocount on declare @n int declare @p table (a int)"
    " select @n = count(*) from goods select @n = count(*) from goods where qty > 1"
    " select @n = count(*) from goods where code like 'C1%' select @n = max(qty) from goods"
    " select @n = min(qty) from goods",
};

// A bill's posting in the account set's shape: three #tables, about forty
// statements, most of them reading or writing the #tables.
const char* const kPostingProcedure = R"(create procedure p_post @vch int as
  set nocount on
  declare @kind int, @sign int, @err int, @cost numeric(18,4), @amount numeric(18,4), @tc int
  select @kind = kind, @sign = sign from bill where vch = @vch
  if @kind is null return -1
  create table #post (side int not null, line int not null, store varchar(25) not null, item varchar(25) not null,
                      qty numeric(18,4) not null, total numeric(18,4) not null,
                      costprice numeric(18,4) not null default 0, costtotal numeric(18,4) not null default 0)
  insert into #post (side, line, store, item, qty, total)
    select 1, line, store, item, qty * @sign, total from billline where vch = @vch and qty <> 0
  if exists (select 1 from #post p join stock s on s.store = p.store and s.item = p.item where s.qty + p.qty < -1000000)
  begin
    drop table #post
    return -7
  end
  update #post set costprice = i.buyprice from #post m, item i where i.item = m.item
  update #post set costprice = round(s.total / s.qty, 4) from #post m, stock s
   where s.store = m.store and s.item = m.item and s.qty > 0
  select line, max(costprice) as costprice into #sendcost from #post where side = 1 group by line
  update #post set costprice = c.costprice from #post m, #sendcost c where m.side = 2 and c.line = m.line
  drop table #sendcost
  update #post set costtotal = round(costprice * qty, 2)
  set @tc = @@trancount
  if @tc = 0 begin transaction else save transaction p_post
  set @err = 0
  insert into ledger (vch, store, item, qty, total, costtotal)
    select @vch, store, item, qty, total, costtotal from #post
  set @err = @err + @@error
  insert into stock (store, item, qty, total)
    select distinct m.store, m.item, 0, 0 from #post m
     where not exists (select 1 from stock s where s.store = m.store and s.item = m.item)
  set @err = @err + @@error
  update stock set qty = s.qty + d.dqty, total = s.total + d.dtotal
    from stock s, (select store, item, sum(qty) as dqty, sum(costtotal) as dtotal from #post group by store, item) d
   where s.store = d.store and s.item = d.item
  set @err = @err + @@error
  create table #entry (account varchar(25) not null, partner varchar(25) not null, total numeric(18,4) not null)
  select @cost = -isnull(sum(costtotal), 0) from #post
  select @amount = isnull(sum(total), 0) * @sign from billline where vch = @vch
  insert into #entry values ('1122', 'B1', @amount)
  insert into #entry values ('6001', '', -@amount)
  insert into #entry values ('6401', '', @cost)
  insert into #entry values ('1405', '', -@cost)
  insert into #entry values ('1001', '', @amount)
  insert into #entry values ('1122', 'B1', -@amount)
  set @err = @err + @@error
  delete from #entry where total = 0
  insert into entries (vch, account, partner, total) select @vch, account, partner, sum(total)
    from #entry group by account, partner
  set @err = @err + @@error
  update balance set total = b.total + e.total
    from balance b, (select account, sum(total) as total from #entry group by account) e where b.account = e.account
  set @err = @err + @@error
  insert into balance (account, total) select distinct e.account, 0 from #entry e
   where not exists (select 1 from balance b where b.account = e.account)
  update bill set posted = 1 where vch = @vch
  set @err = @err + @@error
  if @err <> 0
  begin
    if @tc = 0 rollback transaction else rollback transaction p_post
    drop table #post
    drop table #entry
    return -9
  end
  if @tc = 0 commit transaction
  drop table #post
  drop table #entry
  return 0
)";

// goods gets ids 0 to 199 with qty i % 7. 'C1%' matches C1, C10 to C19 and C100 to C199, 111 rows;
// qty > 1 matches 142 rows; max(qty) is 6 and min(qty) is 0.
void setupPosting(Session& s) {
  runOrDie(s, "create table goods (id int primary key, code varchar(20), qty int)");
  runOrDie(s, "set nocount on declare @i int = 0 while @i < 200 begin insert goods values (@i, 'C' + cast(@i as varchar(9)), @i % 7)"
              " set @i = @i + 1 end");
  // All three lookup procedures and the posting schema are created for every benchmark, so each
  // one starts from the same database.
  for (const char* p : kLookupProcedures) runOrDie(s, p);
  runOrDie(s, "create table bill (vch int primary key, kind int, sign int, posted int)");
  runOrDie(s, "create table billline (vch int, line int, store varchar(25), item varchar(25), qty numeric(18,4), total numeric(18,4))");
  runOrDie(s, "create table item (item varchar(25) primary key, buyprice numeric(18,4))");
  runOrDie(s, "create table stock (store varchar(25), item varchar(25), qty numeric(18,4), total numeric(18,4), primary key (store, item))");
  runOrDie(s, "create table ledger (vch int, store varchar(25), item varchar(25), qty numeric(18,4), total numeric(18,4), costtotal numeric(18,4))");
  runOrDie(s, "create table entries (vch int, account varchar(25), partner varchar(25), total numeric(18,4))");
  runOrDie(s, "create table balance (account varchar(25) primary key, total numeric(18,4))");
  // Items P0 to P49 get buyprice 10 to 59, which covers every item name the posting benchmark
  // generates.
  runOrDie(s, "set nocount on declare @i int = 0 while @i < 50 begin insert item values ('P' + cast(@i as varchar(9)), 10 + @i)"
              " set @i = @i + 1 end");
  // Created last, after every table it reads or writes.
  runOrDie(s, kPostingProcedure);
}

// Posts bill after bill (each with eight lines) through callProcedure.
void BM_PostingProcedure(benchmark::State& state) {
  // Each iteration adds one bill and its lines and posts it. stock, ledger, entries and balance
  // grow across iterations.
  quill::testing::TempDir dir("posting");
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  setupPosting(*session);
  std::vector<Parameter> params = {{"@vch", TypeInfo::of(SqlType::Int), Value::integer(0)}};
  Discard sink;
  int vch = 0;
  for (auto _ : state) {
    // Creating the bill is kept out of the timing. vch counts up from 1, which keeps bill's
    // primary key unique.
    state.PauseTiming();
    ++vch;
    // Each bill has kind 1, sign -1 and 8 lines in store K1, with qty 2 and total 30. For vch = 1
    // the items are P1, P8, P15, P22, P29, P36, P43 and P0, all present in item. In p_post each
    // line's qty becomes -2, and @amount becomes 8 × 30 × -1 = -240.
    runOrDie(*session, "set nocount on insert bill values (" + std::to_string(vch) + ", 1, -1, 0) declare @l int = 0"
                       " while @l < 8 begin insert billline values (" + std::to_string(vch) +
                       ", @l, 'K1', 'P' + cast((@l * 7 + " + std::to_string(vch) + ") % 50 as varchar(9)), 2, 30) set @l = @l + 1 end");
    params[0].value = Value::integer(vch);
    state.ResumeTiming();
    CallResult r = session->callProcedure("p_post", params, sink);
    // The procedure returns -1, -7 or -9 on its failure paths, so anything other than 0 counts as
    // failed, as do reported errors.
    if (r.errors || r.returnStatus != 0) state.SkipWithError("posting failed");
  }
  session.reset();
  instance.reset();
}

// The procedure name also names the temporary directory. Each call passes no parameters, since the
// lookup procedures take none.
void lookups(benchmark::State& state, const char* procedure) {
  quill::testing::TempDir dir(procedure);
  auto instance = Instance::open((dir / "Data").string());
  auto session = connect(*instance);
  setupPosting(*session);
  Discard sink;
  for (auto _ : state) {
    // The empty braces give an empty parameter list.
    CallResult r = session->callProcedure(procedure, {}, sink);
    if (r.errors) state.SkipWithError("call failed");
  }
  session.reset();
  instance.reset();
}

// The three variants differ only in the temporary #table or table variable around the same five
// lookups.
void BM_Lookups_Plain(benchmark::State& s) { lookups(s, "p_plain"); }
void BM_Lookups_TempTable(benchmark::State& s) { lookups(s, "p_temp"); }
void BM_Lookups_TableVariable(benchmark::State& s) { lookups(s, "p_tablevar"); }

// Fixed iteration counts keep the large insert and select runs short and their row growth known.
// Registrations without Iterations let the library choose how many to run.
BENCHMARK(BM_InsertRaw_Autocommit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertProcedure_Autocommit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertRaw_OneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertProcedure_OneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectRaw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectEngine)->Unit(benchmark::kMillisecond)->Iterations(5);
// With no iteration count the library decides how many runs to make. For BM_BillBatch_Run and
// BM_PostingProcedure that also decides how large their tables grow.
BENCHMARK(BM_BillBatch_ParseAndTranslate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BillBatch_Run)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookups_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookups_TempTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookups_TableVariable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostingProcedure)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quill::tsql

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
