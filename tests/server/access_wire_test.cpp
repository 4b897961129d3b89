// What a client may do through ExecuteSQL: BACKUP writes only into the
// instance's folders and never over secrets.ini; a clients' login without
// server roles reaches master (reading) and its account sets, and nothing
// of the instance.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/server/exec_fixture.h"

namespace quill {
namespace {

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AccessWireTest : public testing::ExecWireFixture {};

// Each target must be refused as a backup device. They are secrets.ini, CONFIG.INI written with a
// backslash, a path under /tmp, an existing data file and a relative path climbing out with "..\".
TEST_F(AccessWireTest, BackupIsRefusedOntoSecretsAndOutsideTheInstanceFolders) {
  std::filesystem::create_directories(home_.path() + "/BackUp");
  std::string secrets = fileText(home_.path() + "/secrets.ini");
  std::string outside = "/tmp/quill-access-" + std::to_string(getpid()) + ".bak";
  for (const std::string& target : {home_.path() + "/secrets.ini", home_.path() + "\\CONFIG.INI", outside,
                                    home_.path() + "/Data/acct1.mdf", std::string("..\\secrets.ini")}) {
    SCOPED_TRACE(target);
    rpc::CallResult r = call("ExecuteSQL", {Variant("BACKUP DATABASE acct1 TO DISK = '" + target + "'")});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.description.find("Cannot open backup device"), std::string::npos) << r.description;
  }
  // After all the refusals, secrets.ini is byte-for-byte unchanged and nothing was written outside
  // the home.
  EXPECT_EQ(fileText(home_.path() + "/secrets.ini"), secrets);
  EXPECT_FALSE(std::filesystem::exists(outside));
  // A bare file name is placed in the home's BackUp folder, created at the start of the test.
  rpc::CallResult r = call("ExecuteSQL", {Variant("BACKUP DATABASE acct1 TO DISK = 'acct1.bak'")});
  EXPECT_TRUE(r.ok) << r.description;
  EXPECT_TRUE(std::filesystem::is_regular_file(home_.path() + "/BackUp/acct1.bak"));
  // The server still logs in after all that.
  EXPECT_TRUE(connectToAccountSet("PC-2")->call("GetIPAddress").ok);
}

// The login has a user only in the account set and no server role. The config login name and the
// password in secrets.ini make the server's connections use it.
TEST_F(AccessWireTest, AClientsLoginWithoutRolesReachesItsAccountSetsOnly) {
  home_.run("CREATE LOGIN app WITH PASSWORD = 'App-pw-1'");
  home_.run("CREATE USER app FOR LOGIN app", testing::kAccountSet);
  setConfig(kKeyLoginName, "app");
  writeDatabasePassword("App-pw-1");
  auto client = connectToAccountSet("PC-2");
  // An update in its own account set succeeds, so the refusals below are about reach, not a broken
  // login.
  rpc::CallResult r = client->call("ExecuteSQL", {Variant("update items set note = 'app' where id = 1")});
  EXPECT_TRUE(r.ok) << r.description;
  struct Refused {
    const char* sql;
    const char* text;
  } refused[] = {
      {"USE demo", "is not able to access the database \"demo\""},
      {"BACKUP DATABASE acct1 TO DISK = 'x.bak'", "BACKUP DATABASE permission denied"},
      {"CREATE LOGIN evil WITH PASSWORD = 'x'", "User does not have permission"},
      {"ALTER LOGIN sa WITH PASSWORD = 'x'", "Cannot alter the login 'sa'"},
      {"ALTER SERVER ROLE sysadmin ADD MEMBER app", "User does not have permission"},
      {"DROP DATABASE demo", "Cannot drop the database 'demo'"},
      {"CREATE DATABASE mine", "CREATE DATABASE permission denied"},
      {"KILL 51", "permission to use the KILL statement"},
      {"RESTORE DATABASE acct1 FROM DISK = 'x.bak' WITH REPLACE", "permission to RESTORE database"},
  };
  // Each statement touches another database, the instance or server-level rights, and must fail
  // with a message containing the given text.
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.sql);
    r = client->call("ExecuteSQL", {Variant(c.sql)});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.description.find(c.text), std::string::npos) << r.description;
  }
  // master is there to read.
  ASSERT_TRUE(client->call("ChangeDB", {Variant("master")}).ok);
  r = client->call("OpenSQL", {Variant("select name from sysdatabases where name = 'acct1'")});
  ASSERT_TRUE(r.ok);
  // The result opened by OpenSQL is fetched through AS_GetRecords; packetRows turns its first
  // returned value into row texts.
  r = client->call("AS_GetRecords", {Variant("pv_qry_Open"), Variant(int32_t{-1}), Variant(), Variant(int32_t{1}),
                                     Variant(""), Variant(), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(testing::packetRows(r.values[0]), std::vector<std::string>{"acct1"});
  // master is readable only: creating a table there fails, and ChangeDB to demo, outside the
  // login's account sets, fails too.
  r = client->call("ExecuteSQL", {Variant("create table mine (a int)")});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(client->call("ChangeDB", {Variant("demo")}).ok);
}

}  // namespace
}  // namespace quill
