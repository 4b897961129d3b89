// The start-up and timer steps of the registration with the window: the
// main loop's timer runs from Qt's loop and the labels follow each result.

#include <QLabel>

#include "settings/config.h"
#include "host/remote_state.h"
#include "remote/directory_stub.h"
#include "remote/keep_alive.h"
#include "remote/remote_settings.h"
#include "tests/ui/ui_fixture.h"
#include "ui/main_window_view.h"

namespace quill {
namespace {

using testing::text;
using testing::waitUntil;

// run does nothing and showMessage only records, so a test can count and compare the message boxes
// the registration raised without any loop or dialog running.
class RecordingFront : public OperatorFront {
 public:
  void run(MainLoop&, TfrmMain&, const std::function<void()>&) override {}
  void showMessage(const FormMessage& m) override { shown.push_back(m); }
  std::vector<FormMessage> shown;
};

class KeepAliveViewTest : public testing::UiTest {
 protected:
  // Members are built in declaration order, so model_ exists before view_ and registration_ take
  // it, and front_ is built before registration_ is handed its address.
  KeepAliveViewTest() : view_(model_, loop_, prompter_), registration_(model_, &front_) {}
  // One string covers both cases: "hidden" when the label is hidden, otherwise its text, so a
  // single comparison checks visibility and wording together.
  std::string remoteState() {
    QLabel* l = view_.findChild<QLabel*>("lblRemoteState");
    return l->isHidden() ? "hidden" : text(l->text());
  }
  // Only the tick interval varies between tests; each call builds a fresh keep-alive on the
  // fixture's loop and registration, owned by the caller.
  std::unique_ptr<remote::RemoteKeepAlive> keepAlive(std::chrono::milliseconds interval) {
    remote::KeepAliveOptions o;
    o.interval = interval;
    o.timeLimit = std::chrono::milliseconds(2000);
    return std::make_unique<remote::RemoteKeepAlive>(loop_, registration_, o);
  }

  TfrmMain model_;
  ui::MainWindowView view_;
  RecordingFront front_;
  MainWindowRegistration registration_;
  remote::DirectoryStub directory_;
};

TEST_F(KeepAliveViewTest, TimerTicksFromQtsLoopAndTheLabelFollows) {
  writeConfigKey(kKeyAutoConnect, "1");
  remote::writeRemoteSettings("127.0.0.1", "companyalias1", "pw");
  writeConfigKey(remote::kKeyDirectoryPort, std::to_string(directory_.port()));
  auto steps = keepAlive(std::chrono::milliseconds(100));
  steps->startupStep();
  EXPECT_EQ(remoteState(), "hidden");
  // waitUntil keeps Qt turning, and with it loop_ through the fixture's pump, so the start-up
  // exchange and the label update can happen.
  ASSERT_TRUE(waitUntil([&] { return remoteState() == "成功"; }));
  EXPECT_TRUE(steps->timerRunning());
  model_.setLocalAddress("");
  directory_.setReply("{@REPEAT}");
  ASSERT_TRUE(waitUntil([&] { return remoteState() == "失败"; }));
  // At least two requests: the start-up one plus one or more timer ticks.
  EXPECT_GE(directory_.requests().size(), 2u);
  EXPECT_FALSE(text(view_.findChild<QLabel*>("lblLocalIP")->text()).empty());  // refreshed by the tick
  // A failure on a tick raises no message box, unlike the failure at start-up in the next test.
  EXPECT_TRUE(front_.shown.empty());
}

TEST_F(KeepAliveViewTest, NoReplyAtStartShowsTheMessageBoxAndFailure) {
  writeConfigKey(kKeyAutoConnect, "1");
  auto steps = keepAlive(std::chrono::milliseconds(100));
  steps->startupStep();  // no ADDRESS
  ASSERT_TRUE(waitUntil([&] { return remoteState() == "失败"; }));
  ASSERT_EQ(front_.shown.size(), 1u);
  EXPECT_EQ(front_.shown[0], (FormMessage{"注册失败，请先连接Norvane公司服务器！", "提示", FormMessage::Icon::Error}));
  EXPECT_FALSE(steps->timerRunning());
}

}  // namespace
}  // namespace quill
