// What the main window makes of the registration's outcomes: the labels of
// TfrmMain, and for a headless server the server log instead of a box.

#include "host/remote_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "log/log_manager.h"
#include "remote/remote_settings.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

class FakeFront : public OperatorFront {
 public:
  void run(MainLoop&, TfrmMain&, const std::function<void()>&) override {}
  void showMessage(const FormMessage& message) override { shown.push_back(message); }
  std::vector<FormMessage> shown;
};

class RemoteStateTest : public ::testing::Test {
 protected:
  RemoteStateTest() {
    TLogManager::install(std::make_shared<TLogManager>(home_.path() + "/softlog/", ""));
    writeConfigKey(kKeyAddress, "127.0.0.1");
    writeConfigKey(kKeySerName, "companyalias1");
    remote::writeRegistrationPassword("topsecret");
  }
  ~RemoteStateTest() override { TLogManager::install(nullptr); }

  std::string log() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() + "/softlog")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      text += narrowToUtf8(s.str());
    }
    return text;
  }
  size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testing::TempHome home_;
  TfrmMain window_;
};

TEST_F(RemoteStateTest, HeadlessWritesTheOutcomesToTheLog) {
  MainWindowRegistration headless(window_, nullptr);
  headless.remoteStateChanged(false, false);
  EXPECT_FALSE(window_.remoteStateVisible());
  headless.registrationFinished("", true);
  headless.startupRegistrationFailed();
  headless.registrationFinished("连接成功", false);
  headless.registrationFinished("连接成功", false);  // unchanged: not again
  headless.registrationFinished("连接错误", false);
  headless.remoteStateChanged(true, false);
  EXPECT_TRUE(window_.remoteStateVisible());
  EXPECT_EQ(window_.remoteStateLabel(), "失败");
  TLogManager::install(nullptr);  // closes the day file
  std::string text = log();
  EXPECT_EQ(count(text, "#directory#registration of 'companyalias1' at 127.0.0.1: no reply"), 1u) << text;
  EXPECT_EQ(count(text, "#directory#注册失败，请先连接Norvane公司服务器！"), 1u) << text;
  EXPECT_EQ(count(text, ": 连接成功"), 1u) << text;
  EXPECT_EQ(count(text, ": 连接错误"), 1u) << text;
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
}

TEST_F(RemoteStateTest, WithAWindowTheStartupFailureIsAMessageBox) {
  FakeFront front;
  MainWindowRegistration gui(window_, &front);
  gui.startupRegistrationFailed();
  ASSERT_EQ(front.shown.size(), 1u);
  EXPECT_EQ(front.shown[0], (FormMessage{"注册失败，请先连接Norvane公司服务器！", "提示", FormMessage::Icon::Error}));
  gui.remoteStateChanged(true, true);
  EXPECT_EQ(window_.remoteStateLabel(), "成功");
  gui.localAddressChanged("10.1.2.3");
  EXPECT_EQ(window_.localAddress(), "10.1.2.3");
}

}  // namespace
}  // namespace quill
