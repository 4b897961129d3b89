/*
 * Tests the operator event stream: once enableOperatorEvents is handed a file descriptor, each
 * operatorEvent writes one line to it, and disableOperatorEvents stops that. The fixture uses a
 * pipe whose read end is non-blocking, so drain collects whatever was written and returns once the
 * pipe is empty. TearDown disables events and clears JOURNAL_STREAM before closing the pipe, so
 * the next test starts with neither set.
 */
#include "log/operator_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quill {
namespace {

// Events written into a pipe, read back whole.
class OperatorEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    // Without O_NONBLOCK, a read on an empty pipe whose write end is still open would block for
    // good.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    disableOperatorEvents();
    unsetenv("JOURNAL_STREAM");
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string drain() {
    std::string text;
    char buf[8192];
    // Once the pipe is empty, read returns -1 with EAGAIN, which ends the loop.
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(OperatorEventsTest, OneStampedLinePerEventWithControlsEscapedAndSecretsMasked) {
  enableOperatorEvents(fds_[1]);
  operatorEvent("login admin ok: PC1@10.0.0.5 from 10.0.0.7");
  operatorEvent("error ExecuteSQL \"bad\r\nsecond line\" to x");
  operatorEvent("error ExecuteSQL \"ALTER LOGIN sa WITH PASSWORD = 'Secret1'\"");
  operatorEvent(std::string("name \xFF\xC3(") + "演示)");
  std::string text = drain();
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) lines.push_back(text.substr(from, nl - from));
  ASSERT_EQ(lines.size(), 4u) << text;
  // Each event must end in a newline; from reaching the text's end shows no partial last line.
  EXPECT_EQ(from, text.size());
  for (const auto& line : lines) {
    // "yyyy-mm-dd hh:nn:ss "
    ASSERT_GT(line.size(), 20u);
    // Three fixed positions of the stamp are checked: the dash after the year, the colon after the
    // hour, and the space at index 19 that ends it, so the message starts at 20.
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], ' ');
  }
  EXPECT_EQ(lines[0].substr(20), "login admin ok: PC1@10.0.0.5 from 10.0.0.7");
  EXPECT_EQ(lines[1].substr(20), "error ExecuteSQL \"bad\\r\\nsecond line\" to x");
  EXPECT_EQ(lines[2].find("Secret1"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("******"), std::string::npos) << lines[2];
  // The invalid UTF-8 bytes are escaped as \xFF and \xC3, while the valid Chinese after them
  // passes through.
  EXPECT_EQ(lines[3].substr(20), "name \\xFF\\xC3(演示)");
}

TEST_F(OperatorEventsTest, JournaldStampsItsOwnLinesAndOffMeansSilent) {
  operatorEvent("before enabling");
  EXPECT_EQ(drain(), "");
  struct stat st {};
  ASSERT_EQ(fstat(fds_[1], &st), 0);
  // JOURNAL_STREAM holds a device and inode pair; matching the pipe's write end makes the output
  // count as journald's, which stamps lines itself, so the line carries no stamp.
  std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  setenv("JOURNAL_STREAM", stream.c_str(), 1);
  enableOperatorEvents(fds_[1]);
  operatorEvent("started");
  EXPECT_EQ(drain(), "started\n");
  disableOperatorEvents();
  operatorEvent("after");
  EXPECT_EQ(drain(), "");
}

TEST(EventPartyTest, ClaimedNameBesideThePeer) {
  // The claimed name comes first and the peer after "from"; with neither known, a fixed
  // placeholder stands in.
  EXPECT_EQ(eventParty("admin@PC1@10.0.0.5", "10.0.0.7"), "admin@PC1@10.0.0.5 from 10.0.0.7");
  EXPECT_EQ(eventParty("", "10.0.0.7"), "from 10.0.0.7");
  EXPECT_EQ(eventParty("", ""), "(unknown)");
}

}  // namespace
}  // namespace quill
