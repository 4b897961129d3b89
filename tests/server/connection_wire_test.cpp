// ConnectDB, ChangeDB, KeepConnection and GetIPAddress as a client calls
// them: over the wire protocol, on a listener wired from CONFIG.INI, against
// the embedded instance of a server home of its own.

#include <gtest/gtest.h>

#include "core/net_address.h"
#include "settings/registration.h"
#include "rpc/client.h"
#include "server/class_factory.h"
#include "tests/server/connection_fixture.h"

namespace quill {
namespace {

constexpr int32_t kEUnexpectedStatus = static_cast<int32_t>(0x8000FFFFu);

class ConnectionWireTest : public testing::ConnectionFixture {
 protected:
  void SetUp() override {
    registerServerClass("/opt/quill/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
  }
  void TearDown() override { listener_->stop(); }

  std::unique_ptr<rpc::Client> connect() {
    rpc::ClientOptions o;
    o.port = listener_->port();
    return std::make_unique<rpc::Client>(o);
  }

  std::unique_ptr<rpc::Listener> listener_;
};

TEST_F(ConnectionWireTest, ConnectDbInBothLoginModes) {
  auto client = connect();
  EXPECT_FALSE(client->call("KeepConnection").ok);  // nothing open yet

  rpc::CallResult r = client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant(true));
  EXPECT_EQ(window_->log(), (std::vector<std::string>{"connected PC-1 10.0.0.5 []"}));
  EXPECT_TRUE(client->call("KeepConnection").ok);

  // Settings are read afresh: a wrong password now fails with the
  // database's own text.
  IniFile(home_.path() + "/secrets.ini", 0600).write(kSecretsSection, kSecretDatabase, "wrong");
  r = client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.hresult, kEUnexpectedStatus);
  EXPECT_EQ(r.description, "Login failed for user 'sa'.");
  EXPECT_EQ(r.source, "Quillfzs.QuillFzServer");
  EXPECT_FALSE(client->call("KeepConnection").ok);

  // Windows security: the server process itself, no password needed. SQL
  // Server has no such login from Linux: the call says what to set.
  setConfig(kKeyWindowsSecurity, "true");
  r = client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")});
  if (testing::sqlServerVariant()) {
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.description.find("WindowsSecurity=FALSE"), std::string::npos) << r.description;
    return;
  }
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant(true));
  EXPECT_TRUE(client->call("KeepConnection").ok);
}

TEST_F(ConnectionWireTest, ConnectDbFailsWithTheDatabaseLayersMessage) {
  auto client = connect();
  setConfig(kKeyDBServerName, "10.9.9.9");
  rpc::CallResult r = client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, db::kNoServerText);
  EXPECT_EQ(window_->log().size(), 1u);  // the machine was announced before

  setConfig(kKeyDBServerName, "(local)");
  setConfig(kKeyDBEngine, "oracle");
  r = client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.description.find("DBEngine"), std::string::npos) << r.description;
}

TEST_F(ConnectionWireTest, OnlyBothArgumentsSetTo256AreTheInternalForm) {
  auto client = connect();
  ASSERT_TRUE(client->call("ConnectDB", {Variant("256"), Variant("10.0.0.7")}).ok);
  ASSERT_TRUE(client->call("ConnectDB", {Variant("PC-2"), Variant("256")}).ok);
  EXPECT_EQ(window_->log(), (std::vector<std::string>{"connected 256 10.0.0.7 []", "connected PC-2 256 []"}));
  context_.setInternalDatabaseName("demo");
  ASSERT_TRUE(client->call("ConnectDB", {Variant("256"), Variant("256")}).ok);
  EXPECT_EQ(window_->log().size(), 2u);  // the internal form stays out of the window
}

