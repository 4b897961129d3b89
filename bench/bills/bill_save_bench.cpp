// A bill of 200 rows saved by ProcessBillDetail over loopback, against the
// same rows written into a copy of the same database file by raw SQLite
// prepared statements in one transaction; runs interleaved (ours, raw, ours,
// raw ...). The timed server runs in a child process with the allocator
// policy quillfzs runs with. Also the server's peak resident memory during a
// save, on a second server child whose allocator gives freed memory back at
// once (memory kept from an earlier save would be reused unseen), and where
// a save's time goes: decoding the packets and building the batch, preparing
// it (parse and translate), running it; those three are timed apart in this
// process on a server of its own.
//
//   bill_save_bench [runs=9] [rows=200]
//
// "The same rows": the rows a save added to each table, found by rowid in a
// copy of the server's file made after that save; each raw run inserts them
// into the copy (same values, same rowids) and the untimed step after it
// deletes them again.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bills/demo_server.h"
#include "bench/figures.h"
#include "bench/server/server_child.h"
#include "bills/bill_batch.h"
#include "bills/bill_tables.h"
#include "tsql/functions/sqlite_functions.h"

namespace quill::bench {
namespace {

// Thrown, not exited: the server child ends with its owner.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

// A connection opened as the engine opens a session's file.
class RawFile {
 public:
  explicit RawFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      die("cannot open " + path);
    sqlite3_busy_timeout(db_, 60000);
    // The tables' text indexes are ordered by the engine's collation.
    auto compare = [](void*, int n1, const void* p1, int n2, const void* p2) {
      return tsql::compareNoCase(std::string_view(static_cast<const char*>(p1), static_cast<size_t>(n1)),
                                 std::string_view(static_cast<const char*>(p2), static_cast<size_t>(n2)));
    };
    sqlite3_create_collation(db_, "TSQL", SQLITE_UTF8, nullptr, compare);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"
         " PRAGMA journal_size_limit=4194304;");
  }
  ~RawFile() {
    for (Table& t : tables_) {
      sqlite3_finalize(t.insert);
      sqlite3_finalize(t.remove);
      for (auto& row : t.rows)
        for (sqlite3_value* v : row) sqlite3_value_free(v);
    }
    sqlite3_close(db_);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string e = error ? error : "?";
      sqlite3_free(error);
      die(sql + ": " + e);
    }
  }

  using Marks = std::vector<std::pair<std::string, long long>>;

  // The largest rowid of every table now.
  Marks markTables() {
    Marks marks;
    for (const std::string& name : tableNames())
      marks.push_back({name, scalar("select coalesce(max(rowid), 0) from \"" + name + "\"")});
    return marks;
  }

  // A copy of the whole file, as it is now.
  void copyTo(const std::string& path) {
    sqlite3* to = nullptr;
    if (sqlite3_open_v2(path.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      die("cannot create " + path);
    sqlite3_backup* b = sqlite3_backup_init(to, "main", db_, "main");
    int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    sqlite3_backup_finish(b);
    sqlite3_close(to);
    if (rc != SQLITE_DONE) die("cannot copy the database to " + path);
  }

  // Copies the rows added since `marks` were taken, prepares their insert
  // and delete, and deletes them.
  void takeNewRows(const Marks& marks) {
    for (const auto& [name, mark] : marks) {
      Table t;
      t.name = name;
      sqlite3_stmt* st = prepare("select rowid, * from \"" + name + "\" where rowid > " + std::to_string(mark));
      int columns = sqlite3_column_count(st);
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<sqlite3_value*> row;
        for (int c = 0; c < columns; ++c) row.push_back(sqlite3_value_dup(sqlite3_column_value(st, c)));
        t.rows.push_back(std::move(row));
      }
      if (t.rows.empty()) {
        sqlite3_finalize(st);
        continue;
      }
      std::string names = "rowid", marks = "?";
      for (int c = 1; c < columns; ++c) {
        names.append(", \"").append(sqlite3_column_name(st, c)).append("\"");
        marks.append(", ?");
      }
      sqlite3_finalize(st);
      t.insert = prepare("insert into \"" + name + "\" (" + names + ") values (" + marks + ")");
      t.remove = prepare("delete from \"" + name + "\" where rowid = ?");
      rowCount_ += t.rows.size();
      tables_.push_back(std::move(t));
    }
    removeRows();
  }

  // The copied rows, written in one transaction.
  void insertRows() {
    exec("BEGIN");
    for (Table& t : tables_)
      for (auto& row : t.rows) {
        for (size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(t.insert, static_cast<int>(c) + 1, row[c]);
        if (sqlite3_step(t.insert) != SQLITE_DONE) die(std::string("insert: ") + sqlite3_errmsg(db_));
        sqlite3_reset(t.insert);
      }
    exec("COMMIT");
  }

  void removeRows() {
    exec("BEGIN");
    for (Table& t : tables_)
      for (auto& row : t.rows) {
        sqlite3_bind_value(t.remove, 1, row[0]);
        if (sqlite3_step(t.remove) != SQLITE_DONE) die(std::string("delete: ") + sqlite3_errmsg(db_));
        sqlite3_reset(t.remove);
      }
    exec("COMMIT");
  }

  std::string summary() const {
    std::string s = std::to_string(rowCount_) + " rows in";
    for (const Table& t : tables_)
      s.append(" ").append(t.name).append(" (").append(std::to_string(t.rows.size())).append(")");
    return s;
  }

 private:
  struct Table {
    std::string name;
    std::vector<std::vector<sqlite3_value*>> rows;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* remove = nullptr;
  };

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
      die(sql + ": " + sqlite3_errmsg(db_));
    return st;
  }
  long long scalar(const std::string& sql) {
    sqlite3_stmt* st = prepare(sql);
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return v;
  }
  std::vector<std::string> tableNames() {
    std::vector<std::string> names;
    sqlite3_stmt* st = prepare("select name from sqlite_master where type = 'table' and name not like 'sqlite%'");
    while (sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
  }

  sqlite3* db_ = nullptr;
  std::vector<Table> tables_;
  size_t rowCount_ = 0;
};

void save(rpc::Client& client, int rows, const std::string& tag) {
  Variant owner = bills::bench::saleOf(rows, tag);
  rpc::CallResult r = client.call("ProcessBillDetail", {Variant(0), Variant(0), owner, Variant::null()});
  if (!r.ok) die("save: " + r.description);
  if (r.values.at(0).toInt32() <= 0) die("save rolled back: " + r.values.at(0).debugString());
}

int run(int runs, int rows) {
  ServerChild server;  // forks: before any thread
  ServerSetup measured;
  measured.policy = givingAllBack();
  ServerChild peakServer(measured);
  auto client = server.client(true);
  auto peakClient = peakServer.client(true);
  save(*client, rows, "warm");
  save(*peakClient, rows, "warm");
  // The anchor writes into a copy of the server's file, so that neither
  // side's rows or keys get in the other's way.
  std::string copy = server.home() + "/raw-anchor.mdf";
  RawFile::Marks marks;
  {
    RawFile served(server.home() + "/Data/demo.mdf");
    marks = served.markTables();
    save(*client, rows, "copied");
    served.copyTo(copy);
  }
  RawFile raw(copy);
  raw.takeNewRows(marks);

  // The shares, on a server in this process.
  bills::bench::DemoServer local;
  auto session = db::embeddedInstance(local.home())->connect({bills::bench::kLogin, bills::bench::kPassword}, "demo");

  std::vector<double> wire, rawMs, peak, build, prepare, execute;
  for (int r = 0; r < runs; ++r) {
    wire.push_back(secondsOf([&] { save(*client, rows, "wire" + std::to_string(r)); }) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    long before = peakServer.residentKiB();
    peakServer.resetPeak();
    save(*peakClient, rows, "peak" + std::to_string(r));
    peak.push_back(static_cast<double>(peakServer.peakKiB() - before) / 1024);
    rawMs.push_back(secondsOf([&] { raw.insertRows(); }) * 1000);
    raw.removeRows();

    Variant owner = bills::bench::saleOf(rows, "share" + std::to_string(r));
    std::string batch;
    build.push_back(secondsOf([&] {
                      bills::BillTables tables(owner);
                      batch = bills::buildBillBatch(tables, 0, 0);
                    }) *
                    1000);
    std::shared_ptr<tsql::PreparedBatch> prepared;
    prepare.push_back(secondsOf([&] { prepared = session->prepare(batch); }) * 1000);
    execute.push_back(secondsOf([&] {
                        tsql::CollectingSink sink;
                        session->beginTransaction();
                        session->execute(*prepared, sink);
                        if (!sink.errors.empty()) die("batch: " + sink.errors.front().message);
                        session->commitTransaction();
                      }) *
                      1000);
  }
  std::printf("bill of %d rows (%s), %d runs each\n", rows, raw.summary().c_str(), runs);
  printResult("bill save " + std::to_string(rows) + " rows vs raw SQLite prepared inserts", spreadOf(wire),
              spreadOf(rawMs), "ms", "ratio <= 3");
  printBound("bill save " + std::to_string(rows) + " rows: server's peak growth", spreadOf(peak), "MiB", 20,
             "<= 20 MiB");
  std::printf("where a save's time goes (this process): decode+build %s, prepare (parse+translate) %s, run %s\n",
              shown(spreadOf(build), "ms").c_str(), shown(spreadOf(prepare), "ms").c_str(),
              shown(spreadOf(execute), "ms").c_str());
  return 0;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  int rows = argc > 2 ? std::atoi(argv[2]) : 200;
  if (runs < 1 || rows < 1) {
    std::fprintf(stderr, "usage: bill_save_bench [runs] [rows]\n");
    return 2;
  }
  try {
    return quill::bench::run(runs, rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
