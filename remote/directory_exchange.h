#pragma once
// Runs one directory registration (RegisterAtDirectory) on a thread of its
// own and hands the result back to the main loop with post(). The main loop
// therefore keeps serving the blocking sends of server objects (ConnectDB,
// NetConnect) however long the directory takes to answer.
//
// Used on the main loop's thread only. One exchange at a time: start()
// refuses while one runs, as the registrations of the main window never
// overlap. Destroying the object cancels a running exchange; its result is
// then dropped and its callback never runs.

#include <functional>
#include <memory>
#include <string>

#include "core/main_loop.h"
#include "remote/register_server.h"

namespace quill::remote {

struct DirectoryTarget {
  std::string address;
  std::string alias;
  std::string password;
};

class DirectoryExchange {
 public:
  using Done = std::function<void(const std::string& result)>;

  // loop must outlive this object.
  explicit DirectoryExchange(MainLoop& loop, DirectoryOptions options = {});
  ~DirectoryExchange();
  DirectoryExchange(const DirectoryExchange&) = delete;
  DirectoryExchange& operator=(const DirectoryExchange&) = delete;

  // Starts the exchange; done runs on the main loop with the result text.
  // False (and done never runs) while an exchange is still running.
  bool start(const DirectoryTarget& target, Done done);
  bool busy() const { return busy_; }

  void setOptions(const DirectoryOptions& options) { options_ = options; }

 private:
  struct Shared;
  MainLoop& loop_;
  DirectoryOptions options_;
  std::shared_ptr<Shared> shared_;
  bool busy_ = false;
};

}  // namespace quill::remote
