#pragma once
// A data-set provider: what a client data set on the other side of
// IAppServer asks of one named data set of the server object.
//
//   getRecords   Count -1 all rows, 0 metadata only, n the next n rows
//                from where the data set stands; the provider opens a
//                closed data set and closes it again once it has handed
//                out its last row, so paging clients find it open between
//                calls. Options: grMetaData adds METADATA, grReset reopens
//                and starts from the first row (grXML, grXMLUTF8 change
//                nothing). Params are assigned first; afterwards they hold
//                the data set's parameters with their values.
//   data         all rows with metadata from where the data set stands
//                (opened when closed): the packet of the Data property
//   getParams    the data set's parameters; Null when it has none
//   execute      runs the data set's command with the client's parameters;
//                they come back with their values after the run
//   rowRequest   (foRecord or foBlobs) the current version of one row,
//                found by its key fields (every field the row carries when
//                the data set has no key) among the reopened data set's
//                rows; a packet of that row, or of none
//   dataRequest  no handler: Null
//   applyUpdates resolves a delta (provider/resolver.h); Null when every
//                row applied, else the error packet
//
// Command text (a query's SQL, a procedure's name) is taken only when the
// provider allows it; otherwise any non-empty text fails the call with
// kCommandTextRefused naming the provider.
//
// A provider belongs to the server object's thread, as its data set does.

#include <cstdint>
#include <memory>
#include <string>

#include "core/variant.h"
#include "provider/provider_data_set.h"
#include "provider/resolver.h"

namespace quill::provider {

enum GetRecordOption : int32_t { grMetaData = 1, grReset = 2, grXML = 4, grXMLUTF8 = 8 };
enum FetchOption : int32_t { foRecord = 1, foBlobs = 2, foDetails = 4 };

struct ProviderOptions {
  bool allowCommandText = false;  // poAllowCommandText
  bool resolveToDataSet = false;
  UpdateMode updateMode = UpdateMode::upWhereAll;
};

inline constexpr const char* kCommandTextRefused = "CommandText changes are not allowed by provider '%s'";

class DataSetProvider {
 public:
  DataSetProvider(std::string name, std::unique_ptr<ProviderDataSet> dataSet, ProviderOptions options = {});

  const std::string& name() const { return name_; }
  const ProviderOptions& options() const { return options_; }
  ProviderDataSet& dataSet() { return *dataSet_; }

  Variant getRecords(int32_t count, int32_t& recsOut, int32_t options, const std::string& commandText,
                     Variant& params);
  Variant data();
  Variant getParams();
  void execute(const std::string& commandText, Variant& params);
  Variant rowRequest(const Variant& row, int32_t requestType);
  Variant dataRequest(const Variant& data);
  Variant applyUpdates(const Variant& delta, int32_t maxErrors, int32_t& errorCount);

 private:
  void takeCommandText(const std::string& text);
  void takeParams(const Variant& params);
  Variant paramsAfterwards(const Variant& given);
  // Opens the data set unless it is open; remembers that the provider did.
  void openIfClosed();
  // Closes it when the provider opened it.
  void closeIfOpenedHere();
  ResolveTarget resolveTarget();

  std::string name_;
  std::unique_ptr<ProviderDataSet> dataSet_;
  ProviderOptions options_;
  bool openedHere_ = false;
};

}  // namespace quill::provider
