#include "host/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/temp_dir.h"

namespace quill {
namespace {

// A service manager's end of the notification socket: a path or a name
// in the abstract namespace ("@...").
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    if (name[0] == '@') {
      a.sun_path[0] = '\0';
      --length;
    }
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), length), 0) << std::strerror(errno);
  }
  ~NotifySocket() { close(fd_); }
  std::string receive(int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "(nothing)";
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "(nothing)";
  }

 private:
  std::string name_;
  int fd_ = -1;
};

class ServiceNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
  }
  testing::TempDir dir_{"notify"};
};

TEST_F(ServiceNotifyTest, SendsToAPathOrAnAbstractNameAndTakesTheVariablesAway) {
  std::string abstractName = "@quill-notify-test-" + std::to_string(getpid());
  for (const std::string& name : {dir_.path() + "/notify", abstractName}) {
    NotifySocket manager(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    setenv("WATCHDOG_USEC", "3000000", 1);
    ServiceNotifier notifier;
    EXPECT_TRUE(notifier.active());
    EXPECT_EQ(notifier.watchdogPeriod(), std::chrono::microseconds(1500000));
    // Children started later do not speak for the server.
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr);
    EXPECT_TRUE(notifier.notify("READY=1\nSTATUS=serving"));
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=serving");
    EXPECT_TRUE(notifier.notify("STOPPING=1"));
    EXPECT_EQ(manager.receive(), "STOPPING=1");
  }
}

TEST_F(ServiceNotifyTest, NothingWithoutASocketAndNoWatchdogForAnotherProcess) {
  ServiceNotifier none;
  EXPECT_FALSE(none.active());
  EXPECT_FALSE(none.notify("READY=1"));
  EXPECT_EQ(none.watchdogPeriod().count(), 0);

  setenv("NOTIFY_SOCKET", (dir_.path() + "/notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "3000000", 1);
  setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
  ServiceNotifier other;
  EXPECT_EQ(other.watchdogPeriod().count(), 0);
  // A socket nobody listens on: the send fails, nothing else happens.
  EXPECT_FALSE(other.notify("READY=1"));

  setenv("NOTIFY_SOCKET", "relative/path", 1);
  EXPECT_FALSE(ServiceNotifier().active());
}

TEST(MonotonicStampTest, NamesTheClockInMicroseconds) {
  std::string stamp = monotonicStamp();
  ASSERT_EQ(stamp.rfind("MONOTONIC_USEC=", 0), 0u);
  EXPECT_GT(std::stoll(stamp.substr(15)), 0);
}

}  // namespace
}  // namespace quill
