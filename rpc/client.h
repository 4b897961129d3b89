#pragma once
// The client side of the wire protocol: one Client is one connection, and so
// one server object. Calls go by method name or DISPID; answers come in the
// order of the calls, so several may be sent before the first is received
// (pipelining).
//
// A Client is used by one thread at a time. Connection failures and broken
// answers throw QuillError saying why as far as it can be told (a TLS
// handshake: certificate not trusted, name mismatch, protocol; a TLS server
// met without TLS); a failed call is an ordinary CallResult with ok ==
// false, its status, description and source. With a token the constructor
// makes the `$auth` call and throws when the server refuses it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "rpc/wire.h"

namespace quill::rpc {

struct ClientOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8211;
  bool tls = false;
  std::string caFile;      // empty: the system's trust store
  bool verifyPeer = true;  // false accepts any certificate
  // The client's certificate, for a server that demands one (PEM files).
  std::string certFile;
  std::string keyFile;
  // Set: `$auth` with it is the connection's first call.
  std::string token;
  // Connecting and the TLS handshake each get this long.
  int connectTimeoutMilliseconds = 10000;
  size_t maxMessage = size_t{256} << 20;
};

using CallResult = DecodedResponse;

class Client {
 public:
  explicit Client(const ClientOptions& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  CallResult call(std::string_view method, const std::vector<Variant>& params = {});
  CallResult call(int32_t dispid, const std::vector<Variant>& params = {});

  // Pipelining: send() returns the msgid; receive() returns the next answer.
  uint32_t send(std::string_view method, const std::vector<Variant>& params = {});
  uint32_t send(int32_t dispid, const std::vector<Variant>& params = {});
  CallResult receive();

  // Raw bytes, for tools and tests of the protocol itself.
  void sendRaw(std::string_view bytes);
  // True when the server has closed the connection (waits at most the time).
  bool closedByPeer(int milliseconds);
  void close();

 private:
  uint32_t sendRequest(std::string_view method, int32_t dispid, const std::vector<Variant>& params);

  struct State;
  std::unique_ptr<State> state_;
};

// "0x80020006" for a status.
std::string hresultHex(int32_t status);

// One method as a `$typelib` answer describes it, for tools that label
// results by parameter name.
struct RemoteMethod {
  std::string name;
  int32_t dispid = 0;
  std::vector<std::pair<std::string, std::string>> params;  // name, dir
  bool hasRetval = false;
};
// The methods of a `$typelib` call's rawResult. Throws ProtocolError when it
// is not shaped as the protocol says.
std::vector<RemoteMethod> methodsOfTypelib(const std::string& rawResult);

}  // namespace quill::rpc
