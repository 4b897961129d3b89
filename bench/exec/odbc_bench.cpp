// The cost of SQL Server's ODBC driver and the wire: the same calls from a
// client of the server, once with DBEngine=embedded and once with
// DBEngine=sqlserver, where the server reaches the same embedded engine
// through its TDS port (loopback) with FreeTDS's ODBC driver. Runs are
// interleaved (embedded, ODBC, embedded, ...) in one process.
//
//   build/bench/exec/odbc_bench [runs]
//
// Calls: ExecuteProc of a small procedure with an OUTPUT parameter (200
// calls per run), and OpenProcNew of a procedure returning 100,000 rows x
// 10 mixed columns. Prints the median and the spread (best, worst) of
// each, and the ratio of the medians.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/db/rows100k.h"
#include "core/allocator.h"
#include "core/ini_file.h"
#include "settings/config.h"
#include "settings/registration.h"
#include "packet/param_array.h"
#include "rpc/client.h"
#include "server/class_factory.h"
#include "tests/server/sqlserver_variant.h"

namespace quill {
namespace {

constexpr const char* kColumns = testing::kRows100kColumns;
constexpr int kCallsPerRun = 200;

double seconds(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
  std::vector<double> runs;
  double median() const {
    std::vector<double> t = runs;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }
  double best() const { return *std::min_element(runs.begin(), runs.end()); }
  double worst() const { return *std::max_element(runs.begin(), runs.end()); }
};

void print(const char* what, const Timing& t, double scale, const char* unit) {
  std::printf("%-40s median %9.3f %s   best %9.3f   worst %9.3f\n", what, t.median() * scale, unit, t.best() * scale,
              t.worst() * scale);
}

std::unique_ptr<rpc::Client> connect(uint16_t port, const std::string& home, const char* engine) {
  IniFile(home + "/CONFIG.INI").write(kConfigSection, kKeyDBEngine, engine);
  rpc::ClientOptions co;
  co.port = port;
  auto client = std::make_unique<rpc::Client>(co);
  if (!client->call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")}).ok ||
      !client->call("ChangeDB", {Variant("bench")}).ok) {
    std::fprintf(stderr, "cannot connect with DBEngine=%s\n", engine);
    std::exit(1);
  }
  return client;
}

void checked(const rpc::CallResult& r, const char* what) {
  if (r.ok) return;
  std::fprintf(stderr, "%s failed: %s\n", what, r.description.c_str());
  std::exit(1);
}

int run(int runs) {
  testing::DbTestHome home({"bench"});
  testing::fillRows100k(home, "bench");
  home.run(std::string("create procedure p_rows100k as select ") + kColumns + " from rows100k order by id", "bench");
  home.run("create procedure p_small @A int, @B varchar(20) output as set @B = 'n' + cast(@A as varchar(10)) "
           "return @A + 1",
           "bench");
  setProgramFolder(home.path());
  IniFile config(home.path() + "/CONFIG.INI");
  config.write(kConfigSection, kKeyDBServerName, "127.0.0.1");
  config.write(kConfigSection, kKeyWindowsSecurity, "FALSE");
  config.write(kConfigSection, kKeyRPCBind, "127.0.0.1");
  std::filesystem::create_directories(home.path() + "/locks");
  setenv("QUILL_LOCK_DIR", (home.path() + "/locks").c_str(), 1);
  registerServerClass("/opt/quill/quillfzs");
  // "127.0.0.1" is a FreeTDS server section that leads to the TDS port.
  testing::SqlServerVariant tds(home, true);

  ServerContext context;
  rpc::ListenerOptions options = listenerOptionsFromConfig(context);
  options.port = 0;
  rpc::Listener listener(std::move(options));
  listener.start();
  auto embedded = connect(listener.port(), home.path(), "embedded");
  auto odbc = connect(listener.port(), home.path(), "sqlserver");

  Variant smallParams = packet::writeParamArray({{"@A", Variant(int32_t{41}), 3, 1}});
  auto calls = [&](rpc::Client& c) {
    for (int i = 0; i < kCallsPerRun; ++i)
      checked(c.call("ExecuteProc", {Variant("p_small;1"), smallParams, Variant()}), "ExecuteProc");
  };
  size_t bytes[2] = {0, 0};
  auto open = [&](rpc::Client& c, size_t& size) {
    rpc::CallResult r = c.call("OpenProcNew", {Variant("p_rows100k;1"), Variant(), Variant()});
    checked(r, "OpenProcNew");
    size = r.values[1].rawBytes().size();
  };
  // Warm both paths.
  calls(*embedded);
  calls(*odbc);
  open(*embedded, bytes[0]);
  open(*odbc, bytes[1]);

  Timing callE, callO, openE, openO;
  for (int i = 0; i < runs; ++i) {
    callE.runs.push_back(seconds([&] { calls(*embedded); }) / kCallsPerRun);
    callO.runs.push_back(seconds([&] { calls(*odbc); }) / kCallsPerRun);
    openE.runs.push_back(seconds([&] { open(*embedded, bytes[0]); }));
    openO.runs.push_back(seconds([&] { open(*odbc, bytes[1]); }));
  }
  std::printf("%d runs each, interleaved; one process, loopback\n", runs);
  print("ExecuteProc p_small, embedded", callE, 1e6, "us");
  print("ExecuteProc p_small, ODBC (FreeTDS)", callO, 1e6, "us");
  print("OpenProcNew 100,000 rows, embedded", openE, 1e3, "ms");
  print("OpenProcNew 100,000 rows, ODBC (FreeTDS)", openO, 1e3, "ms");
  std::printf("packets: embedded %zu bytes, ODBC %zu bytes\n", bytes[0], bytes[1]);
  std::printf("ODBC / embedded: procedure call %.2f, OpenProcNew %.2f\n", callO.median() / callE.median(),
              openO.median() / openE.median());
  embedded.reset();
  odbc.reset();
  listener.stop();
  return 0;
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) {
  if (!getenv("QUILL_BENCH_PLAIN_MALLOC")) quill::keepFreedMemoryForReuse();
  return quill::run(argc > 1 ? std::atoi(argv[1]) : 7);
}
