/*
 * Opens a data set by running the subclass's command through the connection into a collector, then
 * takes the collected table and walks it with a row index. The set stays registered with its
 * connection, so closing or destroying the connection closes it. Navigation and field lookup read
 * only the table taken at open.
 */
#include "db/command_data_set.h"

#include "core/error.h"

namespace quill::db {

CommandDataSet::CommandDataSet(Connection* connection) { setConnection(connection); }

CommandDataSet::~CommandDataSet() {
  if (connection_) connection_->detach(this);
}

void CommandDataSet::setConnection(Connection* connection) {
  if (connection == connection_) return;
  // Rows from the old connection must not outlive the switch, so the set closes before it
  // detaches.
  close();
  if (connection_) connection_->detach(this);
  connection_ = connection;
  if (connection_) connection_->attach(this);
}

void CommandDataSet::connectionDestroyed() {
  close();
  connection_ = nullptr;
}

Connection& CommandDataSet::requireConnection() const {
  if (!connection_) throw QuillError("Missing Connection or ConnectionString");
  return *connection_;
}

void CommandDataSet::setPersistentFields(std::vector<FieldDef> fields) {
  if (active_) throw QuillError("Cannot perform this operation on an open dataset");
  persistentFields_ = std::move(fields);
}

void CommandDataSet::open() {
  if (active_) return;
  openWith(nullptr);
}

void CommandDataSet::openStreaming(RowStream& stream) {
  close();
  openWith(&stream);
}

void CommandDataSet::openWith(RowStream* stream) {
  Connection& connection = requireConnection();
  ResultCollector::Options options;
  options.bcdAsFloat = !enableBCD_;
  // Null rather than an empty list tells the collector to use the result's own fields.
  options.persistentFields = persistentFields_.empty() ? nullptr : &persistentFields_;
  options.stream = stream;
  ResultCollector collector(options);
  connection.run(commandTimeout_, [&](DriverConnection& session) {
    runForOpen(session, collector);
    // Checked inside the body, so a failure the collector recorded surfaces while run() still
    // handles it.
    collector.throwIfFailed();
  });
  if (!collector.hasResultSet()) throw QuillError(kNoResultSetText);
  table_ = collector.takeTable();
  // Starts at row 0; with zero rows eof() is already true.
  current_ = 0;
  active_ = true;
}

void CommandDataSet::close() {
  active_ = false;
  table_ = ResultTable{};
  current_ = 0;
}

const std::vector<FieldDef>& CommandDataSet::fieldDefs() const {
  return active_ ? table_.fields : persistentFields_;
}

void CommandDataSet::next() {
  // Stops at table_.rows, so next() at eof does nothing.
  if (current_ < table_.rows) ++current_;
}

void CommandDataSet::first() {
  if (cursorType_ == CursorType::ctOpenForwardOnly && current_ > 0)
    throw QuillError("Operation not allowed on a unidirectional dataset");
  current_ = 0;
}

const Variant& CommandDataSet::value(size_t field) const {
  // Eof is checked first, so a closed set reports no current row even for a bad index.
  if (eof()) throw QuillError("No current row in the data set");
  if (field >= table_.fields.size()) throw QuillError("Field index out of range");
  return table_.at(current_, field);
}

std::optional<size_t> CommandDataSet::findField(std::string_view name) const {
  return findFieldDef(fieldDefs(), name);
}

const Variant& CommandDataSet::fieldByName(std::string_view name) const {
  auto field = findField(name);
  if (!field) {
    std::string message = "Field '";
    message.append(name);
    message.append("' not found");
    throw QuillError(message);
  }
  return value(*field);
}

}  // namespace quill::db
