// tds_bench: the figures of the TDS front, server and clients on one
// machine (as on a 2-core box), every side measured in the same run with
// its runs interleaved (A B C D A B C D ...), medians and spread reported.
//
//   tds_bench latency [calls] [rounds]
//     a one-row SELECT: the engine called in process; a bare TDS client
//     (one request packet, the response read whole); FreeTDS's ODBC driver
//     (SQLExecDirect, fetch, close the cursor of one statement handle); a
//     plain TCP echo of the request's size.
//     Goal: the bare TDS round trip within 2 x (in process + echo).
//   tds_bench rows [rounds]
//     100,000 rows x 10 columns read through FreeTDS's ODBC driver, every
//     value as text into a CSV line (to /dev/null), against `sqlite3 -csv`
//     printing the same rows from the same database file to /dev/null.
//     Goal: within 2x.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/db/rows100k.h"
#include "bench/echo_server.h"
#include "db/embedded_instance.h"
#include "tds/listener.h"
#include "tests/app/process.h"
#include "tests/tds/odbc_client.h"
#include "tests/tds/raw_client.h"
#include "tests/tds/tds_server.h"

using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kOneRow = "select 1 as id, 'K001' as code";

struct Stats {
  double median, low, high;  // per-round figures: median, min, max
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

class EchoClient {
 public:
  explicit EchoClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~EchoClient() { close(fd_); }
  void roundTrip(const std::string& message) {
    send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    size_t got = 0;
    char buf[4096];
    while (got < message.size()) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

class CountingSink : public tsql::ResultSink {
 public:
  void row(const tsql::RowReader& r) override { values += r.size(); }
  size_t values = 0;
};

int latency(int calls, int rounds) {
  testing::TdsServer server({"bench"});
  auto session = db::embeddedInstance(server.home().path())->connect({"sa", testing::kTestPassword}, "bench");
  testing::RawTdsClient raw(server.port());
  raw.login("sa", testing::kTestPassword, "bench");
  auto odbc = testing::OdbcConnection::open(server.port(), "sa", testing::kTestPassword, "bench");
  if (!odbc) {
    std::fprintf(stderr, "ODBC connection failed\n");
    return 1;
  }
  testing::OdbcStatement odbcStatement(*odbc);  // one statement, as applications keep one
  bench::EchoServer echo;
  EchoClient echoClient(echo.port());
  std::string request = testing::RawTdsClient::batchPayload(kOneRow);
  std::string echoMessage(request.size() + tds::kHeaderSize, 'x');
  std::string response;

  struct Side {
    const char* name;
    std::function<void()> call;
    std::vector<double> perRound;  // microseconds per call
  };
  std::vector<Side> sides = {
      {"engine in process", [&] {
         CountingSink sink;
         session->execute(kOneRow, sink);
       }, {}},
      {"bare TDS client", [&] {
         raw.sendMessage(tds::kPacketSqlBatch, request);
         if (raw.rawResponse(std::chrono::seconds(10))->empty()) std::abort();
       }, {}},
      {"FreeTDS ODBC", [&] {
         odbcStatement.execDirect(kOneRow);
         if (odbcStatement.fetchAll().size() != 1) std::abort();
         odbcStatement.closeCursor();
       }, {}},
      {"TCP echo", [&] { echoClient.roundTrip(echoMessage); }, {}},
  };
  for (auto& s : sides)
    for (int i = 0; i < calls / 10; ++i) s.call();  // warm up
  for (int r = 0; r < rounds; ++r) {
    for (auto& s : sides) {
      auto start = Clock::now();
      for (int i = 0; i < calls; ++i) s.call();
      double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
      s.perRound.push_back(us);
    }
  }
  std::printf("one-row SELECT round trip, %d calls x %d interleaved rounds (microseconds per call)\n", calls, rounds);
  std::printf("%-20s %10s %10s %10s\n", "", "median", "min", "max");
  std::vector<Stats> st;
  for (auto& s : sides) {
    st.push_back(stats(s.perRound));
    std::printf("%-20s %10.1f %10.1f %10.1f\n", s.name, st.back().median, st.back().low, st.back().high);
  }
  double goal = 2 * (st[0].median + st[3].median);
  std::printf("goal: bare TDS %.1f <= 2 x (in process + echo) = %.1f: %s\n", st[1].median, goal,
              st[1].median <= goal ? "met" : "NOT met");
  std::printf("FreeTDS ODBC %.1f against the same goal: %s\n", st[2].median, st[2].median <= goal ? "met" : "NOT met");
  return 0;
}

int rows(int rounds) {
  testing::TdsServer server({"bench"});
  testing::fillRows100k(server.home(), "bench");
  auto odbc = testing::OdbcConnection::open(server.port(), "sa", testing::kTestPassword, "bench");
  if (!odbc) {
    std::fprintf(stderr, "ODBC connection failed\n");
    return 1;
  }
  std::string select = std::string("select ") + testing::kRows100kColumns + " from rows100k";
  std::string file = server.home().path() + "/Data/bench.mdf";

  auto viaOdbc = [&] {
    testing::OdbcStatement s(*odbc);
    if (!SQL_SUCCEEDED(s.execDirect(select))) std::abort();
    // Every value as text, bound once, written as CSV lines.
    constexpr int kColumns = 10;
    char values[kColumns][256];
    SQLLEN lengths[kColumns];
    for (int c = 0; c < kColumns; ++c)
      SQLBindCol(s.handle(), static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, values[c], sizeof values[c], &lengths[c]);
    FILE* out = std::fopen("/dev/null", "w");
    long count = 0;
    while (SQL_SUCCEEDED(SQLFetch(s.handle()))) {
      for (int c = 0; c < kColumns; ++c) {
        if (c) std::fputc(',', out);
        if (lengths[c] != SQL_NULL_DATA) std::fwrite(values[c], 1, static_cast<size_t>(lengths[c]), out);
      }
      std::fputc('\n', out);
      ++count;
    }
    std::fclose(out);
    if (count != testing::kRows100k) std::abort();
  };
  auto viaSqlite = [&] {
    auto r = testing::runProcess("/bin/sh", {"-c", "sqlite3 -csv '" + file + "' '" + select + "' > /dev/null"}, {},
                                 std::chrono::seconds(120));
    if (r.exitStatus != 0) std::abort();
  };
  std::vector<double> odbcRates, sqliteRates;
  viaOdbc();
  viaSqlite();
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    viaOdbc();
    auto t1 = Clock::now();
    viaSqlite();
    auto t2 = Clock::now();
    odbcRates.push_back(testing::kRows100k / std::chrono::duration<double>(t1 - t0).count());
    sqliteRates.push_back(testing::kRows100k / std::chrono::duration<double>(t2 - t1).count());
  }
  Stats a = stats(odbcRates), b = stats(sqliteRates);
  std::printf("100,000 rows x 10 columns to CSV text, %d interleaved rounds (rows per second)\n", rounds);
  std::printf("%-28s %12s %12s %12s\n", "", "median", "min", "max");
  std::printf("%-28s %12.0f %12.0f %12.0f\n", "FreeTDS ODBC over TDS", a.median, a.low, a.high);
  std::printf("%-28s %12.0f %12.0f %12.0f\n", "sqlite3 -csv, same file", b.median, b.low, b.high);
  std::printf("ratio sqlite3 / TDS: %.2f (goal: within 2x): %s\n", b.median / a.median,
              b.median / a.median <= 2.0 ? "met" : "NOT met");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "latency";
  if (mode == "latency") return latency(argc > 2 ? std::atoi(argv[2]) : 2000, argc > 3 ? std::atoi(argv[3]) : 7);
  if (mode == "rows") return rows(argc > 2 ? std::atoi(argv[2]) : 5);
  std::fprintf(stderr, "usage: tds_bench latency [calls] [rounds] | rows [rounds]\n");
  return 2;
}
