// OpenProcNew of 10,000, 100,000 and 1,000,000 rows x 10 mixed columns as a
// client sees it over loopback (call sent until the packet has arrived),
// against the sqlite3 command-line shell writing the same rows as CSV from
// the same database file, runs interleaved (ours, shell, ours, shell ...).
// Also the server's peak resident memory during the call over the packet's
// size (the server runs in a child process whose allocator gives freed
// memory back at once; its peak is reset before each call).
//
//   open_proc_bench [runs=5] [rows=10000,100000,1000000]
//   open_proc_bench policies [runs] [rows,...]
//       the same calls on two servers, one with the server's allocator
//       policy (freed memory above a bound goes back), one keeping all
//       freed memory, interleaved

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/server/server_child.h"

namespace quill::bench {
namespace {

constexpr const char* kColumns = "id, code, name, qty, price, total, billdate, audited, note, kind";

// The rows, made in the child before any client: a thousand numbers, then
// their cross product (one statement, so that a million rows take seconds).
std::vector<std::string> fillSql(int largest) {
  return {
      "create table bench_numbers (i int primary key)",
      "declare @i int set @i = 0 begin transaction while @i < 1000 begin insert into bench_numbers values (@i)"
      " set @i = @i + 1 end commit",
      "create table bench_rows (id int primary key, code varchar(20), name nvarchar(40), qty decimal(18,4),"
      " price float, total money, billdate datetime, audited bit, note varchar(60), kind smallint)",
      "insert into bench_rows select n, 'C' + cast(n as varchar(10)), N'商品名称' + cast(n % 97 as varchar(10)),"
      " n * 0.25, n / 3.0, n * 1.5, '2024-01-31 10:30:45', n % 2,"
      " case when n % 5 = 0 then null else 'note text of a row' end, n % 7"
      " from (select a.i * 1000 + b.i as n from bench_numbers a cross join bench_numbers b) x where n < " +
          std::to_string(largest),
  };
}

std::string procedureOf(int rows) { return "bench_rows_" + std::to_string(rows); }

ServerSetup setupFor(const std::vector<int>& sizes, const FreedMemoryPolicy& policy) {
  ServerSetup setup;
  setup.policy = policy;
  setup.demoSql = fillSql(*std::max_element(sizes.begin(), sizes.end()));
  for (int n : sizes)
    setup.demoSql.push_back("create procedure " + procedureOf(n) + " as select top " + std::to_string(n) + " " +
                            kColumns + " from bench_rows order by id");
  return setup;
}

void openOrDie(rpc::Client& client, int rows) {
  rpc::CallResult r = client.call("OpenProcNew", {Variant(procedureOf(rows) + ";1"), Variant(), Variant()});
  if (!r.ok) {
    std::fprintf(stderr, "OpenProcNew failed: %s\n", r.description.c_str());
    std::exit(1);
  }
}

// The server's allocator policy (freed memory above a bound goes back)
// against keeping every freed byte: two servers, calls interleaved.
int policies(int runs, const std::vector<int>& sizes) {
  FreedMemoryPolicy keeps;
  keeps.giveBack = false;
  ServerChild givesBack(setupFor(sizes, FreedMemoryPolicy{}));
  ServerChild keeping(setupFor(sizes, keeps));
  auto a = givesBack.client(true), b = keeping.client(true);
  for (int n : sizes) {
    openOrDie(*a, n);
    openOrDie(*b, n);
    std::vector<double> ours, anchor;
    for (int r = 0; r < runs; ++r) {
      ours.push_back(secondsOf([&] { openOrDie(*a, n); }) * 1000);
      anchor.push_back(secondsOf([&] { openOrDie(*b, n); }) * 1000);
    }
    printResult("OpenProcNew " + std::to_string(n) + " rows, allocator giving back above its bound vs keeping all",
                spreadOf(ours), spreadOf(anchor), "ms", "ratio about 1");
  }
  return 0;
}

int run(int runs, const std::vector<int>& sizes) {
  ServerChild server(setupFor(sizes, givingAllBack()));
  auto client = server.client(true);

  for (int n : sizes) {
    size_t packetBytes = 0;
    auto openProc = [&] {
      rpc::CallResult r = client->call("OpenProcNew", {Variant(procedureOf(n) + ";1"), Variant(), Variant()});
      if (!r.ok) {
        std::fprintf(stderr, "OpenProcNew failed: %s\n", r.description.c_str());
        std::exit(1);
      }
      packetBytes = r.values[1].rawBytes().size();
    };
    std::string csv = "sqlite3 -csv '" + server.home() + "/Data/demo.mdf' 'select " + kColumns +
                      " from bench_rows order by id limit " + std::to_string(n) + "' > /dev/null";
    auto shell = [&] {
      if (std::system(csv.c_str()) != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", csv.c_str());
        std::exit(1);
      }
    };
    openProc();  // warm both
    shell();
    std::vector<double> ours, theirs, peakShare;
    for (int r = 0; r < runs; ++r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      long before = server.residentKiB();
      server.resetPeak();
      ours.push_back(secondsOf(openProc) * 1000);
      long peak = server.peakKiB();
      peakShare.push_back(static_cast<double>(peak - before) * 1024 / static_cast<double>(packetBytes));
      theirs.push_back(secondsOf(shell) * 1000);
    }
    std::string what = "OpenProcNew " + std::to_string(n) + " rows";
    std::printf("%s: packet %zu bytes, %d runs each\n", what.c_str(), packetBytes, runs);
    printResult(what + " vs sqlite3 -csv", spreadOf(ours), spreadOf(theirs), "ms", "ratio <= 1.2");
    printBound(what + ": server's peak growth over the packet", spreadOf(peakShare), "x", 2, "<= 2x");
  }
  return 0;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  bool policies = argc > 1 && std::string(argv[1]) == "policies";
  if (policies) {
    --argc;
    ++argv;
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<int> sizes;
  std::stringstream list(argc > 2 ? argv[2] : "10000,100000,1000000");
  for (std::string item; std::getline(list, item, ',');)
    if (std::atoi(item.c_str()) > 0) sizes.push_back(std::atoi(item.c_str()));
  if (runs < 1 || sizes.empty() || *std::max_element(sizes.begin(), sizes.end()) > 1000000) {
    std::fprintf(stderr, "usage: open_proc_bench [policies] [runs] [rows,rows,... up to 1000000]\n");
    return 2;
  }
  return policies ? quill::bench::policies(runs, sizes) : quill::bench::run(runs, sizes);
}
