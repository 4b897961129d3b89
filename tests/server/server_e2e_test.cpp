// The server as a client meets it: the listener wired by the class factory
// from CONFIG.INI and registration.ini in a server home of its own, on
// 127.0.0.1, called through the client library.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/main_loop.h"
#include "settings/config.h"
#include "settings/registration.h"
#include "rpc/client.h"
#include "server/class_factory.h"
#include "tests/temp_dir.h"

namespace quill {
namespace {

// Polls every 5 ms for up to 5 s. It returns false on timeout, so callers can check the result
// instead of hanging.
bool waitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ServerE2eTest : public ::testing::Test {
 protected:
  // Builds a server home whose CONFIG.INI binds to loopback and sets connection and message
  // limits, then registers the server class, which new connections need. Each listener option must
  // come from that file, with port 8211 and the error source supplied when the file names none.
  void SetUp() override {
    setProgramFolder(home_.path());
    // Lines end in CRLF, so the reader must accept that form.
    std::ofstream(home_.path() + "/CONFIG.INI") << "[SERVER]\r\nRPCBind=127.0.0.1\r\nRPCMaxConnections=3\r\n"
                                            "RPCMaxMessage=65536\r\n";
    registerServerClass("/opt/quill/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    EXPECT_EQ(options.bindAddress, "127.0.0.1");
    EXPECT_EQ(options.port, 8211);
    EXPECT_EQ(options.maxConnections, 3);
    EXPECT_EQ(options.maxMessage, 65536u);
    EXPECT_EQ(options.errorSource, "Quillfzs.QuillFzServer");
    // Port 0 makes the system pick a free port; connect() reads the real port back from the
    // listener.
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
  }
  void TearDown() override {
    // Stopping the listener must destroy every server object it created; liveObjects checks this.
    listener_->stop();
    EXPECT_EQ(context_.liveObjects(), 0);
  }
  std::unique_ptr<rpc::Client> connect() {
    rpc::ClientOptions o;
    o.port = listener_->port();
    return std::make_unique<rpc::Client>(o);
  }

  // Members are destroyed in reverse order, so the listener goes first and the temporary home
  // last.
  testing::TempDir home_{"home"};
  ServerContext context_;
  std::unique_ptr<rpc::Listener> listener_;
};

// Each connection gets its own server object. Closing a connection destroys its object
// asynchronously, hence the waitFor.
TEST_F(ServerE2eTest, TwoClientsTwoObjectsAndClosingDestroysOne) {
  auto a = connect();
  auto b = connect();
  rpc::CallResult v = a->call("getserverversion");
  ASSERT_TRUE(v.ok) << v.description;
  EXPECT_EQ(v.values[1], Variant("KWBFZXIWA5.4.1"));
  ASSERT_TRUE(b->call(46).ok);  // by DISPID
  EXPECT_EQ(context_.liveObjects(), 2);
  a->close();
  // The object behind `a` is gone once the count reaches 1.
  EXPECT_TRUE(waitFor([&] { return context_.liveObjects() == 1; }));
  // The client table is shared: what one object records, the other counts.
  ASSERT_TRUE(b->call("NetConnect", {Variant("{B}")}).ok);
  auto c = connect();
  // c's fresh object counts the session recorded through b's object: 1.
  EXPECT_EQ(c->call("GetConnectUser").values[0], Variant(int32_t{1}));
}

TEST_F(ServerE2eTest, TypelibAndPingBeforeAnyOtherCall) {
  auto c = connect();
  EXPECT_TRUE(c->call("$ping").ok);
  rpc::CallResult t = c->call("$typelib");
  ASSERT_TRUE(t.ok);
  EXPECT_FALSE(t.valuesDecoded);  // a map is no VARIANT; the raw result carries it
  // The method and type names are searched for in the undecoded raw reply.
  EXPECT_NE(t.rawResult.find("AS_ApplyUpdates"), std::string::npos);
  EXPECT_NE(t.rawResult.find("sbtOrderType"), std::string::npos);
}

TEST_F(ServerE2eTest, WithoutSocketsRegistrationNewConnectionsAreRefused) {
  auto before = connect();
  ASSERT_TRUE(before->call("$ping").ok);
  // After unregistration, new connections get an error with this hresult and the class's source
  // string.
  unregisterServerClass();
  auto after = connect();
  rpc::CallResult r = after->call("$ping");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x80040154u);
  EXPECT_EQ(r.source, "Quillfzs.QuillFzServer");
  EXPECT_TRUE(before->call("$ping").ok);  // an object already made keeps working
}

#ifdef QUILL_CLI
struct CliRun {
  int exitCode;
  std::string output;  // stdout and stderr
};

// Runs the command-line client with stderr merged into stdout. The exit code is -1 when the
// process did not exit normally.
CliRun quill(const std::string& args) {
  std::string command = std::string(QUILL_CLI) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(ServerE2eTest, CommandLineClient) {
  std::string port = "--port " + std::to_string(listener_->port());
  // "--" separates calls on one command line. "16" calls by DISPID, and "Echo" names no method, so
  // that call fails.
  CliRun ok = quill("call " + port +
                 " GetServerVersion -- checklimit op 7 -- NetConnect '{A}' -- GetConnectUser -- 16 -- Echo");
  EXPECT_EQ(ok.exitCode, 1) << ok.output;  // the last call names no method
  EXPECT_NE(ok.output.find("szReturn = \"KWBFZXIWA5.4.1\""), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("checklimit: ok\n  result = true"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("lsReturn = 0"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("GetConnectUser: ok\n  result = 1"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("16: ok\n  result = date:"), std::string::npos) << ok.output;
  EXPECT_NE(ok.output.find("Echo: failed 0x80020006"), std::string::npos) << ok.output;

  // A fresh connection has no database open, so GetZT fails. The output gives the hresult in hex
  // and decimal, the description, and the source in brackets.
  CliRun closed = quill("call " + port + " GetZT");
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_NE(closed.output.find("GetZT: failed 0x8000FFFF (-2147418113): Operation is not allowed when the object is "
                               "closed. [Quillfzs.QuillFzServer]"),
            std::string::npos) << closed.output;

  CliRun typelib = quill("typelib " + port);
  EXPECT_EQ(typelib.exitCode, 0);
  EXPECT_NE(typelib.output.find("\"progid\": \"Quillfzs.QuillFzServer\""), std::string::npos);
  EXPECT_NE(typelib.output.find("[\"sbtOrderType\", 66]"), std::string::npos);

  // Nothing listens on port 1; a connection failure exits with 2, not the 1 of a failed call.
  CliRun nobody = quill("call --port 1 GetServerVersion");
  EXPECT_EQ(nobody.exitCode, 2);
}
#endif

TEST(StartModeTest, SwitchesAndWhatTheLastReleaseDoes) {
  struct Case {
    std::vector<std::string> args;
    StartMode mode;
  } cases[] = {
      {{}, StartMode::StandAlone},
      {{"--home", "/srv/quill"}, StartMode::StandAlone},
      {{"/Automation"}, StartMode::Automation},
      {{"-EMBEDDING"}, StartMode::Automation},
      {{"/regserver"}, StartMode::RegServer},
      {{"-UnRegServer"}, StartMode::UnregServer},
  };
  // Switches are recognised with either a "/" or "-" prefix and in any letter case; other
  // arguments such as --home give StandAlone.
  for (const Case& c : cases) EXPECT_EQ(parseStartMode(c.args), c.mode);
  // Only Automation mode ends the process when the last object is released.
  EXPECT_TRUE(endsWithLastObject(StartMode::Automation));
  EXPECT_FALSE(endsWithLastObject(StartMode::StandAlone));

  MainLoop loop;
  // StandAlone yields an empty action, which tests false.
  EXPECT_FALSE(lastReleaseAction(StartMode::StandAlone, loop));
  std::thread runner([&] { loop.run(); });
  ASSERT_TRUE(waitFor([&] { return loop.running(); }));
  // The Automation action stops the running loop, which is why the join below returns.
  lastReleaseAction(StartMode::Automation, loop)();
  runner.join();  // the loop ended
  EXPECT_FALSE(loop.running());
}

}  // namespace
}  // namespace quill
