#pragma once
// Preparing a server home for a first start ("quillfzs --setup-demo"): the
// template backups quillfzdb and DemoAcnt and the upgrade scripts (*.sql)
// in its Data folder, the embedded instance with two logins (sa for the
// server's maintenance, quillfz_app for the clients, see kClientLogin), the
// account-set catalogue in master, and a demo account set
// "demo" restored from DemoAcnt, its dates moved to today, catalogued as
// 演示账套, with a password made for its operator at that moment. Only the
// password's MD5 digest is stored; the password itself is handed back once
// and nowhere kept.
//
// A home that is prepared already (the demo database exists and is
// catalogued) is left as it is. An interrupted setup is completed by the
// next run.
//
// Runs on the main thread before the server starts; nothing else may use the
// home's instance meanwhile.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/password_digest.h"

namespace quill {

inline constexpr const char* kDemoAccount = "demo";
inline constexpr const char* kDemoAccountName = "演示账套";
inline constexpr const char* kDemoOperator = "admin";
inline constexpr const char* kStandardTemplate = "quillfzdb";
inline constexpr const char* kDemoTemplate = "DemoAcnt";
// The login the setup makes for the clients (LoginName, its password in
// secrets.ini): a user of the demo account set, without server roles. The
// instance's first login (sa) becomes the maintenance login (AdminLogin).
inline constexpr const char* kClientLogin = "quillfz_app";

// What the setup asks of the database server, on a connection it owns.
class DemoSetupSql {
 public:
  virtual ~DemoSetupSql() = default;
  // Runs a batch in `database`; params are text values visible as declared
  // variables (@name). Throws QuillError with the first error's message.
  virtual void execute(const std::string& database, const std::string& batch,
                       const std::vector<std::pair<std::string, std::string>>& params = {}) = 0;
  // The first column of the first row as text; nullopt when there is no row
  // or the value is NULL. Throws QuillError on an error.
  virtual std::optional<std::string> queryValue(const std::string& database, const std::string& query) = 0;
};

struct DemoSetupResult {
  bool created = false;   // false: the home was prepared already, nothing changed
  std::string password;   // the demo operator's password, when created
};

// The embedded instance of `home` as the setup uses it (integrated security).
// A home built aside names, in what it prints, the home it will be moved
// to (`finalHome`) instead of its own folder. Throws QuillError when the
// instance cannot be opened.
std::unique_ptr<DemoSetupSql> openEmbeddedSetupSql(const std::string& home, const std::string& finalHome = {});

// Prepares `home` (an absolute path) with the templates found in
// `templateFolder`. Throws QuillError when a template is missing or a
// statement fails; what was done before stays and the next run goes on.
DemoSetupResult setupDemo(const std::string& home, const std::string& templateFolder, DemoSetupSql& sql);

// The folder holding both template backups for this executable: beside it in
// "templates", or in the build tree's sql/templates; empty when none has
// both files.
std::string findTemplateFolder(const std::string& executablePath);

// A password of `length` characters from letters and digits that are not
// easily mistaken for one another, from the system's random source.
std::string generatePassword(size_t length = 12);

// The login form of a password (MD5 of its narrow code page bytes, 32
// lower-case hexadecimal digits): the one the login compares.
using services::passwordDigest;

// What the setup prints, one key=value per line: status, a message when
// nothing was changed, home, host, port, account, account_name, operator,
// and password when the account set was made now.
// With addresses (where other machines reach the server): "addresses=" and
// an example command a shop PC runs.
std::string setupDemoReport(const DemoSetupResult& result, const std::string& home, int port,
                            const std::vector<std::string>& addresses = {});

// A setup built aside in <home>/.setup-demo: when it was complete (its
// READY mark), its files are moved in place (the instance's master file
// last) and true is returned; a half-built one is removed. Throws
// QuillError when a move fails (the next call goes on from there).
bool finishStagedSetup(const std::string& home);

// The whole of "quillfzs --home DIR --setup-demo": prepares the home whose
// folder is programFolder(), and prints key=value lines on standard output
// (status, home, host, port, account, account_name, operator and, when the
// account set was made now, password; then addresses and example). A home
// without an instance is built aside and moved in place at the end, so a
// failure leaves it as it was; a home with an instance is completed in
// place. Returns the exit status; errors go to standard error, with the
// system's reason.
int runSetupDemo(const std::string& executablePath, int port);

}  // namespace quill
