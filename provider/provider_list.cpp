/*
 * Keeps the exported providers in the order they were added and looks them up by name, ignoring
 * letter case.
 */
#include "provider/provider_list.h"

#include <strings.h>

#include "core/error.h"

namespace quill::provider {

DataSetProvider& ProviderList::add(std::unique_ptr<DataSetProvider> provider) {
  // Names are not checked for duplicates; when two providers share a name, find returns the one
  // added first.
  providers_.push_back(std::move(provider));
  return *providers_.back();
}

DataSetProvider& ProviderList::find(const std::string& name) {
  for (auto& p : providers_)
    if (strcasecmp(p->name().c_str(), name.c_str()) == 0) return *p;
  std::string message = "Provider not exported: ";
  message.append(name);
  throw QuillError(message);
}

Variant ProviderList::names() const {
  Variant::Array names;
  names.reserve(providers_.size());
  for (const auto& p : providers_) names.push_back(Variant(p->name()));
  return Variant(std::move(names));
}

}  // namespace quill::provider
