#pragma once
// For the server benchmarks: a server on the demo account set (as
// bench/bills/demo_server.h makes it) in a child process of its own, so
// that its memory is measured apart from the clients'. The child sets its
// allocator as quillfzs does, with the policy the caller names.
//
// Construct before the benchmark starts any thread (it forks). The child
// ends on destruction; clients should be closed first.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bills/demo_server.h"
#include "core/allocator.h"
#include "rpc/client.h"

namespace quill::bench {

// How the child's server is made.
struct ServerSetup {
  FreedMemoryPolicy policy;
  std::string config;               // further CONFIG.INI lines, "KEY=VALUE\r\n"
  std::vector<std::string> demoSql;  // run on the demo set before any client comes
};

class ServerChild {
 public:
  explicit ServerChild(const ServerSetup& setup = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(fds[0]);
      serve(setup, fds[1]);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[4096] = {0};
    if (!in || !fgets(line, sizeof line, in)) throw std::runtime_error("the server child did not start");
    fclose(in);
    std::string text(line);
    size_t space = text.find(' ');
    port_ = static_cast<uint16_t>(std::atoi(text.substr(0, space).c_str()));
    home_ = text.substr(space + 1);
    while (!home_.empty() && home_.back() == '\n') home_.pop_back();
  }
  ~ServerChild() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& home() const { return home_; }

  // Resident memory now and at its peak (since the start or resetPeak()).
  long residentKiB() const { return statusField("VmRSS:"); }
  long peakKiB() const { return statusField("VmHWM:"); }
  void resetPeak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

  // A client connected to the server; with logIn, on the demo account set
  // (ConnectDB, ChangeDB).
  std::unique_ptr<rpc::Client> client(bool logIn = true) const {
    rpc::ClientOptions o;
    o.port = port_;
    auto c = std::make_unique<rpc::Client>(o);
    if (logIn) {
      bills::bench::DemoServer::expectOk(c->call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")}));
      bills::bench::DemoServer::expectOk(c->call("ChangeDB", {Variant("demo")}));
    }
    return c;
  }

 private:
  [[noreturn]] static void serve(const ServerSetup& setup, int reply) {
    keepFreedMemoryForReuse(setup.policy);
    // SIGTERM is taken by sigwait below, so the home is removed at the end.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    signal(SIGPIPE, SIG_IGN);
    {
      bills::bench::DemoServer server(setup.config);
      for (const std::string& sql : setup.demoSql) server.run(sql, "demo");
      std::string line = std::to_string(server.port()) + " " + server.home() + "\n";
      if (write(reply, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
      close(reply);
      int sig = 0;
      sigwait(&term, &sig);
    }
    _exit(0);
  }

  long statusField(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line, name(field);
    while (std::getline(status, line))
      if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
    return -1;
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string home_;
};

// An allocator policy that gives every freed byte back within a fifth of a
// second: the resident size before a call is then the memory in use, and a
// call's peak over it is all the call took (memory kept from an earlier
// call would be reused unseen).
inline FreedMemoryPolicy givingAllBack() {
  FreedMemoryPolicy p;
  p.keepAtLeast = 0;
  p.inUseShare = 0;
  p.lookEvery = std::chrono::milliseconds(100);
  return p;
}

// Seconds a body takes on the steady clock.
template <class F>
double secondsOf(F&& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quill::bench
