#include "core/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A loop busy with something else: sendWithin gives up after its time-out,
// the task it gave up on never runs later, and once the loop is free again
// the next one runs. A sender on an ended loop gets false at once.
TEST(MainLoopTest, SendWithinGivesUpOnABusyLoop) {
  MainLoop loop;
  std::thread runner([&] { loop.run(); });
  while (!loop.running()) std::this_thread::yield();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  loop.post([&] {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
  });
  auto late = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(loop.sendWithin(std::chrono::milliseconds(50), [late] { *late = true; }));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(loop.sendWithin(std::chrono::seconds(30), [&] { ran = true; }));
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(loop.send([] {}));  // everything queued before has run by now
  EXPECT_FALSE(late->load());
  loop.quit();
  runner.join();
  EXPECT_FALSE(loop.sendWithin(std::chrono::seconds(30), [] {}));
}

// A toolkit's loop drives the MainLoop: wake asks for a dispatch (here a
// flag the driving thread polls), dispatch runs tasks and due timers.
TEST(MainLoopTest, DrivenByAnotherLoop) {
  MainLoop loop;
  std::atomic<int> wakes{0};
  loop.post([] {});  // queued before attach: attach wakes at once
  loop.attach([&] { ++wakes; });
  EXPECT_GE(wakes.load(), 1);
  EXPECT_TRUE(loop.running());
  EXPECT_TRUE(loop.onLoopThread());
  EXPECT_EQ(loop.dispatch(), MainLoop::Clock::time_point::max());

  int ticks = 0;
  loop.addTimer(std::chrono::milliseconds(5), [&] { ++ticks; });
  MainLoop::Clock::time_point next = loop.dispatch();
  EXPECT_GT(next, MainLoop::Clock::now() - std::chrono::seconds(1));
  EXPECT_LT(next, MainLoop::Clock::time_point::max());

  // A sender on another thread blocks until this thread dispatches.
  int seen = 0;
  std::atomic<bool> sent{false};
  int before = wakes.load();
  std::thread sender([&] {
    loop.send([&] { seen = 42; });
    sent = true;
  });
  while (wakes.load() == before) std::this_thread::yield();
  EXPECT_FALSE(sent.load());
  while (!sent.load()) {
    loop.dispatch();
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(seen, 42);

  std::this_thread::sleep_until(next + std::chrono::milliseconds(1));
  loop.dispatch();
  EXPECT_GE(ticks, 1);

  before = wakes.load();
  loop.quit();
  EXPECT_GT(wakes.load(), before);
  EXPECT_TRUE(loop.quitRequested());
  loop.detach();
  EXPECT_FALSE(loop.running());
  EXPECT_FALSE(loop.send([] {}));
}

}  // namespace
}  // namespace quill
