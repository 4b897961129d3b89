#pragma once
// The providers a server object exports, by name. A name is found without
// regard to letter case; one the object does not export fails with
// "Provider not exported: <name>".
//
// Owned by the server object, used on its thread.

#include <memory>
#include <string>
#include <vector>

#include "core/variant.h"
#include "provider/data_set_provider.h"

namespace quill::provider {

class ProviderList {
 public:
  DataSetProvider& add(std::unique_ptr<DataSetProvider> provider);
  DataSetProvider& find(const std::string& name);
  // AS_GetProviderNames: the names in the order they were added.
  Variant names() const;

 private:
  std::vector<std::unique_ptr<DataSetProvider>> providers_;
};

}  // namespace quill::provider
