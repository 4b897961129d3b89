#pragma once
// Translations shared by the statements of one shape (statement_shape.h) on
// one connection: each part's prepared SQLite statement, made by the first
// statement of the shape and bound with every later one's own literals.
// Bounded in bytes, the least recently used shape leaving first; emptied
// when the database's catalogue changes. Belongs to one connection;
// internal to tsql/.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tsql/run/statement_plan.h"

namespace quill::tsql {

struct CachedShape {
  uint64_t generation = 0;
  std::vector<TempDependency> temps;  // the #tables its parts were translated against
  std::vector<std::shared_ptr<PreparedSql>> parts;
  size_t bytes = 0;
  bool cached = true;  // false once evicted: parts added later are not kept
};

class StatementCache {
 public:
  // Room for a few dozen translations of wide statements.
  static constexpr size_t kDefaultCapacity = 2 * 1024 * 1024;

  explicit StatementCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The shape of key made at `generation`, now the most recently used; null
  // when there is none (one of another generation is dropped).
  std::shared_ptr<CachedShape> find(std::string_view key, uint64_t generation);
  // A new, empty shape for key (replacing one there was).
  std::shared_ptr<CachedShape> add(std::string_view key, uint64_t generation);
  // Keeps part `index` of entry, counting its memory; shapes least recently
  // used leave while the cache holds more than its capacity.
  void keep(CachedShape& entry, size_t index, std::shared_ptr<PreparedSql> part);
  void clear();

  size_t bytes() const { return bytes_; }
  size_t size() const { return lru_.size(); }

 private:
  using Lru = std::list<std::pair<std::string, std::shared_ptr<CachedShape>>>;
  void erase(Lru::iterator it);

  size_t capacity_;
  size_t bytes_ = 0;
  Lru lru_;  // most recently used first
  std::unordered_map<std::string_view, Lru::iterator> index_;  // keys point into lru_
};

// The memory one prepared part holds: SQLite's statement and its text.
size_t preparedBytes(const PreparedSql& p);

}  // namespace quill::tsql
