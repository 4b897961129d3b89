/*
 * Starts a program with posix_spawn, with its standard output and error on pipes and its standard
 * input optionally fed from a string, and collects what it prints. The constructor spawns the
 * child. running, errSoFar and wait drain the pipes through pump into out_ and err_, and reap the
 * child with waitpid; reaped_ then keeps later calls from signalling or waiting on that pid again.
 * The destructor kills and reaps a child that nobody waited for. runProcess and
 * runProcessWithInput spawn and then wait, in one call.
 */
#include "tests/app/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

// The parent's environment, copied to the child. Entries named in env replace the inherited
// entries of the same name.
extern char** environ;

namespace quill::testing {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string* input) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
  if (input && pipe(inPipe) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    // The read end becomes the child's fd 0, and the child closes its copy of the write end;
    // otherwise the child would hold the write end open and never see the end of its input.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The child closes the read ends, so only the parent holds them.
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The key is the text before the first '='; an entry without '=' uses its whole text as the
    // key.
    std::string key = entry.substr(0, entry.find('='));
    if (!env.count(key)) envStrings.push_back(entry);
  }
  // Replacement entries are appended after the inherited ones, in the map's key order.
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and argv point into envStrings and argStrings, which stay alive until after posix_spawn.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // posix_spawn does not search PATH, so path must name the file itself. On failure pid_ is -1,
  // and signal, running and the destructor then leave it alone.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that reads see end of file once the child has exited.
  close(outPipe[1]);
  close(errPipe[1]);
  if (input) {
    close(inPipe[0]);
    // Small inputs only: the pipe takes them whole. A child that has gone
    // must not take this process with it.
    ::signal(SIGPIPE, SIG_IGN);
    (void)!write(inPipe[1], input->data(), input->size());
    // Closing the write end gives the child end of input right after the string.
    close(inPipe[1]);
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // Non-blocking reads let pump drain a pipe until it is empty without stalling.
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    // Reaping the killed child leaves no zombie behind.
    waitpid(pid_, &status_, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::pump(bool block) {
  // Waits up to 50 ms when block is set, or not at all otherwise, then reads each ready pipe until
  // read returns 0 or fails because the pipe is empty. POLLHUP counts as ready, so the last output
  // after the child exits is still read.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, block ? 50 : 0) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n;
    while ((n = read(fds[i].fd, buf, sizeof buf)) > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  pump(false);
  // WNOHANG checks without waiting; the first time the child is found gone, status_ receives its
  // exit status.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::string ChildProcess::errSoFar() {
  pump(false);
  return err_;
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Alternates running() with 50 ms pumps until the child is reaped. Past the deadline it kills
  // and reaps the child and returns -1 with whatever output was read.
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      pump(false);
      return {-1, out_, err_};
    }
    pump(true);
  }
  // Three more non-blocking pumps pick up output still held in the pipes after the exit was seen.
  for (int i = 0; i < 3; ++i) pump(false);
  ProcessResult r;
  // A child ended by a signal reports -1, the same as a timeout.
  r.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  r.out = out_;
  r.err = err_;
  return r;
}

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout) {
  ChildProcess child(path, args, env);
  return child.wait(timeout);
}

ProcessResult runProcessWithInput(const std::string& path, const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env, const std::string& input,
                                  std::chrono::milliseconds timeout) {
  ChildProcess child(path, args, env, &input);
  return child.wait(timeout);
}

}  // namespace quill::testing
