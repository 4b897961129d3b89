#pragma once
// uServerList: the logic of TfrmServerList ("选择服务器"), the list of SQL
// Servers active on the network from which the operator picks one. A Qt view
// renders it (ui/server_list_dialog.h). Main loop thread only.

#include <optional>
#include <string>
#include <vector>

#include "core/form_message.h"
#include "host/server_discovery.h"

namespace quill {

inline constexpr const char* kServerListCaption = "选择服务器";
inline constexpr const char* kServerListExplanation = "下列运行SQL Server的服务器当前在网络上处于活动状态。";
inline constexpr const char* kServerListLabel = "活动服务器(&S):";
inline constexpr const char* kSelectAServer = "请选择一个活动的服务器！";

// The names worth listing: no empty name, none whose upper-case form holds
// "(LOCAL)", each name once (compared without regard to case), in the order
// of first appearance.
std::vector<std::string> keepServerNames(const std::vector<std::string>& names);

// The servers to offer: the network's (discoverSqlServers) followed by this
// machine's embedded instance when the embedded engine is configured.
std::vector<std::string> availableServers(const DiscoveryOptions& options);

class TfrmServerList {
 public:
  // Fills the list with the kept names.
  void fill(const std::vector<std::string>& names) { names_ = keepServerNames(names); }
  const std::vector<std::string>& names() const { return names_; }
  bool okEnabled() const { return !names_.empty(); }

  // "确定": with a row selected, the name to hand back; else the message
  // to show while the dialog stays open.
  std::optional<FormMessage> confirm(int selectedRow);
  // The dialog's result: the name chosen by "确定", empty otherwise.
  const std::string& result() const { return result_; }

 private:
  std::vector<std::string> names_;
  std::string result_;
};

}  // namespace quill
