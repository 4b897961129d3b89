/*
 * Answers provider calls (records, row refresh, parameters, execute and updates) over one
 * ProviderDataSet. Requests first hand command text and parameters to the data set, then open it
 * if it is closed. openedHere_ remembers whether this class opened it, so closeIfOpenedHere()
 * closes only what it opened and a data set the caller left open stays open. Packets come from
 * packet::writePacket or a PacketWriter over the data set's cursor. Deltas are decoded with
 * readPacket and resolved by applyDelta against a ResolveTarget.
 */
#include "provider/data_set_provider.h"

#include "core/error.h"
#include "packet/packet_reader.h"
#include "packet/packet_writer.h"
#include "packet/param_array.h"
#include "provider/proc_params.h"
#include "provider/table_of_select.h"

namespace quill::provider {
namespace {

// Blob fields are never used to identify a row.
bool isBlob(db::FieldType t) {
  return t == db::FieldType::ftBlob || t == db::FieldType::ftMemo || t == db::FieldType::ftGraphic ||
         t == db::FieldType::ftFmtMemo || t == db::FieldType::ftTypedBinary;
}

// The fields that identify `row` of `wanted` among the data set's fields:
// pairs of (data set field, wanted field).
std::vector<std::pair<size_t, size_t>> identifyingFields(const std::vector<db::FieldDef>& fields,
                                                         const db::MemoryDataSet& wanted) {
  // keys holds the fields flagged pfInKey, and all holds every non-blob field present in both
  // sets; all is used when no key field is found. Wanted fields ID (key), Name and Photo (blob)
  // give just ID; without the key flag they give ID and Name.
  std::vector<std::pair<size_t, size_t>> keys, all;
  for (size_t w = 0; w < wanted.fieldCount(); ++w) {
    std::optional<size_t> f = db::findFieldDef(fields, wanted.fieldDefs()[w].name);
    if (!f || isBlob(fields[*f].type)) continue;
    all.emplace_back(*f, w);
    if (fields[*f].providerFlags & db::pfInKey) keys.emplace_back(*f, w);
  }
  return keys.empty() ? all : keys;
}

}  // namespace

DataSetProvider::DataSetProvider(std::string name, std::unique_ptr<ProviderDataSet> dataSet, ProviderOptions options)
    : name_(std::move(name)), dataSet_(std::move(dataSet)), options_(options) {}

void DataSetProvider::takeCommandText(const std::string& text) {
  if (text.empty()) return;
  // Refused text throws, with the provider name put in place of %s.
  if (!options_.allowCommandText) {
    std::string_view pattern = kCommandTextRefused;
    size_t at = pattern.find("%s");
    std::string message(pattern.substr(0, at));
    message.append(name_).append(pattern.substr(at + 2));
    throw QuillError(message);
  }
  dataSet_->setCommandText(text);
  // If the data set is closed after taking the text, the flag is cleared so it never claims an
  // opening of a data set that is no longer open.
  if (!dataSet_->active()) openedHere_ = false;
}

void DataSetProvider::takeParams(const Variant& params) {
  std::vector<packet::ParamEntry> entries = packet::readParamArray(params);
  // A value that reads as an empty list leaves the data set's parameters alone.
  if (entries.empty()) return;
  dataSet_->setParameters(entries);
  if (!dataSet_->active()) openedHere_ = false;
}

Variant DataSetProvider::paramsAfterwards(const Variant& given) {
  db::Parameters* own = dataSet_->parameters();
  // The data set's own parameters, when it has any, replace what the caller passed. Otherwise the
  // caller's value is returned as given.
  return own && !own->empty() ? paramsToArray(*own) : given;
}

void DataSetProvider::openIfClosed() {
  if (dataSet_->active()) return;
  dataSet_->open();
  openedHere_ = true;
}

void DataSetProvider::closeIfOpenedHere() {
  if (!openedHere_) return;
  dataSet_->close();
  openedHere_ = false;
}

Variant DataSetProvider::getRecords(int32_t count, int32_t& recsOut, int32_t options, const std::string& commandText,
                                    Variant& params) {
  recsOut = 0;
  takeCommandText(commandText);
  takeParams(params);
  // grReset closes the data set first, so reading restarts from the first row.
  if (options & grReset) {
    dataSet_->close();
    openedHere_ = false;
  }
  openIfClosed();
  packet::WriteOptions write;
  // A count of 0 asks for metadata only, and a rowLimit of 0 writes no rows.
  write.metadata = (options & grMetaData) != 0 || count == 0;
  write.rowLimit = count < 0 ? -1 : count;
  int64_t written = 0;
  std::vector<uint8_t> bytes = packet::writePacket(dataSet_->rows(), write, &written);
  recsOut = static_cast<int32_t>(written);
  // Closes when all rows were asked for or the cursor ran out. A count of 10 with 7 written
  // closes, and 10 with 10 written leaves it open for the next call to continue. A count of 0
  // never closes.
  if (count < 0 || (count > 0 && written < count)) closeIfOpenedHere();
  params = paramsAfterwards(params);
  return Variant(std::move(bytes));
}

Variant DataSetProvider::data() {
  openIfClosed();
  std::vector<uint8_t> bytes = packet::writePacket(dataSet_->rows());
  closeIfOpenedHere();
  return Variant(std::move(bytes));
}

Variant DataSetProvider::getParams() {
  db::Parameters* own = dataSet_->parameters();
  return own ? paramsToArray(*own) : Variant::null();
}

void DataSetProvider::execute(const std::string& commandText, Variant& params) {
  takeCommandText(commandText);
  takeParams(params);
  dataSet_->execute();
  params = paramsAfterwards(params);
}

Variant DataSetProvider::rowRequest(const Variant& row, int32_t requestType) {
  if (!(requestType & (foRecord | foBlobs)) || row.isEmptyOrNull()) return Variant::null();
  packet::PacketContents wanted = packet::readPacket(row);
  if (wanted.data.empty()) return Variant::null();
  bool wasOpen = dataSet_->active();
  // Closed and reopened so the scan starts at the first row.
  dataSet_->close();
  dataSet_->open();
  db::RowCursor& rows = dataSet_->rows();
  auto keys = identifyingFields(rows.fieldDefs(), wanted.data);
  if (keys.empty()) throw QuillError(kNoKeyText);
  packet::PacketWriter writer(rows.fieldDefs(), true);
  for (; !rows.eof(); rows.next()) {
    bool same = true;
    // Compares the key fields with the first row of the requested packet. Only the first matching
    // row is written, and none is written if nothing matches.
    for (auto [f, w] : keys) same = same && sameFieldValue(rows.value(f), wanted.data.valueAt(0, w));
    if (!same) continue;
    writer.writeRow(rows);
    break;
  }
  // The data set stays open only when it was open before and was not opened by this class.
  if (!wasOpen || openedHere_) {
    dataSet_->close();
    openedHere_ = false;
  }
  return Variant(writer.finish());
}

Variant DataSetProvider::dataRequest(const Variant&) { return Variant::null(); }

ResolveTarget DataSetProvider::resolveTarget() {
  ResolveTarget target;
  target.mode = options_.updateMode;
  target.memory = dataSet_->memory();
  target.connection = dataSet_->connection();
  target.fields = dataSet_->rows().fieldDefs();
  if (target.memory) return target;
  // A memory data set needs no table. Otherwise the table comes from the SELECT text or, failing
  // that, from the first field that names a base table.
  target.table = tableOfSelect(dataSet_->commandText());
  if (target.table.empty())
    for (const db::FieldDef& f : target.fields)
      if (!f.baseTable.empty()) {
        target.table = {f.baseTable};
        break;
      }
  return target;
}

Variant DataSetProvider::applyUpdates(const Variant& delta, int32_t maxErrors, int32_t& errorCount) {
  errorCount = 0;
  if (delta.isEmptyOrNull()) return Variant::null();
  packet::PacketContents changes = packet::readPacket(delta);
  bool wasOpen = dataSet_->active();
  // Resolving through a non-memory data set reopens it, so its rows are read from the first.
  bool reopen = options_.resolveToDataSet && !dataSet_->memory();
  if (reopen) dataSet_->close();
  // The fields (and, resolving through the data set, its rows) come from
  // the data set itself.
  if (reopen || dataSet_->rows().fieldDefs().empty()) dataSet_->open();
  std::vector<std::vector<Variant>> shown;
  // Copies every row's values. target.shownRows points at this local copy, which lives only until
  // this call returns.
  if (reopen) {
    db::RowCursor& rows = dataSet_->rows();
    size_t width = rows.fieldDefs().size();
    for (; !rows.eof(); rows.next()) {
      std::vector<Variant>& values = shown.emplace_back();
      values.reserve(width);
      for (size_t f = 0; f < width; ++f) values.push_back(rows.value(f));
    }
  }
  ResolveTarget target = resolveTarget();
  if (reopen) target.shownRows = &shown;
  ApplyResult result;
  try {
    result = applyDelta(changes.data, target, maxErrors);
  } catch (...) {
    // On failure the data set is closed only if the caller had it closed and it is not a memory
    // data set.
    if (!wasOpen && !dataSet_->memory()) dataSet_->close();
    throw;
  }
  // Closed again if this call opened or reopened it; a memory data set is left as it is.
  if ((!wasOpen || reopen) && !dataSet_->memory()) {
    dataSet_->close();
    openedHere_ = false;
  }
  errorCount = result.errorCount;
  return result.errors;
}

}  // namespace quill::provider
