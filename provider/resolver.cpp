/*
 * Turns a client's delta into writes against the data set's table, or into direct edits of an
 * in-memory set. applyDelta splits the delta into changes, then builds a Resolver that maps delta
 * fields to the data set's fields and picks the fields that locate a row. Each change is then
 * applied inside an ApplyTransaction. A located write runs as one batch that counts the matching
 * records and writes only when exactly one matches. Failed changes go into an error packet with
 * the delta's own values; once failures exceed maxErrors, everything is rolled back, and otherwise
 * the changes that succeeded are committed.
 */
#include "provider/resolver.h"

#include <strings.h>

#include <functional>
#include <optional>

#include "core/error.h"
#include "core/sql_name.h"
#include "db/error.h"
#include "db/query.h"
#include "packet/packet_writer.h"

namespace quill::provider {
namespace {

using db::FieldDef;
using db::FieldType;
using db::RowState;

constexpr const char* kTooManyRecordsText = "More than one record matches the row; nothing was changed";
constexpr const char* kSavepoint = "quill_apply";

// ERROR_RESPONSE values: the row was skipped, or the run stopped at it.
constexpr int32_t kResponseSkip = 0;
constexpr int32_t kResponseAbort = 1;

// Blob and memo types are kept out of the WHERE clause that is built from pfInWhere fields.
bool isBlob(FieldType t) {
  switch (t) {
    case FieldType::ftBlob: case FieldType::ftMemo: case FieldType::ftGraphic: case FieldType::ftFmtMemo:
    case FieldType::ftParadoxOle: case FieldType::ftDBaseOle: case FieldType::ftTypedBinary:
    case FieldType::ftOraBlob: case FieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

// Each part of the table name goes through bracketed, and the parts are joined with dots.
std::string quoteTable(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('.');
    out.append(bracketed(parts[i]));
  }
  return out;
}

// Only trailing spaces are removed; a string made only of spaces becomes empty.
std::string trimRight(const std::string& s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// One change of the delta: its kind and its rows.
struct Change {
  RowState kind;
  size_t row;           // the inserted or deleted row, or the original values
  size_t modified = 0;  // the changed values of a modification
};

// An original row must be followed by its modified row, and the pair becomes one change. Example:
// states Inserted, Original, Modified, Deleted give three changes: an insert of row 0, a
// modification of row 1 with its changed values in row 2, and a deletion of row 3.
std::vector<Change> changesOf(const db::MemoryDataSet& delta) {
  std::vector<Change> changes;
  for (size_t i = 0; i < delta.rowCount(); ++i) {
    RowState state = delta.rowStateAt(i);
    switch (state) {
      case RowState::rsInserted: case RowState::rsDeleted:
        changes.push_back({state, i});
        break;
      case RowState::rsOriginal:
        if (i + 1 >= delta.rowCount() || delta.rowStateAt(i + 1) != RowState::rsModified)
          throw QuillError("Invalid delta: original values without the changed row after them");
        changes.push_back({RowState::rsModified, i, i + 1});
        // Steps past the modified row so the loop does not read it again as a row with no
        // original.
        ++i;
        break;
      case RowState::rsModified:
        throw QuillError("Invalid delta: changed values without the original row before them");
      default:
        break;  // an unchanged row asks for nothing
    }
  }
  return changes;
}

// A statement with its bound values.
class Statement {
 public:
  // Names are numbered in binding order as @P1, @P2 and so on, so a statement's SET values take
  // the low numbers and its WHERE values follow them.
  std::string bind(const FieldDef& field, const Variant& value) {
    std::string name = "@P" + std::to_string(params_.count() + 1);
    params_.add(db::Parameter(name, field.type, db::ParamDirection::pdInput)).setValue(value);
    return name;
  }
  std::string text;

  void prepare(db::Query& q) const {
    // The query takes the connection's command timeout before its text and parameters are set.
    q.setCommandTimeout(q.connection()->commandTimeout());
    q.sql().push_back(text);
    q.parameters() = params_;
  }

 private:
  db::Parameters params_;
};

// The failure of one change, as the error packet reports it.
struct RowFailure {
  Change change;
  std::string message;
  int32_t category = 0;
  int32_t code = 0;
};

class Resolver {
 public:
  Resolver(const db::MemoryDataSet& delta, ResolveTarget& target, const std::vector<Change>& changes)
      : delta_(delta), target_(target) {
    // mapFields must run first, because chooseWhereFields reads the mapping it builds. A delta
    // with no locating fields fails here on any non-insert change, before a transaction is opened.
    mapFields();
    chooseWhereFields(changes);
  }

  // Throws the row's failure.
  void apply(const Change& c) {
    // When the client was shown rows, any change other than an insert must match exactly one of
    // them before anything is written.
    if (c.kind != RowState::rsInserted && target_.shownRows) requireOneShown(c.row);
    if (target_.memory) {
      applyInMemory(c);
      return;
    }
    switch (c.kind) {
      case RowState::rsInserted: insert(c.row); break;
      case RowState::rsDeleted: writeLocated(c, "DELETE FROM " + quoteTable(target_.table), Statement()); break;
      default: update(c); break;
    }
  }

 private:
  // Each delta field is one of the data set's; table columns come from the
  // data set's fields, so the client's names only choose among them.
  void mapFields() {
    // When any field names its base table, only fields from the last part of the table name are
    // writable. For example, table dbo.Orders compares each baseTable with Orders, ignoring case.
    // When no field names a base table, every field is writable.
    bool originsKnown = false;
    for (const FieldDef& f : target_.fields) originsKnown = originsKnown || !f.baseTable.empty();
    std::string table = target_.table.empty() ? std::string() : target_.table.back();
    for (const FieldDef& d : delta_.fieldDefs()) {
      std::optional<size_t> found = db::findFieldDef(target_.fields, d.name);
      // A delta field that the data set lacks fails the whole apply.
      if (!found) throw QuillError("Field '" + d.name + "' not found");
      const FieldDef& f = target_.fields[*found];
      // A computed or joined column is shown, never written.
      bool writable = target_.memory || !originsKnown ||
                      (!f.baseTable.empty() && strcasecmp(f.baseTable.c_str(), table.c_str()) == 0);
      map_.push_back({*found, writable});
    }
  }

  void chooseWhereFields(const std::vector<Change>& changes) {
    for (size_t i = 0; i < map_.size(); ++i) {
      const FieldDef& f = targetField(i);
      if (!map_[i].writable) continue;
      // Key fields and where fields are gathered only from writable fields, so a joined column
      // never locates a row.
      bool key = (f.providerFlags & db::pfInKey) != 0;
      if (key) keyFields_.push_back(i);
      if ((f.providerFlags & db::pfInWhere) && !isBlob(f.type)) allFields_.push_back(i);
    }
    if (!whereFields().empty()) return;
    for (const Change& c : changes)
      if (c.kind != RowState::rsInserted) throw QuillError(kNoKeyText);
  }

  const FieldDef& targetField(size_t deltaField) const { return target_.fields[map_[deltaField].target]; }
  std::string column(size_t deltaField) const {
    const FieldDef& f = targetField(deltaField);
    return bracketed(f.baseColumn.empty() ? f.name : f.baseColumn);
  }

  // The delta fields that locate a row.
  const std::vector<size_t>& whereFields() const {
    // upWhereKeyOnly locates a row by its key fields; every other mode uses the pfInWhere fields.
    return target_.mode == UpdateMode::upWhereKeyOnly ? keyFields_ : allFields_;
  }

  std::string whereClause(const Change& c, Statement& s) const {
    std::string w;
    for (size_t i : whereFields()) {
      w.append(w.empty() ? " WHERE " : " AND ");
      const Variant& original = delta_.valueAt(c.row, i);
      w.append(column(i));
      // An empty or null original becomes IS NULL, since = NULL matches no record in SQL.
      if (original.isEmptyOrNull()) {
        w.append(" IS NULL");
      } else {
        w.append(" = ");
        w.append(s.bind(targetField(i), original));
      }
    }
    return w;
  }

  void insert(size_t row) {
    Statement s;
    std::string columns, values;
    for (size_t i = 0; i < map_.size(); ++i) {
      const Variant& v = delta_.valueAt(row, i);
      // Null values, unwritable fields and read-only fields are left out; a row with nothing left
      // is inserted with DEFAULT VALUES.
      if (v.isEmptyOrNull() || !map_[i].writable || targetField(i).readOnly) continue;
      columns.append(columns.empty() ? "" : ", ").append(column(i));
      values.append(values.empty() ? "" : ", ").append(s.bind(targetField(i), v));
    }
    s.text = "INSERT INTO " + quoteTable(target_.table);
    s.text.append(columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")");
    db::Query q(target_.connection);
    s.prepare(q);
    q.execSQL();
  }

  void update(const Change& c) {
    Statement s;
    std::string sets;
    for (size_t i = 0; i < map_.size(); ++i) {
      const Variant& v = delta_.valueAt(c.modified, i);
      // An Empty value means unchanged and is skipped, while a Null value writes NULL; only fields
      // flagged pfInUpdate are set.
      if (v.isEmpty() || !map_[i].writable || !(targetField(i).providerFlags & db::pfInUpdate)) continue;
      sets.append(sets.empty() ? " SET " : ", ").append(column(i)).append(" = ");
      sets.append(v.isNull() ? std::string("NULL") : s.bind(targetField(i), v));
    }
    if (sets.empty()) return;  // nothing it may write changed
    writeLocated(c, "UPDATE " + quoteTable(target_.table) + sets, std::move(s));
  }

  // Runs `write` (an UPDATE or DELETE without its WHERE) only when exactly
  // one record matches the row, all in one batch.
  void writeLocated(const Change& c, const std::string& write, Statement s) {
    std::string where = whereClause(c, s);
    // The where clause appears twice, but its values were bound once, so the count and the write
    // share the same parameters. Example: one matching record is updated and the batch returns 1;
    // two matches return 2 and nothing is written.
    s.text = "DECLARE @quill_rows int\r\nSELECT @quill_rows = COUNT(*) FROM " + quoteTable(target_.table) + where +
             "\r\nIF @quill_rows = 1 " + write + where + "\r\nSELECT @quill_rows AS quill_rows";
    db::Query q(target_.connection);
    s.prepare(q);
    q.open();
    // An empty result reads as zero matches.
    int32_t matched = q.eof() ? 0 : q.value(0).toInt32();
    if (matched == 0) throw QuillError(kRecordChangedText);
    if (matched > 1) throw QuillError(kTooManyRecordsText);
  }

  // The row's where fields against the data set's own rows.
  size_t countMatches(size_t row, const std::vector<size_t>& where,
                      const std::function<const Variant&(size_t, size_t)>& valueAt, size_t rows) const {
    // Counts the rows whose locating fields equal the change's original values under
    // sameFieldValue; valueAt takes a data-set row and a target field index.
    size_t matches = 0;
    for (size_t r = 0; r < rows; ++r) {
      bool same = true;
      for (size_t i : where) same = same && sameFieldValue(valueAt(r, map_[i].target), delta_.valueAt(row, i));
      if (same) ++matches;
    }
    return matches;
  }

  void requireOneShown(size_t row) const {
    const auto& shown = *target_.shownRows;
    size_t n = countMatches(row, whereFields(),
                            [&](size_t r, size_t f) -> const Variant& { return shown[r][f]; }, shown.size());
    if (n == 0) throw QuillError(kRecordChangedText);
    if (n > 1) throw QuillError(kTooManyRecordsText);
  }

  void applyInMemory(const Change& c) {
    db::MemoryDataSet& m = *target_.memory;
    if (c.kind == RowState::rsInserted) {
      // Fields that the delta does not carry start as Null in the appended row.
      std::vector<Variant> values(m.fieldCount(), Variant::null());
      for (size_t i = 0; i < map_.size(); ++i) values[map_[i].target] = delta_.valueAt(c.row, i);
      m.append(std::move(values));
      return;
    }
    const std::vector<size_t>& where = whereFields();
    std::optional<size_t> at;
    // The scan throws at the second match, so duplicates fail before any row is touched.
    for (size_t r = 0; r < m.rowCount(); ++r) {
      bool same = true;
      for (size_t i : where) same = same && sameFieldValue(m.valueAt(r, map_[i].target), delta_.valueAt(c.row, i));
      if (!same) continue;
      if (at) throw QuillError(kTooManyRecordsText);
      at = r;
    }
    if (!at) throw QuillError(kRecordChangedText);
    m.moveTo(*at);
    if (c.kind == RowState::rsDeleted) {
      m.deleteRow();
      return;
    }
    // Empty values in the changed row are left alone; any other value, Null included, is written.
    for (size_t i = 0; i < map_.size(); ++i) {
      const Variant& v = delta_.valueAt(c.modified, i);
      if (!v.isEmpty()) m.setValue(map_[i].target, v);
    }
  }

  struct Mapping {
    size_t target;
    bool writable;
  };
  const db::MemoryDataSet& delta_;
  ResolveTarget& target_;
  std::vector<Mapping> map_;
  std::vector<size_t> keyFields_;
  std::vector<size_t> allFields_;
};

// The transaction the changes run in: the resolver's own, or a savepoint
// inside the client's; an in-memory set keeps a copy to go back to.
class ApplyTransaction {
 public:
  // Inside a client's transaction a savepoint is set, so a rollback undoes only these changes and
  // leaves the client's transaction open.
  explicit ApplyTransaction(ResolveTarget& target) : target_(target) {
    if (target_.memory) {
      copy_ = *target_.memory;
    } else if (target_.connection->inTransaction()) {
      savepoint_ = true;
      target_.connection->execute(std::string("SAVE TRANSACTION ") + kSavepoint);
    } else {
      target_.connection->beginTrans();
    }
  }
  void commit() {
    done_ = true;
    // Under a savepoint, commit does nothing, and the client's own transaction still decides
    // whether the changes stay.
    if (!target_.memory && !savepoint_) target_.connection->commitTrans();
  }
  void rollback() {
    done_ = true;
    if (target_.memory)
      *target_.memory = std::move(copy_);
    else if (savepoint_)
      target_.connection->execute(std::string("ROLLBACK TRANSACTION ") + kSavepoint);
    else
      target_.connection->rollbackTrans();
  }
  // Runs when an exception other than QuillError leaves applyDelta, and undoes the changes made so
  // far.
  ~ApplyTransaction() {
    if (done_) return;
    try {
      rollback();
    } catch (...) {
      // The failure that got us here is the one to report.
    }
  }

 private:
  ResolveTarget& target_;
  db::MemoryDataSet copy_;
  bool savepoint_ = false;
  bool done_ = false;
};

// Only database errors carry a category and a code, taken from the message's severity and number;
// other failures report 0 for both.
RowFailure failureOf(const Change& c, const std::exception& e) {
  RowFailure f{c, e.what()};
  if (const auto* d = dynamic_cast<const db::DatabaseError*>(&e)) {
    f.category = d->message().severity;
    f.code = d->message().number;
  }
  return f;
}

// Six error columns come before the delta's own fields, in the order errorPacket fills them.
std::vector<FieldDef> errorFields(const db::MemoryDataSet& delta) {
  auto field = [](const char* name, FieldType type, int size = 0) {
    FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
  };
  std::vector<FieldDef> fields{field("ERROR_RECORDNO", FieldType::ftInteger),
                               field("ERROR_RESPONSE", FieldType::ftInteger),
                               field("ERROR_MESSAGE", FieldType::ftString, 255),
                               field("ERROR_CONTEXT", FieldType::ftString, 255),
                               field("ERROR_CATEGORY", FieldType::ftInteger),
                               field("ERROR_CODE", FieldType::ftInteger)};
  for (const FieldDef& f : delta.fieldDefs()) fields.push_back(f);
  return fields;
}

std::string contextOf(const Change& c) {
  switch (c.kind) {
    case RowState::rsInserted: return "Insert";
    case RowState::rsDeleted: return "Delete";
    default: return "Update";
  }
}

Variant errorPacket(const db::MemoryDataSet& delta, const std::vector<RowFailure>& failures, bool stopped) {
  db::MemoryDataSet errors(errorFields(delta));
  for (size_t n = 0; n < failures.size(); ++n) {
    const RowFailure& f = failures[n];
    // Only the last failure of a stopped run is marked kResponseAbort; each earlier one is
    // kResponseSkip.
    bool last = stopped && n + 1 == failures.size();
    // ERROR_RECORDNO counts delta rows from 1, so a failure at row 4 reports 5.
    std::vector<Variant> values{Variant(static_cast<int32_t>(f.change.row + 1)),
                                Variant(last ? kResponseAbort : kResponseSkip),
                                Variant(f.message),
                                Variant(contextOf(f.change)),
                                Variant(f.category),
                                Variant(f.code)};
    const std::vector<Variant>& own = delta.rowValues(f.change.row);
    values.insert(values.end(), own.begin(), own.end());
    errors.append(std::move(values), delta.rowStateAt(f.change.row));
    if (f.change.kind == RowState::rsModified) {
      // The changed values follow as a row of their own, with the six error columns left empty.
      std::vector<Variant> changed(6, Variant());
      const std::vector<Variant>& mod = delta.rowValues(f.change.modified);
      changed.insert(changed.end(), mod.begin(), mod.end());
      errors.append(std::move(changed), RowState::rsModified);
    }
  }
  return Variant(packet::writeDataSetPacket(errors, false));
}

}  // namespace

ApplyResult applyDelta(const db::MemoryDataSet& delta, ResolveTarget& target, int32_t maxErrors) {
  // A database target needs both a connection and a table.
  if (!target.memory && (!target.connection || target.table.empty()))
    throw QuillError("Unable to resolve records: the data set names no table");
  std::vector<Change> changes = changesOf(delta);
  Resolver resolver(delta, target, changes);
  std::vector<RowFailure> failures;
  bool tooMany = false;
  ApplyTransaction transaction(target);
  for (const Change& c : changes) {
    try {
      resolver.apply(c);
    } catch (const QuillError& e) {
      failures.push_back(failureOf(c, e));
      // A negative maxErrors never stops the run. Example: maxErrors 0 stops at the first failure,
      // since 1 > 0, and maxErrors 2 stops at the third.
      if (maxErrors >= 0 && static_cast<int64_t>(failures.size()) > maxErrors) {
        tooMany = true;
        break;
      }
    }
  }
  // Stopping rolls back every change, including those that succeeded; otherwise the successful
  // changes are committed even when some others failed.
  if (tooMany)
    transaction.rollback();
  else
    transaction.commit();
  ApplyResult result;
  result.errorCount = static_cast<int32_t>(failures.size());
  if (!failures.empty()) result.errors = errorPacket(delta, failures, tooMany);
  return result;
}

bool sameFieldValue(const Variant& a, const Variant& b) {
  // Empty and null equal each other and nothing else.
  if (a.isEmptyOrNull() || b.isEmptyOrNull()) return a.isEmptyOrNull() && b.isEmptyOrNull();
  if (a.isNumeric() && b.isNumeric()) {
    // If either side is decimal, both compare as decimals; two integers compare exactly; anything
    // else compares as doubles, so integer 2 equals double 2.0.
    if (a.type() == VarType::Decimal || b.type() == VarType::Decimal) return a.toDecimal() == b.toDecimal();
    if (a.isIntegral() && b.isIntegral()) return a.toInt64() == b.toInt64();
    return a.toDouble() == b.toDouble();
  }
  if (a.type() == VarType::BStr && b.type() == VarType::BStr)
    return strcasecmp(trimRight(a.rawString()).c_str(), trimRight(b.rawString()).c_str()) == 0;
  if (a.type() == VarType::Bool || b.type() == VarType::Bool) return a.toBool() == b.toBool();
  if (a.type() == VarType::Date || b.type() == VarType::Date) return a.toDate() == b.toDate();
  return a == b;
}

}  // namespace quill::provider
