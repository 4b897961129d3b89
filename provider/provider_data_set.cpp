/*
 * Wraps a query, a stored procedure or an in-memory set behind ProviderDataSet so the provider can
 * treat all three alike. Each adapter holds only a reference, so the object passed to a factory
 * must outlive the adapter. A change of command text or parameters closes the underlying set only
 * when it differs from what the set already holds. A paging client can therefore resend the same
 * text and values without losing its position.
 */
#include "provider/provider_data_set.h"

#include "core/error.h"
#include "provider/proc_params.h"

namespace quill::provider {
namespace {

// Same names, types and values: the rows of an open data set still answer them.
bool sameParameters(const db::Parameters& a, const db::Parameters& b) {
  // Parameters compare position by position and names compare case-sensitively, so a reordered
  // list counts as different.
  if (a.count() != b.count()) return false;
  for (size_t i = 0; i < a.count(); ++i)
    if (a[i].name() != b[i].name() || a[i].dataType() != b[i].dataType() || !(a[i].value() == b[i].value()))
      return false;
  return true;
}

class QuerySource : public ProviderDataSet {
 public:
  explicit QuerySource(db::Query& query) : query_(query) {}

  db::RowCursor& rows() override { return query_; }
  bool active() const override { return query_.active(); }
  void open() override { query_.open(); }
  void close() override { query_.close(); }
  void setCommandText(const std::string& text) override {
    // Only a single-line SQL equal to the text is kept as it is; anything else closes the query,
    // since its open rows came from the old statement.
    if (query_.sql().size() == 1 && query_.sql().front() == text) return;
    query_.close();
    query_.sql().clear();
    query_.sql().push_back(text);
  }
  std::string commandText() const override { return query_.sqlText(); }
  db::Parameters* parameters() override { return &query_.parameters(); }
  // The entries become the batch's variables, with the types they name.
  void setParameters(const std::vector<packet::ParamEntry>& entries) override {
    db::Parameters fresh;
    for (const packet::ParamEntry& e : entries) {
      // An entry without a name cannot become a variable and is dropped. Example: entry "id" with
      // type code 3 becomes input variable "@id", while a code beyond db::kLastFieldType gives
      // ftUnknown.
      if (e.name.empty()) continue;
      std::string name = e.name.front() == '@' ? e.name : "@" + e.name;
      db::FieldType type = e.dataType >= 0 && e.dataType <= db::kLastFieldType
                               ? static_cast<db::FieldType>(e.dataType)
                               : db::FieldType::ftUnknown;
      db::Parameter& p = fresh.add(db::Parameter(name, type, db::ParamDirection::pdInput));
      p.setValue(e.value);
    }
    // A rebuilt list equal to the current one keeps the query open at its row, so the next page
    // continues from there.
    if (sameParameters(fresh, query_.parameters())) return;
    query_.close();
    query_.parameters() = std::move(fresh);
  }
  void execute() override { query_.execSQL(); }
  db::Connection* connection() override { return query_.connection(); }

 private:
  db::Query& query_;
};

class StoredProcSource : public ProviderDataSet {
 public:
  explicit StoredProcSource(db::StoredProc& proc) : proc_(proc) {}

  db::RowCursor& rows() override { return proc_; }
  bool active() const override { return proc_.active(); }
  void open() override { proc_.open(); }
  void close() override { proc_.close(); }
  void setCommandText(const std::string& text) override {
    // A new name closes the procedure and refreshes its parameter list for the new routine.
    if (text == proc_.procedureName()) return;
    proc_.close();
    proc_.setProcedureName(text);
    proc_.refreshParameters();
  }
  std::string commandText() const override { return proc_.procedureName(); }
  db::Parameters* parameters() override { return &proc_.parameters(); }
  void setParameters(const std::vector<packet::ParamEntry>& entries) override {
    // The copy taken first lets the assignment be compared afterwards; the procedure closes only
    // if a name, type or value actually changed.
    db::Parameters before = proc_.parameters();
    assignByName(entries, proc_.parameters());
    if (!sameParameters(before, proc_.parameters())) proc_.close();
  }
  void execute() override { proc_.execProc(); }
  db::Connection* connection() override { return proc_.connection(); }

 private:
  db::StoredProc& proc_;
};

class MemorySource : public ProviderDataSet {
 public:
  explicit MemorySource(db::MemoryDataSet& set) : set_(set) {}

  db::RowCursor& rows() override { return set_; }
  // Its rows are always there; opening starts again from the first.
  bool active() const override { return open_; }
  // Opening a set that is already open keeps its position; only a closed set moves back to its
  // first row.
  void open() override {
    if (!open_) set_.first();
    open_ = true;
  }
  void close() override { open_ = false; }
  void setCommandText(const std::string&) override {
    throw QuillError("An in-memory data set takes no command text");
  }
  std::string commandText() const override { return {}; }
  db::Parameters* parameters() override { return nullptr; }
  void setParameters(const std::vector<packet::ParamEntry>&) override {}
  void execute() override { throw QuillError("An in-memory data set cannot be executed"); }
  db::Connection* connection() override { return nullptr; }
  db::MemoryDataSet* memory() override { return &set_; }

 private:
  db::MemoryDataSet& set_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<ProviderDataSet> queryDataSet(db::Query& query) { return std::make_unique<QuerySource>(query); }
std::unique_ptr<ProviderDataSet> storedProcDataSet(db::StoredProc& proc) {
  return std::make_unique<StoredProcSource>(proc);
}
std::unique_ptr<ProviderDataSet> memoryDataSet(db::MemoryDataSet& set) {
  return std::make_unique<MemorySource>(set);
}

}  // namespace quill::provider
