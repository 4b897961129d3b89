#pragma once
// Test helper: a SQL Server Browser stand-in on a loopback UDP port of its
// own. It answers every CLNT_UCAST_EX (0x03) with the SVR_RESP datagrams it
// was given; other datagrams get no answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quill::testing {

// An SVR_RESP datagram carrying data.
inline std::string svrResp(const std::string& data) {
  std::string d;
  d.push_back(0x05);
  d.push_back(static_cast<char>(data.size() & 0xff));
  d.push_back(static_cast<char>((data.size() >> 8) & 0xff));
  return d + data;
}

// One instance record as a Browser writes it.
inline std::string instanceRecord(const std::string& server, const std::string& instance) {
  return "ServerName;" + server + ";InstanceName;" + instance + ";IsClustered;No;Version;15.0.2000.5;tcp;1433;;";
}

class SsrpResponder {
 public:
  explicit SsrpResponder(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SsrpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char request[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n != 1 || request[0] != 0x03) continue;
      ++requests_;
      for (const std::string& a : answers_)
        ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::vector<std::string> answers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace quill::testing
