#include "core/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quill {
namespace {

TEST(MainLoopTest, SendRunsOnTheLoopThreadAndWaits) {
  MainLoop loop;
  std::thread::id loopId;
  std::thread runner([&] {
    loopId = std::this_thread::get_id();
    loop.run();
  });
  while (!loop.running()) std::this_thread::yield();
  int counter = 0;  // touched only on the loop thread
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        std::thread::id seen;
        ASSERT_TRUE(loop.send([&] {
          ++counter;
          seen = std::this_thread::get_id();
        }));
        ASSERT_EQ(seen, loopId);
      }
    });
  }
  for (auto& t : senders) t.join();
  int final = -1;
  loop.send([&] { final = counter; });
  EXPECT_EQ(final, 800);
  loop.quit();
  runner.join();
  EXPECT_FALSE(loop.send([] {}));  // an ended loop never blocks a sender
}

TEST(MainLoopTest, TimersFireUntilCancelled) {
  MainLoop loop;
  std::atomic<int> ticks{0};
  int id = loop.addTimer(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) loop.quit();
  });
  loop.run();
  EXPECT_EQ(ticks.load(), 3);
  loop.cancelTimer(id);
}

TEST(MainLoopTest, SendFromTheLoopThreadRunsInline) {
  MainLoop loop;
  bool inner = false;
  loop.post([&] {
    loop.send([&] { inner = true; });
    loop.quit();
  });
  loop.run();
  EXPECT_TRUE(inner);
}

}  // namespace
}  // namespace quill
