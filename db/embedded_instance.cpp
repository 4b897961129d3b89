#include "db/embedded_instance.h"

#include <sqlite3.h>

#include <map>
#include <mutex>

#include "db/error.h"
#include "tsql/error.h"
#include "tsql/home.h"

namespace quill::db {
namespace {

struct Holder {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<tsql::Instance>> byHome;
  std::shared_ptr<tsql::Instance> last;  // the home in use stays open between connections
};

Holder& holder() {
  static Holder h;
  return h;
}

}  // namespace

void configureEmbeddedEngine() {
  // By default every connection sets aside 20 pages of cache when it opens
  // (about 85 KiB of each idle client's two connections); pages are taken
  // as they are read instead.
  //
  // Each connection's cache may grow to 2 MB: with hundreds of clients the
  // server would grow by that much per client as their caches fill. Past a
  // process-wide bound a connection reuses its own cache's pages instead of
  // taking new ones (the file's pages stay in the system's cache).
  static bool done = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_soft_heap_limit64(kEngineSoftHeapLimit);
    return true;
  }();
  (void)done;
}

std::shared_ptr<tsql::Instance> embeddedInstance(const std::string& serverHome, std::string* notice,
                                                 const tsql::InstanceOptions& options) {
  Holder& h = holder();
  std::lock_guard guard(h.lock);
  configureEmbeddedEngine();
  if (auto alive = h.byHome[serverHome].lock()) {
    h.last = alive;
    return alive;
  }
  try {
    auto instance = tsql::openHomeInstance(serverHome, notice, options);
    h.byHome[serverHome] = instance;
    h.last = instance;
    return instance;
  } catch (const tsql::SqlException& e) {
    const tsql::SqlError& s = e.error();
    throw DatabaseError({s.number, s.severity, s.state, s.procedure, s.line, s.message});
  }
}

}  // namespace quill::db
