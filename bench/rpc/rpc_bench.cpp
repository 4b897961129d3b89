// rpc_bench: the figures of the wire protocol on loopback.
//
//   rpc_bench latency [calls]          GetServerVersion round trip (median,
//                                      p99) beside a plain TCP echo of the
//                                      same size, measured in the same run
//   rpc_bench throughput [clients] [seconds] [depth]
//                                      calls per second of many clients at
//                                      once (depth > 1: each keeps that many
//                                      calls in flight)
//   rpc_bench memory [clients]         resident memory per idle connected
//                                      client, server in its own process
//                                      (no database session: login_bench
//                                      idle measures logged-in clients)
//
// Server and clients share the machine, as they do on a 2-core box.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/echo_server.h"
#include "bench/figures.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "server/class_factory.h"

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

// Port 0 lets the system pick a free loopback port, which callers read back through port(). Each
// caller declares its ServerContext before the listener, so the context is destroyed after it.
std::unique_ptr<rpc::Listener> startServer(ServerContext& context) {
  rpc::ListenerOptions o;
  o.bindAddress = "127.0.0.1";
  o.port = 0;
  o.errorSource = "Quillfzs.QuillFzServer";
  o.factory = makeServerFactory(context);
  auto listener = std::make_unique<rpc::Listener>(std::move(o));
  listener->start();
  return listener;
}

// Only the port is set; every other client option keeps its default.
rpc::ClientOptions local(uint16_t port) {
  rpc::ClientOptions c;
  c.port = port;
  return c;
}

// A raw socket for the echo baseline. TCP_NODELAY stops small writes from waiting on Nagle's
// algorithm. If the connect fails, the process exits.
int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Takes the vector by value, so sorting never reorders the caller's samples. The index is p*(n-1)
// truncated: with 20,000 samples, p=0.99 picks index 19799 and p=0.5 picks index 9999.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Runs the RPC server and a plain echo server in this process and times both over loopback.
int latency(int calls) {
  ServerContext context;
  auto server = startServer(context);
  rpc::Client client(local(server->port()));
  bench::EchoServer echo;
  int echoFd = connectTo(echo.port());

  std::string request;
  // The echo payload is an encoded GetServerVersion request, so the two paths carry requests of
  // the same size.
  rpc::encodeRequest(request, 1, "GetServerVersion", 0, {});
  std::vector<double> rpcUs, echoUs;
  char buf[4096];
  auto echoOnce = [&] {
    auto t0 = Clock::now();
    send(echoFd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    // The echo can come back in several pieces, so reading continues until as many bytes as were
    // sent have arrived. A closed socket or an error ends the process.
    while (got < request.size()) {
      ssize_t n = recv(echoFd, buf, sizeof buf, 0);
      if (n <= 0) std::exit(1);
      got += static_cast<size_t>(n);
    }
    echoUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  };
  auto rpcOnce = [&] {
    auto t0 = Clock::now();
    rpc::CallResult r = client.call("GetServerVersion");
    rpcUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r.ok) std::exit(1);
  };
  // The 1,000 warm-up rounds per path are thrown away by the clears below.
  for (int i = 0; i < 1000; ++i) {  // warm up both paths
    echoOnce();
    rpcOnce();
  }
  rpcUs.clear();
  echoUs.clear();
  // Alternating call by call, so both see the same machine load.
  for (int i = 0; i < calls; ++i) {
    echoOnce();
    rpcOnce();
  }
  close(echoFd);
  double rpcMedian = percentile(rpcUs, 0.5), echoMedian = percentile(echoUs, 0.5);
  std::printf("round trip, %zu calls each (microseconds)\n", rpcUs.size());
  std::printf("  TCP echo          median %7.2f  p99 %7.2f\n", echoMedian, percentile(echoUs, 0.99));
  std::printf("  GetServerVersion  median %7.2f  p99 %7.2f\n", rpcMedian, percentile(rpcUs, 0.99));
  // A ratio of 1.60 means a call costs 60% more than the bare echo.
  std::printf("  ratio of medians  %.2f (goal: at most 2)\n", rpcMedian / echoMedian);
  quill::bench::printResult("call round trip (GetServerVersion) vs TCP echo", quill::bench::spreadOf(rpcUs),
                            quill::bench::spreadOf(echoUs), "us", "ratio <= 2");
  return 0;
}

