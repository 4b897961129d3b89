#pragma once
// A server home of its own for each test (CONFIG.INI with TDSPort=0: the
// machine's port 1433 is not a test's), a private lock folder, and helpers
// to start quillfzs on a free loopback port and to run quill.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/process.h"
#include "tests/temp_dir.h"

namespace quill::testing {

class ServerHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_.path() + "/locks");
    std::ofstream(home_ + "/CONFIG.INI") << "[SERVER]\r\nTDSPort=0\r\n";
    env_ = {{"QUILL_HOME", home_}, {"QUILL_LOCK_DIR", dir_.path() + "/locks"}};
  }
  // Appends "KEY=VALUE" lines to CONFIG.INI.
  void config(const std::string& line) { std::ofstream(home_ + "/CONFIG.INI", std::ios::app) << line << "\r\n"; }
  void rewriteConfig(const std::string& lines) {
    std::ofstream(home_ + "/CONFIG.INI", std::ios::trunc) << "[SERVER]\r\nTDSPort=0\r\n" << lines;
  }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> serverArgs(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--headless", "--port", "0", "--bind", "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The rest of the first standard-error line that holds `marker`, once it
  // is there (empty after the time-out).
  static std::string waitFor(ChildProcess& server, const std::string& marker, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 25) {
      std::string err = server.errSoFar();
      size_t at = err.find(marker);
      size_t end = at == std::string::npos ? at : err.find('\n', at);
      if (end != std::string::npos) return err.substr(at + marker.size(), end - at - marker.size());
      if (!server.running()) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }
  static std::string portOf(ChildProcess& server) { return waitFor(server, "listening on 127.0.0.1 port "); }
  // Whether standard error holds `text` within the time.
  static bool errHas(ChildProcess& server, const std::string& text, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 25) {
      if (server.errSoFar().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  static ProcessResult quill(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return runProcess(QUILL_PATH, args, env, std::chrono::seconds(60));
  }

  testing::TempDir dir_{"svc"};
  std::string home_;
  std::map<std::string, std::string> env_;
};

}  // namespace quill::testing
