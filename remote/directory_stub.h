#pragma once
// A stand-in for a directory server, enough to try the registration
// exchange: it accepts connections, reads each request, and answers with a
// fixed reply, or stays silent and holds the connection open. For tests and
// for `quill directory-stub`; the real directory service is not part of
// this system.
//
// One thread serves the connections one after another. Every request is
// read up to its closing "{##P}" (at most 64 KiB, at most 2 s).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::remote {

class DirectoryStub {
 public:
  // Listens on bindAddress:port (0: a free port). Throws QuillError when
  // the port cannot be opened.
  explicit DirectoryStub(std::string reply = "{@OK}", uint16_t port = 0, const std::string& bindAddress = "127.0.0.1");
  ~DirectoryStub();
  DirectoryStub(const DirectoryStub&) = delete;
  DirectoryStub& operator=(const DirectoryStub&) = delete;

  uint16_t port() const { return port_; }
  // The reply (narrow bytes) sent from the next request on.
  void setReply(std::string reply);
  // Silent: read the request, answer nothing, keep the connection open.
  void setSilent(bool silent) { silent_ = silent; }
  // Every request received, as narrow bytes, in order.
  std::vector<std::string> requests() const;
  // Blocks until `count` requests have come or the time is up.
  bool waitForRequests(size_t count, int timeoutMs) const;

  // Ends the serving thread (the destructor does it too).
  void stop();

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> silent_{false};
  mutable std::mutex mutex_;
  std::string reply_;
  std::vector<std::string> requests_;
  std::vector<int> held_;  // silent connections, closed at stop
  std::thread thread_;
};

}  // namespace quill::remote
