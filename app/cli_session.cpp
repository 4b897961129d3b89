/*
 * Gives the client's commands their shared option parsing, error printing and server session. A
 * command reads its words with readConnectionOption and readCredentialOption, then calls
 * finishConnectionOptions, then does its calls inside runCalls. CliSession::ok turns a failed call
 * into a printed message and a CallFailed exception with exit code 1, which runCalls returns as
 * the command's status. connect and catalogue are built on ok, and resolveCredentials may call the
 * server through it, so it needs a session.
 */
#include "app/cli_session.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/net_address.h"
#include "packet/packet_reader.h"

namespace quill::app {

const char* const kConnectionHelp =
    "  --host H      server address (default 127.0.0.1)\n"
    "  --port P      server port (default 8211)\n"
    "  --tls         speak TLS; --cafile F trusts F, --insecure trusts any certificate\n"
    "  --cert F --key K  the client certificate and its key (PEM), for a server with TLSClientCA\n"
    "  The token of a server with RPCToken comes from the environment variable QUILL_TOKEN.\n";

namespace {

// The variable that holds the RPC token: an argument would be visible to
// every user of the machine in the process list.
constexpr const char* kTokenVariable = "QUILL_TOKEN";

}  // namespace

const char* const kCredentialHelp =
    "  --login L         the clients' SQL login (default $QUILL_DB_LOGIN, else the server's)\n"
    "  --password-stdin  read its password from the first line of standard input\n"
    "                    (default $QUILL_DB_PASSWORD)\n";

// An option that takes a value consumes the next word through value(), which advances i. With no
// next word, value() sets malformed, but the option still counts as recognized, so the caller
// reports an error instead of taking the flag for a name.
bool readConnectionOption(int argc, char** argv, int& i, rpc::ClientOptions& options, bool& malformed) {
  std::string a = argv[i];
  auto value = [&]() -> const char* {
    if (i + 1 >= argc) {
      malformed = true;
      return nullptr;
    }
    return argv[++i];
  };
  if (a == "--host") {
    if (const char* v = value()) options.host = v;
  } else if (a == "--port") {
    if (const char* v = value()) {
      // atoi gives 0 for text that is not a number, so '--port abc' fails the range check just as
      // 0 or 70000 do, while '8211x' is read as 8211.
      int port = std::atoi(v);
      if (port <= 0 || port > 65535) malformed = true;
      else options.port = static_cast<uint16_t>(port);
    }
  } else if (a == "--tls") {
    options.tls = true;
  } else if (a == "--cafile") {
    if (const char* v = value()) options.caFile = v;
  } else if (a == "--insecure") {
    options.verifyPeer = false;
  } else if (a == "--cert" || a == "--key") {
    if (const char* v = value()) (a == "--cert" ? options.certFile : options.keyFile) = v;
  } else {
    // Not a connection option: i and malformed are left as they were for the caller's other
    // checks.
    return false;
  }
  return true;
}

bool finishConnectionOptions(rpc::ClientOptions& options) {
  // A certificate and a key must come together: --cert alone makes the two emptiness tests differ,
  // so false is returned.
  if (options.certFile.empty() != options.keyFile.empty()) return false;
  if (!options.certFile.empty()) options.tls = true;
  // An unset variable leaves options.token as it was.
  if (const char* token = std::getenv(kTokenVariable)) options.token = token;
  return true;
}

int printFailure(const std::string& method, const rpc::CallResult& r) {
  std::fprintf(stderr, "%s: failed %s (%d): %s [%s]\n", method.c_str(), rpc::hresultHex(r.hresult).c_str(),
               r.hresult, r.description.c_str(), r.source.c_str());
  return 1;
}

int runCalls(const std::function<int()>& work) {
  try {
    return work();
  } catch (const CallFailed& f) {
    return f.exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill: %s\n", e.what());
    return 2;
  }
}

int printRefusal(const char* command, const char* what, int32_t code, const std::string& message) {
  std::fprintf(stderr, "quill %s: %s (%d)%s%s\n", command, what, code, message.empty() ? "" : ": ", message.c_str());
  return 1;
}

std::vector<Variant> CliSession::ok(const std::string& method, const std::vector<Variant>& params) {
  rpc::CallResult r = client_.call(method, params);
  if (!r.ok) throw CallFailed{printFailure(method, r)};
  return r.values;
}

void CliSession::connect(const std::string& database) {
  // When no local IPv4 address is found, the loopback address is sent instead.
  std::string address = lastLocalIPv4();
  ok("ConnectDB", {Variant(localHostName()), Variant(address.empty() ? "127.0.0.1" : address)});
  if (!database.empty()) ok("ChangeDB", {Variant(database)});
}

std::vector<std::vector<Variant>> CliSession::catalogue() {
  ok("GetZT");
  // The records come back as a packet in the first value; at(0) throws when the reply has no
  // values, and runCalls then reports exit status 2.
  std::vector<Variant> v = ok("AS_GetRecords", {Variant("pv_sp_Open"), Variant(int32_t{-1}), Variant(),
                                                 Variant(int32_t{1}), Variant(""), Variant(), Variant()});
  packet::PacketContents contents = packet::readPacket(v.at(0));
  std::vector<std::vector<Variant>> rows;
  for (size_t r = 0; r < contents.data.rowCount(); ++r) {
    std::vector<Variant> row;
    for (size_t f = 0; f < contents.data.fieldCount(); ++f) row.push_back(contents.data.valueAt(r, f));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool readCredentialOption(int argc, char** argv, int& i, std::optional<std::string>& login, bool& fromStdin,
                          bool& malformed) {
  std::string a = argv[i];
  if (a == "--login") {
    if (i + 1 >= argc) malformed = true;
    else login = argv[++i];
  } else if (a == "--password-stdin") {
    fromStdin = true;
  } else {
    return false;
  }
  return true;
}

SqlCredentials resolveCredentials(CliSession& session, const std::optional<std::string>& login, bool fromStdin) {
  SqlCredentials c;
  const char* envLogin = std::getenv("QUILL_DB_LOGIN");
  // The login is taken from --login first, then from QUILL_DB_LOGIN when it is set and not empty,
  // and otherwise from the third value of GetUserPass.
  if (login) c.login = *login;
  else if (envLogin && *envLogin) c.login = envLogin;
  else c.login = session.ok("GetUserPass").at(2).toString();  // the login the server hands its clients
  if (fromStdin) {
    std::getline(std::cin, c.password);
    // A CRLF line end leaves a carriage return, which is dropped here. With neither
    // --password-stdin nor QUILL_DB_PASSWORD, the password stays empty.
    if (!c.password.empty() && c.password.back() == '\r') c.password.pop_back();
  } else if (const char* envPassword = std::getenv("QUILL_DB_PASSWORD")) {
    c.password = envPassword;
  }
  return c;
}

}  // namespace quill::app
