/*
 * Serves provider requests whose owner data carries the marker by preparing one shared
 * stored-procedure object before the provider runs. Each request takes its procedure from owner
 * data element 1, or ExecSQL when command text is given, through takeProcedure, which closes the
 * object and refreshes its parameters. getRecords skips that step while the same procedure is
 * still active. Every method except rowRequest ends by turning the procedure's parameters into an
 * array, so callers see the values as the procedure holds them.
 */
#include "exec/marker_requests.h"

#include "core/error.h"
#include "packet/param_array.h"
#include "provider/proc_params.h"

namespace quill::exec {
namespace {

constexpr int kStringType = 1;

// Bounds-checked access that throws the bad-index error for a non-array or a short array, so
// procedureOf throws when owner data lacks element 1.
const Variant& element(const Variant& array, size_t index) {
  if (!array.isArray() || index >= array.rawArray().size())
    throw QuillError("Variant array index out of bounds", packet::kDispEBadIndex);
  return array.rawArray()[index];
}

std::string procedureOf(const Variant& ownerData) { return element(ownerData, 1).toString(); }

// Every byte at or below space, control characters included, counts as blank. The unsigned cast
// keeps bytes above 0x7F from counting as blank.
bool blankText(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Whether an entry is a string parameter whose value is empty or blank;
// an entry whose parts do not convert is not one.
bool isBlankString(const Variant& entry) {
  if (!entry.isArray() || entry.rawArray().size() < 3) return false;
  try {
    // Index 2 holds the data type code and index 1 the value. A failed conversion makes the entry
    // count as not blank.
    return entry.rawArray()[2].toInt32() == kStringType && blankText(entry.rawArray()[1].toString());
  } catch (const QuillError&) {
    return false;
  }
}

}  // namespace

bool isMarkerRequest(const Variant& ownerData) {
  if (!ownerData.isArray() || ownerData.rawArray().empty()) return false;
  const Variant& first = ownerData.rawArray()[0];
  return first.type() == VarType::BStr && first.rawString() == kMarker;
}

Variant blankStringsAsSpace(const Variant& params) {
  if (!params.isArray()) return params;
  Variant::Array items = params.rawArray();
  for (Variant& entry : items) {
    if (!isBlankString(entry)) continue;
    const Variant::Array& old = entry.rawArray();
    // The entry is rebuilt with four elements: a three-element entry gains a fourth of 0, and
    // elements past the fourth are dropped.
    entry = Variant(Variant::Array{old[0], Variant(" "), old[2], old.size() > 3 ? old[3] : Variant(0)});
  }
  return Variant(std::move(items));
}

void MarkerRequests::takeProcedure(const std::string& name) {
  proc_.close();
  proc_.setProcedureName(name);
  proc_.refreshParameters();
}

void MarkerRequests::takeExecSql(const std::string& commandText) {
  db::Parameters& params = proc_.parameters();
  // The SQL text goes into parameter 1, so at least two parameters are required.
  if (params.count() < 2) throw QuillError("The procedure ExecSQL takes no SQL text");
  Variant before = params[1].value();
  params[1].setValue(Variant(commandText));
  // Closes only when the text changed, so paging through the same ExecSQL command keeps its open
  // result.
  if (!(before == params[1].value())) proc_.close();
}

Variant MarkerRequests::getRecords(const std::string& providerName, int32_t count, int32_t& recsOut,
                                   int32_t options, const std::string& commandText, Variant& params,
                                   const Variant& ownerData) {
  provider::DataSetProvider& provider = providers_.find(providerName);
  std::string name = commandText.empty() ? procedureOf(ownerData) : kExecSqlProcedure;
  // A client fetching page after page of the same procedure finds it open.
  if (!proc_.active() || proc_.procedureName() != name) takeProcedure(name);
  Variant packet;
  if (!commandText.empty()) {
    takeExecSql(commandText);
    // For ExecSQL, the client's params are replaced by the procedure's own before the provider
    // call. The provider gets empty command text because the SQL is already a parameter value.
    params = provider::paramsToArray(proc_.parameters());
    packet = provider.getRecords(count, recsOut, options, std::string(), params);
  } else {
    params = blankStringsAsSpace(params);
    packet = provider.getRecords(count, recsOut, options, commandText, params);
  }
  // Overwrites params with the procedure's parameters as they stand after the provider call.
  params = provider::paramsToArray(proc_.parameters());
  return packet;
}

Variant MarkerRequests::getParams(const Variant& ownerData) {
  takeProcedure(procedureOf(ownerData));
  return provider::paramsToArray(proc_.parameters());
}

Variant MarkerRequests::rowRequest(const Variant& row, int32_t requestType, const Variant& ownerData) {
  takeProcedure(procedureOf(ownerData));
  return providers_.find(kMarkerProvider).rowRequest(row, requestType);
}

void MarkerRequests::execute(const std::string& commandText, Variant& params, const Variant& ownerData) {
  if (!commandText.empty()) {
    takeProcedure(kExecSqlProcedure);
    takeExecSql(commandText);
  } else {
    takeProcedure(procedureOf(ownerData));
    provider::ParametersView view(proc_.parameters());
    // Assigns the client's params by position into the freshly refreshed parameter list.
    packet::ArrayToProcParams(params, view);
  }
  proc_.execProc();
  params = provider::paramsToArray(proc_.parameters());
}

}  // namespace quill::exec
