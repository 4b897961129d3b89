#pragma once
// Test helper: removes a throw-away folder without throwing. A companion
// started by a test may leave a child process that still renames a file in
// the folder for a moment after the companion itself was stopped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace quill::testing {

inline void removeTree(const std::string& path) {
  std::error_code ec;
  for (int i = 0; i < 5 && std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace quill::testing
