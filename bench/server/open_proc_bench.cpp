// OpenProcNew of a procedure returning 100,000 rows x 10 mixed columns, as
// a client sees it over loopback (call sent until the packet has arrived),
// against the sqlite3 command-line shell dumping the same rows as CSV from
// the same database file in the same run. Also the packet's compression
// (PUB_ZIPDATA 0) on the same call.
//
//   build/bench/exec/open_proc_bench [runs]
//
// Prints the median and the best of each and the ratio of the medians.
// The process sets its allocator as the server does (core/allocator.h).

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/db/rows100k.h"
#include "core/allocator.h"
#include "core/ini_file.h"
#include "host/config.h"
#include "host/registration.h"
#include "rpc/client.h"
#include "server/class_factory.h"

namespace quill {
namespace {

constexpr const char* kColumns = testing::kRows100kColumns;

void fill(testing::DbTestHome& home) {
  testing::fillRows100k(home, "bench");
  home.run(std::string("create procedure p_rows100k as select ") + kColumns + " from rows100k order by id", "bench");
}

double seconds(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
  double median = 0;
  double best = 0;
};

Timing measure(int runs, const std::function<void()>& body) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(seconds(body));
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.front()};
}

void print(const char* what, const Timing& t) {
  std::printf("%-34s median %8.1f ms   best %8.1f ms\n", what, t.median * 1000, t.best * 1000);
}

int run(int runs) {
  testing::DbTestHome home({"bench"});
  fill(home);
  setProgramFolder(home.path());
  IniFile config(home.path() + "/CONFIG.INI");
  config.write(kConfigSection, kKeyDBServerName, "127.0.0.1");
  config.write(kConfigSection, kKeyWindowsSecurity, "FALSE");
  config.write(kConfigSection, kKeyRPCBind, "127.0.0.1");
  std::filesystem::create_directories(home.path() + "/locks");
  setenv("QUILL_LOCK_DIR", (home.path() + "/locks").c_str(), 1);
  registerServerClass("/opt/quill/quillfzs");

  ServerContext context;
  rpc::ListenerOptions options = listenerOptionsFromConfig(context);
  options.port = 0;
  rpc::Listener listener(std::move(options));
  listener.start();
  rpc::ClientOptions co;
  co.port = listener.port();
  rpc::Client client(co);
  if (!client.call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")}).ok ||
      !client.call("ChangeDB", {Variant("bench")}).ok) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }

  size_t packetBytes = 0, zippedBytes = 0;
  int32_t sqlTime = 0;
  auto openProc = [&](const Variant& params, size_t& bytes) {
    rpc::CallResult r = client.call("OpenProcNew", {Variant("p_rows100k;1"), params, Variant()});
    if (!r.ok) {
      std::fprintf(stderr, "OpenProcNew failed: %s\n", r.description.c_str());
      std::exit(1);
    }
    bytes = r.values[1].rawBytes().size();
    sqlTime = r.values[2].toInt32();
  };
  Variant zip(Variant::Array{Variant(Variant::Array{Variant("PUB_ZIPDATA"), Variant(int32_t{0})})});
  openProc(Variant(), packetBytes);  // warm both caches
  std::string csv = "sqlite3 -csv '" + home.path() + "/Data/bench.mdf' 'select " + kColumns +
                    " from rows100k order by id' > /dev/null";
  if (std::system(csv.c_str()) != 0) {
    std::fprintf(stderr, "sqlite3 failed: %s\n", csv.c_str());
    return 1;
  }

  Timing server = measure(runs, [&] { openProc(Variant(), packetBytes); });
  Timing shell = measure(runs, [&] { (void)std::system(csv.c_str()); });
  Timing zipped = measure(runs, [&] { openProc(zip, zippedBytes); });

  std::printf("100,000 rows x 10 columns, %d runs each\n", runs);
  print("OpenProcNew at the client", server);
  print("sqlite3 -csv", shell);
  print("OpenProcNew, PUB_ZIPDATA 0", zipped);
  std::printf("packet %zu bytes, compressed %zu bytes, last SqlTime %d ms\n", packetBytes, zippedBytes, sqlTime);
  std::printf("OpenProcNew / sqlite3 -csv: %.2f (target: within 2)\n", server.median / shell.median);
  listener.stop();
  return 0;
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) {
  // As the server process does at its start; QUILL_BENCH_PLAIN_MALLOC=1
  // measures without it.
  if (!getenv("QUILL_BENCH_PLAIN_MALLOC")) quill::keepFreedMemoryForReuse();
  return quill::run(argc > 1 ? std::atoi(argv[1]) : 7);
}
