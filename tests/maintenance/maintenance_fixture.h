#pragma once
// A demo home as "quillfzs --setup-demo" prepares it (the templates and the
// upgrade scripts in Data, the catalogue in master, the account set "demo"
// with a password for its admin), its BackUp folder, a server on a loopback
// port and a client connected to master; and short forms of the
// maintenance calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/registration.h"
#include "host/setup_demo.h"
#include "packet/packet_reader.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "server/maintenance/backup_register.h"
#include "tests/bills/bill_packets.h"
#include "tests/packet_rows.h"
#include "tests/server/connection_fixture.h"
#include "tsql/result.h"

namespace quill::maintenance::testing {

using quill::testing::kTestPassword;

// 0x800A0C46: CreateZT's answer for a name that exists.
inline constexpr int32_t kDatabaseExists = static_cast<int32_t>(0x800A0C46u);

// A result code and the message beside it.
struct Outcome {
  int32_t code = 0;
  std::string message;
};

class MaintenanceTest : public quill::testing::ConnectionFixture {
 protected:
  MaintenanceTest() : ConnectionFixture(std::vector<std::string>{}) {}

  void SetUp() override {
    std::filesystem::create_directories(home_.path() + "/BackUp");
    {
      std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home_.path());
      DemoSetupResult setup = setupDemo(home_.path(), QUILL_TEMPLATE_DIR, *sql);
      ASSERT_TRUE(setup.created);
      demoPassword_ = setup.password;
      // The clients' login (what GetUserPass hands out, and what the
      // maintenance calls ask for) gets the test's password.
      sql->execute("master", std::string("ALTER LOGIN ") + kClientLogin + " WITH PASSWORD = @p",
                   {{"@p", kTestPassword}});
      writeDatabasePassword(kTestPassword);
    }
    registerServerClass("/opt/quill/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
    client_ = connectDB("PC-1");
  }
  void TearDown() override {
    client_.reset();
    listener_->stop();
    context_.workers().waitIdle();
  }

  std::unique_ptr<rpc::Client> connect() {
    rpc::ClientOptions o;
    o.port = listener_->port();
    return std::make_unique<rpc::Client>(o);
  }
  // A client whose object is connected to master.
  std::unique_ptr<rpc::Client> connectDB(const char* machine) {
    auto c = connect();
    rpc::CallResult r = c->call("ConnectDB", {Variant(machine), Variant("127.0.0.1")});
    EXPECT_TRUE(r.ok) << r.description;
    return c;
  }
  std::unique_ptr<rpc::Client> connectTo(const std::string& database, const char* machine = "PC-2") {
    auto c = connectDB(machine);
    rpc::CallResult r = c->call("ChangeDB", {Variant(database)});
    EXPECT_TRUE(r.ok) << database << ": " << r.description;
    return c;
  }

  // The values of a call that must succeed ([retval or nil, out...]).
  std::vector<Variant> ok(const char* method, const std::vector<Variant>& params = {},
                          rpc::Client* client = nullptr) {
    rpc::CallResult r = (client ? client : client_.get())->call(method, params);
    EXPECT_TRUE(r.ok) << method << ": " << r.description;
    return r.ok ? r.values : std::vector<Variant>(8);
  }
  // The error text of a call that must fail.
  std::string failure(const char* method, const std::vector<Variant>& params = {},
                      rpc::Client* client = nullptr) {
    rpc::CallResult r = (client ? client : client_.get())->call(method, params);
    EXPECT_FALSE(r.ok) << method;
    return r.description;
  }

  Outcome createZT(const Variant& user, const Variant& password, const std::string& fullName,
                   const std::string& database, const Variant& isDemo, const std::string& path = "",
                   rpc::Client* client = nullptr) {
    std::vector<Variant> v = ok("CreateZT",
                                {user, password, Variant(fullName), Variant(database), isDemo, Variant(path)}, client);
    return {v.at(1).toInt32(), v.at(2).toString()};
  }
  Outcome createZT(const std::string& database, const Variant& isDemo, const std::string& path = "") {
    return createZT(Variant(kClientLogin), Variant(kTestPassword), database + " 公司", database, isDemo, path);
  }
  int32_t deleteZT(int32_t order, const std::string& database, const std::string& login = kClientLogin,
                   const std::string& password = kTestPassword) {
    std::vector<Variant> v = ok("DeleteZT", {Variant(login), Variant(password), Variant(order), Variant(int32_t{0}),
                                             Variant(database)});
    return v.at(1).toInt32();
  }
  Outcome backUp(const std::string& file, const std::string& fullName, rpc::Client* client) {
    std::vector<Variant> v =
        ok("BackUpDataBase", {Variant(file), Variant(fullName), Variant(int32_t{99}), Variant()}, client);
    return {v.at(1).toInt32(), v.at(2).toString()};
  }
  Outcome restore(const Variant& file, rpc::Client* client) {
    std::vector<Variant> v = ok("RestoreDataBase", {file}, client);
    return {v.at(1).toInt32(), v.at(2).toString()};
  }

