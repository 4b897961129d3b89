#include "host/main_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace quill {
namespace {

const DateTime kFirst{2024, 1, 31, 9, 0, 0};
const DateTime kSecond{2024, 1, 31, 10, 30, 15};

class MainWindowTest : public ::testing::Test {
 protected:
  void connect(const std::string& m, const std::string& a, const DateTime& when = kFirst) {
    window_.machineConnected({m, a, ""}, when);
  }
  void disconnect(const std::string& m, const std::string& a) { window_.machineDisconnected({m, a, "{G}"}); }
  std::string row(int r) const {
    return window_.cell(0, r) + "|" + window_.cell(1, r) + "|" + window_.cell(2, r) + "|" + window_.cell(3, r);
  }

  TfrmMain window_;
};

TEST_F(MainWindowTest, StartsWithHeaderAndNinetyNineEmptyRows) {
  EXPECT_EQ(window_.rowCount(), 100);
  EXPECT_EQ(row(0), "机器名|IP地址|登录时间|");
  EXPECT_EQ(row(1), "|||");
  EXPECT_EQ(window_.connectionCount(), 0);
  EXPECT_EQ(window_.currentUserLabel(), "0");
  EXPECT_FALSE(window_.closeNeedsConfirmation());
}

TEST_F(MainWindowTest, SameMachineTwiceIsOneRowCountingTwo) {
  connect("PC1", "10.0.0.1", kFirst);
  connect("PC1", "10.0.0.1", kSecond);
  EXPECT_EQ(row(1), "PC1|10.0.0.1|2024-01-31 10:30:15|2");
  EXPECT_EQ(row(2), "|||");
  EXPECT_EQ(window_.connectionCount(), 2);
  disconnect("PC1", "10.0.0.1");
  EXPECT_EQ(row(1), "PC1|10.0.0.1|2024-01-31 10:30:15|1");
  disconnect("PC1", "10.0.0.1");
  EXPECT_EQ(row(1), "|||");
  EXPECT_EQ(window_.rowCount(), 99);
  EXPECT_EQ(window_.connectionCount(), 0);
}

TEST_F(MainWindowTest, MergeOnNameOrAddressDeleteOnlyOnBoth) {
  connect("PC1", "10.0.0.1");
  connect("PC1", "10.0.0.7");   // new address: merged, keeps the old one
  connect("PC2", "10.0.0.1");   // other name, same address: merged as well
  EXPECT_EQ(row(1), "PC1|10.0.0.1|2024-01-31 09:00:00|3");
  EXPECT_EQ(row(2), "|||");
  disconnect("PC1", "10.0.0.7");  // matches no row
  EXPECT_EQ(row(1), "PC1|10.0.0.1|2024-01-31 09:00:00|3");
  EXPECT_EQ(window_.connectionCount(), 2);
}

TEST_F(MainWindowTest, DeletedRowCloseTheGap) {
  connect("A", "1");
  connect("B", "2");
  connect("C", "3");
  disconnect("B", "2");
  EXPECT_EQ(row(1), "A|1|2024-01-31 09:00:00|1");
  EXPECT_EQ(row(2), "C|3|2024-01-31 09:00:00|1");
  EXPECT_EQ(row(3), "|||");
  EXPECT_EQ(window_.rowCount(), 99);
  // The next newcomer takes the first free row.
  connect("D", "4");
  EXPECT_EQ(row(3), "D|4|2024-01-31 09:00:00|1");
}

TEST_F(MainWindowTest, FullGridReplacesItsLastRow) {
  for (int i = 1; i <= 99; ++i) {
    std::string m("M"), a("A");
    connect(m.append(std::to_string(i)), a.append(std::to_string(i)));
  }
  EXPECT_EQ(row(99), "M99|A99|2024-01-31 09:00:00|1");
  connect("NEW", "X", kSecond);
  EXPECT_EQ(row(99), "NEW|X|2024-01-31 10:30:15|1");
  EXPECT_EQ(row(98), "M98|A98|2024-01-31 09:00:00|1");
  EXPECT_EQ(window_.rowCount(), 100);
  // Deleting from a full grid leaves 99 rows, the last one empty.
  disconnect("M1", "A1");
  EXPECT_EQ(window_.rowCount(), 99);
  EXPECT_EQ(row(1), "M2|A2|2024-01-31 09:00:00|1");
  EXPECT_EQ(row(98), "NEW|X|2024-01-31 10:30:15|1");
}

TEST_F(MainWindowTest, DisconnectOfAnUnlistedMachineOnlyLowersTheCount) {
  disconnect("GHOST", "9.9.9.9");
  EXPECT_EQ(window_.connectionCount(), -1);
  EXPECT_EQ(window_.rowCount(), 100);
  EXPECT_FALSE(window_.closeNeedsConfirmation());
}

TEST_F(MainWindowTest, UserCount) {
  window_.setCurrentUserCount(5);
  window_.lowerCurrentUserCount();
  EXPECT_EQ(window_.currentUserLabel(), "4");
}

TEST(MainWindowNoticesTest, ServerThreadsReachTheWindowOnlyThroughTheLoop) {
  MainLoop loop;
  TfrmMain window;
  MainWindowNotices notices(loop, &window);
  EXPECT_FALSE(notices.mainWindowExists());  // the loop is not running yet
  std::thread runner([&] { loop.run(); });
  while (!loop.running()) std::this_thread::yield();
  EXPECT_TRUE(notices.mainWindowExists());
  std::thread server([&] {
    notices.machineConnected({"PC", "10.1.1.1", ""});
    notices.setCurrentUserCount(3);
    notices.lowerCurrentUserCount();
  });
  server.join();  // each send returned only after the loop ran it
  int users = 0, connections = 0;
  std::string name;
  loop.send([&] {
    users = window.currentUserCount();
    connections = window.connectionCount();
    name = window.cell(TfrmMain::kColMachine, 1);
  });
  EXPECT_EQ(users, 2);
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(name, "PC");
  loop.quit();
  runner.join();
  EXPECT_FALSE(MainWindowNotices(loop, nullptr).mainWindowExists());
}

}  // namespace
}  // namespace quill
