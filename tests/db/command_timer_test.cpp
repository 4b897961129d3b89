// The command time-out's timer: a deadline fires on time even while a later
// one is pending, and a deadline that is gone never fires.

#include "db/command_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quill::db {
namespace {

TEST(CommandTimerTest, EarlierDeadlineFiresWhileALaterOneWaitsAndAGoneOneNever) {
  std::atomic<bool> late{false}, gone{false}, early{false};
  Deadline later(60, [&] { late = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the timer now sleeps until `later`
  { Deadline dropped(1, [&] { gone = true; }); }
  auto start = std::chrono::steady_clock::now();
  Deadline sooner(1, [&] { early = true; });
  while (!early && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(early);
  EXPECT_TRUE(sooner.expired());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
  EXPECT_FALSE(gone);  // it was due no later than `sooner`
  EXPECT_FALSE(late);
  EXPECT_FALSE(later.expired());

  Deadline none(0, [&] { late = true; });  // no time-out
  EXPECT_FALSE(none.expired());
}

}  // namespace
}  // namespace quill::db
