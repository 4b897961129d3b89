// maintenance_bench: the maintenance calls over the wire against copying the
// same files with cp, in one run on one throw-away home:
//   CreateZT from DemoAcnt              against cp of the DemoAcnt backup
//   (and from the same file as a backup file, without the date batch)
//   BackUpDataBase of a large set       against cp of its .mdf
//   RestoreDataBase of that backup      against cp of the backup file
// and against cp followed by sync of the copy, run in turn (A B C A B C ...),
// the median and the spread (min..max) reported; and an upgrade run of many batches: batches per
// second and the longest time the progress a polling client sees stood
// still. The large set comes from quill_large_account_set, which keeps it
// in the cache folder beside this program: later runs with the same sizes
// restore it instead of making it again.
//
// --set FILE takes the large set from a backup file instead.
//
//   maintenance_bench [--bills N] [--products N] [--set FILE] [--runs N] [--batches N] [--keep]

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "settings/config.h"
#include "settings/registration.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "server/notices.h"
#include "server/server_context.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace quill::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogin = "sa";
constexpr const char* kPassword = "Bench-pw-1";
// RestoreDataBase waits this long for other clients before it starts.
constexpr double kRestoreGraceSeconds = 2.0;

struct Options {
  int bills = 100000;
  int products = 5000;
  int runs = 5;
  int batches = 10000;
  bool keep = false;
  std::string set;  // a backup of the large set, instead of making one
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program and waits; false unless it exits with 0.
bool runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Series {
  std::vector<double> seconds;
  double median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    size_t n = s.size();
    return n == 0 ? 0 : n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
  double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

// The call against cp, and against cp followed by sync of the copy (the
// database makes its files durable; cp alone leaves them in the cache).
void report(const char* what, const Series& call, const Series& copy, const Series& synced, double mib,
            double fixed = 0) {
  std::printf("%s (%.1f MiB)\n", what, mib);
  std::printf("  call     %8.3f s  (%.3f..%.3f)\n", call.median(), call.min(), call.max());
  std::printf("  cp       %8.3f s  (%.3f..%.3f)  ratio %.2f\n", copy.median(), copy.min(), copy.max(),
              call.median() / copy.median());
  std::printf("  cp+sync  %8.3f s  (%.3f..%.3f)  ratio %.2f\n", synced.median(), synced.min(), synced.max(),
              call.median() / synced.median());
  if (fixed > 0)
    std::printf("  without the call's fixed %.1f s wait: ratio %.2f to cp, %.2f to cp+sync\n", fixed,
                (call.median() - fixed) / copy.median(), (call.median() - fixed) / synced.median());
  std::fflush(stdout);
}

double mibOf(const std::string& path) { return static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0); }

class Bench {
 public:
  explicit Bench(const Options& o) : o_(o) {
    fs::create_directories(home_.path() + "/locks");
    fs::create_directories(home_.path() + "/Data");
    fs::create_directories(home_.path() + "/BackUp");
    setenv("QUILL_LOCK_DIR", (home_.path() + "/locks").c_str(), 1);
    std::ofstream(home_.path() + "/CONFIG.INI") << "[SERVER]\r\nLoginName=sa\r\nDBServerName=127.0.0.1\r\n"
                                            "WindowsSecurity=FALSE\r\nRPCBind=127.0.0.1\r\n";
    std::ofstream(home_.path() + "/secrets.ini") << "[SECRETS]\r\nDatabase=" << kPassword << "\r\n";
    chmod((home_.path() + "/secrets.ini").c_str(), 0600);
    for (const char* t : {"quillfzdb", "DemoAcnt"})
      fs::copy_file(fs::path(QUILL_TEMPLATE_DIR) / t, home_.path() + "/Data/" + t);
    setProgramFolder(home_.path());
  }
  ~Bench() {
    client_.reset();
    if (listener_) listener_->stop();
    if (o_.keep) home_.keep();
  }

