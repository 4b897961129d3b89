/*
 * Builds a test account set and runs SQL through it for the tests. The constructor opens an
 * embedded instance in the fixture's temporary folder and creates the test database unless that
 * database is master. It then runs every .sql file in the account script folder, in sorted name
 * order, through one loader session. load, exec and value run text on a session and report any
 * engine error as a non-fatal test failure, so the test keeps going after an error. ErrorSink
 * turns a batch's errors into one string, so an empty string means the batch ran without error.
 */
#include "tests/sql/account_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tsql/result.h"
#include "tsql/script.h"

namespace quill::sql {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, which load
// reports as a failure.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every error of a batch, as "Msg N: text" lines.
class ErrorSink : public tsql::ResultSink {
 public:
  // Writes one line per error, so the string stays empty only when no error was reported.
  void error(const tsql::SqlError& e) override {
    text += "Msg " + std::to_string(e.number) + " line " + std::to_string(e.line) + ": " + e.message + "\n";
  }
  std::string text;
};

}  // namespace

AccountFixture::AccountFixture(const std::string& name) : folder_("acct-" + name) {
  tsql::InstanceOptions options;
  options.serverName = "TEST";
  instance_ = tsql::Instance::open((folder_ / "Data").string(), options);
  // The master database already exists on the instance, so it is created only when the test
  // account is another database.
  if (std::string(kTestAccount) != "master") {
    std::unique_ptr<tsql::Session> master = connect("master");
    exec(*master, std::string("CREATE DATABASE [") + kTestAccount + "]");
  }
  // The loader connects to the test database by default, so it must come after CREATE DATABASE.
  loader_ = connect();
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(fs::path(QUILL_SQL_DIR) / "account")) {
    if (e.path().extension() == ".sql") scripts.push_back(e.path());
  }
  // directory_iterator gives no fixed order, so the paths are sorted and the scripts run in name
  // order, for example 01_x.sql before 02_y.sql.
  std::sort(scripts.begin(), scripts.end());
  for (const fs::path& p : scripts) load(fs::relative(p, QUILL_SQL_DIR).string());
}

// The loader session is released before the instance it was opened on, and both are released
// before the temporary folder member is destroyed.
AccountFixture::~AccountFixture() {
  loader_.reset();
  instance_.reset();
}

std::unique_ptr<tsql::Session> AccountFixture::connect(const std::string& database) {
  tsql::Credentials credentials;
  credentials.integrated = true;
  credentials.hostName = "TESTHOST";
  return instance_->connect(credentials, database);
}

void AccountFixture::load(const std::string& relativePath) {
  fs::path path = fs::path(QUILL_SQL_DIR) / relativePath;
  std::string script = readFile(path);
  // ASSERT in a void function returns from load only, not from the calling test.
  ASSERT_FALSE(script.empty()) << "cannot read " << path;
  for (const tsql::ScriptBatch& b : tsql::splitBatches(script)) {
    ErrorSink sink;
    loader_->execute(b.text, sink);
    // Each batch has its own sink, so a failure names the first line of that batch.
    EXPECT_EQ(sink.text, "") << path.string() << ", batch at line " << b.firstLine;
  }
}

void AccountFixture::exec(tsql::Session& session, const std::string& batch) {
  ErrorSink sink;
  session.execute(batch, sink);
  EXPECT_EQ(sink.text, "") << batch;
}

std::string AccountFixture::value(tsql::Session& session, const std::string& query) {
  tsql::CollectingSink sink;
  session.execute(query, sink);
  // Only the first error's message is added to the failure text.
  EXPECT_TRUE(sink.errors.empty()) << query << ": " << (sink.errors.empty() ? "" : sink.errors[0].message);
  // Returns an empty string when there is no result set or no row. A null cell is passed on to
  // displayValue with its column type.
  if (sink.resultSets.empty() || sink.resultSets[0].rows.empty()) return "";
  const tsql::CollectingSink::ResultSet& rs = sink.resultSets[0];
  return tsql::displayValue(rs.rows[0][0], rs.columns[0].type);
}

}  // namespace quill::sql
