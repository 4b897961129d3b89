#pragma once
// Errors inside the server are exceptions that carry a message and, where it
// matters to the caller, the 32-bit status (HRESULT) the client will see.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quill {

inline constexpr int32_t kSOk = 0;
inline constexpr int32_t kENotImpl = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t kEUnexpected = static_cast<int32_t>(0x8000FFFFu);
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kDispEUnknownName = static_cast<int32_t>(0x80020006u);
inline constexpr int32_t kDispETypeMismatch = static_cast<int32_t>(0x80020005u);
inline constexpr int32_t kDispEOverflow = static_cast<int32_t>(0x8002000Au);
inline constexpr int32_t kDispEBadParamCount = static_cast<int32_t>(0x8002000Eu);
inline constexpr int32_t kRegDbEClassNotReg = static_cast<int32_t>(0x80040154u);

// An error with the message the client sees and its status (E_UNEXPECTED
// unless a more precise one applies).
class QuillError : public std::runtime_error {
 public:
  explicit QuillError(const std::string& message, int32_t hresult = kEUnexpected)
      : std::runtime_error(message), hresult_(hresult) {}
  int32_t hresult() const noexcept { return hresult_; }

 private:
  int32_t hresult_;
};

}  // namespace quill
