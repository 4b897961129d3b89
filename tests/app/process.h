#pragma once
// Runs the project's executables from tests: a child with its own environment
// additions, its standard output and error captured.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quill::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when killed by a signal or timed out
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // input, when given, is the child's whole standard input; else it
  // inherits this process's.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string* input = nullptr);
  ~ChildProcess();  // kills the child if it still runs
  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // Waits for the end; kills the child after the timeout.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Standard error read so far (non-blocking).
  std::string errSoFar();

 private:
  void pump(bool block);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_, err_;
};

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same with input as the child's standard input.
ProcessResult runProcessWithInput(const std::string& path, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env, const std::string& input,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace quill::testing