  bool makeLargeSet() {
    if (!o_.set.empty()) return restoreSet();
    std::printf("making the large account set (%d bills, %d products)...\n", o_.bills, o_.products);
    std::fflush(stdout);
    Clock::time_point start = Clock::now();
    bool ok = runProgram({QUILL_LARGE_SET, "--home", home_.path(), "--database", "big", "--bills", std::to_string(o_.bills),
                          "--products", std::to_string(o_.products), "--vip-cards", "5000", "--cache", QUILL_BENCH_CACHE});
    std::printf("made in %.1f s\n", secondsSince(start));
    return ok;
  }

  // The backup restored as "big" by the engine, in a process of its own as
  // the generator's.
  bool restoreSet() {
    std::string local = home_.path() + "/BackUp/bigset.bak";
    std::error_code ec;
    fs::copy_file(o_.set, local, ec);
    if (ec) return false;
    bool ok = runProgram({QUILL_CLI, "sql", "--home", home_.path(), "-b", "-Q",
                          "restore database big from disk = N'" + local + "'"});
    fs::remove(local, ec);
    return ok;
  }

  void startServer() {
    registerServerClass(home_.path() + "/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
    client_ = connect("");
    ok(*client_, "GetZT");
  }

  std::unique_ptr<rpc::Client> connect(const std::string& database) {
    rpc::ClientOptions o;
    o.port = listener_->port();
    auto c = std::make_unique<rpc::Client>(o);
    ok(*c, "ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")});
    if (!database.empty()) ok(*c, "ChangeDB", {Variant(database)});
    return c;
  }

  static std::vector<Variant> ok(rpc::Client& c, const char* method, const std::vector<Variant>& args = {}) {
    rpc::CallResult r = c.call(method, args);
    if (!r.ok) throw std::runtime_error(std::string(method) + ": " + r.description);
    return r.values;
  }
  static void expectCode(const std::vector<Variant>& v, const char* what) {
    if (v.at(1).toInt32() != 0)
      throw std::runtime_error(std::string(what) + " returned " + std::to_string(v.at(1).toInt32()) + ": " +
                               (v.size() > 2 ? v[2].toString() : std::string()));
  }

  // The call, cp and cp+sync of a file, in turn, o_.runs times.
  void alternate(const std::function<double(int)>& call, const std::string& file, Series& a, Series& copy,
                 Series& synced) {
    for (int i = 0; i < o_.runs; ++i) {
      a.seconds.push_back(call(i));
      copy.seconds.push_back(timedCopy(file, false));
      synced.seconds.push_back(timedCopy(file, true));
    }
  }

  double timedCopy(const std::string& from, bool sync) {
    std::string to = home_.path() + "/copy.tmp";
    Clock::time_point start = Clock::now();
    if (!runProgram({"cp", from, to}) || (sync && !runProgram({"sync", to}))) throw std::runtime_error("cp failed");
    double s = secondsSince(start);
    fs::remove(to);
    return s;
  }

  // IsDemo 1 restores DemoAcnt and dates its documents today; IsDemo 2
  // with the same file restores it alone, which shows the date batch's part.
  void createFromDemo() {
    for (int32_t isDemo : {1, 2}) {
      Series call, copy, synced;
      alternate(
          [&](int i) {
            std::string name = "bench" + std::to_string(isDemo) + "_" + std::to_string(i);
            std::string path = isDemo == 2 ? home_.path() + "/Data/DemoAcnt" : "";
            Clock::time_point start = Clock::now();
            expectCode(ok(*client_, "CreateZT", {Variant(kLogin), Variant(kPassword), Variant(name), Variant(name),
                                                 Variant(isDemo), Variant(path)}),
                       "CreateZT");
            return secondsSince(start);
          },
          home_.path() + "/Data/DemoAcnt", call, copy, synced);
      report(isDemo == 1 ? "CreateZT from DemoAcnt" : "CreateZT, DemoAcnt as a backup file (no date batch)", call,
             copy, synced, mibOf(home_.path() + "/Data/DemoAcnt"));
    }
  }

