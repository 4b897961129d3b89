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
#include <memory>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "core/ole_date.h"
#include "server/notices.h"

namespace quill {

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

  void setCurrentUserCount(int count) { currentUserCount_ = count; }
  void lowerCurrentUserCount() { --currentUserCount_; }
  int currentUserCount() const { return currentUserCount_; }
  std::string currentUserLabel() const { return std::to_string(currentUserCount_); }
  int connectionCount() const { return connectionCount_; }
  // The close query asks the operator first while clients are connected.
  bool closeNeedsConfirmation() const { return connectionCount_ > 0; }

  int rowCount() const { return static_cast<int>(rows_.size()); }
  // Out-of-range rows read as empty, as the grid's cells do.
  const std::string& cell(int column, int row) const;

 private:
  bool rowEmpty(int row) const;
  void setRowCount(int count);
  void deleteRow(int row);

  std::vector<Row> rows_;
  int connectionCount_ = 0;
  int currentUserCount_ = 0;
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
