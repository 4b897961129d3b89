// The start-up step and the timer step of the registration, and the
// exchange's hand-over to the main loop, against a loopback stub.

#include "remote/keep_alive.h"

#include <gtest/gtest.h>

#include "remote/directory_stub.h"
#include "remote/remote_settings.h"
#include "tests/remote/remote_fixture.h"

namespace quill::remote {
namespace {

using testing::eventually;
using testing::LoopThread;

// What the main window would show, recorded on the loop thread.
class Recorder : public KeepAliveObserver {
 public:
  // The recorder fields are read by the tests only inside onLoop, on the same thread that sets
  // them.
  void remoteStateChanged(bool visible, bool succeeded) override {
    visible_ = visible;
    succeeded_ = succeeded;
  }
  void localAddressChanged(const std::string& address) override { address_ = address; }
  void startupRegistrationFailed() override { ++failedMessages_; }
  void registrationFinished(const std::string& result, bool atStartup) override {
    // The prefix tells results from startupStep apart from those of timer ticks. The result text
    // follows it and may be empty.
    results_.push_back((atStartup ? "start:" : "tick:") + result);
  }

  bool visible_ = false;
  bool succeeded_ = false;
  std::string address_;
  int failedMessages_ = 0;
  std::vector<std::string> results_;
};

class KeepAliveTest : public ::testing::Test {
 protected:
  // Each configuration writes the auto-connect flag, the address, the alias and the password, and
  // points the directory port at the stub.
  void configure(const std::string& autoConnect, const std::string& address, const std::string& alias) {
    writeConfigKey(kKeyAutoConnect, autoConnect);
    writeRemoteSettings(address, alias, "pw");
    writeConfigKey(kKeyDirectoryPort, std::to_string(stub_.port()));
  }
  // The keep-alive lives on the loop thread: made, stepped and destroyed there.
  void start(std::chrono::milliseconds interval = std::chrono::seconds(60),
             std::chrono::milliseconds timeLimit = std::chrono::seconds(5)) {
    // The lambda captures the arguments by reference. The template onLoop below returns a value
    // written inside the lambda, which holds only if loop_.onLoop waits for it to run.
    loop_.onLoop([&] {
      KeepAliveOptions o;
      o.interval = interval;
      o.timeLimit = timeLimit;
      keepAlive_ = std::make_unique<RemoteKeepAlive>(loop_.loop(), recorder_, o);
      keepAlive_->startupStep();
    });
  }
  void TearDown() override {
    // The keep-alive is destroyed on the loop thread before the fixture's members, so no step runs
    // against a dead recorder.
    loop_.onLoop([&] { keepAlive_.reset(); });
  }
  bool finished(size_t n) {
    return eventually(loop_, [&] { return recorder_.results_.size() >= n; });
  }
  template <typename T>
  T onLoop(const std::function<T()>& fn) {
    T value{};
    loop_.onLoop([&] { value = fn(); });
    return value;
  }

