#pragma once
// The SQL Server Resolution Protocol responder (UDP, normally port 1434):
// a client's discovery or server-list dialog asks which instances this
// machine has, or for one instance by name, and learns the TDS port.
//
//   CLNT_BCAST_EX 0x02, CLNT_UCAST_EX 0x03    every instance
//   CLNT_UCAST_INST 0x04 + name               that instance, silence when unknown
//   answer: SVR_RESP 0x05, 2-byte length, "ServerName;H;InstanceName;I;
//           IsClustered;No;Version;V;tcp;PORT;;"
//
// Answers go to the asking address only, at most `maxAnswersPerSecond`
// (an answer is larger than the question: no amplifier for forged
// senders). start() and stop() are called by the owning thread.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quill::tds {

struct SsrpOptions {
  std::string bindAddress = "0.0.0.0";
  uint16_t port = 1434;  // 0: any free port (see port())
  std::string serverName;
  std::string instanceName = "MSSQLSERVER";
  std::string version;
  uint16_t tdsPort = 1433;
  int maxAnswersPerSecond = 50;
  std::function<bool(const sockaddr& peer)> allowPeer;
};

// The answer to one request; empty when there is none to give.
std::string ssrpAnswer(const SsrpOptions& options, std::string_view request);

class SsrpResponder {
 public:
  explicit SsrpResponder(SsrpOptions options);
  ~SsrpResponder();
  SsrpResponder(const SsrpResponder&) = delete;
  SsrpResponder& operator=(const SsrpResponder&) = delete;

  // Throws QuillError when the address cannot be bound.
  void start();
  void stop();
  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quill::tds
