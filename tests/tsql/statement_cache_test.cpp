// The cache of shared translations keeps to its byte bound, least recently
// used shapes leaving first, and never hands out a translation made at
// another catalogue generation.

#include "tsql/run/statement_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quill::tsql {
namespace {

std::shared_ptr<PreparedSql> partOf(size_t sqlBytes) {
  auto p = std::make_shared<PreparedSql>();
  p->text.sql.assign(sqlBytes, 'x');
  return p;
}

TEST(StatementCacheTest, KeepsToItsBoundDroppingTheLeastRecentlyUsed) {
  size_t part = preparedBytes(*partOf(10000));
  StatementCache cache(3 * part + 3 * (sizeof(CachedShape) + 8));
  for (const char* key : {"shape-a", "shape-b", "shape-c"}) {
    auto e = cache.add(key, 1);
    cache.keep(*e, 0, partOf(10000));
  }
  ASSERT_EQ(cache.size(), 3u);
  ASSERT_NE(cache.find("shape-a", 1), nullptr);  // a is now the most recently used
  auto d = cache.add("shape-d", 1);
  cache.keep(*d, 0, partOf(10000));
  EXPECT_LE(cache.bytes(), 3 * part + 3 * (sizeof(CachedShape) + 8));
  EXPECT_EQ(cache.find("shape-b", 1), nullptr);
  EXPECT_NE(cache.find("shape-a", 1), nullptr);
  EXPECT_NE(cache.find("shape-c", 1), nullptr);
  EXPECT_NE(cache.find("shape-d", 1), nullptr);
}

TEST(StatementCacheTest, AShapeLargerThanTheBoundIsNotKept) {
  StatementCache cache(4096);
  auto e = cache.add("wide", 1);
  cache.keep(*e, 0, partOf(20000));
  EXPECT_EQ(cache.find("wide", 1), nullptr);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(e->cached);
  cache.keep(*e, 1, partOf(10));  // a statement still holding it adds a part
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(StatementCacheTest, AnotherGenerationFindsNothingAndClearEmpties) {
  StatementCache cache;
  auto e = cache.add("s", 1);
  cache.keep(*e, 0, partOf(100));
  EXPECT_EQ(cache.find("s", 2), nullptr);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);

  auto f = cache.add("t", 2);
  cache.keep(*f, 0, partOf(100));
  cache.keep(*f, 0, partOf(300));  // a part made again replaces the first
  EXPECT_EQ(cache.bytes(), f->bytes);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(f->cached);
}

}  // namespace
}  // namespace quill::tsql
