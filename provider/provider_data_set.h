#pragma once
// What a provider needs of the data set it publishes, over the three kinds
// of data set of db/: a query, a stored procedure, an in-memory set.
//
//   command text  a query's SQL (one item), a stored procedure's name
//                 (its parameter list is then refreshed from the database)
//   parameters    a stored procedure's own; a query's are the variables the
//                 client names (@name, bound when the batch runs); an
//                 in-memory set has none
//   execute       a query runs its batch, a procedure is called without a
//                 result set; an in-memory set cannot execute
//   connection    where updates are written; null for the in-memory set,
//                 which takes them itself
//
// The adapter does not own the data set; both belong to the server
// object's thread.

#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/data_set.h"
#include "db/memory_data_set.h"
#include "db/parameters.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "packet/param_array.h"

namespace quill::provider {

class ProviderDataSet {
 public:
  virtual ~ProviderDataSet() = default;

  virtual db::RowCursor& rows() = 0;
  virtual bool active() const = 0;
  virtual void open() = 0;
  virtual void close() = 0;

  virtual void setCommandText(const std::string& text) = 0;
  virtual std::string commandText() const = 0;

  // Null when the data set takes no parameters.
  virtual db::Parameters* parameters() = 0;
  // A client's parameter list. When it changes any value the data set is
  // closed, since its rows no longer answer them; the same values again
  // (a paging client sends them with every request) leave it as it is.
  // The same command text again leaves it as it is too.
  virtual void setParameters(const std::vector<packet::ParamEntry>& entries) = 0;

  virtual void execute() = 0;

  virtual db::Connection* connection() = 0;
  virtual db::MemoryDataSet* memory() { return nullptr; }
};

std::unique_ptr<ProviderDataSet> queryDataSet(db::Query& query);
std::unique_ptr<ProviderDataSet> storedProcDataSet(db::StoredProc& proc);
std::unique_ptr<ProviderDataSet> memoryDataSet(db::MemoryDataSet& set);

}  // namespace quill::provider
