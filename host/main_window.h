#pragma once
// uMain: the state of the main window TfrmMain that server objects change -
// the connection list (a grid of 100 rows, row 0 the header "机器名",
// "IP地址", "登录时间", a fourth hidden cell per row holding its number of
// open connections), the connection count and the current user count - as a
// plain class with no toolkit. A Qt view renders it.
//
// TfrmMain lives on the main thread's loop and is touched only there.
// MainWindowNotices is the server's NoticeSink over it: every notice is a
// blocking MainLoop::send, like the synchronous window messages 2029/2030.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "core/ole_date.h"
#include "server/notices.h"

namespace quill {

// The window's texts.
inline constexpr const char* kMainTitle = "Quill服装鞋业版服务器";
inline constexpr const char* kVersionCaption = "版本信息:";
inline constexpr const char* kUserCountCaption = "当前用户数：";
inline constexpr const char* kConnectionCountCaption = "当前连接数：";
inline constexpr const char* kRemoteConnCaption = "远程连接状态：";
inline constexpr const char* kRemoteSucceeded = "成功";
inline constexpr const char* kRemoteFailed = "失败";
inline constexpr const char* kConnectionListCaption = "当前连接列表";
inline constexpr const char* kLocalIPCaption = "本机IP地址:";
// Menus and commands.
inline constexpr const char* kSettingsMenu = "设置(&S)";
inline constexpr const char* kDatabaseSettingsCommand = "设置数据库连接参数...";
inline constexpr const char* kRemoteSettingsCommand = "设置远程连接参数...";
inline constexpr const char* kTimeoutSettingsCommand = "SQL Server连接超时设置(&O)...";
inline constexpr const char* kHideCommand = "缩为图标";
inline constexpr const char* kRestoreCommand = "恢复显示";
inline constexpr const char* kExitCommand = "退出系统";
// The close query.
inline constexpr const char* kCloseQuestion =
    "服务器此时有用户连接使用，是否强制退出？(如果强退，则其它用户不能使用！)";
inline constexpr const char* kCloseQuestionCaption = "警告";
// The grid.
inline constexpr int kGridColumnWidths[3] = {76, 138, 128};
inline constexpr int kGridRowHeight = 17;

// "关于" + the caption the window has when its menu is reworked + "(&A)".
std::string aboutEntryText(const std::string& captionAtCreation);

class TfrmMain {
 public:
  static constexpr int kInitialRows = 100;
  enum Column { kColMachine = 0, kColAddress = 1, kColTime = 2, kColCount = 3 };
  using Row = std::array<std::string, 4>;

  TfrmMain();

  // Message 2029: merge into the row with the same machine or the same
  // address, else fill the free row (the last row when none is free).
  void machineConnected(const TCONNECTINFO& info, const DateTime& now);
  // Message 2030: the row with the same machine and address loses one
  // connection and is deleted at 0.
  void machineDisconnected(const TCONNECTINFO& info);

  void setCurrentUserCount(int count) {
    currentUserCount_ = count;
    changed();
  }
  void lowerCurrentUserCount() {
    --currentUserCount_;
    changed();
  }
  int currentUserCount() const { return currentUserCount_; }
  std::string currentUserLabel() const { return std::to_string(currentUserCount_); }
  int connectionCount() const { return connectionCount_; }
  // The close query asks the operator first while clients are connected.
  bool closeNeedsConfirmation() const { return connectionCount_ > 0; }

  int rowCount() const { return static_cast<int>(rows_.size()); }
  // Out-of-range rows read as empty, as the grid's cells do.
  const std::string& cell(int column, int row) const;

  // The labels the window shows besides the grid.
  void setVersionText(std::string text) { versionText_ = std::move(text); changed(); }
  const std::string& versionText() const { return versionText_; }
  void setLocalAddress(std::string address) { localAddress_ = std::move(address); changed(); }
  const std::string& localAddress() const { return localAddress_; }
  // lblRemoteConn and lblRemoteState: shown once a registration was tried.
  void setRemoteState(bool visible, bool succeeded);
  bool remoteStateVisible() const { return remoteVisible_; }
  std::string remoteStateLabel() const { return remoteSucceeded_ ? kRemoteSucceeded : kRemoteFailed; }

  // Called on the main loop after every change of the state above (the view
  // repaints). One listener; an empty function removes it.
  void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  void changed() {
    if (listener_) listener_();
  }
  bool rowEmpty(int row) const;
  void setRowCount(int count);
  void deleteRow(int row);

  std::vector<Row> rows_;
  int connectionCount_ = 0;
  int currentUserCount_ = 0;
  std::string versionText_;
  std::string localAddress_;
  bool remoteVisible_ = false;
  bool remoteSucceeded_ = false;
  std::function<void()> listener_;
};

class MainWindowNotices : public NoticeSink {
 public:
  // Both must outlive the sink's users; window may be null (not created yet).
  MainWindowNotices(MainLoop& loop, TfrmMain* window) : loop_(loop), window_(window) {}

  bool mainWindowExists() override;
  void machineConnected(const TCONNECTINFO& info) override;
  void machineDisconnected(const TCONNECTINFO& info) override;
  void setCurrentUserCount(int count) override;
  void lowerCurrentUserCount() override;

 private:
  MainLoop& loop_;
  TfrmMain* window_;
};

}  // namespace quill
