#pragma once
// uConnectParams: the logic of TfrmConnectParams ("SQL Server连接参数"), the
// query time-out (COMMANDTIMEOUT, seconds, 0 = no limit). A Qt view renders
// it (ui/connect_params_dialog.h). Main loop thread only.

#include <string>

namespace quill {

inline constexpr const char* kConnectParamsCaption = "SQL Server连接参数";
inline constexpr const char* kConnectParamsGroup = "连接参数设置";
inline constexpr const char* kTimeoutLabel = "查询超时设定（秒，0=无限制）(&Q)";
inline constexpr const char* kTimeoutNote = "注意：设置后重启Quill服务器有效。";
inline constexpr const char* kConnectParamsOk = "确定(&O)";
inline constexpr const char* kConnectParamsCancel = "取消(&C)";
inline constexpr int kTimeoutMin = 0;
inline constexpr int kTimeoutMax = 2000;

class TfrmConnectParams {
 public:
  // The stored time-out; 30 when missing or not a whole number.
  void onShow();
  int position() const { return position_; }
  // The up-down control keeps its position within 0..2000.
  void setPosition(int value);
  // Whether the number edit takes a typed character: the digits only
  // (backspace is discarded too).
  static bool acceptsTyped(char c) { return c >= '0' && c <= '9'; }
  // Writes the position as decimal text to COMMANDTIMEOUT; throws
  // QuillError when the file cannot be written.
  void confirm() const;

 private:
  int position_ = 0;
};

}  // namespace quill
