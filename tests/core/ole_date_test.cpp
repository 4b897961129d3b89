#include "core/ole_date.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(OleDateTest, KnownValues) {
  struct Case {
    DateTime dt;
    double ole;
  } cases[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1}, 2.0},
      {{2013, 8, 1}, 41487.0},
      {{2013, 8, 1, 6, 0, 0}, 41487.25},
      {{1899, 12, 29, 6, 0, 0}, -1.25},
      {{100, 1, 1}, -657434.0},
      {{9999, 12, 31}, 2958465.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(toOleDate(c.dt), c.ole) << formatDateTime(c.dt);
    EXPECT_EQ(fromOleDate(c.ole), c.dt) << c.ole;
  }
}

TEST(OleDateTest, RoundsToTheMillisecond) {
  DateTime dt = fromOleDate(41487.0 + 0.99999999999);
  EXPECT_EQ(dt, (DateTime{2013, 8, 2}));
  DateTime ms{2024, 1, 31, 10, 30, 45, 123};
  EXPECT_EQ(fromOleDate(toOleDate(ms)), ms);
}

TEST(OleDateTest, Formats) {
  DateTime dt{2013, 8, 1, 15, 39, 0};
  EXPECT_EQ(formatDate(dt), "2013-08-01");
  EXPECT_EQ(formatTime(dt), "15:39:00");
  EXPECT_EQ(formatDateTime(dt), "2013-08-01 15:39:00");
  EXPECT_EQ(formatCompactDate(dt), "20130801");
}

TEST(OleDateTest, Parse) {
  EXPECT_EQ(parseDateTime("2013-08-01"), (DateTime{2013, 8, 1}));
  EXPECT_EQ(parseDateTime(" 2013/8/1 "), (DateTime{2013, 8, 1}));
  EXPECT_EQ(parseDateTime("2013-08-01 15:39"), (DateTime{2013, 8, 1, 15, 39, 0}));
  EXPECT_EQ(parseDateTime("2013-08-01T15:39:07.5"), (DateTime{2013, 8, 1, 15, 39, 7, 500}));
  EXPECT_EQ(parseDateTime("7:05:09"), (DateTime{1899, 12, 30, 7, 5, 9}));
  for (const char* bad : {"", "2013-13-01", "2013-02-29", "2013-08", "13-08-01", "2013-08-01 25:00",
                          "2013-08-01x", "hello"}) {
    EXPECT_FALSE(parseDateTime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quill
