// The demo setup on the embedded instance of a server home, through the
// data layer's embedded driver.

#include <cstdio>
#include <map>
#include <memory>

#include "core/error.h"
#include "db/driver.h"
#include "db/embedded_driver.h"
#include "db/embedded_instance.h"
#include "host/setup_demo.h"

namespace quill {
namespace {

// The first column of the first row, and the first error.
class FirstValue : public db::ErrorCatcher {
 public:
  void row(const db::DriverRow& row) override {
    if (!value) value = row.value(0);
  }
  std::optional<Variant> value;
};

class EmbeddedSetupSql : public DemoSetupSql {
 public:
  // `instance` is held so that the instance whose opening was reported stays
  // the one the connections use.
  EmbeddedSetupSql(const std::string& home, std::shared_ptr<void> instance)
      : instance_(std::move(instance)), driver_(home) {}

  void execute(const std::string& database, const std::string& batch,
               const std::vector<std::pair<std::string, std::string>>& params) override {
    std::vector<db::CallParam> values;
    for (const auto& [name, text] : params) {
      db::CallParam p;
      p.name = name;
      p.type = db::FieldType::ftString;
      p.value = Variant(text);
      values.push_back(std::move(p));
    }
    db::ErrorCatcher errors;
    connection(database).execute(batch, values, errors);
    errors.throwIfFailed();
  }

  std::optional<std::string> queryValue(const std::string& database, const std::string& query) override {
    FirstValue first;
    connection(database).execute(query, first);
    first.throwIfFailed();
    if (!first.value || first.value->isEmptyOrNull()) return std::nullopt;
    return first.value->toString();
  }

 private:
  db::DriverConnection& connection(const std::string& database) {
    std::unique_ptr<db::DriverConnection>& c = connections_[database];
    if (!c) {
      db::ConnectSettings settings;
      settings.integrated = true;
      settings.database = database;
      settings.programName = "quillfzs --setup-demo";
      c = driver_.connect(settings);
    }
    return *c;
  }

  std::shared_ptr<void> instance_;
  db::EmbeddedDriver driver_;
  std::map<std::string, std::unique_ptr<db::DriverConnection>> connections_;
};

}  // namespace

std::unique_ptr<DemoSetupSql> openEmbeddedSetupSql(const std::string& home, const std::string& finalHome) {
  std::string notice;
  // The process's one instance of this home: a second one on the same
  // files would keep logins and databases that the other changed. Throws
  // DatabaseError (a QuillError) when it cannot be opened.
  std::shared_ptr<void> instance = db::embeddedInstance(home, &notice);
  // The notice names the file that holds the login's password, never the
  // password itself.
  if (!finalHome.empty())
    for (size_t at = notice.find(home); at != std::string::npos; at = notice.find(home, at + finalHome.size()))
      notice.replace(at, home.size(), finalHome);
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  return std::make_unique<EmbeddedSetupSql>(home, std::move(instance));
}

}  // namespace quill
