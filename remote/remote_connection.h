#pragma once
// uRemoteConnection: the logic of TfrmRemoteConnection ("远程连接参数设置"),
// where the operator sets the directory server, the alias and the
// registration password, and registers on request. A Qt view renders it
// (ui/remote_connection_dialog.h); all state and rules are here.
//
// Main loop thread only. The register button's exchange runs through
// DirectoryExchange: registerClicked() either refuses (with the message to
// show, nothing saved) or hands back the target to register; the view runs
// it and passes the result to registrationDone(), which saves and says what
// to show. A registration from here never touches the main window's remote
// state.

#include <optional>
#include <string>
#include <variant>

#include "core/form_message.h"
#include "remote/directory_exchange.h"

namespace quill::remote {

inline constexpr const char* kRemoteConnectionCaption = "远程连接参数设置";
inline constexpr const char* kInternetBoxText = "使用Internet远程服务器注册";
inline constexpr const char* kAddressLabel = "远程中间服务器名或IP地址";
inline constexpr const char* kSerNameLabel = "公司服务器别名";
inline constexpr const char* kPasswordLabel = "远程注册密码";
inline constexpr const char* kAutoConnectText = "服务器启动时自动连接";
inline constexpr const char* kRegisterButtonText = "注册(&R)";

inline constexpr const char* kAliasTooShort = "服务器别名长度太短！";
inline constexpr const char* kNoRegistrationData = "没有录入注册信息！";
inline constexpr const char* kRegisterFailedFromDialog = "注册失败，请先连接Quill公司服务器！";

// An alias must be longer than this many narrow bytes.
inline constexpr size_t kMinAliasBytesRefused = 11;

class TfrmRemoteConnection {
 public:
  // On show: the edits from the settings (the default directory address when
  // ADDRESS is empty), chkAuto from AUTOCONNECT, InternetBox unchecked and
  // AddressBox disabled.
  void onShow();

  std::string addressEdit;
  std::string serNameEdit;
  std::string passwordEdit;

  bool internetBox() const { return internetBox_; }
  bool chkAuto() const { return chkAuto_; }
  bool addressBoxEnabled() const { return internetBox_; }

  void internetBoxClicked(bool checked) { internetBox_ = checked; }
  // Writes AUTOCONNECT at once ("1" or "0"); throws QuillError when the
  // file cannot be written.
  void chkAutoClicked(bool checked);

  // A refusal to show (nothing is saved), or the registration to run.
  std::variant<FormMessage, DirectoryTarget> registerClicked() const;
  // Saves ADDRESS, SERNAME and the password from the edits whatever the
  // result, and returns the message to show for it.
  FormMessage registrationDone(const std::string& result);

 private:
  bool internetBox_ = false;
  bool chkAuto_ = false;
};

}  // namespace quill::remote
