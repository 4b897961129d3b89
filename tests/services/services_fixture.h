#pragma once
// The demo account set behind a server on a loopback port (the bill tests'
// fixture), with short forms for the business services' calls: a call that
// must succeed, its result, a second client that has not connected to any
// database, and procedures of the account set replaced for one test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/variant.h"
#include "rpc/client.h"
#include "tests/bills/bill_server_fixture.h"

namespace quill::services::testing {

class ServicesTest : public bills::testing::BillServerTest {
 protected:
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
  // The description of a call that must fail.
  std::string failure(const char* method, const std::vector<Variant>& params = {},
                      rpc::Client* client = nullptr) {
    rpc::CallResult r = (client ? client : client_.get())->call(method, params);
    EXPECT_FALSE(r.ok) << method;
    return r.description;
  }

  // A client whose server object has no open database connection.
  std::unique_ptr<rpc::Client> unconnectedClient() { return connect(); }

  // Runs a batch on the account set (e.g. a procedure of its own for a test).
  void runOnDemo(const std::string& sql) { home_.run(sql, "demo"); }
  void replaceProcedure(const std::string& name, const std::string& createText) {
    runOnDemo("IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('" + name + "') AND type = 'P') DROP PROCEDURE " + name);
    runOnDemo(createText);
  }
};

}  // namespace quill::services::testing
