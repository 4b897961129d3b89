#pragma once
// The demo account set behind a server on a loopback port (the bill tests'
// fixture) with the server log installed, and short forms for the business
// services' calls: a call that must succeed, its result, a fetch through a
// provider, a second client that has not connected to any database,
// procedures of the account set replaced for one test, and the log's
// entries.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/ole_date.h"
#include "core/variant.h"
#include "log/log_manager.h"
#include "packet/packet_reader.h"
#include "tests/packet_rows.h"
#include "rpc/client.h"
#include "tests/bills/bill_server_fixture.h"

namespace quill::services::testing {

class ServicesTest : public bills::testing::BillServerTest {
 protected:
  void SetUp() override {
    log_ = std::make_shared<TLogManager>(home_.path() + "/softlog/", "");
    TLogManager::install(log_);
    BillServerTest::SetUp();
  }
  void TearDown() override {
    BillServerTest::TearDown();
    TLogManager::install(nullptr);
  }

  // The values of a call that must succeed ([retval, out...]); empty when
  // it failed (the failure is reported).
  std::vector<Variant> ok(const char* method, const std::vector<Variant>& params = {},
                          rpc::Client* client = nullptr) {
    rpc::CallResult r = (client ? client : client_.get())->call(method, params);
    EXPECT_TRUE(r.ok) << method << ": " << r.description;
    if (!r.ok) return {};
    return r.values;
  }
  // The retval of a call that must succeed (Empty when it failed).
  Variant result(const char* method, const std::vector<Variant>& params = {}, rpc::Client* client = nullptr) {
    std::vector<Variant> values = ok(method, params, client);
    return values.empty() ? Variant() : values[0];
  }
  // The error text of a call that must fail.
  std::string failure(const char* method, const std::vector<Variant>& params = {},
                      rpc::Client* client = nullptr) {
    rpc::CallResult r = (client ? client : client_.get())->call(method, params);
    EXPECT_FALSE(r.ok) << method;
    return r.description;
  }

  // Every record of a provider's data set, as a client data set opening
  // it asks for them (with metadata).
  packet::PacketContents fetch(const char* provider) {
    rpc::CallResult r = client_->call("AS_GetRecords", {Variant(provider), Variant(int32_t{-1}), Variant(),
                                                        Variant(int32_t{1}), Variant(""), Variant(), Variant()});
    EXPECT_TRUE(r.ok) << provider << ": " << r.description;
    if (!r.ok) return {};
    return packet::readPacket(r.values[0]);
  }
  static std::vector<std::string> rowTexts(const packet::PacketContents& c) { return quill::testing::rowTexts(c); }

  // A client whose server object has no open database connection.
  std::unique_ptr<rpc::Client> unconnectedClient() { return connect(); }

  // Runs a batch on the account set (e.g. a procedure of its own for a test).
  void runOnDemo(const std::string& sql) { home_.run(sql, "demo"); }
  void replaceProcedure(const std::string& name, const std::string& createText) {
    runOnDemo("IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('" + name + "') AND type = 'P') DROP PROCEDURE " + name);
    runOnDemo(createText);
  }

  // Today's log file as UTF-8, and its entries ("tag#text") after the start
  // line.
  std::string logText() {
    std::ifstream in(home_.path() + "/softlog/" + formatCompactDate(nowLocal()) + ".log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return narrowToUtf8(s.str());
  }
  std::vector<std::string> logEntries() {
    std::string text = logText();
    std::vector<std::string> entries;
    size_t pos = text.find("\r\n");
    while (pos != std::string::npos && pos + 2 < text.size()) {
      size_t end = text.find("\r\n", pos + 2);
      std::string line = text.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
      entries.push_back(line.size() > 9 ? line.substr(9) : line);  // after "hh:nn:ss#"
      pos = end;
    }
    return entries;
  }

  std::shared_ptr<TLogManager> log_;
};

}  // namespace quill::services::testing
