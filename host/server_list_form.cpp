/*
 * Builds the list the server-choice dialog offers: availableServers puts the SSRP answers first
 * and then this machine's host name when the engine is embedded or unset, keepServerNames drops
 * unusable names and repeats, and confirm turns the selected row into the dialog's result or into
 * a prompt.
 */
#include "host/server_list_form.h"

#include "core/ini_file.h"
#include "core/net_address.h"
#include "settings/config.h"

namespace quill {

std::vector<std::string> keepServerNames(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::vector<std::string> keys;  // upper-case forms of the kept names
  for (const std::string& name : names) {
    if (name.empty()) continue;
    std::string upper = toUpperAscii(name);
    // Any name holding "(local)" in any case is dropped, such as "(local)" or "PC\(Local)".
    if (upper.find("(LOCAL)") != std::string::npos) continue;
    bool seen = false;
    // A plain scan of the upper-case keys: with "Db1" after "DB1", only "DB1", the first spelling,
    // is kept.
    for (const std::string& k : keys) seen = seen || k == upper;
    if (seen) continue;
    keys.push_back(upper);
    kept.push_back(name);
  }
  return kept;
}

std::vector<std::string> availableServers(const DiscoveryOptions& options) {
  std::vector<std::string> names = discoverSqlServers(options);
  std::string engine = readConfigKey(kKeyDBEngine);
  // An empty DBEngine counts as embedded, so the local host name is appended after the network's
  // answers.
  if (engine.empty() || equalsNoCase(engine, "embedded")) names.push_back(localHostName());
  return names;
}

std::optional<FormMessage> TfrmServerList::confirm(int selectedRow) {
  if (selectedRow < 0 || selectedRow >= static_cast<int>(names_.size()))
    return FormMessage{kSelectAServer, kPromptCaption, FormMessage::Icon::Information};
  result_ = names_[static_cast<size_t>(selectedRow)];
  return std::nullopt;
}

}  // namespace quill
