#pragma once
// Provider requests that carry the marker: owner data that is an array
// whose element 0 is the text "TQueryDataSet". Element 1 then names a
// stored procedure, which the request runs on the stored-procedure
// component ADOStoredProc (the data set of the provider "DataSetProvider");
// with a non-empty command text, AS_GetRecords and AS_Execute run the
// database procedure "ExecSQL" with that text instead.
//
//   getRecords  the named provider's records; a string parameter (code 1)
//               whose value is empty or blank goes as one space; Params
//               afterwards: every parameter of ADOStoredProc
//   getParams   every parameter of the procedure, not run
//   rowRequest  DataSetProvider's answer for the procedure
//   execute     runs the procedure without a result set, the client's
//               Params assigned by position (ArrayToProcParams); Params
//               afterwards: every parameter, the return value first
//
// The caller holds the server object's module lock for the whole request.
// A request that continues with the same procedure on an ADOStoredProc that
// is still open (a client fetching page after page) keeps its parameters
// and rows; any other refreshes the parameter list from the database.

#include <cstdint>
#include <string>

#include "core/variant.h"
#include "db/stored_proc.h"
#include "provider/provider_list.h"

namespace quill::exec {

inline constexpr const char* kMarker = "TQueryDataSet";
inline constexpr const char* kExecSqlProcedure = "ExecSQL";
inline constexpr const char* kMarkerProvider = "DataSetProvider";

bool isMarkerRequest(const Variant& ownerData);

class MarkerRequests {
 public:
  MarkerRequests(db::StoredProc& adoStoredProc, provider::ProviderList& providers)
      : proc_(adoStoredProc), providers_(providers) {}

  Variant getRecords(const std::string& providerName, int32_t count, int32_t& recsOut, int32_t options,
                     const std::string& commandText, Variant& params, const Variant& ownerData);
  Variant getParams(const Variant& ownerData);
  Variant rowRequest(const Variant& row, int32_t requestType, const Variant& ownerData);
  void execute(const std::string& commandText, Variant& params, const Variant& ownerData);

 private:
  // ADOStoredProc takes the procedure; see above for when it refreshes.
  void takeProcedure(const std::string& name);
  void takeExecSql(const std::string& commandText);

  db::StoredProc& proc_;
  provider::ProviderList& providers_;
};

// Params with every string entry (data type 1) whose value, as text and
// trimmed of blanks and control characters, is empty replaced by an entry
// holding one space. Anything that is not an array passes unchanged.
Variant blankStringsAsSpace(const Variant& params);

}  // namespace quill::exec
