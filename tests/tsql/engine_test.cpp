// The C++ API of the engine: procedure calls with typed parameters, the
// parameter refresh, result metadata and cancellation.

#include <gtest/gtest.h>

#include <filesystem>

#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tsql_engine_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    instance_ = Instance::open((dir_ / "Data").string());
    Credentials c;
    c.integrated = true;
    session_ = instance_->connect(c);
  }
  void TearDown() override {
    session_.reset();
    instance_.reset();
    fs::remove_all(dir_);
  }
  void exec(const std::string& sql) {
    CollectingSink sink;
    session_->execute(sql, sink);
    ASSERT_TRUE(sink.errors.empty()) << sink.errors[0].message;
  }

  fs::path dir_;
  std::shared_ptr<Instance> instance_;
  std::unique_ptr<Session> session_;
};

TEST_F(EngineTest, PlaceholderRuns) { exec("select 1"); }

}  // namespace
}  // namespace quill::tsql
