#pragma once
// An ADO-like stored procedure (sp_Execute, sp_Open, ADOStoredProc, ...):
// the procedure name, its parameters, a refresh of the parameter list from
// the database (the return value first, at position 0), execProc() without
// a result set and open() with one (db/command_data_set.h).
//
// A call passes every parameter except the return value: assigned inputs
// with their values (converted by the engine to the declared types),
// unassigned (Empty) inputs not at all, so the procedure's default applies;
// output and input/output parameters always (NULL when unassigned). After
// the call the output parameters and the return value hold what the
// procedure left, in their parameters' types.

#include <string>

#include "db/command_data_set.h"
#include "db/parameters.h"

namespace quill::db {

class StoredProc : public CommandDataSet {
 public:
  using CommandDataSet::CommandDataSet;

  // Usually with the group suffix ";1"; passed to the database as it is.
  void setProcedureName(std::string name) { procedureName_ = std::move(name); }
  const std::string& procedureName() const { return procedureName_; }

  Parameters& parameters() { return parameters_; }
  const Parameters& parameters() const { return parameters_; }
  // Parameters.Refresh: the list as the database declares it, values Empty.
  // A procedure that does not exist fails with the database's message and
  // leaves the list as it was.
  void refreshParameters();

  void execProc();

 protected:
  void runForOpen(DriverConnection& session, ResultCollector& collector) override;

 private:
  void call(DriverConnection& session, ResultCollector& collector);

  std::string procedureName_;
  Parameters parameters_;
};

}  // namespace quill::db
