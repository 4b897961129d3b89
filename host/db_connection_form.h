#pragma once
// uDBConnection: the logic of TfrmDBConnection ("数据库连接参数设置"), where
// the operator picks the SQL Server and the way to log in to it. A Qt view
// renders it (ui/db_connection_dialog.h). Main loop thread only.
//
// The password is saved to secrets.ini (writeConnectionString), never to
// CONFIG.INI.

#include <string>

namespace quill {

inline constexpr const char* kDBConnectionCaption = "数据库连接参数设置";
inline constexpr const char* kServerNameLabel = "服务器名称(&S)";
inline constexpr const char* kServerListButton = "...";
inline constexpr const char* kLoginModeLabel = "连接使用";
inline constexpr const char* kWindowsAuthText = "Windows 身份验证(&W)";
inline constexpr const char* kSqlServerAuthText = "SQL Server 身份验证(&Q)";
inline constexpr const char* kLoginNameLabel = "用户名(&L)";
inline constexpr const char* kPasswordLabel = "密  码(&P)";
inline constexpr const char* kOkText = "确定";
inline constexpr const char* kCancelText = "取消";

class TfrmDBConnection {
 public:
  // Reads the stored settings: the server name, the login mode
  // (WindowsSecurity upper-cased "TRUE": Windows), and under SQL Server
  // authentication the login name and password.
  void onShow();

  std::string serverName;
  std::string loginName;
  std::string password;

  bool windowsAuth() const { return windowsAuth_; }
  // The login labels and edits are enabled only for SQL Server
  // authentication; disabled ones show the button-face colour.
  bool loginFieldsEnabled() const { return !windowsAuth_; }

  // Keeps the edits' texts.
  void chooseSqlServerAuth() { windowsAuth_ = false; }
  // Empties the login name and password.
  void chooseWindowsAuth();
  // The server list's result; a cancelled list (empty text) empties the box.
  void serverPicked(const std::string& name) { serverName = name; }

  // Writes the settings (trimmed; the database name empty; under Windows
  // authentication flag "True" and no login, else "False"). Throws
  // QuillError when a file cannot be written; the dialog then stays open.
  void confirm() const;

 private:
  bool windowsAuth_ = true;
};

}  // namespace quill
