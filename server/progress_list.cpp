/*
 * Guards the list of upgrade records with one mutex that is held only while a record is looked up.
 * Fields are read after the lock is released, which relies on a deque not moving its elements on
 * emplace_back. at reuses record's bounds check, and read copies each atomic and the message
 * separately.
 */
#include "server/progress_list.h"

#include "core/error.h"

namespace quill {

int32_t ProgressList::append() {
  std::lock_guard guard(lock_);
  records_.emplace_back();
  return static_cast<int32_t>(records_.size() - 1);
}

const UpgradeProgress& ProgressList::record(int32_t index) const {
  std::lock_guard guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= records_.size())
    throw QuillError("List index out of bounds (" + std::to_string(index) + ")");
  return records_[static_cast<size_t>(index)];
}

UpgradeProgress& ProgressList::at(int32_t index) { return const_cast<UpgradeProgress&>(record(index)); }

ProgressList::Snapshot ProgressList::read(int32_t index) const {
  const UpgradeProgress& r = record(index);
  Snapshot s;
  s.position = r.position.load();
  s.total = r.total.load();
  s.status = r.status.load();
  s.message = r.message();
  return s;
}

int32_t ProgressList::count() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(records_.size());
}

}  // namespace quill
