// Many clients saving bills at once: each client is its own connection (its
// own server object and database session) and saves new sales, one after
// another, until the time is up. Prints the bills saved per second and the
// failed saves (any failure is reported with its message).
//
// Run: build/bench/bills/bill_load [clients=16] [seconds=60] [rows=20]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bills/demo_server.h"

int main(int argc, char** argv) {
  using namespace quill;
  using namespace quill::bills::bench;
  int clients = argc > 1 ? std::atoi(argv[1]) : 16;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  int rowCount = argc > 3 ? std::atoi(argv[3]) : 20;

  DemoServer server;
  std::vector<std::unique_ptr<rpc::Client>> connections;
  for (int i = 0; i < clients; ++i) connections.push_back(server.client());

  std::atomic<long> saved{0}, failed{0};
  std::mutex firstErrorLock;
  std::string firstError;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      rpc::Client& client = *connections[i];
      for (long n = 0; std::chrono::steady_clock::now() < until; ++n) {
        std::string tag = "c";
        tag.append(std::to_string(i)).append("-").append(std::to_string(n));
        Variant owner = saleOf(rowCount, tag);
        rpc::CallResult r = client.call("ProcessBillDetail", {Variant(0), Variant(0), owner, Variant::null()});
        if (r.ok && r.values.at(0).toInt32() > 0) {
          ++saved;
          continue;
        }
        ++failed;
        std::lock_guard guard(firstErrorLock);
        if (firstError.empty()) firstError = r.ok ? "rolled back with code " + r.values.at(0).debugString() : r.description;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("clients=%d seconds=%.1f rows_per_bill=%d saved=%ld failed=%ld bills_per_second=%.2f\n", clients,
              elapsed, rowCount, saved.load(), failed.load(), saved.load() / elapsed);
  if (!firstError.empty()) std::printf("first failure: %s\n", firstError.c_str());
  return failed.load() == 0 ? 0 : 1;
}
