// tedious (Node.js) against the TDS listener: the script in node/ runs the
// main paths (login, batches, several result sets, parameters of each type,
// the date and time types, OUTPUT parameters, a procedure with its return
// status, transactions, PRINT and RAISERROR with their procedure and line,
// cancel, a wrong password). scripts/install-deps puts tedious into node/node_modules.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/process.h"
#include "tests/tds/tds_server.h"

namespace quill::testing {
namespace {

TEST(Tedious, MainPaths) {
  ASSERT_TRUE(std::filesystem::exists(std::string(TEDIOUS_DIR) + "/node_modules/tedious"))
      << "tedious is missing: run scripts/install-deps";
  TdsServer server({"shop"});
  auto r = runProcess(NODE_PATH, {std::string(TEDIOUS_DIR) + "/main_paths.js"},
                      {{"TDS_PORT", std::to_string(server.port())},
                       {"TDS_PASSWORD", server.password()},
                       {"TDS_DATABASE", "shop"}},
                      std::chrono::seconds(60));
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  for (const char* step : {"login", "batch", "several result sets", "parameters of each type", "date types",
                           "output parameters",
                           "procedure", "transactions", "messages", "cancel", "wrong password"})
    EXPECT_NE(r.out.find(std::string("ok ") + step + "\n"), std::string::npos) << step << "\n" << r.out << r.err;
}

}  // namespace
}  // namespace quill::testing
