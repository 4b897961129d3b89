// Scalar user functions: the body runs in a frame of its own, called back
// from the SQL that uses the function (tsql_udf). The first error ends the
// call and fails the statement that called it.

#include <unordered_map>

#include "tsql/error.h"
#include "tsql/parse/parser.h"
#include "tsql/run/interpreter.h"
#include "tsql/temporal.h"

namespace quill::tsql {

namespace {

constexpr int kMaxNestLevel = 32;

// An argument as tsql_udf passes it: already in the parameter's representation.
Value argumentValue(sqlite3_value* v, const TypeInfo& t) {
  int st = sqlite3_value_type(v);
  if (st == SQLITE_NULL) return {};
  switch (t.repr()) {
    case Repr::Integer: return Value::integer(sqlite3_value_int64(v));
    case Repr::Decimal: return Value::decimal(sqlite3_value_int64(v), t.scale);
    case Repr::Float: return Value::floating(sqlite3_value_double(v));
    case Repr::DateTime: return Value::dateTime(sqlite3_value_double(v));
    case Repr::Temporal:
      return temporalFromStored(t, sqlite3_value_int64(v),
                                std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                                 static_cast<size_t>(sqlite3_value_bytes(v))),
                                st == SQLITE_TEXT);
    case Repr::Binary:
      return Value::binary(std::string(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    case Repr::Guid: return Value::guid(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    default:
      return Value::text(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v)));
  }
}

}  // namespace

struct Interpreter::FunctionCache {
  struct Entry {
    std::shared_ptr<Module> module;
    uint64_t generation = 0;
    uint64_t connection = 0;
  };
  std::unordered_map<std::string, Entry> entries;  // by lower-case name
};

std::shared_ptr<Module> Interpreter::loadFunction(const std::string& name, bool& fresh) {
  if (!functions_) functions_ = std::make_shared<FunctionCache>();
  uint64_t gen = state_.conn->database->generation.load();
  FunctionCache::Entry& e = functions_->entries[lowerAscii(name)];
  fresh = false;
  if (e.module && e.generation == gen && e.connection == state_.conn->serial) {
    // A call under way (recursion) is stepping this module's statements:
    // the nested call gets a copy of its own.
    if (e.module.use_count() == 1) return e.module;
    fresh = true;
  }
  auto o = state_.conn->catalog->findObject(name, "FN");
  if (!o) throw errors::raise(4121, {"dbo", "dbo." + name});
  std::shared_ptr<Module> m = parseFunction(o->definition);
  m->procedureName = o->name;
  if (fresh) return m;
  e.module = m;
  e.generation = gen;
  e.connection = state_.conn->serial;
  return m;
}

Value Interpreter::callUserFunction(const std::string& name, int argc, sqlite3_value** argv) {
  if (state_.nestLevel >= kMaxNestLevel) throw errors::raise(217);
  bool fresh = false;
  std::shared_ptr<Module> module = loadFunction(name, fresh);
  const Module& m = *module;
  if (static_cast<size_t>(argc) != m.params.size()) throw errors::tooManyArguments(name);
  ResultSink discard;  // a function sends nothing to the client
  Frame f;
  f.module = &m;
  f.vars.resize(m.variables.size());
  f.procedure = m.procedureName;
  f.sink = &discard;
  f.nestLevel = state_.nestLevel + 1;
  for (size_t i = 0; i < m.params.size(); ++i) f.vars[m.params[i].slot] = argumentValue(argv[i], m.params[i].type);
  // The calling statement's @@ROWCOUNT, @@ERROR and pending error are its own.
  int64_t rowCount = state_.rowCount;
  int lastError = state_.lastError;
  std::optional<SqlError> pending = state_.pendingError;
  SetOptionsScope options(state_);
  ++state_.nestLevel;
  ++tryDepth_;  // the first error comes back as a TryJump
  auto restore = [&] {
    --tryDepth_;
    --state_.nestLevel;
    state_.rowCount = rowCount;
    state_.lastError = lastError;
    state_.pendingError = pending;
  };
  try {
    runModule(m, f);
  } catch (TryJump& jump) {
    restore();
    throw SqlException(jump.error);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return f.returnValue;
}

}  // namespace quill::tsql
