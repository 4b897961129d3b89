// RPC calls of a connection: sp_executesql, the prepare/execute family the
// ODBC drivers use, and stored procedures by name with positional, named,
// default and OUTPUT parameters. Each call ends with its RETURNSTATUS (for a
// procedure), its RETURNVALUEs in parameter order and a DONEPROC.

#include <algorithm>
#include <cctype>

#include "core/ini_file.h"
#include "core/sql_name.h"
#include "tds/connection.h"
#include "tds/param_declarations.h"
#include "tds/response_sink.h"
#include "tds/tokens.h"
#include "tsql/error.h"

namespace quill::tds {
namespace {

// The cap on prepared_ entries that runPrepare checks before adding one.
constexpr size_t kMaxPreparedPerConnection = 10000;

// "[dbo].[sp_ExecuteSql];1" -> "sp_executesql".
std::string baseName(std::string_view name) {
  // Strips a ";n" suffix, then all up to the last dot, then one pair of brackets. The result is
  // lowercased.
  size_t semi = name.find(';');
  if (semi != std::string_view::npos) name = name.substr(0, semi);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(dot + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return tsql::lowerAscii(name);
}

uint16_t specialProcedure(const RpcCall& call) {
  // A procedure sent by number is used as is. Any name starting with "sp_cursor" maps to
  // kProcCursor, which runCall rejects with 16945.
  if (call.procedureId) return call.procedureId;
  std::string name = baseName(call.procedure);
  if (name == "sp_executesql") return kProcExecuteSql;
  if (name == "sp_prepare") return kProcPrepare;
  if (name == "sp_execute") return kProcExecute;
  if (name == "sp_prepexec") return kProcPrepExec;
  if (name == "sp_unprepare") return kProcUnprepare;
  if (name.rfind("sp_cursor", 0) == 0) return kProcCursor;
  return 0;
}

bool sameName(std::string_view a, std::string_view b) {
  // At most one leading '@' is dropped from each side before equalsNoCase, so "@id" and "id"
  // compare as the same name.
  if (!a.empty() && a[0] == '@') a.remove_prefix(1);
  if (!b.empty() && b[0] == '@') b.remove_prefix(1);
  return equalsNoCase(a, b);
}

// A parameter that must be text (the statement, the declarations).
std::string textParam(const RpcCall& call, size_t index, const char* name, bool required) {
  // A missing or NULL parameter gives an empty string when optional and error 214 when required. A
  // value that is not text always raises 214.
  if (index >= call.params.size() || call.params[index].value.isNull()) {
    if (!required) return {};
    throw tsql::errors::raise(214, {name, "'ntext/nchar/nvarchar'"});
  }
  const tsql::Value& v = call.params[index].value;
  if (v.kind() != tsql::Repr::Text)
    throw tsql::errors::raise(214, {name, "'ntext/nchar/nvarchar'"});
  return v.asString();
}

int32_t handleParam(const RpcCall& call, size_t index) {
  // A missing or non-integer handle reports 8179 with "0", not the value sent.
  if (index >= call.params.size() || call.params[index].value.kind() != tsql::Repr::Integer)
    throw tsql::errors::raise(8179, {"0"});
  return static_cast<int32_t>(call.params[index].value.asInteger());
}

// A parameter name as T-SQL writes one: '@', then letters, digits, _@#$.
bool isParameterName(std::string_view name) {
  // "@" alone and names over 128 bytes fail. Bytes of 0x80 and up pass, so non-ASCII UTF-8 letters
  // are accepted.
  if (name.size() < 2 || name.size() > 128 || name[0] != '@') return false;
  for (char c : name.substr(1)) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80)) return false;
  }
  return true;
}