TEST_F(ConnectionWireTest, ChangeDbRestartsTheCompanionForEveryAccountSet) {
  auto client = connect();
  ASSERT_TRUE(client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  rpc::CallResult r = client->call("ChangeDB", {Variant("demo")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant(true));
  std::string demo =
      "1\nProvider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Initial Catalog=demo;Data Source=127.0.0.1\n" +
      std::string(testing::kTestPassword) + "\n";
  ASSERT_TRUE(testing::waitFor([&] { return companionSeen() == demo; })) << companionSeen();
  ASSERT_TRUE(Companion::instance().waitUntilSettled(std::chrono::seconds(20)));
  pid_t first = Companion::instance().startedPid();

  forgetCompanion();
  ASSERT_TRUE(client->call("ChangeDB", {Variant("shop")}).ok);
  ASSERT_TRUE(testing::waitFor([&] { return companionSeen().find("Initial Catalog=shop;") != std::string::npos; }))
      << companionSeen();
  ASSERT_TRUE(Companion::instance().waitUntilSettled(std::chrono::seconds(20)));
  EXPECT_NE(Companion::instance().startedPid(), first);
  EXPECT_NE(kill(first, 0), 0);  // the first one ended and was reaped

  // A second client switching back restarts it again: the last switch wins.
  auto other = connect();
  ASSERT_TRUE(other->call("ConnectDB", {Variant("PC-9"), Variant("10.0.0.9")}).ok);
  forgetCompanion();
  ASSERT_TRUE(other->call("ChangeDB", {Variant("demo")}).ok);
  ASSERT_TRUE(testing::waitFor([&] { return companionSeen() == demo; })) << companionSeen();
}

TEST_F(ConnectionWireTest, MasterInAnyCaseLeavesTheCompanionAlone) {
  auto client = connect();
  ASSERT_TRUE(client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  ASSERT_TRUE(client->call("ChangeDB", {Variant("demo")}).ok);
  ASSERT_TRUE(testing::waitFor([&] { return !companionSeen().empty(); }));
  ASSERT_TRUE(Companion::instance().waitUntilSettled(std::chrono::seconds(20)));
  pid_t running = Companion::instance().startedPid();
  forgetCompanion();
  for (const char* name : {"master", "MASTER", "Master"}) {
    rpc::CallResult r = client->call("ChangeDB", {Variant(name)});
    ASSERT_TRUE(r.ok) << name << ": " << r.description;
    EXPECT_EQ(r.values[0], Variant(true));
  }
  EXPECT_EQ(Companion::instance().startedPid(), running);
  EXPECT_EQ(kill(running, 0), 0);
  EXPECT_EQ(companionSeen(), "");
}

TEST_F(ConnectionWireTest, FailedChangeDbGivesTheFixedMessageAndLeavesNoConnection) {
  auto client = connect();
  ASSERT_TRUE(client->call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  rpc::CallResult r = client->call("ChangeDB", {Variant("nosuchdb")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.hresult, kEUnexpectedStatus);
  EXPECT_EQ(r.description, "选择的账套不正确，请检查后重新选择！");
  rpc::CallResult keep = client->call("KeepConnection");
  EXPECT_FALSE(keep.ok);
  EXPECT_EQ(keep.description, "~");
  EXPECT_EQ(companionSeen(), "");  // no switch, no companion

  // Pointing at master again: a plain reopen lands there.
  r = client->call("ChangeDB", {Variant("master")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_TRUE(client->call("KeepConnection").ok);
}

TEST_F(ConnectionWireTest, GetIPAddressIsTheMachinesFirstOutsideAddress) {
  // Not the host name's address: a stock Debian hosts file maps the name
  // to 127.0.1.1, which no client can reach.
  auto client = connect();
  rpc::CallResult r = client->call("GetIPAddress");
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant(machineIPv4()));
  for (const InterfaceAddress& a : interfaceIPv4Addresses()) {
    if (a.up && !a.loopback && a.address.rfind("127.", 0) != 0) {
      EXPECT_NE(r.values[0].toString().rfind("127.", 0), 0u) << "a loopback address while " << a.address << " is up";
      break;
    }
  }
}

}  // namespace
}  // namespace quill
