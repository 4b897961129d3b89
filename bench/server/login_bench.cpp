// The morning at the shops: many clients logging in at once, and what a
// logged-in idle client costs the server. The server runs in a child
// process on the demo account set (bench/server/server_child.h).
//
//   login_bench storm [clients=512] [runs=5]
//       clients log in together (connect, ConnectDB, ChangeDB) beside as
//       many connecting together for one $ping; runs interleaved
//   login_bench idle [clients=200]
//       the server's resident memory per logged-in idle client

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/server/server_child.h"

namespace quill::bench {
namespace {

// Seconds until `clients` clients, started together, have each logged in
// (logIn) or answered one $ping; they are closed afterwards, untimed.
double together(const ServerChild& server, int clients, bool logIn) {
  std::vector<std::unique_ptr<rpc::Client>> held(static_cast<size_t>(clients));
  std::atomic<int> failures{0};
  std::latch start(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      start.wait();
      try {
        auto c = server.client(logIn);
        if (!logIn && !c->call("$ping").ok) ++failures;
        held[static_cast<size_t>(i)] = std::move(c);
      } catch (const std::exception& e) {
        if (failures++ == 0) std::fprintf(stderr, "client failed: %s\n", e.what());
      }
    });
  auto t0 = std::chrono::steady_clock::now();
  start.count_down();
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  held.clear();
  if (failures > 0) {
    std::fprintf(stderr, "%d of %d clients failed\n", failures.load(), clients);
    std::exit(1);
  }
  // The server's threads end with their connections.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return seconds;
}

// What one login costs with nothing else going on: its calls one by one.
void alone(const ServerChild& server, int logins) {
  std::vector<double> connect, connectDB, changeDB;
  for (int i = 0; i < logins; ++i) {
    std::unique_ptr<rpc::Client> c;
    connect.push_back(secondsOf([&] { c = server.client(false); }) * 1000);
    connectDB.push_back(secondsOf([&] {
                          bills::bench::DemoServer::expectOk(
                              c->call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")}));
                        }) *
                        1000);
    changeDB.push_back(
        secondsOf([&] { bills::bench::DemoServer::expectOk(c->call("ChangeDB", {Variant("demo")})); }) * 1000);
  }
  std::printf("one login alone, %d times (ms): connect %s, ConnectDB %s, ChangeDB %s\n", logins,
              shown(spreadOf(connect), "ms").c_str(), shown(spreadOf(connectDB), "ms").c_str(),
              shown(spreadOf(changeDB), "ms").c_str());
}

int storm(const ServerChild& server, int clients, int runs) {
  alone(server, 20);
  together(server, clients, true);  // warm both paths once
  together(server, clients, false);
  std::vector<double> logins, pings;
  for (int r = 0; r < runs; ++r) {
    logins.push_back(together(server, clients, true));
    pings.push_back(together(server, clients, false));
  }
  std::printf("%d clients together, %d runs each (seconds)\n", clients, runs);
  printResult("login storm: " + std::to_string(clients) + " logins vs $ping connections", spreadOf(logins),
              spreadOf(pings), "s", "ratio <= 2");
  return 0;
}

// Resident KiB per client that `open` leaves connected and idle, on a
// server of its own (memory freed by earlier clients would be reused).
double perIdleClient(int clients, const std::function<std::unique_ptr<rpc::Client>(const ServerChild&)>& open) {
  ServerChild server;
  std::vector<std::unique_ptr<rpc::Client>> held;
  held.push_back(open(server));  // the one-off costs go into the baseline
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long before = server.residentKiB();
  for (int i = 0; i < clients; ++i) held.push_back(open(server));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = server.residentKiB();
  held.clear();
  return static_cast<double>(after - before) / clients;
}

int idle(int clients) {
  double connected = perIdleClient(clients, [](const ServerChild& server) {
    auto c = server.client(false);
    if (!c->call("$ping").ok) std::exit(1);
    return c;
  });
  double onMaster = perIdleClient(clients, [](const ServerChild& server) {
    auto c = server.client(false);
    bills::bench::DemoServer::expectOk(c->call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")}));
    return c;
  });
  double loggedIn = perIdleClient(clients, [](const ServerChild& server) { return server.client(true); });
  std::printf("resident KiB per idle client, %d clients: connected %.1f, after ConnectDB %.1f, after ChangeDB %.1f\n",
              clients, connected, onMaster, loggedIn);
  printBound("resident memory per logged-in idle client", Spread{loggedIn, loggedIn, loggedIn}, "KiB", 128,
             "<= 128 KiB");
  return 0;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode != "storm" && mode != "idle") {
    std::fprintf(stderr, "usage: login_bench storm [clients] [runs] | idle [clients]\n");
    return 2;
  }
  if (mode == "idle") return quill::bench::idle(arg(2, 200));
  quill::bench::ServerChild server;
  return quill::bench::storm(server, arg(2, 512), arg(3, 5));
}
