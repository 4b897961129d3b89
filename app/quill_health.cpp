// quill health: whether a server answers, for scripts and container health
// checks. One `$ping` on a new connection (after `$auth` when QUILL_TOKEN
// is set); exit 0 and "ok" when it is answered within the time-out, else
// exit 1 and why on standard error.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/command.h"
#include "rpc/client.h"

namespace quill::app {
namespace {

const char* const kHealthHelp =
    "Connects, calls $ping and prints \"ok HOST:PORT N ms\" (exit 0), or \"unhealthy: why\"\n"
    "on standard error (exit 1). Options:\n"
    "  --host H        server address (default 127.0.0.1)\n"
    "  --port P        server port (default 8211)\n"
    "  --timeout S     seconds for the whole check (default 5)\n"
    "  --tls           speak TLS; --cafile F trusts F, --insecure trusts any certificate\n"
    "  --cert F --key K  a client certificate, for a server with TLSClientCA\n"
    "  The token of a server with RPCToken comes from QUILL_TOKEN.\n";

int usage() {
  std::fprintf(stderr, "usage: quill health [--host H] [--port P] [--timeout S] [--tls ...]\n\n%s", kHealthHelp);
  return 2;
}

struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool ok = false;
  std::string text;
};

int runHealth(int argc, char** argv) {
  rpc::ClientOptions options;
  int timeoutSeconds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--host" && hasValue) {
      options.host = argv[++i];
    } else if (a == "--port" && hasValue) {
      int port = std::atoi(argv[++i]);
      if (port <= 0 || port > 65535) return usage();
      options.port = static_cast<uint16_t>(port);
    } else if (a == "--timeout" && hasValue) {
      timeoutSeconds = std::atoi(argv[++i]);
      if (timeoutSeconds <= 0 || timeoutSeconds > 3600) return usage();
    } else if (a == "--tls") {
      options.tls = true;
    } else if (a == "--cafile" && hasValue) {
      options.caFile = argv[++i];
    } else if (a == "--insecure") {
      options.verifyPeer = false;
    } else if ((a == "--cert" || a == "--key") && hasValue) {
      (a == "--cert" ? options.certFile : options.keyFile) = argv[++i];
      options.tls = true;
    } else {
      return usage();
    }
  }
  if (const char* token = std::getenv("QUILL_TOKEN")) options.token = token;
  options.connectTimeoutMilliseconds = timeoutSeconds * 1000;

  // The check runs beside a timer: a server that accepts and never answers
  // is as unhealthy as one that is not there.
  auto outcome = std::make_shared<Outcome>();
  auto started = std::chrono::steady_clock::now();
  std::thread([outcome, options] {
    bool ok = false;
    std::string text;
    try {
      rpc::Client client(options);
      rpc::CallResult r = client.call("$ping");
      ok = r.ok;
      if (!ok) text = "$ping failed " + rpc::hresultHex(r.hresult) + ": " + r.description;
    } catch (const std::exception& e) {
      text = e.what();
    }
    std::lock_guard lock(outcome->mutex);
    outcome->finished = true;
    outcome->ok = ok;
    outcome->text = text;
    outcome->done.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  std::string where = options.host + ":" + std::to_string(options.port);
  if (!outcome->done.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return outcome->finished; })) {
    std::fprintf(stderr, "unhealthy: %s: no answer within %d s\n", where.c_str(), timeoutSeconds);
    std::fflush(stderr);
    std::_Exit(1);  // the check's thread may still be blocked in a read
  }
  if (!outcome->ok) {
    std::fprintf(stderr, "unhealthy: %s: %s\n", where.c_str(), outcome->text.c_str());
    return 1;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::printf("ok %s %lld ms\n", where.c_str(), static_cast<long long>(ms));
  return 0;
}

}  // namespace

QUILL_COMMAND_HELP("health", "health [--host H] [--port P] [--timeout S] [--tls ...]: exit 0 when the server answers",
                   runHealth, kHealthHelp);

}  // namespace quill::app
