#pragma once
// The part that queries and stored procedures share: a data set that runs a
// command on a connection and holds the rows of its first result set, with
// the settings of the ADO data sets (command time-out, cache size, whether
// decimals stay decimals, cursor and lock kinds, persistent fields).
//
// open() runs the command through the connection (row counts before the
// first result set are skipped) and keeps every row of that set in memory,
// each value copied once from the driver; the data set is then a RowCursor
// over them, so the packet writer reads them in place. A command with no
// result set fails open() with kNoResultSetText; any error the database
// reports fails it with the database's message.
//
// The cache size is kept for its users; the embedded driver streams every
// row anyway. A forward-only cursor does not move back: first() is allowed
// only while no row has been passed.
//
// Fields: the persistent fields when set (their order and types; the result
// must have each of them), else the result's own. While closed, fieldDefs()
// is the persistent fields (or none) and the set is at eof.
//
// One thread at a time (the owner's); closing the connection closes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/data_set.h"
#include "db/field.h"
#include "db/result_collector.h"

namespace quill::db {

enum class CursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum class LockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };

class CommandDataSet : public RowCursor, public ConnectionClient {
 public:
  explicit CommandDataSet(Connection* connection = nullptr);
  ~CommandDataSet() override;
  CommandDataSet(const CommandDataSet&) = delete;
  CommandDataSet& operator=(const CommandDataSet&) = delete;

  void setConnection(Connection* connection);
  Connection* connection() const { return connection_; }

  // --- Settings (ADO's defaults: 30 s, 1 row, decimals kept, keyset,
  // optimistic).
  void setCommandTimeout(int seconds) { commandTimeout_ = seconds; }
  int commandTimeout() const { return commandTimeout_; }
  void setCacheSize(int rows) { cacheSize_ = rows; }
  int cacheSize() const { return cacheSize_; }
  // false: decimal columns arrive as ftFloat fields with R8 values.
  void setEnableBCD(bool enable) { enableBCD_ = enable; }
  bool enableBCD() const { return enableBCD_; }
  void setCursorType(CursorType type) { cursorType_ = type; }
  CursorType cursorType() const { return cursorType_; }
  void setLockType(LockType type) { lockType_ = type; }
  LockType lockType() const { return lockType_; }
  // Only while closed.
  void setPersistentFields(std::vector<FieldDef> fields);
  const std::vector<FieldDef>& persistentFields() const { return persistentFields_; }

  // --- State.
  bool active() const { return active_; }
  void open();
  // open() that hands each row to `stream` as it arrives and keeps none:
  // afterwards the data set is open on its fields with no rows (every row
  // was handed out). Fails as open() does; `stream` may have taken rows of
  // a result that failed later.
  void openStreaming(RowStream& stream);
  void close();

  // --- Rows (RowCursor and navigation).
  const std::vector<FieldDef>& fieldDefs() const override;
  bool eof() const override { return current_ >= table_.rows; }
  void next() override;
  const Variant& value(size_t field) const override;
  void first();
  size_t recordCount() const { return table_.rows; }
  size_t recNo() const { return current_; }
  std::optional<size_t> findField(std::string_view name) const;
  // Throws QuillError "Field 'name' not found".
  const Variant& fieldByName(std::string_view name) const;

  // ConnectionClient
  void connectionClosing() override { close(); }
  void connectionDestroyed() override;

 protected:
  // Runs the component's command for open(), streaming into `collector`.
  virtual void runForOpen(DriverConnection& session, ResultCollector& collector) = 0;

  Connection& requireConnection() const;

 private:
  void openWith(RowStream* stream);

  Connection* connection_ = nullptr;
  int commandTimeout_ = 30;
  int cacheSize_ = 1;
  bool enableBCD_ = true;
  CursorType cursorType_ = CursorType::ctKeyset;
  LockType lockType_ = LockType::ltOptimistic;
  std::vector<FieldDef> persistentFields_;
  bool active_ = false;
  ResultTable table_;
  size_t current_ = 0;
};

}  // namespace quill::db
