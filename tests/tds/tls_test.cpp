// TLS inside the TDS handshake: with a certificate the server encrypts the
// login always and everything when the client asks for it; without one it
// says so, and a client that insists does not get in.

#include <gtest/gtest.h>

#include "tds/bytes.h"
#include "tds/login_messages.h"
#include "tests/app/process.h"
#include "tests/tds/odbc_client.h"
#include "tests/tds/tds_server.h"
#include "tests/tds/wire_tap.h"
#include "tests/tls_files.h"

namespace quill::testing {
namespace {

std::string utf16(const std::string& s) {
  std::string out;
  tds::appendUtf16(out, s);
  return out;
}

tds::ListenerOptions withCertificate(const TlsFiles& files) {
  tds::ListenerOptions o;
  o.tlsCertFile = files.cert;
  o.tlsKeyFile = files.key;
  return o;
}

struct Seen {
  bool connected = false;
  bool batchInClear = false;
  bool passwordOnWire = false;
};

// Connects through a tap with the driver's Encryption setting, runs a batch
// with a marker and reports what the tap saw in the clear.
Seen connectThroughTap(TdsServer& server, const std::string& encryption) {
  WireTap tap(server.port());
  Seen seen;
  {
    std::vector<OdbcDiag> diags;
    auto c = OdbcConnection::open(tap.port(), "sa", server.password(), "master", &diags, ";Encryption=" + encryption);
    seen.connected = c != nullptr;
    if (c) {
      OdbcStatement s(*c);
      EXPECT_TRUE(SQL_SUCCEEDED(s.execDirect("select 'marker-7f3a' as m"))) << describe(s.diags());
      auto rows = s.fetchAll();
      EXPECT_EQ(rows, std::vector<OdbcRow>{OdbcRow{std::string("marker-7f3a")}});
    }
  }
  std::string sent = tap.fromClient();
  seen.batchInClear = sent.find(utf16("marker-7f3a")) != std::string::npos;
  seen.passwordOnWire = sent.find(tds::obfuscatePassword(utf16(server.password()))) != std::string::npos;
  return seen;
}

TEST(TdsTls, RequireEncryptsEverything) {
  TlsFiles files;
  TdsServer server({}, withCertificate(files));
  Seen seen = connectThroughTap(server, "require");
  EXPECT_TRUE(seen.connected);
  EXPECT_FALSE(seen.batchInClear);
  EXPECT_FALSE(seen.passwordOnWire);
}

TEST(TdsTls, RequestEncryptsTheLoginOnly) {
  TlsFiles files;
  TdsServer server({}, withCertificate(files));
  Seen seen = connectThroughTap(server, "request");
  EXPECT_TRUE(seen.connected);
  EXPECT_TRUE(seen.batchInClear);
  EXPECT_FALSE(seen.passwordOnWire);
}

TEST(TdsTls, WithoutACertificateNothingIsEncryptedAndRequireIsRefused) {
  TdsServer server;
  Seen plain = connectThroughTap(server, "request");
  EXPECT_TRUE(plain.connected);
  EXPECT_TRUE(plain.batchInClear);
  Seen insisting = connectThroughTap(server, "require");
  EXPECT_FALSE(insisting.connected);
}

TEST(TdsTls, TediousWithEncryptOn) {
  ASSERT_TRUE(std::filesystem::exists(std::string(TEDIOUS_DIR) + "/node_modules/tedious"))
      << "tedious is missing: run scripts/install-deps";
  TlsFiles files;
  TdsServer server({"shop"}, withCertificate(files));
  WireTap tap(server.port());
  auto r = runProcess(NODE_PATH, {std::string(TEDIOUS_DIR) + "/main_paths.js"},
                      {{"TDS_PORT", std::to_string(tap.port())},
                       {"TDS_PASSWORD", server.password()},
                       {"TDS_DATABASE", "shop"},
                       {"TDS_ENCRYPT", "1"}},
                      std::chrono::seconds(60));
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok batch\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(tap.fromClient().find(utf16("演示账套")), std::string::npos);
}

}  // namespace
}  // namespace quill::testing
