#include "tsql/run/statement_cache.h"

#include <iterator>
#include <utility>

namespace quill::tsql {

size_t preparedBytes(const PreparedSql& p) {
  size_t n = sizeof(PreparedSql) + p.text.sql.capacity() + p.text.params.size() * sizeof(ParamRef) +
             p.text.literals.size() * sizeof(LiftedLiteral) + p.text.columns.size() * sizeof(ResultColumn);
  if (p.stmt) n += static_cast<size_t>(sqlite3_stmt_status(p.stmt, SQLITE_STMTSTATUS_MEMUSED, 0));
  return n;
}

std::shared_ptr<CachedShape> StatementCache::find(std::string_view key, uint64_t generation) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  Lru::iterator at = it->second;
  if (at->second->generation != generation) {
    erase(at);
    return nullptr;
  }
  lru_.splice(lru_.begin(), lru_, at);
  return at->second;
}

std::shared_ptr<CachedShape> StatementCache::add(std::string_view key, uint64_t generation) {
  if (auto it = index_.find(key); it != index_.end()) erase(it->second);
  auto entry = std::make_shared<CachedShape>();
  entry->generation = generation;
  entry->bytes = key.size() + sizeof(CachedShape);
  lru_.emplace_front(std::string(key), entry);
  index_.emplace(lru_.front().first, lru_.begin());
  bytes_ += entry->bytes;
  return entry;
}

void StatementCache::keep(CachedShape& entry, size_t index, std::shared_ptr<PreparedSql> part) {
  if (!entry.cached) return;
  size_t n = preparedBytes(*part);
  if (entry.parts.size() <= index) entry.parts.resize(index + 1);
  if (entry.parts[index]) {
    size_t old = preparedBytes(*entry.parts[index]);
    entry.bytes -= old;
    bytes_ -= old;
  }
  entry.parts[index] = std::move(part);
  entry.bytes += n;
  bytes_ += n;
  while (bytes_ > capacity_ && !lru_.empty()) erase(std::prev(lru_.end()));
}

void StatementCache::erase(Lru::iterator it) {
  it->second->cached = false;
  bytes_ -= it->second->bytes;
  index_.erase(std::string_view(it->first));
  lru_.erase(it);
}

void StatementCache::clear() {
  for (auto& [key, entry] : lru_) entry->cached = false;
  index_.clear();
  lru_.clear();
  bytes_ = 0;
}

}  // namespace quill::tsql