int throughput(int clients, int seconds, int depth) {
  ServerContext context;
  auto server = startServer(context);
  // Each thread connects first and then spins on go, so connection setup stays out of the timed
  // window. stop ends every thread's loop after its current round.
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      rpc::Client client(local(server->port()));
      long done = 0;
      while (!go) std::this_thread::yield();
      while (!stop) {
        // Pipelining: depth requests go out before any reply is read. With depth 4, each round
        // accounts for 4 calls, and the round must finish before stop is checked again.
        for (int k = 0; k < depth; ++k) client.send("GetServerVersion");
        for (int k = 0; k < depth; ++k)
          if (!client.receive().ok) std::exit(1);
        done += depth;
      }
      // Each thread adds to the shared atomic once, at the end, so counting adds no contention to
      // the loop.
      total += done;
    });
  }
  // A fixed pause for clients to connect. It does not wait for them; threads still connecting
  // simply start late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // The elapsed time runs from go until every thread has joined, so it includes the rounds still
  // in flight when stop was set.
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%d clients, %d call(s) in flight each, %.1f s on %u cores: %.0f calls/s (goal: 50000)\n", clients,
              depth, elapsed, std::thread::hardware_concurrency(), static_cast<double>(total.load()) / elapsed);
  return 0;
}

// Reads the VmRSS line of /proc/<pid>/status. atol skips the spaces after "VmRSS:" and stops at
// the " kB" unit. Returns -1 when the line is absent.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int memory(int clients) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  // The server runs in a forked child, so its memory is measured without the clients' memory. The
  // child sends its port through the pipe and then sleeps in pause() until SIGTERM.
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    ServerContext context;
    auto server = startServer(context);
    uint16_t port = server->port();
    // The child leaves through _exit, so the copy of the parent's exit handlers it inherited from
    // fork never runs.
    if (write(pipeFds[1], &port, sizeof port) != sizeof port) _exit(1);
    pause();
    _exit(0);
  }
  close(pipeFds[1]);
  uint16_t port = 0;
  if (read(pipeFds[0], &port, sizeof port) != sizeof port) return 1;
  // One client first, so the one-off costs (allocator arenas, the method
  // table) are in the baseline, not in the per-client figure.
  std::vector<std::unique_ptr<rpc::Client>> open;
  open.push_back(std::make_unique<rpc::Client>(local(port)));
  // Both the baseline client and each later client make one call, so every connection has been
  // served by the server before memory is read.
  open.back()->call("GetServerVersion");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = residentKiB(child);
  for (int i = 1; i <= clients; ++i) {
    open.push_back(std::make_unique<rpc::Client>(local(port)));
    if (!open.back()->call("GetServerVersion").ok) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long after = residentKiB(child);
  std::printf("server resident memory: %ld KiB with 1 client, %ld KiB with %d more idle clients\n", before, after,
              clients);
  // The per-client figure is (after - before) / clients: 10,000 KiB more for 500 clients prints
  // 20.0.
  std::printf("per idle connected client without a database session: %.1f KiB\n",
              static_cast<double>(after - before) / clients);
  // The clients are closed first. waitpid then reaps the child after SIGTERM, so no zombie is
  // left.
  open.clear();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // Missing arguments take the fallback. atoi turns a non-numeric argument into 0.
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "latency") return latency(arg(2, 20000));
  // Depth is raised to at least 1, so a call round never sends nothing.
  if (mode == "throughput") return throughput(arg(2, 32), arg(3, 5), std::max(1, arg(4, 1)));
  if (mode == "memory") return memory(arg(2, 500));
  std::fprintf(stderr, "usage: rpc_bench latency [calls] | throughput [clients] [seconds] [depth] | memory [clients]\n");
  return 2;
}