  testing::TempHome home_;
  DirectoryStub stub_;
  LoopThread loop_;
  Recorder recorder_;
  std::unique_ptr<RemoteKeepAlive> keepAlive_;
};

TEST_F(KeepAliveTest, WithoutAutoConnectNothingHappens) {
  // Of the flag values tried, "0", empty and "yes" all leave registration off. Each pass resets
  // the keep-alive so the next start makes a fresh one.
  for (const char* value : {"0", "", "yes"}) {
    configure(value, "127.0.0.1", "companyalias1");
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(onLoop<bool>([&] { return recorder_.visible_ || keepAlive_->timerRunning(); })) << value;
    loop_.onLoop([&] { keepAlive_.reset(); });
  }
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_EQ(recorder_.failedMessages_, 0);
}

TEST_F(KeepAliveTest, MissingAddressFailsAtStartWithTheMessageAndNoTimer) {
  // An empty address fails at once: one message, visible failure state, no timer and no request to
  // the stub.
  configure("1", "", "companyalias1");
  start();
  ASSERT_TRUE(finished(1));
  loop_.onLoop([&] {
    EXPECT_EQ(recorder_.failedMessages_, 1);
    EXPECT_TRUE(recorder_.visible_);
    EXPECT_FALSE(recorder_.succeeded_);
    EXPECT_FALSE(keepAlive_->timerRunning());
  });
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(KeepAliveTest, RefusalAtStartFailsWithoutMessageAndStartsTheTimer) {
  // Each non-OK reply at startup shows a failed state without the message and starts the timer to
  // retry. The recorder is cleared each pass so the checks cover one reply only.
  for (const char* reply : {"{@REPEAT}", "{@ERROR}", "nonsense"}) {
    stub_.setReply(reply);
    recorder_ = Recorder();
    configure("1", "127.0.0.1", "companyalias1");
    start();
    ASSERT_TRUE(finished(1)) << reply;
    loop_.onLoop([&] {
      EXPECT_EQ(recorder_.failedMessages_, 0) << reply;
      EXPECT_TRUE(recorder_.visible_);
      EXPECT_FALSE(recorder_.succeeded_);
      EXPECT_TRUE(keepAlive_->timerRunning());
      keepAlive_.reset();
    });
  }
}

TEST_F(KeepAliveTest, SilentDirectoryAtStartIsNoReply) {
  stub_.setSilent(true);
  configure("1", "127.0.0.1", "companyalias1");
  // With the stub silent and a 300 ms limit, the state labels stay hidden until the limit ends the
  // exchange. That ends with an empty result, the failure message and no timer.
  start(std::chrono::seconds(60), std::chrono::milliseconds(300));
  // Until the time limit the labels stay hidden.
  ASSERT_TRUE(stub_.waitForRequests(1, 5000));
  EXPECT_FALSE(onLoop<bool>([&] { return recorder_.visible_; }));
  ASSERT_TRUE(finished(1));
  loop_.onLoop([&] {
    EXPECT_EQ(recorder_.results_, std::vector<std::string>{"start:"});
    EXPECT_EQ(recorder_.failedMessages_, 1);
    EXPECT_FALSE(keepAlive_->timerRunning());
  });
}

TEST_F(KeepAliveTest, TimerRegistersAgainWithFreshSettingsAndFollowsTheResult) {
  configure("1", "127.0.0.1", "companyalias1");
  // A 100 ms interval makes ticks arrive quickly.
  start(std::chrono::milliseconds(100));
  ASSERT_TRUE(finished(1));
  EXPECT_TRUE(onLoop<bool>([&] { return recorder_.succeeded_ && keepAlive_->timerRunning(); }));

  // Values saved meanwhile apply from the next tick on; a refusal on a tick
  // only changes the state, without a message.
  writeRemoteSettings("127.0.0.1", "othercompany2", "pw2");
  stub_.setReply("{@ERROR}");
  // Three requests mean the startup request and at least two ticks, so at least one tick read the
  // newly written settings.
  ASSERT_TRUE(stub_.waitForRequests(3, 10000));
  ASSERT_TRUE(eventually(loop_, [&] { return !recorder_.succeeded_; }));
  // The last request carries the new alias and password.
  EXPECT_NE(stub_.requests().back().find("othercompany2{##N}{#P}pw2"), std::string::npos);
  stub_.setReply("{@OK}");
  ASSERT_TRUE(eventually(loop_, [&] { return recorder_.succeeded_; }));
  loop_.onLoop([&] {
    EXPECT_EQ(recorder_.failedMessages_, 0);
    EXPECT_TRUE(recorder_.visible_);
    EXPECT_FALSE(recorder_.address_.empty());  // each tick refreshes the local address
  });
}

TEST_F(KeepAliveTest, TicksDoNotOverlapASlowExchange) {
  // Auto-connect is off, so startupStep does nothing and the ticks below are driven by hand.
  configure("0", "127.0.0.1", "companyalias1");
  stub_.setSilent(true);
  start(std::chrono::seconds(60), std::chrono::milliseconds(3000));
  for (int i = 0; i < 5; ++i) {
    loop_.onLoop([&] { keepAlive_->timerStep(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stub_.waitForRequests(1, 5000));
  EXPECT_TRUE(onLoop<bool>([&] { return keepAlive_->exchangeRunning(); }));
  EXPECT_EQ(stub_.requests().size(), 1u);  // five ticks, one exchange waiting
  ASSERT_TRUE(finished(1));                // its time limit ends it: no reply
  EXPECT_EQ(recorder_.results_, std::vector<std::string>{"tick:"});
  // Once the waiting exchange has finished, a new tick may start a second one.
  loop_.onLoop([&] { keepAlive_->timerStep(); });
  EXPECT_TRUE(stub_.waitForRequests(2, 5000));
}

TEST_F(KeepAliveTest, ExchangeHandsItsResultToTheLoopThread) {
  std::thread::id loopThread, resultThread;
  std::string result;
  bool refused = false;
  std::unique_ptr<DirectoryExchange> exchange;
  loop_.onLoop([&] {
    loopThread = std::this_thread::get_id();
    // A second start while the first exchange is running returns false.
    exchange = std::make_unique<DirectoryExchange>(loop_.loop(), DirectoryOptions{stub_.port(), std::chrono::seconds(5)});
    exchange->start({"127.0.0.1", "companyalias1", "pw"}, [&](const std::string& r) {
      resultThread = std::this_thread::get_id();
      result = r;
    });
    refused = !exchange->start({"127.0.0.1", "x", "y"}, [](const std::string&) {});
  });
  EXPECT_TRUE(refused);  // one at a time
  ASSERT_TRUE(eventually(loop_, [&] { return !result.empty(); }));
  EXPECT_EQ(result, "连接成功");
  // The callback runs on the loop thread, not on a worker thread.
  EXPECT_EQ(resultThread, loopThread);
  loop_.onLoop([&] { exchange.reset(); });
}

TEST_F(KeepAliveTest, DroppingAWaitingExchangeDropsItsResult) {
  stub_.setSilent(true);
  bool called = false;
  loop_.onLoop([&] {
    // The 30 second limit means only the destruction at the end of this lambda can end the
    // exchange.
    auto exchange = std::make_unique<DirectoryExchange>(loop_.loop(), DirectoryOptions{stub_.port(), std::chrono::seconds(30)});
    exchange->start({"127.0.0.1", "companyalias1", "pw"}, [&](const std::string&) { called = true; });
  });  // destroyed at once, while the stub holds the connection
  ASSERT_TRUE(stub_.waitForRequests(1, 5000));
  // The pause gives any late callback time to run before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(onLoop<bool>([&] { return called; }));
}

}  // namespace
}  // namespace quill::remote
