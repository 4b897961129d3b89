// The status page's data and its live stream, and the day's log, over
// loopback: the main window's state read on its loop, events as clients
// come and go, the log's filter and download in UTF-8.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/encoding.h"
#include "core/ole_date.h"
#include "host/main_window.h"
#include "log/write_log.h"
#include "tests/server/connection_fixture.h"
#include "tests/temp_dir.h"
#include "tests/web/console_client.h"
#include "web/console_log.h"
#include "web/json_text.h"
#include "web/web_console.h"

namespace quill::web::testing {
namespace {

using quill::testing::kTestPassword;
using quill::testing::waitFor;

// A main loop runs on its own thread and owns the window. The console reads its status from that
// window through the loop and is logged in as sa.
class ConsolePagesTest : public quill::testing::ConnectionFixture {
 protected:
  ConsolePagesTest() : ConnectionFixture(std::vector<std::string>{}) {}

  void SetUp() override {
    // Work is sent to the loop only after it reports running.
    loopThread_ = std::thread([this] { loop_.run(); });
    ASSERT_TRUE(waitFor([this] { return loop_.running(); }));
    // The window's build text and local address are set on the loop's thread, and the status test
    // later expects them back.
    loop_.send([this] {
      window_.setVersionText("Build 5.4.1.666");
      window_.setLocalAddress("192.0.2.7");
    });
    WebConsoleOptions options;
    // The start time lies 3725 s in the past (1 h 2 min 5 s), so the reported uptime is at least
    // 3725. The two port numbers come back as rpcPort and tdsPort.
    ServerFacts facts{"127.0.0.1", 8211, 1433, std::chrono::system_clock::now() - std::chrono::seconds(3725)};
    options.status = windowStatusSource(loop_, window_, facts);
    // A fixed metrics text, which MetricsShareThePortWhenAsked expects byte for byte.
    options.metrics = [] { return std::string("quill_clients 0\n"); };
    console_ = std::make_unique<WebConsole>(context_, std::move(options));
    console_->startOnAnyPort();
    client_ = std::make_unique<ConsoleClient>(console_->port());
    ASSERT_EQ(client_->login("sa", kTestPassword), 200);
  }
  void TearDown() override {
    // The console goes before the loop stops, because its status source works through the loop.
    console_.reset();
    loop_.quit();
    loopThread_.join();
  }

  void connect(const char* machine, const char* address) {
    // The login time is fixed, and the status test expects it back as year-month-day
    // hours:minutes:seconds.
    loop_.send([&] { window_.machineConnected({machine, address, ""}, DateTime{2026, 12, 13, 9, 30, 5, 0}); });
  }
  void disconnect(const char* machine, const char* address) {
    loop_.send([&] { window_.machineDisconnected({machine, address, ""}); });
  }

  MainLoop loop_;
  TfrmMain window_;
  std::thread loopThread_;
  std::unique_ptr<WebConsole> console_;
  std::unique_ptr<ConsoleClient> client_;
};

TEST_F(ConsolePagesTest, TheStatusShowsTheWindowsStateAndTheServersPorts) {
  connect("PC-1", "10.0.0.5");
  loop_.send([&] { window_.setCurrentUserCount(1); });
  httplib::Result r = client_->get("/api/status");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string& s = r->body;
  EXPECT_NE(s.find("\"build\":\"Build 5.4.1.666\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"localAddress\":\"192.0.2.7\""), std::string::npos);
  EXPECT_NE(s.find("\"bindAddress\":\"127.0.0.1\""), std::string::npos);
  EXPECT_EQ(jsonNumber(s, "rpcPort"), 8211);
  EXPECT_EQ(jsonNumber(s, "tdsPort"), 1433);
  EXPECT_EQ(jsonNumber(s, "webPort"), console_->port());
  // The floor holds because time only adds to the 3725 s set in SetUp.
  EXPECT_GE(jsonNumber(s, "uptimeSeconds"), 3725);
  EXPECT_EQ(jsonNumber(s, "userCount"), 1);
  EXPECT_NE(s.find("{\"machine\":\"PC-1\",\"address\":\"10.0.0.5\",\"loginTime\":\"2026-12-13 09:30:05\"}"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\"remoteState\":\"\""), std::string::npos);  // no registration tried
  loop_.send([&] { window_.setRemoteState(true, false); });
  EXPECT_NE(client_->get("/api/status")->body.find("\"remoteState\":\"失败\""), std::string::npos);
}

// A main loop stuck in a long task: the health check and the status answer
// 503 after a bounded wait instead of hanging, and 200 again once it is free.
TEST_F(ConsolePagesTest, ABusyMainLoopMakesTheStatusUnavailable) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // post returns without waiting, so the two requests below run while the loop is still blocked.
  loop_.post([&] {
    std::unique_lock lock(m);
    // The task blocks the loop until release is set, for at most 60 s.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
  });
  httplib::Result health = client_->get("/healthz");
  httplib::Result status = client_->get("/api/status");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503);
  EXPECT_EQ(health->body, "busy\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 503) << status->body;
  // Once the loop is free, both requests answer 200 again.
  EXPECT_EQ(client_->get("/healthz")->status, 200);
  EXPECT_EQ(client_->get("/api/status")->status, 200);
}

TEST_F(ConsolePagesTest, TheEventStreamFollowsClientsComingAndGoing) {
  std::mutex lock;
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The reader has its own client but shares the session cookie. The GET needs no CSRF token.
    ConsoleClient stream(console_->port());
    stream.cookie = client_->cookie;
    stream.raw().Get("/api/events", stream.headers(false), [&](const char* data, size_t n) {
      std::lock_guard g(lock);
      received.append(data, n);
      // Chunks are appended under the lock; returning false after done is set makes Get stop
      // reading and return.
      return !done.load();
    });
  });
  auto seen = [&](const std::string& text) {
    return waitFor([&] {
      std::lock_guard g(lock);
      return received.find(text) != std::string::npos;
    });
  };
  // Counts the "event: status" occurrences received so far.
  auto events = [&] {
    std::lock_guard g(lock);
    size_t n = 0;
    for (size_t at = received.find("event: status"); at != std::string::npos; at = received.find("event: status", at + 1))
      ++n;
    return n;
  };
  EXPECT_TRUE(seen("event: status\ndata: {"));
  // Opening the stream sends one status event straight away.
  EXPECT_EQ(events(), 1u);
  connect("PC-9", "10.0.0.9");
  EXPECT_TRUE(seen("\"machine\":\"PC-9\""));
  // Each connect or disconnect on the window pushes exactly one more status event.
  EXPECT_EQ(events(), 2u);
  disconnect("PC-9", "10.0.0.9");
  ASSERT_TRUE(waitFor([&] { return events() == 3; }));
  {
    std::lock_guard g(lock);
    // The newest event, sent after the disconnect, no longer lists PC-9.
    size_t last = received.rfind("event: status");
    EXPECT_EQ(received.find("PC-9", last), std::string::npos) << received.substr(last);
  }
  done = true;
  connect("PC-10", "10.0.0.10");  // the next write finds the reader gone
  reader.join();
}