  // GetZT, then the catalogue's rows as the client fetches them
  // ("order|dbname|fullname").
  std::vector<std::string> catalogue(rpc::Client* client = nullptr) {
    rpc::Client* c = client ? client : client_.get();
    std::vector<Variant> v = ok("GetZT", {}, c);
    EXPECT_EQ(v.at(1), Variant(int32_t{0}));
    rpc::CallResult r = c->call("AS_GetRecords", {Variant("pv_sp_Open"), Variant(int32_t{-1}), Variant(),
                                                  Variant(int32_t{1}), Variant(""), Variant(), Variant()});
    EXPECT_TRUE(r.ok) << r.description;
    if (!r.ok) return {};
    return quill::testing::rowTexts(packet::readPacket(r.values[0]));
  }
  // The catalogue order of a database ("" when it has no row).
  std::string orderOf(const std::string& database) {
    return value("select [order] from QuillcwZt where dbname = '" + database + "'", "master");
  }

  // The rows of a query on a session of its own, columns joined by "|".
  std::vector<std::string> rows(const std::string& sql, const std::string& database) {
    tsql::CollectingSink sink;
    home_.session(database)->execute(sql, sink);
    if (!sink.errors.empty()) return {"error: " + sink.errors.front().message};
    std::vector<std::string> out;
    if (sink.resultSets.empty()) return out;
    for (const auto& row : sink.resultSets.front().rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) line.push_back('|');
        line.append(row[i].isNull() ? "NULL" : row[i].toDisplay());
      }
      out.push_back(line);
    }
    return out;
  }
  std::string value(const std::string& sql, const std::string& database) {
    std::vector<std::string> r = rows(sql, database);
    return r.empty() ? "" : r.front();
  }
  bool databaseExists(const std::string& name) {
    return value("select count(*) from sysdatabases where name = '" + name + "'", "master") == "1";
  }
  // The sections of the backup register.
  size_t registerSize() { return BackupRegister(backupFile("BackUp.INI")).entries().size(); }
  std::string dataFile(const std::string& name) const { return home_.path() + "/Data/" + name; }
  std::string backupFile(const std::string& name) const { return home_.path() + "/BackUp/" + name; }

  // Saves a draft sale of `rowCount` rows of one product on the client's
  // account set; the comment carries the tag. Returns the bill code (<= 0
  // or an exception's text in `error` when it failed).
  int32_t saveSale(rpc::Client& client, const std::string& product, const std::string& tag, int rowCount = 2,
                   std::string* error = nullptr) {
    using namespace quill::bills::testing;
    TableBuilder header(headerFields()), lines(rowFields()), colorSize(colorSizeFields()), codes(uniqueCodeFields());
    header.add({{"VchCode", Variant(0)}, {"VchType", Variant(11)}, {"draft", Variant(1)},
                {"Date", Variant("2024-07-15")}, {"ktypeid", Variant("00001")}, {"etypeid", Variant("00001")},
                {"comment", Variant(tag)}});
    for (int r = 1; r <= rowCount; ++r) {
      lines.add({{"RowId", Variant(r)}, {"ktypeid", Variant("00001")}, {"ptypeid", Variant(product)},
                 {"qty", Variant(2.0)}, {"price", Variant(10.0)}, {"total", Variant(20.0)},
                 {"date", Variant("2024-07-15")}, {"usedtype", Variant("1")}, {"colorid", Variant(13)},
                 {"UnitRate", Variant(1.0)}, {"SingleUnit", Variant(1)}, {"PHRows", Variant(r)}});
      colorSize.add({{"rowkey", Variant(r)}, {"colorid", Variant(13)}, {"sizeid", Variant(1)},
                     {"qty", Variant(2.0)}, {"Total", Variant(20.0)}});
    }
    rpc::CallResult res = client.call(
        "ProcessBillDetail",
        {Variant(int32_t{0}), Variant(int32_t{0}), ownerData(&header, &lines, &colorSize, &codes), Variant::null()});
    if (!res.ok) {
      if (error) *error = res.description;
      return 0;
    }
    return res.values.at(0).toInt32();
  }

  std::unique_ptr<rpc::Listener> listener_;
  std::unique_ptr<rpc::Client> client_;
  std::string demoPassword_;
};

}  // namespace quill::maintenance::testing
