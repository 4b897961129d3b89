#pragma once
// cpDbHelper: the master-database tool. Database-level work on the instance
// (restoring a template or a backup into a database, backing one up, a
// batch in a database other than the caller's, dropping one) runs on one
// connection of its own that one tool object per process holds, never on a
// client object's connection.
//
// A caller takes the tool with SharedDbTools(), which also takes the tool's
// lock for as long as the caller holds the lease, so that one caller's
// sequence (ConnectMaster, an operation, GetLastErrorText) never
// interleaves with another's. The lease is taken on the caller's thread and
// released there.
//
// Every operation catches its own errors: false plus the message in the
// last error text, readable until the next operation begins; true leaves
// the text empty. A failed open reads "连接数据库失败:" followed by the
// database's message. A restore that the database refuses because the
// target is in use (3101, 3702) or whose @@ERROR is not 0 reads
// "数据库可能正在使用".
//
// The connection's settings (the password among them) are never logged or
// put in any message. All work goes through db/, on the engine that
// CONFIG.INI's DBEngine names.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quill::maintenance {

inline constexpr const char* kConnectFailedText = "连接数据库失败:";
inline constexpr const char* kDatabaseInUseText = "数据库可能正在使用";
inline constexpr const char* kToolBusyText = "数据库维护工具正忙，请稍后再试。";

class IcpDbTools {
 public:
  virtual ~IcpDbTools() = default;
  // Opens the connection on master.
  virtual bool ConnectMaster(const std::string& server, const std::string& login, const std::string& password) = 0;
  // Restores a backup file over a database ("with replace"); with
  // killSessions, every other session in that database is ended first.
  virtual bool RestoreDb(const std::string& database, const std::string& file, bool killSessions) = 0;
  // Backs a database up into a file; false without a message when the
  // statement ran but the file is not there afterwards.
  virtual bool BackupDb(const std::string& database, const std::string& file) = 0;
  // Runs a batch in a database.
  virtual bool ExecuteIn(const std::string& database, const std::string& sqlText) = 0;
  virtual void GetLastErrorText(std::string& text) = 0;
};

// The tool with its lock held; move-only. Empty (false) when the lock could
// not be had within the wait.
class DbToolsLease {
 public:
  DbToolsLease() = default;
  DbToolsLease(IcpDbTools* tools, std::unique_lock<std::timed_mutex> lock, std::function<void()> release);
  DbToolsLease(DbToolsLease&& other) noexcept;
  DbToolsLease& operator=(DbToolsLease&& other) noexcept;
  ~DbToolsLease();

  explicit operator bool() const { return tools_ != nullptr; }
  IcpDbTools* operator->() const { return tools_; }
  IcpDbTools& operator*() const { return *tools_; }

 private:
  IcpDbTools* tools_ = nullptr;
  std::unique_lock<std::timed_mutex> lock_;
  std::function<void()> release_;
};

// The longest a caller waits for another caller's sequence to end.
inline constexpr std::chrono::minutes kToolWait{10};

// The one tool of the process, created on first use, with its lock.
DbToolsLease SharedDbTools(std::chrono::milliseconds wait = kToolWait);

}  // namespace quill::maintenance
