// A day at the shops compressed: many logged-in clients mixing calls,
// fetches (OpenProcNew) and bill saves, while one client keeps opening a
// transaction, writing, and holding it past the command time-out. Writers
// caught behind it get 1222 (expected); any other failure is a fault. The
// server runs in a child process: its resident memory and the account
// set's -wal file are sampled through the run (the curve is printed), and
// for a while after the clients leave.
//
//   load_bench [--seconds 60] [--clients 200] [--sample 5] [--rows 20]
//              [--think-ms 1000] [--timeout 5] [--hold 7] [--gap 20]
//              [--after 60] [--keep]
//
//   --seconds    length of the load (600 for the ten-minute run)
//   --think-ms   mean pause of a client between its calls
//   --timeout    the server's COMMANDTIMEOUT (how long a writer waits)
//   --hold/--gap seconds the holder keeps its transaction open / closed
//   --after      seconds to keep sampling once every client has gone
//   --keep       the allocator keeps freed memory (no giving back)
//
// Exits 1 when any failure other than 1222 was seen.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bills/demo_server.h"
#include "bench/figures.h"
#include "bench/server/server_child.h"

namespace quill::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Defaults match the usage at the head of the file. main overwrites them from the flags.
struct Options {
  int seconds = 60;
  int clients = 200;
  int sample = 5;
  int rows = 20;
  int thinkMs = 1000;
  int timeout = 5;
  int hold = 7;
  int gap = 20;
  int after = 60;
  bool keep = false;
};

// Kind indexes the Tally arrays and kKindNames. kKinds is the count of kinds, 4.
enum Kind { kCall, kFetch, kSave, kHolder, kKinds };
const char* const kKindNames[kKinds] = {"calls", "fetches", "bill saves", "holder"};

// What the clients saw, by kind of work.
class Tally {
 public:
  void done(Kind kind, double ms) {
    std::lock_guard guard(lock_);
    latencies_[kind].push_back(ms);
  }
  // A failure of a call made from `start` until now.
  void failed(Kind kind, const std::string& what, Clock::time_point start = Clock::now()) {
    // Failures are sorted by message text. A lock time-out records the interval from the call's
    // start to now, which print() later matches against the holder's transactions. Any other
    // failure is counted per kind and per message.
    bool lockTimeout = what.find("Lock request time out period exceeded.") != std::string::npos;
    std::lock_guard guard(lock_);
    if (lockTimeout) {
      ++lockTimeouts_[kind];
      waits_.push_back({start, Clock::now()});
      return;
    }
    ++others_[kind];
    // Each distinct message is printed only the first time it is seen, and only while at most 10
    // distinct messages exist.
    if (++otherMessages_[what] == 1 && otherMessages_.size() <= 10)
      std::fprintf(stderr, "unexpected failure (%s): %s\n", kKindNames[kind], what.c_str());
  }
  // The holder's transaction was open from `from` to `to`.
  void held(Clock::time_point from, Clock::time_point to) {
    std::lock_guard guard(lock_);
    holds_.push_back({from, to});
  }
  // Counts successes only; failures are kept in separate counters.
  long operations() {
    std::lock_guard guard(lock_);
    long n = 0;
    for (auto& l : latencies_) n += static_cast<long>(l.size());
    return n;
  }
  long otherFailures() {
    std::lock_guard guard(lock_);
    long n = 0;
    for (long o : others_) n += o;
    return n;
  }
  void print(double seconds) {
    std::lock_guard guard(lock_);
    for (int k = 0; k < kKinds; ++k) {
      std::vector<double>& l = latencies_[k];
      std::sort(l.begin(), l.end());
      // The p99 index is min(n-1, n*99/100): 1,000 latencies give index 990, and 50 give index 49.
      double p99 = l.empty() ? 0 : l[std::min(l.size() - 1, l.size() * 99 / 100)];
      Spread s = spreadOf(l);
      std::printf("%-10s %8zu done (%.1f/s)  latency ms median %.1f p99 %.1f max %.1f  1222: %ld"
                  "  other failures: %ld\n",
                  kKindNames[k], l.size(), static_cast<double>(l.size()) / seconds, s.median, p99, s.high,
                  lockTimeouts_[k], others_[k]);
    }
    // A wait counts as "behind" the holder when its interval overlaps any hold interval. For
    // example, a wait from 12 s to 17 s overlaps a hold from 10 s to 17.2 s because 12 < 17.2 and
    // 10 < 17. The break keeps a wait from being counted twice.
    long behind = 0;
    for (const auto& [from, to] : waits_)
      for (const auto& [holdFrom, holdTo] : holds_)
        if (from < holdTo && holdFrom < to) {
          ++behind;
          break;
        }
    std::printf("1222s: %zu, of which %ld waited while the holder's transaction was open, %zu behind other writers\n",
                waits_.size(), behind, waits_.size() - static_cast<size_t>(behind));
  }