// The database part of "shop.dbo.p_stock" (empty when not named).
std::string databasePart(std::string_view name) {
  size_t semi = name.find(';');
  if (semi != std::string_view::npos) name = name.substr(0, semi);
  size_t first = name.find('.');
  // At least two dots are needed. "dbo.p" gives "", "shop.dbo.p_stock" gives "shop" and "shop..p"
  // gives "shop".
  if (first == std::string_view::npos || name.find('.', first + 1) == std::string_view::npos) return {};
  std::string_view db = name.substr(0, first);
  if (db.size() >= 2 && db.front() == '[' && db.back() == ']') db = db.substr(1, db.size() - 2);
  return std::string(db);
}

// "master..[sp_who]" as an EXEC target: each part bracketed anew.
std::string quotedObjectName(std::string_view name) {
  size_t semi = name.find(';');
  if (semi != std::string_view::npos) name = name.substr(0, semi);
  std::string out;
  size_t start = 0;
  for (;;) {
    // Empty parts are kept as empty. "master..[sp_who]" splits into "master", "" and "sp_who", so
    // the two dots survive around an empty middle.
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
    if (!part.empty()) out += bracketed(part);
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

}  // namespace

void Connection::writeReturnValues(ResponseSink& sink, const std::vector<ReturnValue>& values) {
  // With no values, nothing is flushed, so the held DONE can still merge into the closing
  // DONEPROC.
  if (values.empty()) return;
  // The statement's DONEINPROC has to come before the RETURNVALUE tokens.
  sink.flushPending();
  for (const ReturnValue& v : values)
    putReturnValue(sink.out(), v.ordinal, v.name, v.wire, collation_, v.value, narrow_, tdsVersion_);
  sink.flush();
}

void Connection::runCall(RpcCall& call, ResponseSink& sink, bool last) {
  sink.setInProcedure(true);
  try {
    switch (specialProcedure(call)) {
      case kProcExecuteSql: runExecuteSql(call, sink); break;
      case kProcPrepare: runPrepare(call, sink, false); break;
      case kProcPrepExec: runPrepare(call, sink, true); break;
      case kProcExecute: runExecute(call, sink); break;
      case kProcUnprepare: runUnprepare(call, sink); break;
      case 0: runProcedure(call, sink); break;
      // Cursor procedures and any other numbered procedure end here. The error is reported inside
      // the call like any other.
      default:
        throw tsql::errors::raise(16945);
    }
  } catch (const tsql::SqlException& e) {
    sink.reportError(e.error());
  }
  // After an attention or a failed write, this call writes neither its state changes nor its
  // DONEPROC.
  if (sink.stopped()) return;
  // The call's last statement ends with its own DONEINPROC and count, as
  // every other one does; the DONEPROC that closes the call carries none.
  sink.flushPending();
  reportStateChanges(sink);
  sink.writeDone(kTokenDoneProc, !last);
}

void Connection::runExecuteSql(RpcCall& call, ResponseSink& sink) {
  // The values start at index 2, or at 1 when only the statement was sent. That is past the end,
  // so there are no values.
  std::string text = textParam(call, 0, "@statement", true);
  std::string declarations = textParam(call, 1, "@params", false);
  writeReturnValues(sink, runParameterisedBatch(call, call.params.size() > 1 ? 2 : 1, text, declarations, nullptr, sink));
}

void Connection::runPrepare(RpcCall& call, ResponseSink& sink, bool execute) {
  // Layout: 0 is the handle OUTPUT, 1 the declarations, 2 the statement and, for sp_prepexec, the
  // values from 3.
  std::string declarations = textParam(call, 1, "@params", false);
  std::string text = textParam(call, 2, "@stmt", true);
  if (call.params.empty() || !call.params[0].byRef)
    throw tsql::errors::raise(214, {"@handle", "'int' as OUTPUT"});
  if (prepared_.size() >= kMaxPreparedPerConnection)
    throw tsql::errors::raise(50000, {"Too many prepared statements on this connection; unprepare some first."});
  PreparedStatement statement;
  for (DeclaredParam& d : parseParamDeclarations(declarations))
    statement.params.push_back({d.name, d.type, tsql::Value(),
                                d.output ? tsql::ParamDirection::InputOutput : tsql::ParamDirection::Input});
  statement.batch = session_->prepare(text, statement.params);
  // The handle is taken only after session_->prepare succeeds, so a failed prepare uses up no
  // number.
  int32_t handle = nextHandle_++;
  auto& entry = prepared_[handle] = std::move(statement);
  // Ordinal 0 answers the first RPC parameter. If that parameter had no name, it is answered as
  // "@handle".
  ReturnValue handleOut{0, call.params[0].name.empty() ? "@handle" : call.params[0].name,
                        wireTypeOf(tsql::TypeInfo::of(tsql::SqlType::Int), tdsVersion_), tsql::Value::integer(handle)};
  if (!execute) {
    // Drivers prepare to learn the result's columns before they execute.
    std::vector<tsql::ResultColumn> columns = session_->describeResult(*entry.batch);
    // Only sp_prepare sends COLMETADATA here, with no rows, and only when the statement returns
    // columns.
    if (!columns.empty()) {
      sink.flushPending();
      putColMetadata(sink.out(), columns, wireTypesOf(columns, tdsVersion_), collation_, tdsVersion_);
    }
  }
  // The handle comes first: drivers take the first value returned for it.
  std::vector<ReturnValue> outputs = {handleOut};
  if (execute) {
    // sp_prepexec: the values follow the statement (and no options).
    try {
      // Caught here so that a failed execution still lets the new handle be returned, since it is
      // already in prepared_.
      for (ReturnValue& v : runParameterisedBatch(call, 3, {}, {}, entry.batch.get(), sink)) outputs.push_back(std::move(v));
    } catch (const tsql::SqlException& e) {
      sink.reportError(e.error());
    }
    // When stopped, not even the handle is written.
    if (sink.stopped()) return;
  }
  writeReturnValues(sink, outputs);
}

void Connection::runExecute(RpcCall& call, ResponseSink& sink) {
  int32_t handle = handleParam(call, 0);
  auto it = prepared_.find(handle);
  if (it == prepared_.end())
    throw tsql::errors::raise(8179, {std::to_string(handle)});
  // The map entry stays put while it runs: nothing in one call unprepares.
  writeReturnValues(sink, runParameterisedBatch(call, 1, {}, {}, it->second.batch.get(), sink));
}

void Connection::runUnprepare(RpcCall& call, ResponseSink& sink) {
  (void)sink;
  int32_t handle = handleParam(call, 0);
  // erase returns 0 for a handle that is not in prepared_.
  if (prepared_.erase(handle) == 0)
    throw tsql::errors::raise(8179, {std::to_string(handle)});
}

std::vector<Connection::ReturnValue> Connection::runParameterisedBatch(RpcCall& call, size_t firstValue,
                                                                     const std::string& text,
                                                                     const std::string& declarations,
                                                                     const tsql::PreparedBatch* prepared,
                                                                     ResponseSink& sink) {
  std::vector<tsql::Parameter> params;
  if (prepared) {
    // The entry is found by comparing batch pointers. Its declared parameters are copied, so each
    // execution fills a fresh set of values.
    for (auto& [handle, statement] : prepared_)
      if (statement.batch.get() == prepared) params = statement.params;
  } else {
    for (DeclaredParam& d : parseParamDeclarations(declarations))
      params.push_back({d.name, d.type, tsql::Value(),
                        d.output ? tsql::ParamDirection::InputOutput : tsql::ParamDirection::Input});
  }
  // The values, by name or by position, onto the declared parameters.
  std::vector<int> target(call.params.size(), -1);
  std::vector<bool> given(params.size(), false);
  for (size_t k = firstValue; k < call.params.size(); ++k) {
    RpcParam& p = call.params[k];
    size_t index = params.size();
    // A positional value maps by offset from firstValue, so the first value fills the first
    // declared parameter. A named value takes the first declared parameter whose name matches.
    if (p.name.empty()) {
      index = k - firstValue;
    } else {
      for (size_t i = 0; i < params.size() && index == params.size(); ++i)
        if (sameName(params[i].name, p.name)) index = i;
    }
    // An index equal to params.size() means no match, or a positional value past the declared
    // count. Such a value is reported by its 1-based RPC position (k + 1).
    if (index >= params.size())
      throw tsql::errors::raise(8145, {(p.name.empty() ? "Parameter " + std::to_string(k + 1) : p.name), "sp_executesql"});
    if (p.byRef && params[index].direction == tsql::ParamDirection::Input)
      throw tsql::errors::raise(8162, {params[index].name});
    // DEFAULT counts as given but leaves the empty Value that the declaration started with.
    if (!p.useDefault) params[index].value = std::move(p.value);
    given[index] = true;
    target[k] = static_cast<int>(index);
  }
  // Every declared parameter needs a value or DEFAULT. Otherwise the call fails with 8178 before
  // anything runs.
  for (size_t i = 0; i < params.size(); ++i)
    if (!given[i])
      throw tsql::errors::raise(8178, {params[i].name});
  tsql::BatchResult result = prepared ? session_->execute(*prepared, sink, params) : session_->execute(text, sink, params);
  std::vector<ReturnValue> outputs;
  if (sink.stopped()) return outputs;
  for (size_t k = firstValue; k < call.params.size(); ++k) {
    // Only OUTPUT values are returned, with the RPC position k as the ordinal. For
    // sp_executesql(stmt, decl, @a, @b OUTPUT), one value comes back, with ordinal 3.
    if (!call.params[k].byRef || target[k] < 0) continue;
    const tsql::Parameter& declared = params[static_cast<size_t>(target[k])];
    // result.parameters is indexed by declared position. If it is too short, an empty Value is
    // returned instead.
    tsql::Value value = static_cast<size_t>(target[k]) < result.parameters.size()
                            ? result.parameters[static_cast<size_t>(target[k])] : tsql::Value();
    outputs.push_back({static_cast<uint16_t>(k), call.params[k].name.empty() ? declared.name : call.params[k].name,
                       wireTypeOf(declared.type, tdsVersion_), std::move(value)});
  }
  return outputs;
}

void Connection::runProcedure(RpcCall& call, ResponseSink& sink) {
  // A procedure of another database is not one of this session's.
  std::string database = databasePart(call.procedure);
  // A three-part name is accepted only for the current database or master.
  if (!database.empty() && !equalsNoCase(database, session_->currentDatabase()) && !equalsNoCase(database, "master"))
    throw tsql::errors::procNotFound(call.procedure);
  std::vector<tsql::ParameterInfo> declared;
  try {
    declared = session_->describeProcedure(call.procedure);
  } catch (const tsql::SqlException& e) {
    // System procedures are no stored procedures: run them as an EXEC.
    std::string name = baseName(call.procedure);
    // The fallback applies only to error 2812 and names starting with "sp_" or "xp_". Every other
    // failure propagates.
    if (e.error().number != 2812 || (name.rfind("sp_", 0) != 0 && name.rfind("xp_", 0) != 0)) throw;
    // The status is caught in @__status, which is params[0]. Its value becomes the RETURNSTATUS
    // below.
    std::string text = "EXEC @__status = " + quotedObjectName(call.procedure);
    std::vector<tsql::Parameter> params = {{"@__status", tsql::TypeInfo::of(tsql::SqlType::Int), tsql::Value(),
                                            tsql::ParamDirection::InputOutput}};
    for (size_t k = 0; k < call.params.size(); ++k) {
      RpcParam& p = call.params[k];
      text += k == 0 ? " " : ", ";
      if (!p.name.empty()) {
        // The name goes into the statement's text: only a name may.
        if (!isParameterName(p.name))
          throw tsql::errors::raise(8145, {p.name, name});
        // The name is spliced into the SQL text as it stands, so it must pass isParameterName
        // first.
        text += p.name + " = ";
      }
      if (p.useDefault) {
        text += "DEFAULT";
        continue;
      }
      // Values never enter the text: each is bound as @__pN, where N is the RPC position. A call
      // with a named @a value and a positional DEFAULT gives "EXEC @__status = " plus the quoted
      // name, then " @a = @__p0, DEFAULT".
      std::string slot = "@__p" + std::to_string(k);
      text += slot;
      if (p.byRef) text += " OUTPUT";
      // An unknown type is bound as int. Every slot is InputOutput, so OUTPUT values can be read
      // back from result.parameters.
      params.push_back({slot, p.type.type == tsql::SqlType::Unknown ? tsql::TypeInfo::of(tsql::SqlType::Int) : p.type,
                        std::move(p.value), tsql::ParamDirection::InputOutput});
    }
    tsql::BatchResult result = session_->execute(text, sink, params);
    if (sink.stopped()) return;
    sink.flushPending();
    // A missing or NULL status is sent as 0.
    putReturnStatus(sink.out(), result.parameters.empty() || result.parameters[0].isNull()
                                    ? 0 : static_cast<int32_t>(result.parameters[0].asInteger()));
    std::vector<ReturnValue> outputs;
    // slot starts at 1, past @__status, and advances only for non-DEFAULT parameters, mirroring
    // how params was built.
    for (size_t k = 0, slot = 1; k < call.params.size(); ++k) {
      if (call.params[k].useDefault) continue;
      if (call.params[k].byRef && slot < result.parameters.size())
        outputs.push_back({static_cast<uint16_t>(k), call.params[k].name, wireTypeOf(params[slot].type, tdsVersion_),
                           result.parameters[slot]});
      ++slot;
    }
    writeReturnValues(sink, outputs);
    return;
  }

  std::vector<tsql::Parameter> params;
  // Holds each RPC parameter's declared name so that its output can be matched after the call.
  std::vector<std::string> names(call.params.size());
  for (size_t k = 0; k < call.params.size(); ++k) {
    RpcParam& p = call.params[k];
    const tsql::ParameterInfo* info = nullptr;
    if (p.name.empty()) {
      // Positional k maps to declared[k + 1]. The entry at 0 is never matched, by position or by
      // name.
      if (k + 1 >= declared.size())
        throw tsql::errors::raise(8144, {baseName(call.procedure)});
      info = &declared[k + 1];
    } else {
      for (size_t i = 1; i < declared.size() && !info; ++i)
        if (sameName(declared[i].name, p.name)) info = &declared[i];
      if (!info)
        throw tsql::errors::raise(8145, {p.name, baseName(call.procedure)});
    }
    names[k] = info->name;
    if (p.byRef && info->direction == tsql::ParamDirection::Input)
      throw tsql::errors::raise(8162, {info->name});
    // A parameter sent as DEFAULT is left out of params, so callProcedure receives only the
    // others.
    if (p.useDefault) continue;
    params.push_back({info->name, p.type, std::move(p.value),
                      p.byRef ? tsql::ParamDirection::InputOutput : tsql::ParamDirection::Input});
  }
  tsql::CallResult result = session_->callProcedure(call.procedure, params, sink);
  if (sink.stopped()) return;
  sink.flushPending();
  putReturnStatus(sink.out(), result.returnStatus);
  std::vector<ReturnValue> outputs;
  // Outputs are matched by declared name, not by position. Each is sent with the RPC position as
  // its ordinal, and with the client's name or else the procedure's.
  for (size_t k = 0; k < call.params.size(); ++k) {
    if (!call.params[k].byRef) continue;
    for (const tsql::Parameter& out : result.outputs) {
      if (!sameName(out.name, names[k])) continue;
      outputs.push_back({static_cast<uint16_t>(k), call.params[k].name.empty() ? out.name : call.params[k].name,
                         wireTypeOf(out.type, tdsVersion_), out.value});
      break;
    }
  }
  writeReturnValues(sink, outputs);
}

}  // namespace quill::tds