  void backupAndRestore() {
    auto inBig = connect("big");
    Series backup, backupCopy, backupSynced;
    alternate(
        [&](int i) {
          std::string file = "big" + std::to_string(i) + ".bak";
          Clock::time_point start = Clock::now();
          expectCode(ok(*inBig, "BackUpDataBase", {Variant(file), Variant("big"), Variant(int32_t{0}), Variant()}),
                     "BackUpDataBase");
          double s = secondsSince(start);
          if (i > 0) fs::remove(home_.path() + "/BackUp/" + file);
          return s;
        },
        home_.path() + "/Data/big.mdf", backup, backupCopy, backupSynced);
    report("BackUpDataBase of the large set", backup, backupCopy, backupSynced, mibOf(home_.path() + "/Data/big.mdf"));

    Series restore, restoreCopy, restoreSynced;
    alternate(
        [&](int) {
          ok(*inBig, "ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")});
          ok(*inBig, "ChangeDB", {Variant("big")});
          Clock::time_point start = Clock::now();
          expectCode(ok(*inBig, "RestoreDataBase", {Variant("big0.bak")}), "RestoreDataBase");
          return secondsSince(start);
        },
        home_.path() + "/BackUp/big0.bak", restore, restoreCopy, restoreSynced);
    report("RestoreDataBase of the large set", restore, restoreCopy, restoreSynced, mibOf(home_.path() + "/BackUp/big0.bak"),
           kRestoreGraceSeconds);
  }

  void upgradeRun() {
    std::ofstream script(home_.path() + "/Data/bench_upgrade.sql", std::ios::binary);
    script << "create table bench_upgrade (n int, t varchar(40))\r\nGO\r\n";
    for (int i = 1; i < o_.batches; ++i)
      script << "insert into bench_upgrade values (" << i << ", 'batch " << i << "')\r\nGO\r\n";
    script.close();
    auto c = connect("bench1_0");
    Clock::time_point start = Clock::now();
    std::vector<Variant> v = ok(*c, "UpdateData", {Variant("bench_upgrade")});
    int32_t index = v.at(1).toInt32();
    if (index < 0) throw std::runtime_error("UpdateData refused: " + std::to_string(index));
    int32_t lastPosition = -1;
    Clock::time_point lastChange = start;
    double longestStill = 0;
    int polls = 0;
    int32_t status = -100, total = 0;
    while (status == -100) {
      std::vector<Variant> g = ok(*c, "GetUpdateSystemGuage", {Variant(int32_t{0}), Variant(int32_t{0}),
                                                              Variant(int32_t{0}), Variant(""), Variant(index)});
      ++polls;
      int32_t position = g.at(1).toInt32();
      total = g.at(2).toInt32();
      status = g.at(3).toInt32();
      if (position != lastPosition) {
        longestStill = std::max(longestStill, secondsSince(lastChange));
        lastChange = Clock::now();
        lastPosition = position;
      }
      if (status == -100) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    double seconds = secondsSince(start);
    if (status != 0) throw std::runtime_error("the upgrade run failed");
    std::printf("upgrade run of %d batches (%d lines)   %.2f s   %.0f batches/s   %d polls, progress still for at "
                "most %.2f s\n",
                o_.batches, total, seconds, o_.batches / seconds, polls, longestStill);
  }

 private:
  Options o_;
  testing::TempDir home_{"maintbench"};
  ServerContext context_{std::make_shared<NoMainWindow>()};
  std::unique_ptr<rpc::Listener> listener_;
  std::unique_ptr<rpc::Client> client_;
};

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  quill::bench::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](int& field) {
      if (i + 1 >= argc) return false;
      field = std::atoi(argv[++i]);
      return field > 0;
    };
    bool ok = true;
    if (a == "--bills") ok = number(o.bills);
    else if (a == "--products") ok = number(o.products);
    else if (a == "--runs") ok = number(o.runs);
    else if (a == "--batches") ok = number(o.batches);
    else if (a == "--keep") o.keep = true;
    else if (a == "--set" && i + 1 < argc) o.set = argv[++i];
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "usage: maintenance_bench [--bills N] [--products N] [--set FILE] [--runs N] [--batches N] [--keep]\n");
      return 2;
    }
  }
  try {
    quill::bench::Bench bench(o);
    if (!bench.makeLargeSet()) {
      std::fprintf(stderr, "maintenance_bench: making the large account set failed\n");
      return 1;
    }
    bench.startServer();
    bench.createFromDemo();
    bench.backupAndRestore();
    bench.upgradeRun();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "maintenance_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