 private:
  std::mutex lock_;
  std::vector<double> latencies_[kKinds];
  long lockTimeouts_[kKinds] = {};
  long others_[kKinds] = {};
  std::map<std::string, long> otherMessages_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> waits_, holds_;
};

// One call; failures (a fault answer or a thrown transport error) go to the tally.
bool timed(Tally& tally, Kind kind, const std::function<rpc::CallResult()>& call) {
  // The start time is passed to failed() so that a lock time-out's interval covers the whole call.
  auto start = Clock::now();
  try {
    rpc::CallResult r = call();
    if (!r.ok) {
      tally.failed(kind, r.description, start);
      return false;
    }
  } catch (const std::exception& e) {
    tally.failed(kind, std::string("transport: ") + e.what(), start);
    return false;
  }
  tally.done(kind, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return true;
}

void work(const ServerChild& server, const Options& o, int index, Clock::time_point until, Tally& tally,
          std::latch& loggedIn) {
  // A failed login leaves c null. count_down() still runs, so the other threads are not held at
  // the latch, and this thread then returns.
  std::unique_ptr<rpc::Client> c;
  try {
    c = server.client(true);
  } catch (const std::exception& e) {
    tally.failed(kCall, std::string("login: ") + e.what());
  }
  loggedIn.count_down();
  if (!c) return;
  // All clients start their work only once every thread has tried to log in.
  loggedIn.wait();
  // Seeded from the index, so each client's mix of calls differs from the others but repeats from
  // run to run.
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1);
  // Pauses are exponential with a mean of thinkMs, and each is capped at ten times that mean.
  // thinkMs is raised to at least 1 so the rate stays finite.
  std::exponential_distribution<double> think(1.0 / std::max(1, o.thinkMs));
  for (long n = 0; Clock::now() < until; ++n) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min(think(random), 10.0 * o.thinkMs)));
    // Out of 100: 0-14 GetServerDate, 15-29 GetSysValue, 30-44 $ping and 45-54 GetVchNumber (55%
    // in all, tallied as calls), 55-84 fetches (30%) and 85-99 bill saves (15%).
    int pick = static_cast<int>(random() % 100);
    if (pick < 15) {
      timed(tally, kCall, [&] { return c->call("GetServerDate"); });
    } else if (pick < 30) {
      timed(tally, kCall, [&] { return c->call("GetSysValue", {Variant("CompanyName")}); });
    } else if (pick < 45) {
      timed(tally, kCall, [&] { return c->call("$ping"); });
    } else if (pick < 55) {
      timed(tally, kCall, [&] {
        return c->call("GetVchNumber",
                       {Variant(int32_t{0}), Variant(int32_t{11}), Variant("2024-07-15"), Variant(""), Variant()});
      });
    } else if (pick < 85) {
      timed(tally, kFetch, [&] { return c->call("OpenProcNew", {Variant("bench_products;1"), Variant(), Variant()}); });
    } else {
      // Appended piece by piece: GCC 12 warns (-Wrestrict) about the operator+ chain here.
      std::string tag = "L";
      // The tag is unique per client and per iteration: client 3 on its 12th loop gives "L3-12".
      tag.append(std::to_string(index)).append("-").append(std::to_string(n));
      Variant owner = bills::bench::saleOf(o.rows, tag);
      auto start = Clock::now();
      try {
        rpc::CallResult r = c->call("ProcessBillDetail", {Variant(0), Variant(0), owner, Variant::null()});
        // A save can answer ok and still fail: a first value of 0 or less is tallied as a failure
        // and carries that value in the message.
        if (!r.ok)
          tally.failed(kSave, r.description, start);
        else if (r.values.at(0).toInt32() <= 0)
          tally.failed(kSave, "rolled back with code " + r.values.at(0).debugString(), start);
        else
          tally.done(kSave, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      } catch (const std::exception& e) {
        tally.failed(kSave, std::string("transport: ") + e.what(), start);
      }
    }
  }
}

