// Real clients over the wire in the window: their machines and the user
// count show as they connect and leave, and ConnectDB is answered while the
// directory registration of the start-up step hangs on a silent directory.

#include <QLabel>
#include <QTableWidget>

#include <atomic>
#include <thread>

#include "settings/config.h"
#include "host/main_window.h"
#include "settings/registration.h"
#include "host/remote_state.h"
#include "remote/directory_stub.h"
#include "remote/keep_alive.h"
#include "remote/remote_settings.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "server/server_context.h"
#include "tests/db/test_home.h"
#include "tests/ui/ui_fixture.h"
#include "ui/main_window_view.h"

namespace quill {
namespace {

using testing::text;
using testing::waitUntil;

// Like the recording front of the keep-alive tests: run does nothing and each message is only kept
// in shown.
class NoFront : public OperatorFront {
 public:
  void run(MainLoop&, TfrmMain&, const std::function<void()>&) override {}
  void showMessage(const FormMessage& m) override { shown.push_back(m); }
  std::vector<FormMessage> shown;
};

class WindowE2eTest : public ::testing::Test {
 protected:
  // The program folder is pointed at the demo home before any config key is written or read.
  WindowE2eTest() : home_({"demo"}) {
    setProgramFolder(home_.path());
    writeConfigKey(kKeyDBServerName, "127.0.0.1");
    writeConfigKey(kKeyWindowsSecurity, "FALSE");
    writeConfigKey(kKeyRPCBind, "127.0.0.1");
    // Lock files go to a folder under the test home, named through QUILL_LOCK_DIR; the destructor
    // unsets that variable again.
    std::filesystem::create_directories(home_.path() + "/locks");
    setenv("QUILL_LOCK_DIR", (home_.path() + "/locks").c_str(), 1);
    registerServerClass("/opt/quill/quillfzs");
    // The pump is created before the view and the context, so Qt drives loop_ before any notice is
    // sent.
    pump_ = std::make_unique<ui::LoopPump>(loop_);
    view_ = std::make_unique<ui::MainWindowView>(model_, loop_, prompter_);
    // The context reports through MainWindowNotices on loop_ and model_, so RPC calls reach the
    // model, and from it the view, through the loop.
    context_ = std::make_unique<ServerContext>(std::make_shared<MainWindowNotices>(loop_, &model_));
    rpc::ListenerOptions options = listenerOptionsFromConfig(*context_);
    // Port 0 lets the listener take a free port; the test reads it back with listener_->port().
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
  }
  ~WindowE2eTest() override {
    // The listener stops first, so no call arrives while the keep-alive, view, pump and context
    // are torn down in that order.
    listener_->stop();
    keepAlive_.reset();
    view_.reset();
    pump_.reset();
    context_.reset();
    unsetenv("QUILL_LOCK_DIR");
  }

  // Runs calls of one client on a thread of its own while Qt turns here.
  bool asClient(rpc::Client& client, const std::function<void(rpc::Client&)>& calls) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      calls(client);
      done = true;
    });
    // The 20 s wait is longer than the keep-alive's 10 s time limit.
    bool ok = waitUntil([&] { return done.load(); }, 20000);
    t.join();
    return ok;
  }
  std::string cell(int row, int column) {
    QTableWidgetItem* item = view_->grid()->item(row, column);
    return item ? text(item->text()) : std::string();
  }
  std::string userCount() { return text(view_->findChild<QLabel*>("lblUserCount")->text()); }

  testing::DbTestHome home_;
  MainLoop loop_;
  std::unique_ptr<ui::LoopPump> pump_;
  TfrmMain model_;
  testing::RecordingPrompter prompter_;
  std::unique_ptr<ui::MainWindowView> view_;
  std::unique_ptr<ServerContext> context_;
  std::unique_ptr<rpc::Listener> listener_;
  NoFront front_;
  std::unique_ptr<MainWindowRegistration> registration_;
  std::unique_ptr<remote::RemoteKeepAlive> keepAlive_;
};

TEST_F(WindowE2eTest, ClientsShowWhileTheDirectoryStalls) {
  remote::DirectoryStub directory;
  // A silent directory never replies, so the start-up exchange stays open for the whole test.
  directory.setSilent(true);
  writeConfigKey(kKeyAutoConnect, "1");
  remote::writeRemoteSettings("127.0.0.1", "companyalias1", "pw");
  writeConfigKey(remote::kKeyDirectoryPort, std::to_string(directory.port()));
  registration_ = std::make_unique<MainWindowRegistration>(model_, &front_);
  keepAlive_ = std::make_unique<remote::RemoteKeepAlive>(loop_, *registration_);  // 10 s time limit
  keepAlive_->startupStep();
  // Waiting for the first request shows the registration is already in flight before the client
  // connects.
  ASSERT_TRUE(directory.waitForRequests(1, 5000));

  rpc::ClientOptions o;
  o.port = listener_->port();
  rpc::Client client(o);
  rpc::CallResult connected, netConnect;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(asClient(client, [&](rpc::Client& c) {
    connected = c.call("ConnectDB", {Variant("PC-7"), Variant("10.0.0.77")});
    netConnect = c.call("NetConnect", {Variant("{G7}")});
  }));
  ASSERT_TRUE(connected.ok) << connected.description;
  ASSERT_TRUE(netConnect.ok) << netConnect.description;
  // Answered while the registration still waits for its reply.
  EXPECT_TRUE(keepAlive_->exchangeRunning());
  // Under 8 s, below the 10 s limit, so the calls were not held up until the registration timed
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(front_.shown.empty());

  EXPECT_EQ(cell(0, 0), "PC-7");
  EXPECT_EQ(cell(0, 1), "10.0.0.77");
  EXPECT_EQ(userCount(), "1");
  // No registration result has arrived yet, so the remote state stays hidden.
  EXPECT_FALSE(model_.remoteStateVisible());

  ASSERT_TRUE(asClient(client, [&](rpc::Client& c) {
    // DisConnect gives the GUID sent with NetConnect plus the machine name and address; it clears
    // the row, the user count and the connection count.
    EXPECT_TRUE(c.call("DisConnect", {Variant("{G7}"), Variant("PC-7"), Variant("10.0.0.77")}).ok);
  }));
  EXPECT_EQ(cell(0, 0), "");
  EXPECT_EQ(userCount(), "0");
  EXPECT_EQ(model_.connectionCount(), 0);
}

}  // namespace
}  // namespace quill
