#pragma once
// One client connection speaking TDS to the embedded engine: the PRELOGIN
// and login handshake (TLS inside it when the server has a certificate),
// then one engine session that runs the client's SQL batches, RPC requests
// and transaction-manager requests, streaming each response as it is made.
//
// serve() runs on the connection's own thread: it reads each request and
// answers it. While a request runs, the listener's AttentionWatcher watches
// the socket: a client may then send nothing but an ATTENTION (or go away),
// so anything it sends cancels the running batch at once; the ATTENTION
// itself is read and acknowledged by serve() after the response. stop() may
// be called from any thread.
//
// Bad input ends this connection only: a malformed packet or message closes
// it, a well-formed request the engine refuses gets an error in its
// response.

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tds/attention_watcher.h"
#include "tds/channel.h"
#include "tds/narrow_text.h"
#include "tds/packet.h"
#include "tds/requests.h"
#include "tds/type_map.h"
#include "tsql/instance.h"
#include "tsql/session.h"

namespace quill::tds {

class ResponseSink;

// What every connection of one listener shares (read-only while it runs).
struct ServerSettings {
  std::shared_ptr<tsql::Instance> instance;
  SSL_CTX* tls = nullptr;  // TLS offered in PRELOGIN when set; owned by the listener
  uint32_t defaultPacketSize = 4096;
  uint32_t maxPacketSize = kMaxPacketSize;
  size_t maxMessage = size_t{64} << 20;  // one request, all its packets
  int loginTimeoutMilliseconds = 30000;  // from accept to the end of the login
  int sendTimeoutMilliseconds = 300000;  // a client that stops reading
  int codePage = 936;
  std::string serverName;    // in messages (@@SERVERNAME)
  std::string instanceName;  // the instance PRELOGIN may name
  std::string programName = "quillfzs";  // LOGINACK
  AttentionWatcher* attention = nullptr;  // the listener's; none: a cancel waits for the response's end
};

class Connection {
 public:
  Connection(int fd, const ServerSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void serve();
  void stop();

 private:
  struct Request {
    uint8_t type;
    uint8_t status;
    std::string payload;
  };

  // Handshake and login; false when the connection is to end.
  bool login();
  bool readMessage(MessageAssembler& assembler, Deadline deadline);
  void sendLoginFailure(const tsql::SqlError& error, const tsql::SqlError* first = nullptr);

  // The next message of the client; false when the connection ends.
  bool nextRequest(MessageAssembler& assembler, Request& request);
  // The watcher saw input while the request `serial` ran.
  void onInput(uint64_t serial);

  // Requests.
  void handle(Request& request);
  void runSqlBatch(const Request& request, ResponseSink& sink);
  void runRpc(const Request& request, ResponseSink& sink);
  void runTransactionRequest(const Request& request, ResponseSink& sink);
  void resetConnection(ResponseSink& sink, bool keepTransaction);
  // RPC calls (rpc_dispatch.cpp); true when the call ran (errors included).
  void runCall(RpcCall& call, ResponseSink& sink, bool last);
  void runExecuteSql(RpcCall& call, ResponseSink& sink);
  void runPrepare(RpcCall& call, ResponseSink& sink, bool execute);
  void runExecute(RpcCall& call, ResponseSink& sink);
  void runUnprepare(RpcCall& call, ResponseSink& sink);
  void runProcedure(RpcCall& call, ResponseSink& sink);
  struct ReturnValue {
    uint16_t ordinal;
    std::string name;
    WireType wire;
    tsql::Value value;
  };
  // Runs a batch whose declared parameters take the call's values from
  // firstValue on; returns the OUTPUT values the client asked for.
  std::vector<ReturnValue> runParameterisedBatch(RpcCall& call, size_t firstValue, const std::string& text,
                                                 const std::string& declarations, const tsql::PreparedBatch* prepared,
                                                 ResponseSink& sink);
  void writeReturnValues(ResponseSink& sink, const std::vector<ReturnValue>& values);

  // Database and transaction changes since the last report, as ENVCHANGE.
  void reportStateChanges(ResponseSink& sink);
  // Ends the response: the last DONE (with the attention bit when one came).
  void finishResponse(ResponseSink& sink, uint8_t token);
  void endExecution();
  void sendAttentionAck();

  const ServerSettings& settings_;
  Channel channel_;
  PacketWriter writer_;
  NarrowText narrow_;
  Collation collation_;
  uint32_t tdsVersion_ = kTds74;
  std::unique_ptr<tsql::Session> session_;
  std::string loginDatabase_;
  std::string database_;  // as last reported to the client
  int transactionCount_ = 0;
  uint64_t transactionSerial_ = 0;
  std::string transactionDescriptor_;  // 8 bytes while a transaction is open

  struct PreparedStatement {
    std::shared_ptr<tsql::PreparedBatch> batch;
    std::vector<tsql::Parameter> params;  // declared: names, types, OUTPUT
  };
  std::map<int32_t, PreparedStatement> prepared_;
  int32_t nextHandle_ = 1;

  std::mutex mutex_;
  bool executing_ = false;     // a request runs (its response not yet ended)
  uint64_t requestSerial_ = 0;  // unique among all connections
  std::atomic<bool> attention_{false};  // the client asked to cancel the running request
  std::atomic<bool> stopping_{false};
};

}  // namespace quill::tds