TEST_F(ConsolePagesTest, TheStreamEndsWithItsSession) {
  ConsoleClient stream(console_->port());
  stream.cookie = client_->cookie;
  stream.csrf = client_->csrf;
  std::thread logout([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Logging out from another thread after 300 ms must close the open stream.
    client_->post("/api/logout", {});
  });
  auto started = std::chrono::steady_clock::now();
  httplib::Result r = stream.raw().Get("/api/events", stream.headers(false), [](const char*, size_t) { return true; });
  logout.join();
  // Get returns once the session ends; the 10 s bound tells that apart from a stream left open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ConsolePagesTest, TheLogIsReadInUtf8FilteredAndDownloadedWhole) {
  std::filesystem::create_directories(home_.path() + "/softlog");
  std::string lines[] = {"2026-12-13 08:00:00 日志记录", "09:00:01#admin@PC1@10.0.0.5 (10.0.0.5)#exec up_GetSaleBill",
                         "09:00:02#web sa (127.0.0.1)#CreateZT 分店 -> 0", "09:00:03#admin@PC1@10.0.0.5 (10.0.0.5)#EXEC Up_Stock"};
  {
    std::ofstream out(todayLogPath(), std::ios::binary);
    // The lines are written in the narrow encoding with CRLF endings, as the log writer's file
    // would hold them.
    for (const std::string& l : lines) out << utf8ToNarrow(l) << "\r\n";
  }
  struct Case {
    const char* filter;
    std::vector<int> shown;
  } cases[] = {{"", {0, 1, 2, 3}}, {"exec up_", {1, 3}}, {"分店", {2}}, {"PC1", {1, 3}}, {"nothing", {}}};
  for (const Case& c : cases) {
    httplib::Result r = client_->get(std::string("/api/log?filter=") + httplib::detail::encode_query_param(c.filter));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::string expected = "\"lines\":[";
    for (size_t i = 0; i < c.shown.size(); ++i) {
      if (i) expected += ',';
      // The expected lines are built with jsonString, so they carry exactly the escaping the
      // answer uses.
      expected += jsonString(lines[c.shown[i]]);
    }
    expected += "]";
    EXPECT_NE(r->body.find(expected), std::string::npos) << c.filter << ": " << r->body;
  }
  httplib::Result d = client_->get("/api/log/download");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, 200);
  // The download is named after today's log file.
  EXPECT_EQ(d->get_header_value("Content-Disposition"), "attachment; filename=\"" + todayLogName() + "\"");
  std::string whole;
  for (const std::string& l : lines) whole += l + "\r\n";
  // The download is the whole file converted back to UTF-8, with its CRLF endings kept.
  EXPECT_EQ(d->body, whole);
}

TEST_F(ConsolePagesTest, MetricsShareThePortWhenAsked) {
  // A fresh client with no session cookie still gets the metrics text on the console's own port.
  httplib::Result r = ConsoleClient(console_->port()).get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "quill_clients 0\n");
}

TEST(ConsoleLog, ATailOfALargeFileStartsAtAWholeLine) {
  quill::testing::TempDir temp("weblog");
  const std::string& dir = temp.path();
  std::string path = dir + "/big.log";
  {
    std::ofstream out(path, std::ios::binary);
    std::string filler(100, 'x');
    // 102-byte lines (100 x's plus CRLF) are written until the file is past kMaxViewBytes by at
    // least 4096.
    for (size_t written = 0; written < kMaxViewBytes + 4096; written += filler.size() + 2) out << filler << "\r\n";
    out << "last line\r\n";
  }
  LogView view = readLog(path, "");
  // The view is marked cut and holds exactly kMaxViewLines lines. Its first line is a whole filler
  // line, never a partial one from the byte cut.
  EXPECT_TRUE(view.cut);
  ASSERT_EQ(view.lines.size(), kMaxViewLines);
  EXPECT_EQ(view.lines.back(), "last line");
  EXPECT_EQ(view.lines.front(), std::string(100, 'x'));
  // A missing file gives an empty view rather than an error.
  EXPECT_TRUE(readLog(dir + "/missing.log", "").lines.empty());
}

}  // namespace
}  // namespace quill::web::testing
