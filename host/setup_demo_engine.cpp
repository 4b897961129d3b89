// The demo setup on the embedded instance of a server home.

#include <cstdio>
#include <map>
#include <memory>

#include "core/error.h"
#include "db/embedded_instance.h"
#include "db/error.h"
#include "host/setup_demo.h"
#include "tsql/instance.h"
#include "tsql/result.h"

namespace quill {
namespace {

// Keeps the first error of a batch; result sets and counts are not needed.
class FirstErrorSink : public tsql::ResultSink {
 public:
  void error(const tsql::SqlError& e) override {
    if (message.empty()) message = e.message;
  }
  std::string message;
};

class EmbeddedSetupSql : public DemoSetupSql {
 public:
  explicit EmbeddedSetupSql(std::shared_ptr<tsql::Instance> instance) : instance_(std::move(instance)) {}

  void execute(const std::string& database, const std::string& batch,
               const std::vector<std::pair<std::string, std::string>>& params) override {
    std::vector<tsql::Parameter> values;
    for (const auto& [name, text] : params) {
      tsql::Parameter p;
      p.name = name;
      p.type = tsql::TypeInfo::varchar(static_cast<int32_t>(text.size() > 0 ? text.size() : 1));
      p.value = tsql::Value::text(text);
      values.push_back(std::move(p));
    }
    FirstErrorSink sink;
    run([&] { session(database).execute(batch, sink, values); });
    if (!sink.message.empty()) throw QuillError(sink.message);
  }

  std::optional<std::string> queryValue(const std::string& database, const std::string& query) override {
    tsql::CollectingSink sink;
    run([&] { session(database).execute(query, sink); });
    if (!sink.errors.empty()) throw QuillError(sink.errors.front().message);
    if (sink.resultSets.empty() || sink.resultSets.front().rows.empty()) return std::nullopt;
    const tsql::Value& v = sink.resultSets.front().rows.front().front();
    if (v.isNull()) return std::nullopt;
    return v.toDisplay();
  }

 private:
  template <typename F>
  static void run(F work) {
    try {
      work();
    } catch (const tsql::SqlException& e) {
      throw QuillError(e.error().message);
    }
  }

  tsql::Session& session(const std::string& database) {
    std::unique_ptr<tsql::Session>& s = sessions_[database];
    if (!s) {
      tsql::Credentials credentials;
      credentials.integrated = true;
      credentials.programName = "quillfzs --setup-demo";
      run([&] { s = instance_->connect(credentials, database); });
    }
    return *s;
  }

  // Sessions end before the instance they belong to.
  std::shared_ptr<tsql::Instance> instance_;
  std::map<std::string, std::unique_ptr<tsql::Session>> sessions_;
};

}  // namespace

std::unique_ptr<DemoSetupSql> openEmbeddedSetupSql(const std::string& home, const std::string& finalHome) {
  std::string notice;
  std::shared_ptr<tsql::Instance> instance;
  try {
    // The process's one instance of this home: a second one on the same
    // files would keep logins and databases that the other changed.
    instance = db::embeddedInstance(home, &notice);
  } catch (const db::DatabaseError& e) {
    throw QuillError(e.what());
  }
  // The notice names the file that holds the login's password, never the
  // password itself.
  if (!finalHome.empty())
    for (size_t at = notice.find(home); at != std::string::npos; at = notice.find(home, at + finalHome.size()))
      notice.replace(at, home.size(), finalHome);
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  return std::make_unique<EmbeddedSetupSql>(std::move(instance));
}

}  // namespace quill
