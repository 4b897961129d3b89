#pragma once
// A server on a loopback port whose home holds the demo account set "demo"
// (restored from the DemoAcnt template backup of the build), and a client
// connected to it with ConnectDB and ChangeDB. Queries read the database
// through a session of their own, so they see only what was committed.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/registration.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "tests/bills/bill_packets.h"
#include "tests/server/connection_fixture.h"
#include "tsql/result.h"

namespace quill::bills::testing {

// The demo's base records that the bills of the tests use.
inline constexpr const char* kStore = "00001";          // ktype
inline constexpr const char* kOtherStore = "00002";     // ktype
inline constexpr const char* kEmployee = "00001";       // etype
inline constexpr const char* kShirt = "000010000100001";  // ptype
inline constexpr const char* kJacket = "000010000300001";  // ptype
inline constexpr const char* kBillDate = "2024-07-15";

class BillServerTest : public quill::testing::ConnectionFixture {
 protected:
  void SetUp() override {
    std::string data = home_.path() + "/Data/";
    // The engine restores only from the home's folders.
    std::filesystem::create_directories(home_.path() + "/BackUp");
    std::filesystem::copy_file(QUILL_TEMPLATE_DIR "/DemoAcnt", home_.path() + "/BackUp/DemoAcnt");
    home_.run("RESTORE DATABASE [demo] FROM DISK = '" + home_.path() + "/BackUp/DemoAcnt' WITH MOVE 'quillfz_data' TO '" +
              data + "demo.mdf', MOVE 'quillfz_log' TO '" + data + "demo.ldf', REPLACE");
    registerServerClass("/opt/quill/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
    client_ = connect();
    rpc::CallResult r = client_->call("ConnectDB", {Variant("PC-1"), Variant("127.0.0.1")});
    ASSERT_TRUE(r.ok) << r.description;
    r = client_->call("ChangeDB", {Variant("demo")});
    ASSERT_TRUE(r.ok) << r.description;
  }
  void TearDown() override {
    client_.reset();
    listener_->stop();
  }

  std::unique_ptr<rpc::Client> connect() {
    rpc::ClientOptions o;
    o.port = listener_->port();
    return std::make_unique<rpc::Client>(o);
  }

  // ProcessBillDetail; on success values[0] is the bill code, values[1]
  // vOutParams.
  rpc::CallResult save(int32_t mode, int32_t saveType, const Variant& owner, rpc::Client* client = nullptr) {
    return (client ? client : client_.get())
        ->call("ProcessBillDetail", {Variant(mode), Variant(saveType), owner, Variant::null()});
  }
  // The bill code of a save that must succeed.
  int32_t saved(int32_t mode, int32_t saveType, const Variant& owner) {
    rpc::CallResult r = save(mode, saveType, owner);
    EXPECT_TRUE(r.ok) << r.description;
    if (!r.ok) return 0;
    EXPECT_TRUE(r.values.at(1).isEmpty());
    return r.values.at(0).toInt32();
  }

  // The rows of a query on the account set, columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    tsql::CollectingSink sink;
    home_.session("demo")->execute(sql, sink);
    if (!sink.errors.empty()) ADD_FAILURE() << sink.errors.front().message << " in: " << sql;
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
  // The first column of the first row ("" without rows).
  std::string value(const std::string& sql) {
    std::vector<std::string> r = rows(sql);
    return r.empty() ? "" : r.front();
  }
  // What the tables of bills hold, to show that a failed call left nothing.
  std::string billTableCounts() {
    return value(
        "select (select count(*) from dlyndx), (select count(*) from bakdly), (select count(*) from BakDlyDetaiL),"
        " (select count(*) from ptypeUniqueCode), (select count(*) from bakdlyOrder),"
        " (select count(*) from bakdlyOrderDetaiL), (select count(*) from DlyChecked),"
        " (select count(*) from VirtualStockBill), (select sum(Qty) from VirtualStocks)");
  }

  std::unique_ptr<rpc::Listener> listener_;
  std::unique_ptr<rpc::Client> client_;
};

}  // namespace quill::bills::testing
