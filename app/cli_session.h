#pragma once
// What the command-line client's commands share: the connection options
// (--host, --port, --tls, --cafile, --insecure, --cert, --key and the
// token from the environment), the printing of a failed
// call, and a session of one server object for the commands that act as a
// client program does (ConnectDB, ChangeDB, the maintenance calls).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/variant.h"
#include "rpc/client.h"

namespace quill::app {

extern const char* const kConnectionHelp;

// When argv[i] is a connection option, reads it and its value into
// `options`, leaves i on its last word and returns true; a missing or bad
// value sets `malformed`.
bool readConnectionOption(int argc, char** argv, int& i, rpc::ClientOptions& options, bool& malformed);
// After the options: a certificate needs its key (false otherwise) and
// means TLS; the RPC token comes from QUILL_TOKEN.
bool finishConnectionOptions(rpc::ClientOptions& options);

// "METHOD: failed 0x8000FFFF (-2147418113): text [source]" on stderr; 1.
int printFailure(const std::string& method, const rpc::CallResult& r);

// A call that failed; the failure has been printed.
struct CallFailed {
  int exitCode = 1;
};

// The exit status of a command's work: what it returns; for a failed call
// (CallFailed) its exit code; for any other error (no connection, a broken
// reply) 2, after "quill: <what>" on stderr.
int runCalls(const std::function<int()>& work);

// "quill <command>: <what> (<code>)[: <message>]" on stderr, for a call that
// answered with a refusal or failure code; 1.
int printRefusal(const char* command, const char* what, int32_t code, const std::string& message = {});

class CliSession {
 public:
  explicit CliSession(const rpc::ClientOptions& options) : client_(options) {}

  // The values of a call that must succeed ([retval or nil, out...]);
  // throws CallFailed after printing the failure.
  std::vector<Variant> ok(const std::string& method, const std::vector<Variant>& params = {});
  // ConnectDB as this machine; then ChangeDB when a database is named.
  void connect(const std::string& database = {});
  // The catalogue's rows (order, dbname, fullname), as GetZT lists them.
  std::vector<std::vector<Variant>> catalogue();

  rpc::Client& client() { return client_; }

 private:
  rpc::Client client_;
};

// The SQL login and password that account-set creation and deletion ask
// for: --login or QUILL_DB_LOGIN (default: the clients' login, as the
// server's GetUserPass names it); the password from
// QUILL_DB_PASSWORD, or the first line of standard input with
// --password-stdin. A password never comes from the command line.
struct SqlCredentials {
  std::string login;
  std::string password;
};
// Reads --login NAME and --password-stdin at argv[i] as readConnectionOption.
bool readCredentialOption(int argc, char** argv, int& i, std::optional<std::string>& login, bool& fromStdin,
                          bool& malformed);
SqlCredentials resolveCredentials(CliSession& session, const std::optional<std::string>& login, bool fromStdin);

extern const char* const kCredentialHelp;

}  // namespace quill::app
