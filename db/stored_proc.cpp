/*
 * Refreshes a procedure's parameter list from the database and calls the procedure with the
 * current parameters, then writes the return status and the output values back into them. Both
 * execProc and open go through call; execProc's collector keeps no rows.
 */
#include "db/stored_proc.h"

#include <strings.h>

namespace quill::db {
namespace {

bool isOutput(ParamDirection d) { return d == ParamDirection::pdOutput || d == ParamDirection::pdInputOutput; }

}  // namespace

void StoredProc::refreshParameters() {
  std::vector<ParamDesc> described;
  // The new list is built only after the describe returns, so a failing describe throws before
  // parameters_ is replaced.
  requireConnection().run(commandTimeout(), [&](DriverConnection& session) {
    described = session.describeProcedure(procedureName_);
  });
  Parameters fresh;
  for (const ParamDesc& d : described) fresh.add(Parameter(d.name, d.type, d.direction, d.size, d.precision, d.scale));
  parameters_ = std::move(fresh);
}

void StoredProc::call(DriverConnection& session, ResultCollector& collector) {
  std::vector<CallParam> params;
  params.reserve(parameters_.count());
  for (const Parameter& p : parameters_)
    params.push_back(CallParam{p.name(), p.dataType(), p.size(), p.precision(), p.numericScale(), p.direction(), p.value()});
  CallOutcome outcome = session.callProcedure(procedureName_, params, collector);
  for (size_t i = 0; i < parameters_.count(); ++i) {
    Parameter& p = parameters_[i];
    if (p.direction() == ParamDirection::pdReturnValue) {
      // The return status comes back as an integer and is converted to the parameter's declared
      // type.
      p.storeResult(coerceToFieldType(Variant(static_cast<int32_t>(outcome.returnStatus)), p.dataType()));
      continue;
    }
    // Plain inputs keep the value the caller gave.
    if (!isOutput(p.direction())) continue;
    // Output names match regardless of letter case, and each matching value is moved out of the
    // outcome.
    for (auto& [name, value] : outcome.outputs)
      if (strcasecmp(name.c_str(), p.name().c_str()) == 0) p.storeResult(std::move(value));
  }
}

void StoredProc::runForOpen(DriverConnection& session, ResultCollector& collector) { call(session, collector); }

void StoredProc::execProc() {
  ResultCollector collector(ResultCollector::Options{false, false, nullptr});
  requireConnection().run(commandTimeout(), [&](DriverConnection& session) {
    call(session, collector);
    collector.throwIfFailed();
  });
}

}  // namespace quill::db
