#pragma once
// The object behind one connection. The listener creates it through the
// factory on the connection's own thread when the connection is accepted,
// calls invoke() on that thread once per request in the order received, and
// destroys it there when the connection closes (the client's final release).
// So an object is only ever touched by one thread and needs no locks of its
// own; state shared between objects must bring its own.

#include <functional>
#include <memory>
#include <string>

#include "rpc/wire.h"

namespace quill::rpc {

class ServerObject {
 public:
  virtual ~ServerObject() = default;
  // Fills `response` (msgid already set). Must not throw: failures become
  // failed responses.
  virtual void invoke(Request& request, Response& response) = 0;
  // The address of the peer at the other end of the connection, as the
  // listener saw it (not what the client says of itself); called once,
  // before the first call.
  virtual void setPeerAddress(const std::string& /*address*/) {}
};

// Creates one object; may throw QuillError, whose status and message then
// answer the connection's first call.
using ObjectFactory = std::function<std::unique_ptr<ServerObject>()>;

}  // namespace quill::rpc