// Opens a transaction, writes, holds it past the writers' time-out, commits.
void hold(const ServerChild& server, const Options& o, Clock::time_point until, Tally& tally, std::latch& loggedIn) {
  std::unique_ptr<rpc::Client> c;
  try {
    c = server.client(true);
  } catch (const std::exception& e) {
    tally.failed(kHolder, std::string("login: ") + e.what());
  }
  loggedIn.count_down();
  if (!c) return;
  loggedIn.wait();
  // Sleeps in 100 ms steps but never past the end of the load, so the holder stops when every
  // other client does.
  auto sleepUntil = [&](Clock::time_point t) {
    while (Clock::now() < std::min(t, until)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  // The first hold begins half a gap into the load, 10 s with the defaults.
  sleepUntil(Clock::now() + std::chrono::seconds(o.gap / 2));
  while (Clock::now() < until) {
    timed(tally, kHolder, [&] { return c->call("TransactionController", {Variant(int32_t{0})}); });
    // The hold is timed from just after the transaction is opened until just after the commit
    // returns.
    auto from = Clock::now();
    timed(tally, kHolder,
          [&] { return c->call("ExecuteSQL", {Variant("update bench_hold set n = n + 1 where id = 1")}); });
    // With the defaults, the 7 s hold outlasts the 5 s COMMANDTIMEOUT, so writers waiting on the
    // updated row time out.
    std::this_thread::sleep_for(std::chrono::seconds(o.hold));
    timed(tally, kHolder, [&] { return c->call("TransactionController", {Variant(int32_t{1})}); });
    tally.held(from, Clock::now());
    sleepUntil(Clock::now() + std::chrono::seconds(o.gap));
  }
}

// A missing file counts as 0 KiB, so a -wal that has not been created yet reads as 0.
long fileKiB(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : 0;
}

int run(const Options& o) {
  ServerSetup setup;
  // Without --keep, the server's allocator gives freed memory back.
  setup.policy.giveBack = !o.keep;
  setup.config = "COMMANDTIMEOUT=" + std::to_string(o.timeout) + "\r\n";
  // The holder updates the single bench_hold row; fetches run bench_products, which returns at
  // most 300 rows.
  setup.demoSql = {"create table bench_hold (id int primary key, n int not null)",
                   "insert into bench_hold values (1, 0)",
                   "create procedure bench_products as select top 300 * from ptype order by typeId"};
  ServerChild server(setup);
  const std::string wal = server.home() + "/Data/demo.mdf-wal";
  {
    // This first client closes at the brace. After 1 s more, the baseline still includes the
    // one-off costs that a first client brings.
    auto first = server.client(true);  // one-off costs go into the baseline
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long baseline = server.residentKiB();
  std::printf("load: %d clients (one holding transactions: %d s open, %d s closed; COMMANDTIMEOUT %d), %d s, "
              "%d-row bills, think %d ms, allocator %s\n",
              o.clients, o.hold, o.gap, o.timeout, o.seconds, o.rows, o.thinkMs, o.keep ? "keeps" : "gives back");
  std::printf("idle baseline: resident %ld KiB\n", baseline);
  std::printf("%8s %12s %10s %10s\n", "second", "resident KiB", "wal KiB", "done");
  std::fflush(stdout);

  Tally tally;
  // The latch counts the holder plus the clients - 1 workers, which is o.clients threads in all.
  std::latch loggedIn(o.clients);
  auto start = Clock::now();
  auto until = start + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { hold(server, o, until, tally, loggedIn); });
  for (int i = 1; i < o.clients; ++i)
    threads.emplace_back([&, i] { work(server, o, i, until, tally, loggedIn); });

  std::vector<double> rss, walSizes;
  std::atomic<bool> loadOver{false};
  auto sampleLine = [&](double at) {
    long r = server.residentKiB(), w = fileKiB(wal);
    std::printf("%8.0f %12ld %10ld %10ld\n", at, r, w, tally.operations());
    std::fflush(stdout);
    return std::pair<long, long>(r, w);
  };
  // The largest -wal: sampled often, since a checkpoint cuts it back within
  // a second.
  std::atomic<long> walLargest{0};
  // walLargest is written only by this thread, so its separate load and store cannot lose a larger
  // value.
  std::thread walWatch([&] {
    while (!loadOver) {
      walLargest = std::max(walLargest.load(), fileKiB(wal));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Samples fall at whole multiples of the sample period from the start. rss and walSizes are
  // written only by this thread and are read only after it has joined.
  std::thread sampler([&] {
    for (int s = o.sample; !loadOver; s += o.sample) {
      while (!loadOver && Clock::now() < start + std::chrono::seconds(s))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (loadOver) break;
      auto [r, w] = sampleLine(s);
      rss.push_back(static_cast<double>(r));
      walSizes.push_back(static_cast<double>(w));
    }
  });
  for (std::thread& t : threads) t.join();
  double loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  // loadOver is set only after every client has joined, so samples cover the whole load.
  loadOver = true;
  sampler.join();
  walWatch.join();

  std::printf("after the load (every client gone):\n");
  auto gone = Clock::now();
  long lastAfter = 0;
  // Sampling continues, with times counted on from the end of the load. If --after is shorter than
  // --sample, there are no samples here and lastAfter stays 0.
  for (int s = o.sample; s <= o.after; s += o.sample) {
    std::this_thread::sleep_for(gone + std::chrono::seconds(s) - Clock::now());
    lastAfter = sampleLine(loadSeconds + s).first;
  }

  tally.print(loadSeconds);
  // Warm-up: the first fifth of the run (at least one sample).
  size_t warm = std::max<size_t>(1, rss.size() / 5);
  if (rss.size() > warm) {
    std::vector<double> settled(rss.begin() + static_cast<long>(warm), rss.end());
    Spread s = spreadOf(settled);
    auto middle = settled.begin() + static_cast<long>(settled.size() / 2);
    double firstHalf = spreadOf(std::vector<double>(settled.begin(), middle)).median;
    double secondHalf = spreadOf(std::vector<double>(middle, settled.end())).median;
    std::printf("resident after warm-up: median %.0f KiB, %.0f-%.0f KiB; median of the first half %.0f,"
                " of the second %.0f\n",
                s.median, s.low, s.high, firstHalf, secondHalf);
    Spread w = spreadOf(walSizes);
    std::printf("-wal through the run: median %.0f KiB, %.0f-%.0f KiB\n", w.median, w.low, w.high);
  }
  std::printf("largest -wal (sampled every 50 ms): %ld KiB\n", walLargest.load());
  if (o.after > 0)
    printBound("resident " + std::to_string(o.after) + " s after the load over the idle baseline (allocator " +
                   (o.keep ? "keeps" : "gives back") + ")",
               Spread{double(lastAfter) / baseline, double(lastAfter) / baseline, double(lastAfter) / baseline}, "x",
               1.5, "<= 1.5x");
  long others = tally.otherFailures();
  std::printf("failures other than 1222: %ld\n", others);
  return others == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quill::bench

int main(int argc, char** argv) {
  quill::bench::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      // Consumes the next argument as the flag's value. atoi makes a non-numeric value 0, which
      // the checks below reject for --clients, --seconds and --sample.
      return std::atoi(argv[++i]);
    };
    if (a == "--seconds") o.seconds = value();
    else if (a == "--clients") o.clients = value();
    else if (a == "--sample") o.sample = value();
    else if (a == "--rows") o.rows = value();
    else if (a == "--think-ms") o.thinkMs = value();
    else if (a == "--timeout") o.timeout = value();
    else if (a == "--hold") o.hold = value();
    else if (a == "--gap") o.gap = value();
    else if (a == "--after") o.after = value();
    else if (a == "--keep") o.keep = true;
    else {
      std::fprintf(stderr, "unknown option %s (see the head of load_bench.cpp)\n", a.c_str());
      return 2;
    }
  }
  // Two clients are the least that run: one holder and at least one worker.
  if (o.clients < 2 || o.seconds < 1 || o.sample < 1) {
    std::fprintf(stderr, "need at least 2 clients, 1 second and a sample period of 1 second\n");
    return 2;
  }
  return quill::bench::run(o);
}
