#pragma once
// Calls a method of a server object by name, as the dispatcher does for a
// request off the wire, and hands back the response. The caller owns the
// object and calls from the thread that uses it.

#include <string>
#include <utility>
#include <vector>

#include "server/rdm.h"

namespace quill::testing {

inline rpc::Response invoke(TQuillFzServer& object, const std::string& method, std::vector<Variant> args = {}) {
  rpc::Request req;
  req.methodName = method;
  req.params = std::move(args);
  rpc::Response resp;
  object.invoke(req, resp);
  return resp;
}

}  // namespace quill::testing
